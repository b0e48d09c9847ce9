// Memory, file and temporary streams, and the chunked copies of the base.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <numeric>
#include <vector>

#include "engine/platform/abs_exception.h"
#include "engine/io/file_stream.h"
#include "engine/io/memory_stream.h"
#include "engine/io/temporary_stream.h"
#include "engine/platform/os_file.h"
#include "tests/support/native_code.h"

namespace kestrel::engine {
namespace {

using kestrel::test::NativeCode;

// Deterministic bytes: (i*7 + salt + i/256) truncated to a byte; for i = 300 and salt 0 that is
// 2101, stored as 53.
std::vector<uint8_t> Pattern(size_t n, uint8_t salt = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + salt + (i >> 8));
  return v;
}

// Seeks to 0 and reads in chunks of at most 1 MiB, stopping at the first short or failed read, so
// the result can be shorter than GetSize; the position ends after the last byte read.
std::vector<uint8_t> ReadAll(TABSStream& s) {
  std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
  s.Seek(0, soBeginning);
  size_t done = 0;
  while (done < v.size()) {
    int32_t got = s.Read(v.data() + done, static_cast<int32_t>(std::min<size_t>(v.size() - done, 1 << 20)));
    if (got <= 0) break;
    done += got;
  }
  v.resize(done);
  return v;
}

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own directory under the system temp path, named from the run's random
    // seed and the test's name; TearDown removes it with everything inside.
    FDir = std::filesystem::temp_directory_path() /
           ("kestrel_streams_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::string Path(const char* name) const { return (FDir / name).string(); }
  std::filesystem::path FDir;
};

TEST(MemoryStreamTest, ReadWriteSeekSemantics) {
  TABSMemoryStream s;
  uint8_t buf[16] = {};
  EXPECT_EQ(s.Read(buf, 4), 0);
  EXPECT_EQ(s.Memory(), nullptr);

  auto data = Pattern(10);
  EXPECT_EQ(s.Write(data.data(), 10), 10);
  EXPECT_EQ(s.AllocatedBufferSize(), 10);  // no buffer yet: exactly the new size
  EXPECT_EQ(s.Write(data.data(), 1), 1);
  EXPECT_EQ(s.AllocatedBufferSize(), 22);  // then twice the new size
  EXPECT_EQ(s.GetSize(), 11);

  // 3 back from the end of 11 bytes lands at 8, leaving 3 bytes to read.
  EXPECT_EQ(s.Seek(-3, soEnd), 8);
  EXPECT_EQ(s.Read(buf, 16), 3);
  EXPECT_EQ(buf[0], data[8]);
  EXPECT_EQ(s.Read(buf, 16), 0);  // at the end
  EXPECT_EQ(s.Read(buf, 0), 0);
  EXPECT_EQ(s.Write(buf, 0), 0);

  // Seeking past the end is allowed; a write there leaves a zero gap.
  EXPECT_EQ(s.Seek(20, soBeginning), 20);
  EXPECT_EQ(s.GetSize(), 11);
  EXPECT_EQ(s.Read(buf, 4), 0);
  EXPECT_EQ(s.Write(data.data(), 2), 2);
  // Two bytes written at position 20 give size 22; bytes 11 to 19 are filled with zeros.
  EXPECT_EQ(s.GetSize(), 22);
  auto all = ReadAll(s);
  for (int i = 11; i < 20; ++i) EXPECT_EQ(all[i], 0) << i;
  EXPECT_EQ(all[20], data[0]);

  // Shrinking moves a position past the end back to it; growing reads as zeros.
  s.Seek(0, soEnd);
  // The position was 11, past the new end of 5, so it moves to 5.
  s.SetSize(5);
  EXPECT_EQ(s.GetPosition(), 5);
  s.SetSize(9);
  all = ReadAll(s);
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(all[4], data[4]);
  // Growing from 5 to 9 bytes exposes zeros at 5 to 8, not the bytes the shrink cut off.
  EXPECT_EQ(all[5], 0);
  s.SetSize(0);
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.GetPosition(), 0);
}

TEST(MemoryStreamTest, ReservedCapacityStartsEmptyAndKeepsContentWhenItGrows) {
  // The constructor reserves 4096 bytes of capacity but leaves the size at 0.
  TABSMemoryStream reserved(4096);
  EXPECT_EQ(reserved.GetSize(), 0);
  EXPECT_EQ(reserved.AllocatedBufferSize(), 4096);
  const auto data = Pattern(3000);
  ASSERT_EQ(reserved.Write(data.data(), 3000), 3000);
  EXPECT_EQ(reserved.AllocatedBufferSize(), 4096);
  ASSERT_EQ(reserved.Write(data.data(), 3000), 3000);  // past the reserve: grows, keeps the first write
  EXPECT_EQ(reserved.GetSize(), 6000);
  EXPECT_GE(reserved.AllocatedBufferSize(), 6000);
  auto all = ReadAll(reserved);
  ASSERT_EQ(all.size(), 6000u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin() + 3000));
}

