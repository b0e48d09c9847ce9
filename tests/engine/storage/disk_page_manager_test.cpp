/*
 * Tests TABSDiskPageManager on small database files: the byte layout of a new file, and the
 * read-only, repair and multi-user state an open reports. It also covers headers found after
 * leading bytes, refusal of wrong signatures and damaged fields, and object ID numbering. Further
 * cases cover the counted header lock as seen from another process, and bounds on page offsets and
 * regions. Most tests start from NewDatabase, then reopen the file or patch its bytes on disk
 * before opening. Field offsets are checked by reading the file with the coding helpers.
 */
#include "engine/storage/disk_page_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/storage/free_space_manager.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

using kestrel::test::NativeCode;

// Creates an empty database with page size 4056 and 8 pages per extent, then closes it so later
// opens and byte patches see the finished file.
std::string NewDatabase(const TempDir& dir, const std::string& name = "a.rbp") {
  const std::string path = dir.File(name);
  TABSDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, 4056, 8);
  pm.CloseDatabase();
  return path;
}

// Holds the flags OpenDatabase reports back: it takes them as in-out arguments, so readOnly can
// return true when false was asked for.
struct Opened {
  bool readOnly = false;
  bool repair = false;
  bool multiUser = false;
};

Opened Open(TABSDiskPageManager& pm, const std::string& path, bool readOnly = false,
            bool multiUser = false, bool exclusive = false) {
  // repair starts false here; only OpenDatabase can set it.
  Opened o{readOnly, false, multiUser};
  pm.OpenDatabase(path, {}, o.readOnly, o.repair, exclusive, o.multiUser);
  return o;
}

TEST(DiskPageManager, NewFileIsTheBareFixedStart) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  const std::string bytes = ReadFileBytes(path);
  // The 380 bytes add up as a 76-byte header, a 280-byte crypto header (size at 76) and a 20-byte
  // locked-bytes area (size at 356). Then comes a 4-byte last object ID at 376: 76 + 280 = 356,
  // 356 + 20 = 376, 376 + 4 = 380. No pages follow yet.
  ASSERT_EQ(bytes.size(), 380u);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(bytes.substr(0, 16), "RAD0IZUVOZIZEVAR");
  EXPECT_EQ(DecodeInt16(b + 16), 76);
  EXPECT_DOUBLE_EQ(DecodeDouble(b + 18), 7.94);
  EXPECT_EQ(DecodeFixed16(b + 26), 4056);
  EXPECT_EQ(DecodeFixed16(b + 28), 8);
  EXPECT_EQ(DecodeInt32(b + 30), 0);   // TotalPageCount
  EXPECT_EQ(DecodeInt32(b + 34), -1);  // LastUsedPageNo
  EXPECT_EQ(DecodeInt32(b + 38), 0);   // State
  EXPECT_EQ(b[42], 2);                 // WriteChangesState
  EXPECT_EQ(b[43], 0);                 // Encrypted
  EXPECT_EQ(DecodeInt16(b + 76), 280);
  for (int i = 78; i < 356; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(DecodeInt16(b + 356), 20);
  EXPECT_EQ(DecodeInt32(b + 376), 0);  // last object ID

  TABSDiskPageManager pm;
  Opened o = Open(pm, path);
  EXPECT_FALSE(o.readOnly);
  EXPECT_FALSE(o.repair);
  EXPECT_EQ(pm.OffsetToFirstPage(), 380);
  // 4056 - 4016 = 40 bytes of every page go to the page's own header.
  EXPECT_EQ(pm.PageDataSize(), 4016);
  EXPECT_FALSE(pm.Encrypted());
}

TEST(DiskPageManager, PasswordMarksTheNewFileEncrypted) {
  TempDir dir;
  TABSDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir.File("p.rbp"), {"secret", 1}, 4096, 8);
  EXPECT_TRUE(pm.Encrypted());
  pm.CloseDatabase();
  const std::string bytes = ReadFileBytes(dir.File("p.rbp"));
  ASSERT_EQ(bytes.size(), 380u);
  // Byte 43 becomes 0xFF for an encrypted file, and byte 78, just after the crypto header size,
  // holds the algorithm number that was passed in.
  EXPECT_EQ(static_cast<uint8_t>(bytes[43]), 0xFF);
  EXPECT_EQ(bytes[78], 1);  // CryptoAlgorithm
}

