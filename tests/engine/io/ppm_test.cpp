// PPM (PPMd variant G) blocks: the reference vectors, round trips at every
// mode, and damaged or hostile blocks.
#include "engine/io/ppm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "engine/io/compression.h"
#include "engine/io/ppm_model.h"

#ifndef KESTREL_PPMD_VECTORS_DIR
#error "KESTREL_PPMD_VECTORS_DIR must name the folder of PPMd reference vectors"
#endif

namespace kestrel::engine {
namespace {

namespace fs = std::filesystem;

// One manifest row: the input file stem, the compression mode, and the input's expected byte
// length, which confirms the .in file was read whole.
struct Vector {
  std::string name;
  int mode;
  size_t inBytes;
};

// Copies the whole file into a byte vector; a file that cannot be opened yields an empty vector
// rather than an error.
std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  const std::string x = s.str();
  return {x.begin(), x.end()};
}

fs::path VectorsDir() { return fs::path(KESTREL_PPMD_VECTORS_DIR); }

// The first getline skips the header row; rows that do not parse as a name, an integer mode and a
// size are dropped silently.
std::vector<Vector> LoadManifest() {
  std::vector<Vector> out;
  std::ifstream m(VectorsDir() / "manifest.tsv");
  std::string line;
  std::getline(m, line);
  while (std::getline(m, line)) {
    std::istringstream ls(line);
    Vector v;
    if (ls >> v.name >> v.mode >> v.inBytes) out.push_back(v);
  }
  return out;
}

// For example, name "chess" with mode 5 gives "chess.m5.ppmd".
std::string RefName(const Vector& v) { return v.name + ".m" + std::to_string(v.mode) + ".ppmd"; }

// The model as the buffer call drives it, straight through the encoder.
std::vector<uint8_t> EncodeRaw(int mode, const uint8_t* data, size_t size) {
  // The mode selects an order and a memory size in MB; shifting by 20 turns MB into bytes, so 2 MB
  // becomes 2097152.
  const TABSPPMParams p = PpmParamsForMode(static_cast<uint8_t>(mode));
  TABSPpmModel model;
  EXPECT_TRUE(model.Start(p.Order, static_cast<uint32_t>(p.MemoryMB) << 20));
  // Room for the 4-byte header, the input, a 5% margin and 50 bytes; the round-trip test holds
  // PpmCompressBuffer to the same bound.
  std::vector<uint8_t> out(4 + size + size / 20 + 50);
  const uint32_t word = EncodePpmHeaderWord(p.Order, p.MemoryMB);
  // The header word is stored little-endian, low byte first.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
  TABSPpmRangeEncoder rc(out.data() + 4, out.size() - 4);
  model.Encode(rc, data, size);
  // Only the bytes the range coder actually wrote are kept after the header.
  out.resize(4 + rc.Written());
  return out;
}

TEST(PpmVectorsTest, VectorFolderIsPresent) {
  ASSERT_TRUE(fs::exists(VectorsDir() / "manifest.tsv"))
      << "PPMd reference vectors not found at " << VectorsDir()
      << " (expected shared/ppmd beside the source tree)";
  EXPECT_GE(LoadManifest().size(), 30u);
}

TEST(PpmVectorsTest, CompressorAndDecompressorMatchReferenceBlocks) {
  const auto vectors = LoadManifest();
  ASSERT_FALSE(vectors.empty()) << "no vectors in " << VectorsDir();
  int checked = 0;
  for (const Vector& v : vectors) {
    SCOPED_TRACE(RefName(v));
    const auto in = ReadFile(VectorsDir() / (v.name + ".in"));
    const auto ref = ReadFile(VectorsDir() / RefName(v));
    ASSERT_EQ(in.size(), v.inBytes);
    // Driving the model directly must reproduce the reference block byte for byte.
    EXPECT_EQ(EncodeRaw(v.mode, in.data(), in.size()), ref);
    // The block calls take every input, the empty one included, and decode
    // to exactly the size asked for.
    std::vector<uint8_t> block, exact;
    ASSERT_TRUE(PpmCompressBlock(static_cast<uint8_t>(v.mode), in.data(), static_cast<int64_t>(in.size()), block));
    EXPECT_EQ(block, ref);
    ASSERT_TRUE(PpmDecompressBlock(ref.data(), static_cast<int64_t>(ref.size()), static_cast<int64_t>(in.size()),
                                   exact));
    EXPECT_EQ(exact, in);
    // For inputs up to 4096 bytes, asking for one byte more or one byte less than the true size
    // must fail, so the decoder checks the exact length.
    if (in.size() <= 4096) {
      EXPECT_FALSE(PpmDecompressBlock(ref.data(), static_cast<int64_t>(ref.size()),
                                      static_cast<int64_t>(in.size()) + 1, exact));
    }
    if (!in.empty() && in.size() <= 4096) {
      EXPECT_FALSE(PpmDecompressBlock(ref.data(), static_cast<int64_t>(ref.size()),
                                      static_cast<int64_t>(in.size()) - 1, exact));
    }
    int64_t outSize = static_cast<int64_t>(in.size());
    std::vector<uint8_t> back;
    if (in.empty()) {
      // The buffer calls keep refusing nothing: an empty stored value has
      // no block, and a block that decodes to nothing is a failed
      // decompression.
      std::vector<uint8_t> packed{1};
      EXPECT_FALSE(PpmCompressBuffer(static_cast<uint8_t>(v.mode), in.data(), 0, packed));
      EXPECT_TRUE(packed.empty());
      // Any nonzero size will do here; an empty reference block must still be refused.
      outSize = 16;
      EXPECT_FALSE(PpmDecompressBuffer(ref.data(), static_cast<int64_t>(ref.size()), outSize, back));
      continue;
    }
    std::vector<uint8_t> packed;
    ASSERT_TRUE(PpmCompressBuffer(static_cast<uint8_t>(v.mode), in.data(),
                                  static_cast<int64_t>(in.size()), packed));
    EXPECT_EQ(packed, ref);
    ASSERT_TRUE(PpmDecompressBuffer(ref.data(), static_cast<int64_t>(ref.size()), outSize, back));
    EXPECT_EQ(back, in);
    ++checked;
  }
  // Every vector but the empty ones, among them mixed300k at mode 1, whose
  // model fills its arena and starts again twice.
  EXPECT_GE(checked, 30);
}

TEST(PpmVectorsTest, EveryInputRoundTripsAtEveryMode) {
  std::set<std::string> names;
  for (const Vector& v : LoadManifest()) names.insert(v.name);
  for (const std::string& name : names) {
    const auto in = ReadFile(VectorsDir() / (name + ".in"));
    if (in.empty()) continue;
    for (int mode = 1; mode <= 9; ++mode) {
      SCOPED_TRACE(name + " mode " + std::to_string(mode));
      std::vector<uint8_t> packed;
      ASSERT_TRUE(PpmCompressBuffer(static_cast<uint8_t>(mode), in.data(),
                                    static_cast<int64_t>(in.size()), packed));
      // Same bound as the buffer EncodeRaw allocates: size + size/20 + 50 bytes after compression.
      EXPECT_LE(packed.size(), in.size() + in.size() / 20 + 50);
      int64_t outSize = static_cast<int64_t>(in.size());
      std::vector<uint8_t> back;
      ASSERT_TRUE(PpmDecompressBuffer(packed.data(), static_cast<int64_t>(packed.size()), outSize, back));
      EXPECT_EQ(back, in);
    }
  }
}

TEST(PpmBlockTest, ModelRestartsWhenMemoryRunsOut) {
  // 3 MB of varied data through the 2 MB model of mode 1 fills it several
  // times; the coder carries on across each restart.
  std::mt19937 gen(7);
  // 3 << 20 is 3 MiB. Each 8192-byte stretch whose index is a multiple of 3 is random bytes, and
  // the other stretches are lowercase letters; bytes 0 to 8191 are random and 8192 to 24575 are
  // letters.
  std::vector<uint8_t> data(3 << 20);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = (i / 8192) % 3 == 0 ? static_cast<uint8_t>(gen()) : static_cast<uint8_t>('a' + gen() % 26);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(PpmCompressBuffer(1, data.data(), static_cast<int64_t>(data.size()), packed));
  int64_t outSize = static_cast<int64_t>(data.size());
  std::vector<uint8_t> back;
  ASSERT_TRUE(PpmDecompressBuffer(packed.data(), static_cast<int64_t>(packed.size()), outSize, back));
  EXPECT_EQ(back, data);
}

TEST(PpmBlockTest, DamagedAndHostileBlocksFail) {
  const std::string text = "a game of chess, a game of chess, a game of chess";
  std::vector<uint8_t> in(text.begin(), text.end());
  std::vector<uint8_t> packed;
  ASSERT_TRUE(PpmCompressBuffer(5, in.data(), static_cast<int64_t>(in.size()), packed));

  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    int64_t outSize;
  };
  // Returns a copy of the packed block with its first 4 bytes replaced by word, low byte first.
  auto withWord = [&](uint32_t word) {
    auto b = packed;
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(word >> (8 * i));
    return b;
  };
  // Each case changes one thing in a valid block: the requested size, one header field as its
  // label names, or the length of the block.
  std::vector<Case> cases = {
      {"no output size", packed, 0},
      {"output too small", packed, static_cast<int64_t>(in.size()) - 1},
      {"variant F", withWord(0x5156), static_cast<int64_t>(in.size())},
      {"memory above 100 MB", withWord(6 | (199u << 4) | 0x6000), static_cast<int64_t>(in.size())},
      {"order 1", withWord(0 | (21u << 4) | 0x6000), static_cast<int64_t>(in.size())},
      {"header only", std::vector<uint8_t>(packed.begin(), packed.begin() + 4), 100},
      {"cut short", std::vector<uint8_t>(packed.begin(), packed.end() - 3), static_cast<int64_t>(in.size())},
      {"three bytes", std::vector<uint8_t>(packed.begin(), packed.begin() + 3), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t outSize = c.outSize;
    // back starts non-empty and outSize nonzero, so the checks below show that a failure clears
    // both.
    std::vector<uint8_t> back{1};
    EXPECT_FALSE(DecompressBuffer(acaPPM, c.block.data(), static_cast<int64_t>(c.block.size()), outSize, back));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(outSize, 0);
  }

  // Arbitrary bytes after a valid header end, fail or decode to something
  // within the bound; never more.
  std::mt19937 gen(3);
  for (int round = 0; round < 300; ++round) {
    // Between 4 and 203 random bytes, whose first 4 are then overwritten with a valid header word.
    std::vector<uint8_t> junk(4 + gen() % 200);
    for (auto& b : junk) b = static_cast<uint8_t>(gen());
    // Orders 2 to 16 and memory sizes 1 to 3 MB, cycling with the round number.
    const uint32_t word = EncodePpmHeaderWord(2 + round % 15, 1 + round % 3);
    for (int i = 0; i < 4; ++i) junk[i] = static_cast<uint8_t>(word >> (8 * i));
    int64_t outSize = 1 + gen() % 5000;
    const int64_t bound = outSize;
    std::vector<uint8_t> back;
    if (DecompressBuffer(acaPPM, junk.data(), static_cast<int64_t>(junk.size()), outSize, back)) {
      // Success is allowed, but the decoded size must never exceed the outSize that was asked for.
      EXPECT_LE(outSize, bound);
    }
  }
}

}  // namespace
}  // namespace kestrel::engine
