/*
 * Tests the database's system files: the system directory, the active-sessions file, the table
 * list, and the transacted and direct access files. Each test starts from a freshly created
 * database file in its own temp directory. CreateSystemFiles builds and commits the system files
 * under the system session. Reopen closes and reopens the same path, so a test can check what
 * survived on disk. Chain follows NextPageNo links to list a file's pages, and failures are
 * checked by the native error code that NativeCode returns.
 */
#include "engine/storage/system_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "engine/platform/abs_exception.h"
#include "engine/io/compression.h"
#include "engine/platform/coding.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using test::TempDir;

using kestrel::test::NativeCode;

class SystemFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("s.rbp");
    pm.CreateAndOpenDatabase(path, {}, 4056, 8);
  }
  // The order a new database gets its system files in.
  void CreateSystemFiles(int32_t maxSessions) {
    TABSSystemDirectory directory(&pm);
    directory.CreateDirectory();
    TABSActiveSessionsFile sessions(&pm);
    sessionsPage = sessions.CreateFile(maxSessions);
    TABSTableListFile tables(&pm);
    tablesPage = tables.CreateFile();
    // The directory entries are added only after both files exist, because each entry stores the
    // first page number that CreateFile returned.
    directory.CreateFile(dbftActiveSessionsList, sessionsPage);
    directory.CreateFile(dbftTablesList, tablesPage);
    directory.SaveDirectory();
    // Nothing is on disk until this commit, so Reopen before it would lose the files.
    pm.ApplyChanges(kSystemSessionID);
  }
  void Reopen() {
    pm.CloseDatabase();
    bool ro = false, repair = false, multi = false;
    // Reopens in single-user, non-repair, read-write mode, which every test but the multi-user one
    // relies on.
    pm.OpenDatabase(path, {}, ro, repair, false, multi);
  }
  std::vector<int32_t> Chain(int32_t start, uint16_t type, int32_t session = 0) {
    std::vector<int32_t> pages;
    // Stops at -1, the end-of-chain marker, or after 100 pages, so a chain that loops back on
    // itself cannot hang the helper.
    for (int32_t no = start; no != -1 && pages.size() < 100;) {
      pages.push_back(no);
      TABSPageGuard p(&pm, pm.GetPage(session, no, type));
      no = p->NextPageNo();
    }
    return pages;
  }

  TempDir dir;
  std::string path;
  TABSDiskPageManager pm;
  int32_t sessionsPage = -1;
  int32_t tablesPage = -1;
};

TEST_F(SystemFilesTest, NewDatabaseLayout) {
  CreateSystemFiles(1);
  // The directory takes page 2, so the sessions file gets the next free page, 3, and the table
  // list gets 4.
  EXPECT_EQ(sessionsPage, 3);
  EXPECT_EQ(tablesPage, 4);
  Reopen();
  TABSSystemDirectory directory(&pm);
  directory.LoadDirectory();
  ASSERT_EQ(directory.Items().size(), 2u);
  EXPECT_EQ(directory.Items()[0].FileID, dbftActiveSessionsList);
  EXPECT_EQ(directory.Items()[0].FirstPageNo, 3);
  EXPECT_EQ(directory.GetFileFirstPageNo(dbftTablesList), 4);
  // A file kind with no directory entry reports -1 rather than throwing.
  EXPECT_EQ(directory.GetFileFirstPageNo(dbftUnknown), -1);
  // Directory header on page 2: length 10, 10 bytes stored, 10 decompressed, no compression.
  uint8_t header[10];
  pm.ReadPageRegion(header, 2, 40, 10);
  EXPECT_EQ(header[0], 10);
  EXPECT_EQ(DecodeInt32(header + 1), 10);
  EXPECT_EQ(DecodeInt32(header + 5), 10);
  EXPECT_EQ(header[9], 0);
  TABSActiveSessionsFile sessions(&pm);
  sessions.OpenFile(3);
  EXPECT_EQ(sessions.MaxSessionCount(), 1);
}

TEST_F(SystemFilesTest, DirectoryMustGetPageTwo) {
  // Taking page 2 first pushes the directory to page 3, and CreateDirectory refuses anything but
  // page 2.
  pm.FreeSpaceManager()->GetPage(-1);  // page 2 is taken
  TABSSystemDirectory directory(&pm);
  try {
    directory.CreateDirectory();
    FAIL();
  } catch (const EABSException& e) {
    EXPECT_EQ(e.NativeError(), 30392);
    EXPECT_NE(std::string(e.what()).find("SystemDirectoryPageNo=3. Real PageNo=2."), std::string::npos);
  }
}

