// The block-compressed blob stream: image layout, append/truncate rules,
// damaged images and a randomised comparison against a plain byte vector.
#include "engine/io/compressed_blob_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/platform/abs_exception.h"
#include "engine/io/memory_stream.h"
#include "engine/platform/coding.h"
#include "tests/support/native_code.h"

namespace kestrel::engine {
namespace {

// Each block in an image is H header bytes followed by its CompressedSize compressed bytes, and
// the next block starts right after them, as BlocksLieBackToBack checks.
constexpr int64_t H = kCompressedStreamBlockHeaderSize;

using kestrel::test::NativeCode;

// Builds a deterministic n-byte value from the seed, so the same seed always gives the same bytes
// for comparing against what the stream returns.
std::vector<uint8_t> Value(size_t n, uint32_t seed) {
  // Compressible but not trivial: runs of text with random bytes between.
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  // About one byte in four (gen() % 4 == 0) is a fresh random byte; the rest cycle through the
  // seven-character string by i % 7, which keeps the data compressible.
  for (size_t i = 0; i < n; ++i) v[i] = gen() % 4 == 0 ? static_cast<uint8_t>(gen()) : "e4e5Nf3"[i % 7];
  return v;
}

TABSBLOBDescriptor Descriptor(TABSCompressionAlgorithm alg, int32_t blockSize, uint8_t mode = 1) {
  TABSBLOBDescriptor d;
  d.BlockSize = blockSize;
  d.CompressionAlgorithm = alg;
  d.CompressionMode = mode;
  return d;
}

// Copies the whole backing memory of the stream, from its start up to GetSize(), so an image can
// be compared byte for byte or decoded by hand.
std::vector<uint8_t> Bytes(TABSMemoryStream& s) {
  return {s.Memory(), s.Memory() + s.GetSize()};
}

// Sizes the buffer to GetSize(), rewinds to the start and reads everything in one call, so the
// result is the value as the stream currently sees it.
std::vector<uint8_t> ReadValue(TABSCompressedBLOBStream& s) {
  std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
  s.Seek(0, soBeginning);
  int32_t got = s.Read(v.data(), static_cast<int32_t>(v.size()));
  // A negative Read result leaves an empty vector; a short read trims the buffer to the bytes
  // actually returned.
  v.resize(got < 0 ? 0 : got);
  return v;
}

// Reads the image back through a fresh stream, as blob storage does.
std::vector<uint8_t> Reopen(TABSMemoryStream& image, const TABSBLOBDescriptor& d) {
  // Both flags are false, the form the tests use for reopening a stored image without repair, so
  // any damage the constructor finds is raised instead of worked around.
  TABSCompressedBLOBStream s(&image, d, false, false);
  // Opening must not alter the descriptor: the block count and size still match what the writer
  // produced.
  EXPECT_EQ(s.BLOBDescriptor().NumBlocks, d.NumBlocks);
  EXPECT_EQ(s.GetSize(), d.UncompressedSize);
  return ReadValue(s);
}

// The image written for 250000 bytes at block size 102400.
struct ThreeBlocks : testing::Test {
  // Writes 250000 bytes at block size 102400, which gives blocks of 102400, 102400 and 45200 bytes
  // (250000 - 2 * 102400), then keeps the descriptor so later tests can reopen the image.
  void SetUp() override {
    value = Value(250000, 1);
    TABSCompressedBLOBStream s(&image, Descriptor(acaZLIB, 102400), true, false);
    ASSERT_EQ(s.Write(value.data(), 250000), 250000);
    d = s.BLOBDescriptor();
  }
  TABSMemoryStream image;
  std::vector<uint8_t> value;
  TABSBLOBDescriptor d;
};

TEST(CompressedBLOBStreamTest, EmptyValueHasNoBlocks) {
  TABSMemoryStream image;
  // Block size 0 at mode 5 is replaced on creation by that mode's default; no byte is written, so
  // the image stays empty and the rate is 0.
  TABSCompressedBLOBStream s(&image, Descriptor(acaZLIB, 0, 5), true, false);
  EXPECT_EQ(s.BLOBDescriptor().BlockSize, 1048576);  // defaulted by mode
  EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 0);
  uint8_t buf[8];
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(image.GetSize(), 0);
  EXPECT_EQ(s.GetCompressionRate(), 0);
}

TEST_F(ThreeBlocks, BlocksLieBackToBack) {
  EXPECT_EQ(d.NumBlocks, 3);
  EXPECT_EQ(d.UncompressedSize, 250000);
  const int32_t sizes[] = {102400, 102400, 45200};
  auto bytes = Bytes(image);
  int64_t pos = 0;
  int64_t compressedSum = 0;
  for (int i = 0; i < 3; ++i) {
    // Each header must lie wholly inside the image before it is decoded.
    ASSERT_LE(pos + H, int64_t(bytes.size()));
    auto h = DecodeBlockHeader(bytes.data() + pos);
    EXPECT_EQ(h.UncompressedSize, sizes[i]);
    // The offset to the next header is the header size plus the compressed bytes, so walking by it
    // visits every block with no gap.
    EXPECT_EQ(h.OffsetToNextHeader, H + h.CompressedSize);
    // Each block's compressed area starts with the zlib stream header bytes 0x78 0x01 at mode 1.
    EXPECT_EQ(bytes[pos + H], 0x78);  // zlib at mode 1
    EXPECT_EQ(bytes[pos + H + 1], 0x01);
    int64_t outSize = h.UncompressedSize;
    std::vector<uint8_t> block;
    // Each block decompresses on its own, and its checksum is CalcCRC32 started at 0 over that
    // block's uncompressed bytes.
    ASSERT_TRUE(DecompressBuffer(acaZLIB, bytes.data() + pos + H, h.CompressedSize, outSize, block));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), value.begin() + i * 102400));
    EXPECT_EQ(h.Crc32, CalcCRC32(0, block.data(), block.size()));
    compressedSum += h.CompressedSize;
    pos += h.OffsetToNextHeader;
  }
  // After three blocks the walk lands exactly on the end of the image, so nothing trails the last
  // block.
  EXPECT_EQ(pos, int64_t(bytes.size()));

  TABSCompressedBLOBStream s(&image, d, false, false);
  EXPECT_EQ(s.CompressedBlocksSize(), compressedSum);
  EXPECT_EQ(s.GetCompressedSize(), int64_t(bytes.size()));
  // The rate is (1 - compressed block bytes / uncompressed size) * 100, so a stream that halves
  // its data reports 50.
  EXPECT_DOUBLE_EQ(s.GetCompressionRate(), (1.0 - compressedSum / 250000.0) * 100);
  EXPECT_EQ(ReadValue(s), value);
  // A read across a block boundary.
  std::vector<uint8_t> mid(1000);
  // Reading 1000 bytes from 102000 takes 400 bytes from block 0 and 600 from block 1, leaving the
  // position at 103000.
  s.Seek(102000, soBeginning);
  EXPECT_EQ(s.Read(mid.data(), 1000), 1000);
  EXPECT_TRUE(std::equal(mid.begin(), mid.end(), value.begin() + 102000));
  EXPECT_EQ(s.GetPosition(), 103000);
}

