/*
 * Exercises TABSDatabaseFile against real files in a temporary directory. It covers the
 * open/closed checks and their native codes, access and share modes, and positioned reads and
 * writes with size changes. It also checks byte locks held per handle, seen from a second handle
 * and from a child process, and the scan for a database header. Failures are checked by native
 * code through NativeCode, or by message text where the code alone says too little.
 */
#include "engine/storage/database_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/platform/abs_exception.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using test::RunInChildProcess;
using test::TempDir;

using kestrel::test::NativeCode;

// On a never-opened file, read, lock and close each fail with 30376; once open, a second open or a
// delete fails with 30377.
TEST(DatabaseFile, OperationsCheckTheOpenState) {
  TempDir dir;
  TABSDatabaseFile f;
  uint8_t b[4];
  EXPECT_EQ(NativeCode([&] { f.ReadBuffer(b, 4, 0, 1234); }), 30376);
  EXPECT_EQ(NativeCode([&] { f.LockByte(0, 1); }), 30376);
  EXPECT_EQ(NativeCode([&] { f.CloseFile(); }), 30376);
  // An empty name is refused with its own code, 30374.
  EXPECT_EQ(NativeCode([&] { f.CreateAndOpenFile(""); }), 30374);
  f.CreateAndOpenFile(dir.File("a.rbp"));
  EXPECT_EQ(NativeCode([&] { f.OpenFile(dir.File("a.rbp"), amReadOnly, smShareDenyNone); }), 30377);
  EXPECT_EQ(NativeCode([&] { f.DeleteFile(); }), 30377);
  try {
    f.CreateAndOpenFile(dir.File("b.rbp"));
    FAIL();
  } catch (const EABSException& e) {
    // Creating on an open file names the operation in its message.
    EXPECT_NE(std::string(e.what()).find("(CreateFile) on a opened file"), std::string::npos);
  }
  f.CloseFile();
  // DeleteFile after CloseFile removes the file the object last had open, as the FileExists check
  // confirms.
  f.DeleteFile();
  EXPECT_FALSE(platform::FileExists(dir.File("a.rbp")));
}

TEST(DatabaseFile, UnknownModesAndMissingFiles) {
  TempDir dir;
  TABSDatabaseFile f;
  // Access mode 7 and share mode 9 match no known mode and give 30366 and 30367; a missing file
  // gives 30364 with its name in the message.
  EXPECT_EQ(NativeCode([&] { f.OpenFile(dir.File("x"), 7, smShareDenyNone); }), 30366);
  EXPECT_EQ(NativeCode([&] { f.OpenFile(dir.File("x"), amReadOnly, 9); }), 30367);
  try {
    f.OpenFile(dir.File("missing.rbp"), amReadOnly, smShareDenyNone);
    FAIL();
  } catch (const EABSException& e) {
    EXPECT_EQ(e.NativeError(), 30364);
    EXPECT_NE(std::string(e.what()).find("missing.rbp"), std::string::npos);
  }
}

TEST(DatabaseFile, PositionedIoAndSize) {
  TempDir dir;
  TABSDatabaseFile f;
  f.CreateAndOpenFile(dir.File("a.rbp"));
  const char text[] = "0123456789";
  // Writing 10 bytes at offset 100 grows the empty file to 110. The last argument is the code a
  // failure reports, as the write at -5 carrying 4321 shows.
  f.WriteBuffer(text, 10, 100, 1);
  EXPECT_EQ(f.GetSize(), 110);
  char got[10] = {};
  f.ReadBuffer(got, 10, 100, 1);
  EXPECT_EQ(std::memcmp(got, text, 10), 0);

  // A read that meets the end returns what exists; the rest is zeroed.
  char tail[8];
  std::memset(tail, 'x', sizeof tail);
  // Reading 8 bytes at 106 in a 110-byte file finds only bytes 106 to 109: four real bytes, then
  // four zeros over the 'x' fill.
  f.ReadBuffer(tail, 8, 106, 1);
  EXPECT_EQ(std::string(tail, 4), "6789");
  EXPECT_EQ(std::string(tail + 4, 4), std::string(4, '\0'));

  // SetSize shrinks as well as grows the file.
  f.SetSize(50);
  EXPECT_EQ(f.GetSize(), 50);
  f.FlushFileBuffers();
  EXPECT_EQ(NativeCode([&] { f.WriteBuffer(text, 10, -5, 4321); }), 4321);
}

TEST(DatabaseFile, ShareModes) {
  TempDir dir;
  const std::string path = dir.File("a.rbp");
  TABSDatabaseFile creator;
  creator.CreateAndOpenFile(path);
  TABSDatabaseFile other;
  // While the creating handle is open, another open fails with 30364 even under deny-none sharing.
  EXPECT_EQ(NativeCode([&] { other.OpenFile(path, amReadOnly, smShareDenyNone); }), 30364);
  creator.CloseFile();

  TABSDatabaseFile a, b;
  a.OpenFile(path, amReadWrite, smShareDenyNone);
  b.OpenFile(path, amReadOnly, smShareDenyNone);
  TABSDatabaseFile exclusive;
  // Two deny-none handles coexist, but an exclusive open fails while they are open.
  EXPECT_EQ(NativeCode([&] { exclusive.OpenFile(path, amReadWrite, smExclusive); }), 30364);
}

