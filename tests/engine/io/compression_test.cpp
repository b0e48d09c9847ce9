// Checksum, names, block sizes and the zlib / bzip2 / PPM buffer codecs.
#include "engine/io/compression.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/io/ppm.h"

namespace kestrel::engine {
namespace {

// Copies a string's characters into a byte vector.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> MixedData(size_t n, uint32_t seed) {
  // Half text-like, half random, so both codecs have something to do.
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  // Alternates 4096-byte stretches of a repeating text pattern and random bytes, chosen by (i /
  // 4096) % 2.
  for (size_t i = 0; i < n; ++i) v[i] = (i / 4096) % 2 ? static_cast<uint8_t>(gen()) : "chess "[i % 6];
  return v;
}

TEST(CalcCRC32Test, KnownVectorsWithoutInversion) {
  auto abc = Bytes("abc");
  // The engine checksum is started at 0 and its result is not inverted.
  EXPECT_EQ(CalcCRC32(0, abc.data(), abc.size()), 0xCA6598D0u);
  // The common CRC-32 inverts at both ends; the engine checksum does not.
  EXPECT_EQ(~CalcCRC32(0xFFFFFFFFu, abc.data(), abc.size()), 0x352441C2u);
  // Empty input returns the start value unchanged, whatever that value is.
  EXPECT_EQ(CalcCRC32(0, nullptr, 0), 0u);
  EXPECT_EQ(CalcCRC32(0x12345678u, nullptr, 0), 0x12345678u);
  // A page's worth, and a start value that is neither 0 nor all ones
  // (values from a byte-at-a-time table of the same polynomial).
  std::vector<uint8_t> page(4056);
  // A deterministic byte pattern, so the expected checksums stay fixed.
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7 + i / 13);
  EXPECT_EQ(CalcCRC32(0, page.data(), page.size()), 0xEA837AF0u);
  EXPECT_EQ(CalcCRC32(0x12345678u, page.data(), 1000), 0xA82A1B4Eu);
  // Chaining over pieces gives the checksum of the whole.
  auto data = MixedData(10000, 1);
  uint32_t part = CalcCRC32(0, data.data(), 3000);
  // Feeding the checksum of the first 3000 bytes in as the start value for the remaining 7000
  // equals the checksum of all 10000 in one call.
  EXPECT_EQ(CalcCRC32(part, data.data() + 3000, 7000), CalcCRC32(0, data.data(), data.size()));
}

TEST(CompressionNamesTest, CodesAndNames) {
  EXPECT_EQ(CompressionAlgorithmToName(acaNone), "NONE");
  EXPECT_EQ(CompressionAlgorithmToName(acaZLIB), "ZLIB");
  EXPECT_EQ(CompressionAlgorithmToName(acaBZIP), "BZIP");
  EXPECT_EQ(CompressionAlgorithmToName(acaPPM), "PPM");
  // Names are matched without regard to case; an unknown or empty name maps to acaNone.
  EXPECT_EQ(NameToCompressionAlgorithm("zlib"), acaZLIB);
  EXPECT_EQ(NameToCompressionAlgorithm("Bzip"), acaBZIP);
  EXPECT_EQ(NameToCompressionAlgorithm("ppm"), acaPPM);
  EXPECT_EQ(NameToCompressionAlgorithm("gzip"), acaNone);
  EXPECT_EQ(NameToCompressionAlgorithm(""), acaNone);
}

TEST(CompressionNamesTest, DefaultBlockSizeByMode) {
  // At the tested points, mode 0 gives 102400, modes 1 to 3 give 524288, modes 4 to 6 give
  // 1048576, and modes 7 and above, including 200, give 1572864.
  const std::pair<uint8_t, int32_t> cases[] = {{0, 102400},  {1, 524288},  {3, 524288},
                                               {4, 1048576}, {6, 1048576}, {7, 1572864},
                                               {9, 1572864}, {200, 1572864}};
  for (auto [mode, size] : cases) EXPECT_EQ(DefaultCompressedBlockSize(mode), size) << int(mode);
}