TEST_F(ThreeBlocks, AppendRewritesTheLastBlockInPlace) {
  int64_t thirdPos;
  {
    TABSCompressedBLOBStream s(&image, d, false, false);
    // The third block's header position is kept so the test can show that appending rewrites that
    // block where it is.
    thirdPos = s.Headers().Positions[2];
    auto extra = Value(100, 2);
    s.Seek(0, soEnd);
    EXPECT_EQ(s.Write(extra.data(), 100), 100);
    value.insert(value.end(), extra.begin(), extra.end());
    d = s.BLOBDescriptor();
    EXPECT_EQ(s.Headers().ItemCount, 3);
    EXPECT_EQ(s.Headers().Positions[2], thirdPos);
    // Appending 100 bytes grows only the partial last block, from 45200 to 45300, instead of
    // starting a fourth block.
    EXPECT_EQ(s.Headers().Items[2].UncompressedSize, 45300);
  }
  EXPECT_EQ(d.NumBlocks, 3);
  EXPECT_EQ(d.UncompressedSize, 250100);
  auto h = DecodeBlockHeader(Bytes(image).data() + thirdPos);
  EXPECT_EQ(h.UncompressedSize, 45300);
  EXPECT_EQ(Reopen(image, d), value);
}

TEST_F(ThreeBlocks, WriteInsideTheValueMovesNothing) {
  auto before = Bytes(image);
  TABSCompressedBLOBStream s(&image, d, false, false);
  s.Seek(1000, soBeginning);
  uint8_t x[10] = {};
  // Writing inside an existing value is refused: Write returns 0, the position stays at 1000 and
  // the image bytes stay unchanged.
  EXPECT_EQ(s.Write(x, 10), 0);
  EXPECT_EQ(s.GetPosition(), 1000);
  EXPECT_EQ(s.GetSize(), 250000);
  EXPECT_EQ(Bytes(image), before);
}