TEST(DiskPageManager, RepairNeededForUnfinishedCommitOrOldVersion) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  struct Case {
    uint8_t writeChangesState;
    double version;
    bool repair;
  };
  // Each case patches the write-changes state at 42 and the version double at 18 in the same file.
  // State 1, or version 2.5, asks for repair; state 2 with 7.94 or 2.99 does not.
  for (const Case c : {Case{2, 7.94, false}, Case{1, 7.94, true}, Case{2, 2.5, true}, Case{2, 2.99, false}}) {
    std::string bytes = ReadFileBytes(path);
    auto* b = reinterpret_cast<uint8_t*>(bytes.data());
    b[42] = c.writeChangesState;
    EncodeDouble(b + 18, c.version);
    WriteFileBytes(path, bytes);
    TABSDiskPageManager pm;
    EXPECT_EQ(Open(pm, path).repair, c.repair) << c.version;
  }
}

TEST(DiskPageManager, DatabaseAfterOtherBytesOpensWithShiftedOffsets) {
  TempDir dir;
  const std::string plain = ReadFileBytes(NewDatabase(dir));
  const std::string path = dir.File("appended.rbp");
  // With 9990 bytes in front, the open finds the header after them and every offset below is
  // shifted by 9990.
  WriteFileBytes(path, std::string(9990, 'M') + plain);
  TABSDiskPageManager pm;
  Open(pm, path);
  EXPECT_EQ(pm.OffsetToDBHeader(), 9990);
  EXPECT_EQ(pm.OffsetToLockedBytes(), 9990 + 356);
  EXPECT_EQ(pm.OffsetToFirstPage(), 9990 + 380);
  EXPECT_EQ(pm.GetNextObjectID(), 1);
  pm.CloseDatabase();
  // Closing writes the last object ID back at header offset + 376, which reads 1 after one ID was
  // handed out.
  EXPECT_EQ(DecodeInt32(reinterpret_cast<const uint8_t*>(ReadFileBytes(path).data()) + 9990 + 376), 1);
}

TEST(DiskPageManager, WrongSignatureQuotesTheBytesFound) {
  TempDir dir;
  const std::string path = dir.File("junk.rbp");
  WriteFileBytes(path, "NOT A DATABASE!!" + std::string(400, '\0'));
  TABSDiskPageManager pm;
  try {
    Open(pm, path);
    FAIL();
  } catch (const EABSException& e) {
    // The message quotes the 16 bytes found where the signature belongs next to the expected
    // signature.
    EXPECT_EQ(e.NativeError(), 10470);
    EXPECT_EQ(std::string(e.what()),
              "Invalid file format. Found signature: 'NOT A DATABASE!!', expected: "
              "'RAD0IZUVOZIZEVAR' - Native error: 10470");
  }
}

// Fields that everything above trusts are checked at open.
TEST(DiskPageManager, DamagedHeadersAreRefused) {
  TempDir dir;
  const std::string good = ReadFileBytes(NewDatabase(dir));
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    int code;
  };
  // Returns a writable pointer at a byte offset of the image, for the damage lambdas.
  auto at = [](std::string& s, int off) { return reinterpret_cast<uint8_t*>(s.data()) + off; };
  // Each case damages one field of a good image, and every one must be refused with 20237. A page
  // size of 39 is one below the 40-byte page header. A count of 3 with last used page 2 claims
  // pages the 380-byte file does not have. Resizing to 200 bytes cuts into the fixed start.
  const Case cases[] = {
      {"page size 0", [&](std::string& s) { EncodeFixed16(at(s, 26), 0); }, 20237},
      {"page size below its header", [&](std::string& s) { EncodeFixed16(at(s, 26), 39); }, 20237},
      {"no pages per extent", [&](std::string& s) { EncodeFixed16(at(s, 28), 0); }, 20237},
      {"header size 75 at offset 0", [&](std::string& s) { EncodeInt16(at(s, 16), 75); }, 20237},
      {"page count beyond file", [&](std::string& s) { EncodeInt32(at(s, 30), 3); EncodeInt32(at(s, 34), 2); }, 20237},
      {"negative page count", [&](std::string& s) { EncodeInt32(at(s, 30), -5); }, 20237},
      {"last used page outside", [&](std::string& s) { EncodeInt32(at(s, 34), 7); }, 20237},
      {"crypto header size", [&](std::string& s) { EncodeInt16(at(s, 76), 281); }, 20237},
      {"locked bytes size", [&](std::string& s) { EncodeInt16(at(s, 356), -3); }, 20237},
      {"truncated file", [&](std::string& s) { s.resize(200); }, 20237},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    const std::string path = dir.File("d.rbp");
    WriteFileBytes(path, bytes);
    TABSDiskPageManager pm;
    EXPECT_EQ(NativeCode([&] { Open(pm, path); }), c.code) << c.what;
  }
}

