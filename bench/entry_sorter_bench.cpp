// The external entry sorter on index-like entries: 11 bytes (a 5-byte key
// with a 6-byte record ID), compared as bytes, 1M and 5M entries, memory
// budgets of 1 to 64 MB. Counters: entries per second and the runs
// written. Add, Finish and draining with Next are all timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/index/entry_sorter.h"

using namespace kestrel::engine;

namespace {

constexpr int32_t kEntrySize = 11;

const std::vector<uint8_t>& Entries(int64_t count) {
  static std::vector<uint8_t> data;
  if (static_cast<int64_t>(data.size()) != count * kEntrySize) {
    data.resize(static_cast<size_t>(count * kEntrySize));
    std::mt19937_64 random(5);
    for (int64_t i = 0; i < count; ++i) {
      uint8_t* e = data.data() + i * kEntrySize;
      const uint64_t key = random() % 200000;  // many entries share a key
      for (int b = 0; b < 5; ++b) e[b] = static_cast<uint8_t>(key >> (8 * (4 - b)));
      for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<uint8_t>(i >> (8 * (5 - b)));
    }
  }
  return data;
}

void BM_SortEntries(benchmark::State& state) {
  const int64_t count = state.range(0);
  const int64_t memory = state.range(1) << 20;
  const std::vector<uint8_t>& data = Entries(count);
  int32_t runs = 0;
  uint64_t check = 0;
  for (auto _ : state) {
    TABSEntrySorter sorter(kEntrySize, memory, [](const uint8_t* a, const uint8_t* b) {
      return std::memcmp(a, b, kEntrySize);
    });
    for (int64_t i = 0; i < count; ++i) sorter.Add(data.data() + i * kEntrySize);
    sorter.Finish();
    while (const uint8_t* e = sorter.Next()) check += e[10];
    runs = sorter.RunCount();
  }
  benchmark::DoNotOptimize(check);
  state.counters["runs"] = runs;
  state.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SortEntries)
    ->Args({1000000, 4})
    ->Args({5000000, 1})
    ->Args({5000000, 4})
    ->Args({5000000, 16})
    ->Args({5000000, 64})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