TEST_F(ThreeBlocks, WritePastTheEndFillsTheGapWithZeros) {
  TABSCompressedBLOBStream s(&image, d, false, false);
  s.Seek(500000, soBeginning);
  uint8_t x[3] = {7, 8, 9};
  // A write at 500000 on a 250000-byte value first fills the gap with zeros, giving 500003 bytes,
  // which needs ceil(500003 / 102400) = 5 blocks.
  EXPECT_EQ(s.Write(x, 3), 3);
  EXPECT_EQ(s.GetSize(), 500003);
  EXPECT_EQ(s.GetPosition(), 500003);
  EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 5);
  value.resize(500000, 0);
  value.insert(value.end(), x, x + 3);
  EXPECT_EQ(ReadValue(s), value);
  EXPECT_EQ(Reopen(image, s.BLOBDescriptor()), value);
}

TEST_F(ThreeBlocks, TruncationRecompressesThePartBlockAndCutsTheImage) {
  TABSCompressedBLOBStream s(&image, d, false, false);
  s.Seek(0, soEnd);
  // Cutting to 150000 keeps block 0 whole and recompresses block 1 down to 150000 - 102400 = 47600
  // bytes. The image ends right after that block, and the position is clamped to the new end.
  s.SetSize(150000);
  EXPECT_EQ(s.GetPosition(), 150000);
  ASSERT_EQ(s.Headers().ItemCount, 2);
  EXPECT_EQ(s.Headers().Items[1].UncompressedSize, 47600);
  EXPECT_EQ(image.GetSize(), s.Headers().Positions[1] + H + s.Headers().Items[1].CompressedSize);
  EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 2);
  EXPECT_EQ(s.BLOBDescriptor().UncompressedSize, 150000);
  value.resize(150000);
  EXPECT_EQ(Reopen(image, s.BLOBDescriptor()), value);

  // At a block boundary the image keeps its length; later blocks just drop out.
  int64_t length = image.GetSize();
  // A cut that falls exactly on a block boundary needs no recompression: the descriptor drops to
  // one block, while the image keeps its earlier length.
  s.SetSize(102400);
  EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 1);
  EXPECT_EQ(image.GetSize(), length);
  value.resize(102400);
  EXPECT_EQ(Reopen(image, s.BLOBDescriptor()), value);
  // Truncating to zero leaves no blocks, and the rate falls back to 0.
  s.SetSize(0);
  EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 0);
  EXPECT_EQ(s.GetCompressionRate(), 0);
}