TEST_F(TempDir, FileStreamCreateOpenAndSetSize) {
  auto data = Pattern(5000);
  {
    TABSFileStream f(Path("a.bin"), false, kFileCreate);
    EXPECT_EQ(f.Write(data.data(), 5000), 5000);
    EXPECT_EQ(f.GetSize(), 5000);
    f.Seek(1000, soBeginning);
    f.SetSize(3000);  // position before the new end stays
    EXPECT_EQ(f.GetPosition(), 1000);
    f.Seek(0, soEnd);
    f.SetSize(2000);  // position beyond it moves there
    EXPECT_EQ(f.GetPosition(), 2000);
    // A negative absolute seek fails with -1 instead of moving the position.
    EXPECT_EQ(f.Seek(-1, soBeginning), -1);
  }
  {
    TABSFileStream f(Path("a.bin"), false, kFileOpenRead | kFileShareDenyWrite);
    EXPECT_EQ(f.GetSize(), 2000);
    std::vector<uint8_t> back(2000);
    EXPECT_EQ(f.Read(back.data(), 4000), 2000);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    EXPECT_EQ(f.Write(back.data(), 10), 0);  // read-only handle: OS error -> 0
  }
  // A missing file and a missing directory produce two different native codes.
  EXPECT_EQ(NativeCode([&] { TABSFileStream f(Path("missing.bin"), false, kFileOpenRead); }), 10105);
  EXPECT_EQ(NativeCode([&] { TABSFileStream f(Path("no/such/dir.bin"), false, kFileCreate); }), 10104);
  {
    // true makes the file temporary: once the stream is destroyed, the file no longer exists.
    TABSFileStream t(Path("tmp.bin"), true, kFileCreate);
    EXPECT_EQ(t.Write(data.data(), 10), 10);
  }
  EXPECT_FALSE(platform::FileExists(Path("tmp.bin")));
}

TEST_F(TempDir, CopiesBetweenStreamsKeepPositionsAndReportProgress) {
  auto data = Pattern(250000, 3);
  TABSMemoryStream src;
  src.Write(data.data(), static_cast<int32_t>(data.size()));
  src.Seek(123, soBeginning);
  src.SetBlockSize(100000);
  std::vector<double> progress;
  src.SetOnProgress([&](void*, double p) { progress.push_back(p); });

  TABSMemoryStream dst;
  dst.Write("xy", 2);
  // The whole of src is copied regardless of its position 123, writing at dst's position 2;
  // afterwards both positions are restored and dst holds 2 + 250000 bytes.
  src.SaveToStream(dst);  // at dst's position
  EXPECT_EQ(src.GetPosition(), 123);
  EXPECT_EQ(dst.GetPosition(), 2);
  EXPECT_EQ(dst.GetSize(), 250002);
  // Blocks of 100000 over 250000 bytes end at 100000, 200000 and 250000, reported as 40, 80 and
  // 100 percent, between a leading 0 and a closing 100.
  EXPECT_EQ(progress, (std::vector<double>{0, 40, 80, 100, 100}));

  TABSMemoryStream part;
  part.Write("old", 3);
  // Offset 2 + 1000 skips "xy" and the first 1000 data bytes; part's "old" is replaced by the 5000
  // bytes data[1000..6000), and dst's position is left at 2.
  part.LoadFromStreamWithPosition(dst, 2 + 1000, 5000);
  auto got = ReadAll(part);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 1000));
  EXPECT_EQ(got.size(), 5000u);
  EXPECT_EQ(dst.GetPosition(), 2);
  // Asking for more than the source holds is a short read.
  EXPECT_EQ(NativeCode([&] { part.LoadFromStreamWithPosition(dst, 250000, 10); }), 10148);

  src.SaveToFile(Path("copy.bin"));
  TABSMemoryStream loaded;
  loaded.LoadFromFile(Path("copy.bin"));
  EXPECT_EQ(ReadAll(loaded), data);

  // With block size 0, both chunked copies throw instead of looping.
  src.SetBlockSize(0);
  EXPECT_EQ(NativeCode([&] { src.SaveToStream(dst); }), 10418);
  EXPECT_EQ(NativeCode([&] { src.LoadFromStream(dst); }), 10419);
}

TEST(TemporaryStreamTest, SpillsToFileOnTheWriteThatCrossesOneMiB) {
  // Exactly the memory limit, written in a single call.
  auto mib = Pattern(kTemporaryStreamMemoryLimit, 9);
  TABSTemporaryStream s;
  EXPECT_EQ(s.Write(mib.data(), static_cast<int32_t>(mib.size())), int32_t(mib.size()));
  EXPECT_TRUE(s.InMemory());  // exactly 1 MiB stays in memory
  uint8_t one = 0xEE;
  EXPECT_EQ(s.Write(&one, 1), 1);
  EXPECT_FALSE(s.InMemory());
  EXPECT_EQ(s.GetPosition(), int64_t(mib.size()) + 1);  // position carried over
  s.Seek(100, soBeginning);
  EXPECT_EQ(s.Write(&one, 1), 1);
  // The spill file's name starts with "ABS".
  EXPECT_EQ(std::filesystem::path(s.FileName()).filename().string().rfind("ABS", 0), 0u);
  EXPECT_FALSE(platform::FileExists(s.FileName()));  // never visible in the directory

  mib[100] = 0xEE;
  mib.push_back(0xEE);
  EXPECT_EQ(ReadAll(s), mib);
  s.SetSize(10);
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_FALSE(s.InMemory());  // no way back
}

TEST(TemporaryStreamTest, DisableTempFilesStaysInMemory) {
  auto data = Pattern(3 * kTemporaryStreamMemoryLimit, 1);
  // true turns off temporary files, so even 3 MiB stays in memory and no file name is set.
  TABSTemporaryStream s(true);
  EXPECT_EQ(s.Write(data.data(), static_cast<int32_t>(data.size())), int32_t(data.size()));
  EXPECT_TRUE(s.InMemory());
  EXPECT_TRUE(s.FileName().empty());
  EXPECT_EQ(ReadAll(s), data);
}

}  // namespace
}  // namespace kestrel::engine