TEST_F(SystemFilesTest, TransactedFileChainFollowsItsSize) {
  const int32_t d = pm.PageDataSize();
  TABSInternalDBTransactedAccessFile f(&pm, ptTableMetaData);
  f.CreateFile(0);
  // Creating an already created file fails with 30383.
  EXPECT_EQ(NativeCode([&] { f.CreateFile(0); }), 30383);
  struct Case {
    int32_t size;
    size_t pages;
  };
  // The cut between d-10 and d-9 shows that the first page keeps 10 bytes for the header. For
  // example, 3*d bytes plus 10 needs four pages of d. The later sizes of 100 and 0 shrink the
  // chain back to one page.
  for (const Case c : {Case{d - 10, 1}, Case{d - 9, 2}, Case{3 * d, 4}, Case{100, 1}, Case{0, 1}}) {
    std::vector<uint8_t> content(static_cast<size_t>(c.size));
    // Seeding iota with the size makes each case's bytes differ from the previous case's, so a
    // stale page would show up in ReadAll.
    std::iota(content.begin(), content.end(), static_cast<uint8_t>(c.size));
    f.WriteFile(0, content.data(), 0, acaNone, c.size);
    EXPECT_EQ(Chain(f.StartPageNo(), ptTableMetaData).size(), c.pages) << c.size;
    EXPECT_EQ(f.ReadAll(0), content);
  }
  pm.ApplyChanges(0);
  // After shrinking to one page the cut pages went back to the free space.
  EXPECT_EQ(pm.DBHeader().LastUsedPageNo, f.StartPageNo());
}

TEST_F(SystemFilesTest, CompressedTransactedFileRoundTrips) {
  TABSInternalDBTransactedAccessFile f(&pm, ptTableMetaData);
  f.CreateFile(0);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "field definition " + std::to_string(i % 7) + ";";
  f.WriteFile(0, reinterpret_cast<const uint8_t*>(text.data()), 1, acaZLIB, static_cast<int32_t>(text.size()));
  pm.ApplyChanges(0);
  Reopen();
  TABSInternalDBTransactedAccessFile g(&pm, ptTableMetaData);
  g.OpenFile(f.StartPageNo());
  // GetSize reports the uncompressed length, not the number of compressed bytes stored.
  EXPECT_EQ(g.GetSize(0), static_cast<int32_t>(text.size()));
  const std::vector<uint8_t> back = g.ReadAll(0);
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
  std::vector<uint8_t> part(10);
  g.ReadFile(0, part.data(), true, 10);
  EXPECT_EQ(std::string(part.begin(), part.end()), text.substr(0, 10));
  // Asking for one byte more than the file holds fails with 30387.
  EXPECT_EQ(NativeCode([&] { g.ReadFile(0, part.data(), true, static_cast<int32_t>(text.size()) + 1); }), 30387);
  // A damaged size field that promises no content reads back as nothing
  // (and copies nothing to nowhere).
  int32_t size = 0, decompressed = 0;
  bool changed = false;
  uint8_t algorithm = 0;
  g.GetFileSize(0, size, true, changed, algorithm, decompressed);
  g.SetFileSize(0, size, algorithm, 0);
  EXPECT_TRUE(g.ReadAll(0).empty());
  TABSInternalDBTransactedAccessFile closed(&pm, ptTableMetaData);
  // A file that was never opened or created fails with 30389.
  EXPECT_EQ(NativeCode([&] { closed.GetSize(0); }), 30389);
}