TEST(CompressBufferTest, RoundTripsEveryValidMode) {
  auto data = MixedData(70000, 7);
  struct Case { TABSCompressionAlgorithm alg; uint8_t mode; };
  const Case cases[] = {{acaZLIB, 0}, {acaZLIB, 1}, {acaZLIB, 6}, {acaZLIB, 9},
                        {acaBZIP, 1}, {acaBZIP, 5}, {acaBZIP, 9}};
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.alg) << "/" << int(c.mode));
    std::vector<uint8_t> packed;
    ASSERT_TRUE(CompressBuffer(c.alg, c.mode, data.data(), data.size(), packed));
    // An expected size of 0 and the exact size are both accepted; in either case outSize comes
    // back as the real length.
    for (int64_t expected : {int64_t(0), int64_t(data.size())}) {
      std::vector<uint8_t> unpacked;
      int64_t outSize = expected;
      ASSERT_TRUE(DecompressBuffer(c.alg, packed.data(), packed.size(), outSize, unpacked));
      EXPECT_EQ(outSize, int64_t(data.size()));
      EXPECT_EQ(unpacked, data);
    }
  }
}

TEST(CompressBufferTest, ZlibModeOneHeaderAndTinyInput) {
  auto data = Bytes("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  std::vector<uint8_t> packed;
  ASSERT_TRUE(CompressBuffer(acaZLIB, 1, data.data(), data.size(), packed));
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(packed[0], 0x78);
  EXPECT_EQ(packed[1], 0x01);

  // A single byte stored at level 0 still round-trips.
  std::vector<uint8_t> one{42};
  // The same packed vector is reused, so this also shows that a later compression replaces earlier
  // output.
  ASSERT_TRUE(CompressBuffer(acaZLIB, 0, one.data(), 1, packed));
  int64_t outSize = 0;
  std::vector<uint8_t> back;
  // An outSize of 0 lets the decoder find the length, here 1 byte.
  ASSERT_TRUE(DecompressBuffer(acaZLIB, packed.data(), packed.size(), outSize, back));
  EXPECT_EQ(back, one);
}

TEST(CompressBufferTest, RejectedSettingsReturnFalse) {
  auto data = MixedData(1000, 3);
  struct Case { TABSCompressionAlgorithm alg; uint8_t mode; int64_t size; };
  // Refused here: acaNone, zlib modes above 9, bzip2 modes 0 and above 9, zero-length input for
  // each algorithm, and the unknown algorithm value 9.
  const Case cases[] = {
      {acaNone, 1, 1000}, {acaZLIB, 10, 1000}, {acaZLIB, 255, 1000}, {acaBZIP, 0, 1000},
      {acaBZIP, 10, 1000}, {acaZLIB, 1, 0},     {acaBZIP, 1, 0},      {acaPPM, 5, 0},
      {static_cast<TABSCompressionAlgorithm>(9), 1, 1000}};
  for (auto c : cases) {
    // The output starts non-empty so the test can show that failure clears it.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(CompressBuffer(c.alg, c.mode, data.data(), c.size, out))
        << int(c.alg) << "/" << int(c.mode) << "/" << c.size;
    EXPECT_TRUE(out.empty());
  }
}

TEST(DecompressBufferTest, DamagedInputFailsWithoutOverrun) {
  auto data = MixedData(50000, 11);
  for (auto alg : {acaZLIB, acaBZIP}) {
    SCOPED_TRACE(int(alg));
    std::vector<uint8_t> packed;
    ASSERT_TRUE(CompressBuffer(alg, 5, data.data(), data.size(), packed));
    std::vector<uint8_t> out;
    int64_t outSize = 0;

    // Cut off.
    EXPECT_FALSE(DecompressBuffer(alg, packed.data(), packed.size() / 2, outSize, out));
    // A failed decode leaves outSize at 0 and the output empty.
    EXPECT_EQ(outSize, 0);
    EXPECT_TRUE(out.empty());
    // Expected size smaller than the real output: never more than expected.
    outSize = int64_t(data.size()) - 1;
    EXPECT_FALSE(DecompressBuffer(alg, packed.data(), packed.size(), outSize, out));
    // Garbage and flipped bytes.
    std::mt19937 gen(5);
    for (int i = 0; i < 200; ++i) {
      auto bad = packed;
      bad[gen() % bad.size()] ^= static_cast<uint8_t>(1 + gen() % 255);
      // Odd trials decode with an unknown size and even trials with the exact size, so both paths
      // meet damaged input.
      outSize = i % 2 ? 0 : int64_t(data.size());
      if (DecompressBuffer(alg, bad.data(), bad.size(), outSize, out)) {
        // bzip2 and zlib both carry checksums; a success must be the real data.
        EXPECT_EQ(out, data);
      } else {
        EXPECT_TRUE(out.empty());
      }
    }
    auto garbage = MixedData(3000, 99);
    outSize = 0;
    EXPECT_FALSE(DecompressBuffer(alg, garbage.data(), garbage.size(), outSize, out));
    EXPECT_FALSE(DecompressBuffer(alg, packed.data(), 0, outSize, out));
  }
  int64_t outSize = 10;
  std::vector<uint8_t> out;
  // acaNone has no decoder, so decompression with it fails.
  EXPECT_FALSE(DecompressBuffer(acaNone, data.data(), data.size(), outSize, out));
}

TEST(DecompressBufferTest, HugeRatioIsCappedByExpectedSize) {
  // 8 MiB of zeros compresses to a few KB; with a small expected size the
  // decoder must stop at that size instead of inflating everything.
  std::vector<uint8_t> zeros(8 << 20, 0);
  for (auto alg : {acaZLIB, acaBZIP}) {
    std::vector<uint8_t> packed;
    ASSERT_TRUE(CompressBuffer(alg, 9, zeros.data(), zeros.size(), packed));
    std::vector<uint8_t> out;
    int64_t outSize = 4096;
    // Capped at 4096 expected bytes, decoding fails with empty output instead of expanding all 8
    // MiB.
    EXPECT_FALSE(DecompressBuffer(alg, packed.data(), packed.size(), outSize, out));
    EXPECT_TRUE(out.empty());
    outSize = 0;
    // With an expected size of 0 the full 8388608 bytes come back.
    ASSERT_TRUE(DecompressBuffer(alg, packed.data(), packed.size(), outSize, out));
    EXPECT_EQ(outSize, int64_t(zeros.size()));
  }
}

TEST(PpmHeaderTest, WordLayoutAndParameterRows) {
  TABSPPMParams p5 = PpmParamsForMode(5);
  EXPECT_EQ(p5.Order, 7);
  EXPECT_EQ(p5.MemoryMB, 22);
  // Mode 5's parameters, order 7 and 22 MB, encode to this header word.
  EXPECT_EQ(EncodePpmHeaderWord(p5.Order, p5.MemoryMB), 0x6156u);
  EXPECT_EQ(PpmParamsForMode(0).Order, 2);
  // A mode far above the tested rows still yields parameters: order 16 and 100 MB.
  EXPECT_EQ(PpmParamsForMode(200).Order, 16);
  EXPECT_EQ(PpmParamsForMode(200).MemoryMB, 100);
  int order = 0, mem = 0;
  // Decoding the same word gives back order 7 and 22 MB.
  EXPECT_TRUE(DecodePpmHeaderWord(0x6156u, order, mem));
  EXPECT_EQ(order, 7);
  EXPECT_EQ(mem, 22);
  EXPECT_FALSE(DecodePpmHeaderWord(0x5156u, order, mem));  // variant F
}

}  // namespace
}  // namespace kestrel::engine