// A lock is exclusive per handle: the same handle, another handle of this
// process and another process all fail to take it again.
TEST(DatabaseFile, ByteLocksArePerHandle) {
  TempDir dir;
  const std::string path = dir.File("a.rbp");
  {
    TABSDatabaseFile c;
    c.CreateAndOpenFile(path);
    c.SetSize(1000);
  }
  TABSDatabaseFile a, b;
  a.OpenFile(path, amReadWrite, smShareDenyNone);
  b.OpenFile(path, amReadWrite, smShareDenyNone);

  ASSERT_TRUE(a.LockByte(360, 1));
  EXPECT_FALSE(a.LockByte(360, 1));
  EXPECT_TRUE(a.IsByteLocked(360));
  EXPECT_FALSE(b.LockByte(360, 1));
  EXPECT_TRUE(b.IsByteLocked(360));
  EXPECT_FALSE(b.IsRegionLocked(361, 10));
  // IsRegionLocked(361, 10) covers bytes 361 to 370 and misses the lock at 360;
  // IsRegionLocked(350, 11) covers 350 to 360 and meets it.
  EXPECT_TRUE(b.IsRegionLocked(350, 11));

  // The child returns its results as bits: 1 if it locked 360, 2 if it saw 360 locked, 4 if it
  // locked 361. So 2 + 4 means the lock is visible and held across processes while the next byte
  // is free.
  int child = RunInChildProcess([&] {
    TABSDatabaseFile c;
    c.OpenFile(path, amReadWrite, smShareDenyNone);
    return (c.LockByte(360, 1) ? 1 : 0) + (c.IsByteLocked(360) ? 2 : 0) + (c.LockByte(361, 1) ? 4 : 0);
  });
  EXPECT_EQ(child, 2 + 4);

  // Unlocking is per handle too: b cannot release a's lock, and once a releases it b can take it.
  EXPECT_FALSE(b.UnlockByte(360, 1));  // not b's lock
  EXPECT_TRUE(a.UnlockByte(360, 1));
  EXPECT_TRUE(b.LockByte(360, 1));
  child = RunInChildProcess([&] {
    TABSDatabaseFile c;
    c.OpenFile(path, amReadWrite, smShareDenyNone);
    return c.IsByteLocked(360) ? 1 : 0;
  });
  EXPECT_EQ(child, 1);
  b.CloseFile();  // closing releases the handle's locks
  EXPECT_FALSE(a.IsByteLocked(360));
}

// Builds a bare 76-byte header: kDatabaseSignature in the first 16 bytes, the header size 76 in
// byte 16, the rest zero.
std::string HeaderBytes() {
  std::string h(76, '\0');
  std::memcpy(h.data(), kDatabaseSignature, 16);
  h[16] = 76;
  return h;
}

TEST(DatabaseFile, FindSignature) {
  TempDir dir;
  struct Case {
    const char* name;
    int64_t prefix;
    bool expected;
  };
  // The prefixes place the header at the start, after other bytes, and around the boundaries
  // between the scan's reads, as the case names say, up to 25000 bytes in.
  const Case cases[] = {
      {"at start", 0, true},
      {"after other bytes", 1234, true},
      {"straddling two scan windows", 9990, true},
      {"in the second window overlap", 9984, true},
      {"far into the file", 25000, true},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File("s.rbp");
    test::WriteFileBytes(path, std::string(static_cast<size_t>(c.prefix), 'z') + HeaderBytes() + std::string(500, '\0'));
    TABSDatabaseFile f;
    f.OpenFile(path, amReadOnly, smShareDenyNone);
    // The position is set before the scan and checked after it, so FindSignature must leave the
    // file position unchanged.
    f.SetPosition(17);
    int64_t offset = -1;
    EXPECT_EQ(f.FindSignature(offset), c.expected) << c.name;
    EXPECT_EQ(offset, c.prefix) << c.name;
    EXPECT_EQ(f.GetPosition(), 17) << c.name;
  }

  // The signature alone is not enough: the header size must be 76, and a
  // header that runs past the end of the file does not count.
  std::string wrongSize = HeaderBytes();
  // A size byte of 75 fails the size check even though the signature matches.
  wrongSize[16] = 75;
  // Cutting the header to 50 bytes leaves it running past the end of the file.
  const std::string cut = HeaderBytes().substr(0, 50);
  for (const std::string& bytes : {std::string(300, 'q') + wrongSize, std::string(300, 'q') + cut}) {
    const std::string path = dir.File("n.rbp");
    test::WriteFileBytes(path, bytes);
    TABSDatabaseFile f;
    f.OpenFile(path, amReadOnly, smShareDenyNone);
    int64_t offset = -1;
    EXPECT_FALSE(f.FindSignature(offset));
  }
}

}  // namespace
}  // namespace kestrel::engine
