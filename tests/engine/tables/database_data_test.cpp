/*
 * Tests for the disk database data behind local sessions, each on a fresh file in its own scratch
 * directory. They cover the header and size of a new file, the sharing of one data object between
 * sessions of a process, and the read-only access another process gets to a single-session file.
 * They also cover the refusal to mix exclusive and multi-user connections, transactions and object
 * IDs, table-list changes that persist after reopening, and the error for a missing file. Engine
 * errors are checked through the native code they carry.
 */
#include "engine/tables/database_data.h"

#include <gtest/gtest.h>

#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/tables/base_session.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using test::ReadFileBytes;
using test::TempDir;

using kestrel::test::NativeCode;

// Creates the file through a session and returns its path; maxSessions lets a test ask for a
// single-slot file, as the session-sharing test does with 1.
std::string CreateDatabase(const TempDir& dir, int32_t maxSessions = 500) {
  TABSLocalSession s;
  s.DatabaseFileName = dir.File("db.rbp");
  s.MaxSessionCount = maxSessions;
  s.CreateDatabase();
  return s.DatabaseFileName;
}

TEST(DiskDatabaseData, NewDatabaseHasItsSystemFiles) {
  TempDir dir;
  const std::string path = CreateDatabase(dir);
  const std::string bytes = ReadFileBytes(path);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  // A 380-byte header followed by six 4096-byte pages: 380 + 6 * 4096 = 24956 bytes.
  EXPECT_EQ(bytes.size(), 380u + 6 * 4096);
  EXPECT_EQ(DecodeInt32(b + 30), 6);   // TotalPageCount
  EXPECT_EQ(DecodeInt32(b + 34), 4);   // LastUsedPageNo
  EXPECT_EQ(DecodeInt32(b + 38), 1);   // State: one commit
  EXPECT_EQ(DecodeInt32(b + 376), 0);  // last object ID

  TABSLocalSession s;
  s.DatabaseFileName = path;
  s.SetConnected(true);
  // Seeded with one entry so the check below shows that GetTablesList empties the vector rather
  // than only appending to it.
  std::vector<std::string> tables{"x"};
  s.GetTablesList(tables);
  EXPECT_TRUE(tables.empty());
  EXPECT_EQ(s.MaxSessionCount, 500);
  EXPECT_EQ(s.PageSize, 4096);
  s.SetConnected(false);
}

TEST(DiskDatabaseData, SingleUserSessionTakesTheSessionBytes) {
  TempDir dir;
  // A file with one session slot: while this process holds it, a connection from another process
  // only gets read-only access.
  const std::string path = CreateDatabase(dir, 1);
  TABSLocalSession first;
  first.DatabaseFileName = path;
  first.SetConnected(true);
  EXPECT_EQ(first.SessionID, 0);
  EXPECT_FALSE(first.ReadOnly);
  EXPECT_EQ(first.GetDBFileConnectionsCount(), 1);

  // Another session of this process shares the same database data.
  TABSLocalSession second;
  second.DatabaseFileName = path;
  second.SetConnected(true);
  EXPECT_EQ(second.DatabaseData(), first.DatabaseData());

  // The child inherits this process's list of open databases; another
  // spelling of the path makes it open the file afresh, as a new process would.
  const std::string otherSpelling = dir.Path() + "/./db.rbp";
  // The child returns 1 when its session came up read-only, and RunInChildProcess hands that back
  // as the exit status.
  const int child = test::RunInChildProcess([&] {
    TABSLocalSession other;
    other.DatabaseFileName = otherSpelling;
    other.SetConnected(true);
    return other.ReadOnly ? 1 : 0;
  });
  EXPECT_EQ(child, 1);
  second.SetConnected(false);
  first.SetConnected(false);

  // Both sessions of this process have disconnected, so a fresh process is expected to get write
  // access again.
  const int afterwards = test::RunInChildProcess([&] {
    TABSLocalSession other;
    other.DatabaseFileName = otherSpelling;
    other.SetConnected(true);
    return other.ReadOnly ? 1 : 0;
  });
  EXPECT_EQ(afterwards, 0);
}