TEST(DiskPageManager, ReadOnlyFileOpensReadOnlyWithoutMultiUser) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  ::chmod(path.c_str(), 0444);
  TABSDiskPageManager pm;
  Opened o = Open(pm, path, false, true);
  EXPECT_TRUE(o.readOnly);
  EXPECT_FALSE(o.multiUser);
  EXPECT_EQ(pm.DatabaseFile().AccessMode(), amReadOnly);
  EXPECT_EQ(pm.DatabaseFile().ShareMode(), smShareDenyNone);
  EXPECT_FALSE(pm.MultiUser());

  // Object IDs: nothing is written, values stay distinct-looking.
  const std::string before = ReadFileBytes(path);
  // A read-only open hands out IDs without writing the file, so only the range is checked and the
  // bytes must match exactly afterwards.
  const int32_t a = pm.GetNextObjectID();
  EXPECT_GE(a, 1);
  EXPECT_LT(a, 1 + 10000);
  EXPECT_TRUE(ReadFileBytes(path) == before);
}

TEST(DiskPageManager, ObjectIdsCountUpInTheFile) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  TABSDiskPageManager pm;
  Open(pm, path);
  EXPECT_EQ(pm.GetNextObjectID(), 1);
  EXPECT_EQ(pm.GetNextObjectID(), 2);
  // InitObjectID restarts numbering, so the next ID is 1 again.
  pm.InitObjectID();
  EXPECT_EQ(pm.GetNextObjectID(), 1);
}

TEST(DiskPageManager, HeaderLockIsCountedAndSeenByOtherProcesses) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  TABSDiskPageManager pm;
  Open(pm, path);
  // Another process tries byte 360, the byte the header lock holds, and returns 1 only if it gets
  // it.
  auto otherProcessGetsLock = [&] {
    return test::RunInChildProcess([&] {
      TABSDatabaseFile f;
      f.OpenFile(path, amReadWrite, smShareDenyNone);
      return f.LockByte(360, 1) ? 1 : 0;
    });
  };
  ASSERT_TRUE(pm.LockDBHeader());
  // Header locks nest: two locks need two unlocks before the byte is free, and an unlock with no
  // lock left returns false.
  ASSERT_TRUE(pm.LockDBHeader());
  EXPECT_EQ(pm.LockDBHeaderCount(), 2);
  EXPECT_EQ(otherProcessGetsLock(), 0);
  EXPECT_TRUE(pm.UnlockDBHeader());
  EXPECT_EQ(otherProcessGetsLock(), 0);
  EXPECT_TRUE(pm.UnlockDBHeader());
  EXPECT_EQ(otherProcessGetsLock(), 1);
  EXPECT_FALSE(pm.UnlockDBHeader());

  // A commit that cannot get the header lock gives up after the bounded wait.
  pm.SetLockRetry(3, 1);
  TABSDatabaseFile holder;
  holder.OpenFile(path, amReadWrite, smShareDenyNone);
  ASSERT_TRUE(holder.LockByte(360, 1));
  EXPECT_EQ(NativeCode([&] { pm.GetPageCount(); }), 20236);
  EXPECT_EQ(NativeCode([&] { pm.AddPage(0, ptTableRecord); }), 20231);
}

TEST(DiskPageManager, PageRegionsAreBoundedByThePageSize) {
  TempDir dir;
  TABSDiskPageManager pm;
  Open(pm, NewDatabase(dir));
  uint8_t buf[16];
  // Offset 4050 plus 16 bytes runs past the 4056-byte page, so the read and the write are each
  // refused with their own code.
  EXPECT_EQ(NativeCode([&] { pm.ReadPageRegion(buf, 0, 4050, 16); }), 10476);
  EXPECT_EQ(NativeCode([&] { pm.WritePageRegion(buf, 0, 4050, 16); }), 10477);
  EXPECT_EQ(NativeCode([&] { pm.GetPageOffset(-1); }), 10471);
  // Page 3 starts after the 380-byte fixed start and three full pages: 380 + 3 × 4056 = 12548.
  EXPECT_EQ(pm.GetPageOffset(3), 380 + 3 * 4056);
}

}  // namespace
}  // namespace kestrel::engine
