// Buffer compression speed and ratio: PPM at modes 1 to 9 against zlib and
// bzip2, on game-like data (the sample generator's game records: move bytes,
// names, comments) and on text (comment sentences and names in Russian and
// Latin letters), 1 MB of each. Counters: MB/s of uncompressed bytes, and
// ratio = compressed size / input size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/io/compression.h"
#include "tools/sample_games.h"

using namespace kestrel::engine;

namespace {

// 1,048,576 bytes per data set. Both builders overshoot this size and then cut back to it.
constexpr size_t kDataSize = 1 << 20;

const std::vector<uint8_t>& GameData() {
  // Built once on first use and shared by every case, so all algorithms and modes see identical
  // bytes.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> out;
    const auto counts = kestrel::tools::SampleCountsFor(20000);
    // Counts for 20,000 games and seed 42 make the game data the same on every run.
    kestrel::tools::SampleGameSource source(counts, 42);
    kestrel::tools::SampleGame g;
    while (out.size() < kDataSize) {
      source.Next(g);
      const std::string white = kestrel::tools::SamplePlayerName(g.WName, counts.Players);
      const std::string black = kestrel::tools::SamplePlayerName(g.BName, counts.Players);
      out.insert(out.end(), white.begin(), white.end());
      out.insert(out.end(), black.begin(), black.end());
      out.insert(out.end(), g.PosMas.begin(), g.PosMas.end());
      out.insert(out.end(), g.Comment.begin(), g.Comment.end());
    }
    // Cuts the last game at the size limit.
    out.resize(kDataSize);
    return out;
  }();
  return data;
}

const std::vector<uint8_t>& TextData() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> out;
    kestrel::tools::SampleRandom random(7);
    const auto& sentences = kestrel::tools::sample_data::CommentSentences();
    const auto counts = kestrel::tools::SampleCountsFor(50000);
    while (out.size() < kDataSize) {
      const std::string& s = sentences[random.Below(static_cast<uint32_t>(sentences.size()))];
      out.insert(out.end(), s.begin(), s.end());
      out.push_back(' ');
      // Chance(4) decides whether a player name and a newline follow this sentence.
      if (random.Chance(4)) {
        const std::string name =
            kestrel::tools::SamplePlayerName(random.Below(counts.Players) + 1, counts.Players);
        out.insert(out.end(), name.begin(), name.end());
        out.push_back('\n');
      }
    }
    out.resize(kDataSize);
    return out;
  }();
  return data;
}

// Any argument other than 0 selects the text set.
const std::vector<uint8_t>& Data(int which) { return which == 0 ? GameData() : TextData(); }

void Report(benchmark::State& state, size_t in, size_t packed) {
  // Throughput counts uncompressed input bytes for both directions, so compress and decompress
  // figures compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in));
  // Divides by 1e6, so MB here means 10^6 bytes.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * in) / 1e6,
                                              benchmark::Counter::kIsRate);
  // Uses the size of the last compressed output. Example: 1,048,576 bytes packed to 262,144 gives
  // 0.25.
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(in);
}

// Arguments: data set (0 games, 1 text), algorithm, mode.
void BM_Compress(benchmark::State& state) {
  const auto& data = Data(static_cast<int>(state.range(0)));
  const auto algorithm = static_cast<TABSCompressionAlgorithm>(state.range(1));
  const auto mode = static_cast<uint8_t>(state.range(2));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    // The output vector is reused across iterations.
    if (!CompressBuffer(algorithm, mode, data.data(), static_cast<int64_t>(data.size()), out))
      state.SkipWithError("compression failed");
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, data.size(), out.size());
}

void BM_Decompress(benchmark::State& state) {
  const auto& data = Data(static_cast<int>(state.range(0)));
  const auto algorithm = static_cast<TABSCompressionAlgorithm>(state.range(1));
  const auto mode = static_cast<uint8_t>(state.range(2));
  std::vector<uint8_t> packed;
  // Compression happens once, before the loop, so only decompression is timed.
  if (!CompressBuffer(algorithm, mode, data.data(), static_cast<int64_t>(data.size()), packed)) {
    state.SkipWithError("compression failed");
    return;
  }
  std::vector<uint8_t> out;
  for (auto _ : state) {
    // Decompression is told the original size to expect.
    int64_t outSize = static_cast<int64_t>(data.size());
    // Each decoded buffer is compared with the original; a mismatch or a failed call marks the
    // case as an error.
    if (!DecompressBuffer(algorithm, packed.data(), static_cast<int64_t>(packed.size()), outSize, out) ||
        out != data)
      state.SkipWithError("decompression failed");
  }
  Report(state, data.size(), packed.size());
}

// Per data set: zlib at 6 and 9, bzip2 at 9, and PPM at modes 1 to 9. That is 12 cases per set and
// 24 per benchmark.
void Cases(benchmark::internal::Benchmark* b) {
  for (int set = 0; set < 2; ++set) {
    b->Args({set, acaZLIB, 6});
    b->Args({set, acaZLIB, 9});
    b->Args({set, acaBZIP, 9});
    for (int mode = 1; mode <= 9; ++mode) b->Args({set, acaPPM, mode});
  }
  // Two iterations per case keep the 48 runs short.
  b->ArgNames({"data", "alg", "mode"})->Unit(benchmark::kMillisecond)->Iterations(2);
}

BENCHMARK(BM_Compress)->Apply(Cases);
// Same case list as compression, so each packed size and ratio has a matching decompression.
BENCHMARK(BM_Decompress)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