TEST_F(ThreeBlocks, DamagedBlocksAreNeverHandedOut) {
  TABSCompressedBLOBStream probe(&image, d, false, false);
  const auto positions = probe.Headers().Positions;
  const auto items = probe.Headers().Items;
  uint8_t buf[16];

  // A wrong checksum in the second header.
  {
    TABSMemoryStream copy;
    copy.Write(image.Memory(), static_cast<int32_t>(image.GetSize()));
    // The checksum field sits 8 bytes into a header; flipping its lowest bit damages block 1's
    // header and leaves its data intact.
    uint8_t* crc = copy.Memory() + positions[1] + 8;
    EncodeFixed32(crc, DecodeFixed32(crc) ^ 1);
    TABSCompressedBLOBStream s(&copy, d, false, false);
    // Reads inside block 0 still succeed, so damage is found only when the damaged block is read.
    EXPECT_EQ(s.Read(buf, 16), 16);  // the first block is fine
    s.Seek(102400, soBeginning);
    EXPECT_EQ(NativeCode([&] { s.Read(buf, 16); }), 10089);
  }
  // Any changed byte in a compressed area.
  std::mt19937 gen(3);
  for (int trial = 0; trial < 100; ++trial) {
    TABSMemoryStream copy;
    copy.Write(image.Memory(), static_cast<int32_t>(image.GetSize()));
    int block = trial % 3;
    // Picks a byte strictly inside the chosen block's compressed area, after its H-byte header and
    // before its CompressedSize-th byte.
    int64_t at = positions[block] + H + gen() % items[block].CompressedSize;
    // XOR with a value from 1 to 255 always changes the byte.
    copy.Memory()[at] ^= static_cast<uint8_t>(1 + gen() % 255);
    TABSCompressedBLOBStream s(&copy, d, false, false);
    s.Seek(block * 102400, soBeginning);
    int32_t code = NativeCode([&] { s.Read(buf, 16); });
    // Any of these three codes is accepted, because a flipped byte may be caught at different
    // stages depending on where it lands.
    EXPECT_TRUE(code == 10087 || code == 10088 || code == 10089) << code;
  }
}

TEST_F(ThreeBlocks, CutOffImageFailsOrIsRepairedToWholeBlocks) {
  TABSCompressedBLOBStream probe(&image, d, false, false);
  const int64_t thirdPos = probe.Headers().Positions[2];
  struct Case { int64_t length; int64_t blocksKept; };
  // The cuts fall inside the third header, inside the third block's data, exactly at the third
  // header, and inside the first header. Only whole blocks before the cut can be kept, so the
  // first three keep two blocks and the last keeps none.
  const Case cases[] = {{thirdPos + 10, 2}, {thirdPos + H + 5, 2}, {thirdPos, 2}, {5, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.length);
    TABSMemoryStream cut;
    cut.Write(image.Memory(), static_cast<int32_t>(c.length));
    // Without repair, the constructor refuses every cut image with the same code.
    EXPECT_EQ(NativeCode([&] { TABSCompressedBLOBStream s(&cut, d, false, false); }), 10082);
    // With the fourth argument true, the stream opens with only the whole blocks it found, so its
    // size is blocksKept * 102400.
    TABSCompressedBLOBStream s(&cut, d, false, true);
    EXPECT_EQ(s.BLOBDescriptor().NumBlocks, c.blocksKept);
    EXPECT_EQ(s.GetSize(), c.blocksKept * 102400);
    auto got = ReadValue(s);
    // Whatever the repaired stream returns must be a prefix of the original value.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), value.begin()));
  }
}