TEST_F(SystemFilesTest, DamagedChainsEndInErrors) {
  TABSInternalDBTransactedAccessFile f(&pm, ptTableMetaData);
  f.CreateFile(0);
  // 3*4016 bytes plus the header spill into a fourth page, which the assert below relies on.
  std::vector<uint8_t> content(3 * 4016, 'x');
  f.WriteFile(0, content.data(), 0, acaNone, static_cast<int32_t>(content.size()));
  pm.ApplyChanges(0);
  const std::vector<int32_t> chain = Chain(f.StartPageNo(), ptTableMetaData);
  ASSERT_EQ(chain.size(), 4u);

  // A chain that loops back to its start.
  {
    TABSPageGuard p(&pm, pm.GetPage(0, chain[2], ptTableMetaData));
    // Pointing the third page back at the first makes a cycle, which ReadAll detects as 30388.
    p->SetNextPageNo(chain[0]);
    p->SetIsDirty(true);
  }
  pm.ApplyChanges(0);
  EXPECT_EQ(NativeCode([&] { f.ReadAll(0); }), 30388);

  // A chain that leaves the file.
  {
    TABSPageGuard p(&pm, pm.GetPage(0, chain[2], ptTableMetaData));
    // Only a nonzero code is required here, since a page past the end of the file may fail in the
    // page manager before the chain check.
    p->SetNextPageNo(1 << 30);
    p->SetIsDirty(true);
  }
  pm.ApplyChanges(0);
  EXPECT_NE(NativeCode([&] { f.ReadAll(0); }), 0);

  // A size far beyond what the file can hold.
  {
    TABSPageGuard p(&pm, pm.GetPage(0, chain[0], ptTableMetaData));
    // Offsets 1 and 5 of the first page hold the stored and decompressed sizes, the same layout as
    // the directory header.
    EncodeInt32(p->PageData() + 1, 2000000000);
    EncodeInt32(p->PageData() + 5, 2000000000);
    p->SetIsDirty(true);
  }
  pm.ApplyChanges(0);
  EXPECT_NE(NativeCode([&] { f.ReadAll(0); }), 0);
}

TEST_F(SystemFilesTest, TableList) {
  CreateSystemFiles(1);
  TABSTableListFile list(&pm);
  list.OpenFile(tablesPage);
  // Opening the same object twice fails with 30393.
  EXPECT_EQ(NativeCode([&] { list.OpenFile(tablesPage); }), 30393);
  list.Load();
  const std::string cyrillic = "\xD2\xE0\xE1\xEB";  // "Табл" in Windows-1251
  const std::string cyrillicLower = "\xF2\xE0\xE1\xEB";
  list.AddTable(1, "BParty", 5, 6, 7);
  list.AddTable(20, cyrillic, 8, 9, 10);
  list.AddTable(39, "Event", 11, 12, 13);
  // Table names must be unique regardless of ASCII case, so "EVENT" clashes with "Event" (30395).
  EXPECT_EQ(NativeCode([&] { list.AddTable(40, "EVENT", 1, 1, 1); }), 30395);
  list.Save();
  pm.ApplyChanges(kSystemSessionID);
  Reopen();

  TABSTableListFile again(&pm);
  again.OpenFile(tablesPage);
  std::vector<std::string> names;
  again.GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"BParty", cyrillic, "Event"}));
  TABSInternalDBTransactedAccessFile raw(&pm, ptTableList);
  raw.OpenFile(tablesPage);
  // Each table entry takes 272 bytes, so three tables give 816.
  EXPECT_EQ(raw.GetSize(kSystemSessionID), 3 * 272);
  EXPECT_TRUE(again.TableExists("bparty"));
  EXPECT_TRUE(again.TableExists(cyrillic));
  // Lookups fold ASCII letters only. The Windows-1251 lowercase form of the Cyrillic name is not
  // found.
  EXPECT_FALSE(again.TableExists(cyrillicLower));
  int32_t id, meta, mu, locks;
  again.OpenTable("BPARTY", id, meta, mu, locks);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(meta, 5);
  EXPECT_EQ(mu, 6);
  EXPECT_EQ(locks, 7);
  EXPECT_EQ(NativeCode([&] { again.OpenTable("Site", id, meta, mu, locks); }), 30396);
  EXPECT_EQ(NativeCode([&] { again.RemoveTable("Site"); }), 30405);
  // Each operation on an unknown table has its own code: open 30396, remove 30405, rename 30397.
  EXPECT_EQ(NativeCode([&] { again.RenameTable("Site", "X"); }), 30397);
  again.RemoveTable(cyrillic);
  again.RenameTable("event", "Site");
  ASSERT_EQ(again.Items().size(), 2u);
  EXPECT_EQ(again.Items()[1].TableName, "Site");
  // Renaming keeps the entry's TableID and position. After the removal, Event is second.
  EXPECT_EQ(again.Items()[1].TableID, 39);
}