TEST(DiskDatabaseData, MixingSingleAndMultiUserIsRefused) {
  TempDir dir;
  const std::string path = CreateDatabase(dir);
  TABSLocalSession first;
  first.DatabaseFileName = path;
  first.Exclusive = true;
  first.SetConnected(true);
  TABSLocalSession second;
  second.DatabaseFileName = path;
  second.MultiUser = true;
  // An exclusive session is already open, so the multi-user connect raises this native code and
  // leaves the second session unconnected.
  EXPECT_EQ(NativeCode([&] { second.SetConnected(true); }), 20235);
  EXPECT_FALSE(second.GetConnected());
}

TEST(DiskDatabaseData, TransactionsAndObjectIds) {
  TempDir dir;
  const std::string path = CreateDatabase(dir);
  TABSLocalSession s;
  s.DatabaseFileName = path;
  s.SetConnected(true);
  // With no transaction open, commit and rollback both raise the same native code.
  EXPECT_EQ(NativeCode([&] { s.Commit(false); }), 20229);
  EXPECT_EQ(NativeCode([&] { s.Rollback(); }), 20229);
  // IDs follow the header's last object ID of 0, so the first two calls give 1 and then 2.
  EXPECT_EQ(s.DatabaseData()->GetNewObjectId(), 1);
  EXPECT_EQ(s.DatabaseData()->GetNewObjectId(), 2);

  // Pages changed inside a transaction reach the file only at commit.
  s.StartTransaction();
  TABSPageManager* pm = s.DatabaseData()->PageManager();
  TABSPage* p = pm->AddPage(s.SessionID, ptTableRecord);
  const int32_t no = p->PageNo();
  p->PageData()[0] = 42;
  pm->PutPage(p);
  const std::string before = ReadFileBytes(path);
  s.Commit(true);
  EXPECT_NE(ReadFileBytes(path), before);

  // A transaction left open when the last session leaves is rolled back.
  s.StartTransaction();
  p = pm->GetPage(s.SessionID, no, ptTableRecord);
  p->PageData()[0] = 7;
  // The dirty flag is set by hand here, so the page manager treats the page as changed inside the
  // new transaction.
  p->SetIsDirty(true);
  pm->PutPage(p);
  s.SetConnected(false);
  EXPECT_FALSE(s.InTransaction);
  const std::string bytes = ReadFileBytes(path);
  // Page data starts 40 bytes into its page, so PageData()[0] of page no lies at 380 + no * 4096 +
  // 40 (for no = 5 that is 20900). It still holds 42 from the committed write, not the 7 that was
  // rolled back.
  EXPECT_EQ(static_cast<uint8_t>(bytes[380 + static_cast<size_t>(no) * 4096 + 40]), 42);
}

TEST(DiskDatabaseData, TableListOperationsSaveAtOnce) {
  TempDir dir;
  const std::string path = CreateDatabase(dir);
  {
    TABSLocalSession s;
    s.DatabaseFileName = path;
    s.SetConnected(true);
    TABSDiskDatabaseData* d = s.DatabaseData();
    d->AddTable(1, "BParty", 10, 11, 12);
    d->AddTable(2, "Site", 13, 14, 15);
    // Names match without regard to case, since lowercase site finds the table added as Site,
    // while the list keeps the new spelling Place.
    d->RenameTable("site", "Place");
    // Writes the system session's pending page changes to the file before the inner scope ends
    // this session.
    d->PageManager()->ApplyChanges(kSystemSessionID);
  }
  TABSLocalSession s;
  s.DatabaseFileName = path;
  s.SetConnected(true);
  std::vector<std::string> tables;
  s.GetTablesList(tables);
  EXPECT_EQ(tables, (std::vector<std::string>{"BParty", "Place"}));
  EXPECT_TRUE(s.TableExists("BPARTY"));
  int32_t id, meta, mu, locks;
  s.DatabaseData()->OpenTable("place", id, meta, mu, locks);
  EXPECT_EQ(id, 2);
  // The fifth AddTable argument comes back as locks, 15 for the table added as Site.
  EXPECT_EQ(locks, 15);
}

TEST(DiskDatabaseData, MissingFileFailsWithoutLeavingAnObject) {
  TempDir dir;
  TABSLocalSession s;
  s.DatabaseFileName = dir.File("missing.rbp");
  // Connecting to a path that does not exist raises this native code, and the session stays
  // unconnected.
  EXPECT_EQ(NativeCode([&] { s.SetConnected(true); }), 30364);
  EXPECT_FALSE(s.GetConnected());
}

}  // namespace
}  // namespace kestrel::engine