TEST_F(ThreeBlocks, InconsistentHeadersAreRejected) {
  TABSCompressedBLOBStream probe(&image, d, false, false);
  const int64_t second = probe.Headers().Positions[1];
  struct Case { int offset; int64_t value; int width; int32_t code; };
  // Each case writes into the second header at the given byte offset: 4-byte sizes at offsets 0
  // and 4, and the 8-byte offset to the next header at 12.
  const Case cases[] = {
      {0, -5, 4, 10082},         // negative compressed size
      {0, 0x7FFFFFF0, 4, 10082}, // compressed bytes beyond the end
      {4, 50, 4, 10084},         // a middle block that is not full
      {4, 0x7FFFFFFF, 4, 10084}, // more than a block
      {12, 0, 8, 10109},         // next header would not move forward
      {12, -40, 8, 10109},
  };
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "=" << c.value);
    TABSMemoryStream copy;
    copy.Write(image.Memory(), static_cast<int32_t>(image.GetSize()));
    uint8_t* at = copy.Memory() + second + c.offset;
    if (c.width == 4) EncodeInt32(at, static_cast<int32_t>(c.value)); else EncodeInt64(at, c.value);
    EXPECT_EQ(NativeCode([&] { TABSCompressedBLOBStream s(&copy, d, false, false); }), c.code);
    // Repair keeps only block 0, the one block ahead of the damaged second header.
    TABSCompressedBLOBStream repaired(&copy, d, false, true);
    EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, 1);
  }
  // Block counts beyond what the image holds: a fourth header is missing, and
  // the third block is not full, so it cannot be followed by others.
  TABSBLOBDescriptor many = d;
  // Only three headers exist, and the third block is short, so a count of 4 is refused. A huge
  // count of 1 << 60 must fail the same way instead of being used to size anything.
  many.NumBlocks = 4;
  EXPECT_EQ(NativeCode([&] { TABSCompressedBLOBStream s(&image, many, false, false); }), 10084);
  many.NumBlocks = INT64_C(1) << 60;
  EXPECT_EQ(NativeCode([&] { TABSCompressedBLOBStream s(&image, many, false, false); }), 10084);
  TABSMemoryStream full;  // two full blocks, then nothing
  // The copy ends right after block 1's compressed bytes, so it holds two full blocks and no third
  // header.
  full.Write(image.Memory(), static_cast<int32_t>(second + H + probe.Headers().Items[1].CompressedSize));
  many.NumBlocks = 3;
  EXPECT_EQ(NativeCode([&] { TABSCompressedBLOBStream s(&full, many, false, false); }), 10082);
  many.NumBlocks = -1;
  EXPECT_EQ(NativeCode([&] { TABSCompressedBLOBStream s(&image, many, false, false); }), 10109);
  TABSBLOBDescriptor noBlockSize = d;
  noBlockSize.BlockSize = 0;
  // Unlike creation, where block size 0 is defaulted by mode, reopening an image with block size 0
  // is refused.
  EXPECT_EQ(NativeCode([&] { TABSCompressedBLOBStream s(&image, noBlockSize, false, false); }), 10117);
}

// A value whose blocks add up to another size than the one stored with it
// (raw bytes read through a definition damaged to name a compression, a lost
// block) is refused, never handed out short or empty.
TEST_F(ThreeBlocks, BlocksThatDoNotAddUpToTheStoredSizeAreRefused) {
  struct Case { int64_t numBlocks; int64_t size; };
  // Two blocks can only hold 204800 bytes, not 250000; three real blocks hold 250000, not 250001
  // or 0. Every mismatch gives the same code.
  for (const Case c : {Case{2, 250000}, Case{3, 250001}, Case{3, 0}}) {
    SCOPED_TRACE(testing::Message() << c.numBlocks << " blocks, " << c.size << " bytes");
    TABSBLOBDescriptor x = d;
    x.NumBlocks = c.numBlocks;
    x.UncompressedSize = c.size;
    EXPECT_EQ(NativeCode([&] { TABSCompressedBLOBStream s(&image, x, false, false); }), 10088);
  }
  TABSMemoryStream raw;
  raw.Write(value.data(), 146);
  TABSBLOBDescriptor asZlib = Descriptor(acaZLIB, 102400);
  asZlib.NumBlocks = 0;
  asZlib.UncompressedSize = 146;
  // Raw bytes opened as zlib with zero blocks add up to 0 bytes against a stored 146, so they are
  // refused instead of read as empty.
  EXPECT_EQ(NativeCode([&] { TABSCompressedBLOBStream s(&raw, asZlib, false, false); }), 10088);
}