TEST_F(SystemFilesTest, SingleUserSessionsAcrossProcesses) {
  CreateSystemFiles(3);
  Reopen();
  TABSActiveSessionsFile sessions(&pm);
  sessions.OpenFile(sessionsPage);
  ASSERT_EQ(sessions.MaxSessionCount(), 3);
  EXPECT_EQ(sessions.GetDBFileConnectionsCount(), 0);
  ASSERT_TRUE(sessions.SingleUserConnect());
  // A single-user connection claims every slot, so the count equals MaxSessionCount.
  EXPECT_EQ(sessions.GetDBFileConnectionsCount(), 3);

  const std::string file = path;
  const int32_t start = sessionsPage;
  auto otherProcess = [&] {
    return test::RunInChildProcess([&] {
      TABSDiskPageManager other;
      bool ro = false, repair = false, multi = false;
      other.OpenDatabase(file, {}, ro, repair, false, multi);
      TABSActiveSessionsFile s(&other);
      s.OpenFile(start);
      const bool connected = s.SingleUserConnect();
      // The child packs both results into one int: bit 0 is whether it connected, and the rest is
      // twice the count it saw.
      return (connected ? 1 : 0) + 2 * s.GetDBFileConnectionsCount();
    });
  };
  // While the parent holds all three slots, the child fails to connect and sees 3 in use.
  EXPECT_EQ(otherProcess(), 2 * 3);
  sessions.SingleUserDisconnect();
  EXPECT_EQ(otherProcess(), 1 + 2 * 3);  // the child then held all three itself
  // Nothing is held once the child has exited.
  EXPECT_EQ(sessions.GetDBFileConnectionsCount(), 0);
}

TEST_F(SystemFilesTest, MultiUserSessionsTakeTheFirstFreeByte) {
  CreateSystemFiles(2);
  pm.CloseDatabase();
  bool ro = false, repair = false, multi = true;
  pm.OpenDatabase(path, {}, ro, repair, false, multi);
  ASSERT_TRUE(pm.MultiUser());
  TABSActiveSessionsFile sessions(&pm);
  sessions.OpenFile(sessionsPage);
  pm.SetLockRetry(2, 1);
  // Slots are numbered from 0 and handed out in order.
  EXPECT_EQ(sessions.MultiUserConnect(), 0);
  EXPECT_EQ(sessions.MultiUserConnect(), 1);
  // With two slots taken out of two, a third connect fails with 20094.
  EXPECT_EQ(NativeCode([&] { sessions.MultiUserConnect(); }), 20094);
  EXPECT_EQ(sessions.GetDBFileConnectionsCount(), 2);
  sessions.MultiUserDisconnect(0);
  EXPECT_EQ(sessions.GetDBFileConnectionsCount(), 1);
  // The freed slot 0 is the first free byte again, so it is reused before any higher slot.
  EXPECT_EQ(sessions.MultiUserConnect(), 0);
  // Disconnecting a slot number past MaxSessionCount fails with 20095.
  EXPECT_EQ(NativeCode([&] { sessions.MultiUserDisconnect(5); }), 20095);
}

TEST_F(SystemFilesTest, DirectFileBytes) {
  CreateSystemFiles(1);
  TABSInternalDBDirectAccessFile f(&pm, ptTableLocks);
  const int32_t d = pm.PageDataSize();
  f.CreateFile(d + 100);  // two pages
  pm.ApplyChanges(kSystemSessionID);
  TABSInternalDBDirectAccessFile g(&pm, ptTableLocks);
  g.OpenFile(f.StartPageNo());
  EXPECT_EQ(g.FileSize(), d + 100);
  ASSERT_EQ(g.FilePages().size(), 2u);
  std::vector<uint8_t> data(200);
  std::iota(data.begin(), data.end(), 0);
  // Writing 200 bytes from d-100 places 100 bytes on each page.
  g.WriteBuffer(data.data(), 200, d - 100);  // crosses into the second page
  std::vector<uint8_t> back(200);
  g.ReadBuffer(back.data(), 200, d - 100);
  EXPECT_EQ(back, data);
  // A write from d of 200 bytes would end at d+200, past the file size of d+100, so it fails with
  // 20158.
  EXPECT_EQ(NativeCode([&] { g.WriteBuffer(data.data(), 200, d); }), 20158);
  EXPECT_TRUE(g.LockByte(d - 5));
  // The region d-20 to d+20 covers the locked byte d-5, but d to d+50 does not.
  EXPECT_TRUE(g.IsRegionLocked(d - 20, 40));
  EXPECT_FALSE(g.IsRegionLocked(d, 50));
  EXPECT_TRUE(g.UnlockByte(d - 5));
  TABSInternalDBDirectAccessFile wrongType(&pm, ptActiveSessionList);
  // Opening a page chain as the wrong page type fails with 20155, and locking through an unopened
  // file fails with 20156.
  EXPECT_EQ(NativeCode([&] { wrongType.OpenFile(f.StartPageNo()); }), 20155);
  TABSInternalDBDirectAccessFile closed(&pm, ptTableLocks);
  EXPECT_EQ(NativeCode([&] { closed.LockByte(0); }), 20156);
}

}  // namespace
}  // namespace kestrel::engine