TEST(CompressedBLOBStreamTest, NoCompressionImageIsTheValue) {
  auto value = Value(5000, 4);
  TABSMemoryStream image;
  TABSBLOBDescriptor d = Descriptor(acaNone, 102400);
  {
    TABSCompressedBLOBStream s(&image, d, true, false);
    EXPECT_EQ(s.Write(value.data(), 3000), 3000);
    EXPECT_EQ(s.Write(value.data() + 3000, 2000), 2000);
    EXPECT_EQ(s.GetPosition(), 5000);
    // With no compression, no blocks are recorded and the image is the value itself, so the
    // compressed block size equals the 5000 uncompressed bytes and the rate is 0.
    EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 0);
    EXPECT_EQ(s.BLOBDescriptor().UncompressedSize, 5000);
    EXPECT_EQ(s.GetCompressionRate(), 0);
    EXPECT_EQ(s.CompressedBlocksSize(), 5000);
    d = s.BLOBDescriptor();
  }
  EXPECT_EQ(Bytes(image), value);
  {
    TABSCompressedBLOBStream s(&image, d, false, false);
    EXPECT_EQ(ReadValue(s), value);
    s.Seek(100, soBeginning);  // overwriting is fine without blocks
    EXPECT_EQ(s.Write("AB", 2), 2);
    // Shrinking an uncompressed value cuts the image to 200 bytes, and the earlier overwrite at
    // offset 100 survives.
    s.SetSize(200);
    EXPECT_EQ(image.GetSize(), 200);
    EXPECT_EQ(image.Memory()[100], 'A');
  }
  d.UncompressedSize = 201;
  // A stored size of 201 over a 200-byte image is refused without repair, while repair opens it at
  // the 200 bytes that exist.
  EXPECT_EQ(NativeCode([&] { TABSCompressedBLOBStream s(&image, d, false, false); }), 10081);
  TABSCompressedBLOBStream repaired(&image, d, false, true);
  EXPECT_EQ(repaired.GetSize(), 200);
}

TEST(CompressedBLOBStreamTest, FailedCompressionKeepsTheDescriptorTrue) {
  // Level 10 is refused by zlib, so the first block cannot be written.
  TABSMemoryStream image;
  TABSCompressedBLOBStream s(&image, Descriptor(acaZLIB, 1000, 10), true, false);
  auto value = Value(100, 5);
  // The compression failure at level 10 surfaces as an engine error, and the descriptor still
  // reports no blocks and size 0.
  EXPECT_EQ(NativeCode([&] { s.Write(value.data(), 100); }), 10085);
  EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 0);
  EXPECT_EQ(s.GetSize(), 0);
}

// Random appends, gap writes, truncations, seeks and reads against a vector,
// with the image reopened from its bytes now and then.
TEST(CompressedBLOBStreamTest, RandomOperationsMatchAPlainVector) {
  for (auto alg : {acaZLIB, acaBZIP}) {
    for (int32_t blockSize : {1, 700, 4096}) {
      SCOPED_TRACE(testing::Message() << int(alg) << "/" << blockSize);
      // The seed depends on the block size and algorithm, so each combination replays the same
      // operations.
      std::mt19937 gen(blockSize * 31 + alg);
      TABSMemoryStream image;
      auto s = std::make_unique<TABSCompressedBLOBStream>(&image, Descriptor(alg, blockSize, 1 + gen() % 9),
                                                           true, false);
      std::vector<uint8_t> model;
      int64_t pos = 0;
      // At block size 1 every byte is its own block, so fewer steps and a smaller limit keep the
      // run short.
      const int steps = blockSize == 1 ? 60 : 300;
      for (int step = 0; step < steps; ++step) {
        int op = gen() % 10;
        const int64_t limit = blockSize == 1 ? 200 : 30000;
        if (op < 4) {  // write at the current position
          auto data = Value(gen() % (blockSize * 3 + 2), gen());
          int32_t n = static_cast<int32_t>(data.size());
          int32_t expected = 0;
          // The model mirrors the stream's write rule: writing inside the value returns 0, while
          // writing at or past the end fills any gap with zeros and appends.
          if (n > 0 && pos >= int64_t(model.size())) {
            model.resize(pos, 0);
            model.insert(model.end(), data.begin(), data.end());
            pos += n;
            expected = n;
          }
          ASSERT_EQ(s->Write(data.data(), n), expected);
        } else if (op < 6) {  // seek, often to the end or a little beyond it
          // One seek in three goes past the end by up to two blocks, which sets up the gap-filling
          // writes.
          int64_t target = gen() % 3 == 0 ? int64_t(model.size()) + gen() % (blockSize * 2)
                                          : int64_t(gen() % (model.size() + 1));
          pos = s->Seek(target, soBeginning);
          ASSERT_EQ(pos, target);
        } else if (op < 8) {  // read
          int32_t n = static_cast<int32_t>(gen() % (blockSize * 3 + 1));
          std::vector<uint8_t> got(n);
          // A read returns the bytes between the position and the end, or 0 when the position is
          // at or beyond the end.
          int64_t avail = std::max<int64_t>(0, std::min<int64_t>(n, int64_t(model.size()) - pos));
          ASSERT_EQ(s->Read(got.data(), n), avail);
          ASSERT_TRUE(std::equal(got.begin(), got.begin() + avail, model.begin() + pos));
          pos += avail;
        } else if (op == 8) {  // resize
          // Either shrinks to a random size, or grows by up to 2 * (blockSize - 1) bytes, capped
          // at the limit.
          int64_t n = gen() % 2 ? int64_t(gen() % (model.size() + 1)) : int64_t(model.size() + gen() % blockSize * 2);
          if (n > limit) n = limit;
          s->SetSize(n);
          // Growth moves the position to the new end; shrinking only clamps it.
          if (n > int64_t(model.size())) pos = n;  // growth appends at the end
          model.resize(n, 0);
          pos = std::min<int64_t>(pos, n);
        } else {  // reopen from the stored image
          TABSBLOBDescriptor d = s->BLOBDescriptor();
          // Reopening from the descriptor must reproduce the same value, with the position back at
          // 0.
          s = std::make_unique<TABSCompressedBLOBStream>(&image, d, false, false);
          pos = 0;
        }
        ASSERT_EQ(s->GetSize(), int64_t(model.size()));
        ASSERT_EQ(s->GetPosition(), pos);
        ASSERT_EQ(s->BLOBDescriptor().UncompressedSize, int64_t(model.size()));
        // The block count must always be the size rounded up to whole blocks, for example
        // ceil(1401 / 700) = 3.
        ASSERT_EQ(s->BLOBDescriptor().NumBlocks, (int64_t(model.size()) + blockSize - 1) / blockSize);
        // Growth past the limit is halved so the model and image stay small.
        if (int64_t(model.size()) > limit) {
          s->SetSize(limit / 2);
          model.resize(limit / 2);
          pos = std::min<int64_t>(pos, limit / 2);
        }
      }
      TABSBLOBDescriptor d = s->BLOBDescriptor();
      s.reset();
      EXPECT_EQ(Reopen(image, d), model);
    }
  }
}

// Random damage anywhere in an image must end in an engine error or in the
// right bytes, in both modes of opening.
TEST(CompressedBLOBStreamTest, RandomDamageNeverEscapesAsAnythingElse) {
  TABSMemoryStream image;
  auto value = Value(20000, 6);
  TABSBLOBDescriptor d;
  {
    TABSCompressedBLOBStream s(&image, Descriptor(acaZLIB, 3000, 6), true, false);
    s.Write(value.data(), 20000);
    d = s.BLOBDescriptor();
  }
  std::mt19937 gen(12);
  for (int trial = 0; trial < 400; ++trial) {
    TABSMemoryStream copy;
    copy.Write(image.Memory(), static_cast<int32_t>(image.GetSize()));
    // Each trial flips one to three random bytes anywhere in the copy, including headers.
    for (int k = 0; k < 1 + trial % 3; ++k)
      copy.Memory()[gen() % copy.GetSize()] ^= static_cast<uint8_t>(1 + gen() % 255);
    for (bool repair : {false, true}) {
      try {
        // Every damaged image is opened both without repair and with repair.
        TABSCompressedBLOBStream s(&copy, d, false, repair);
        auto got = ReadValue(s);
        ASSERT_LE(got.size(), value.size());
        // Any bytes handed out must be a prefix of the value; an EABSException is the only other
        // accepted outcome.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), value.begin()));
      } catch (const EABSException&) {
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::engine
