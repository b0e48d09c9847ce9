/*
 * Drives the table component over the template database: every template table opens empty, records
 * are appended and walked in index order, a duplicate is refused, blobs survive a reconnect,
 * records are edited and deleted, and an empty string becomes null. A second group drives the
 * database component through repair, a missing file and transaction cases. Each test builds its
 * own TemplateDatabase and opens tables by name, with an optional index. Results are checked
 * through field values, record counts, raw file bytes, or the native code that NativeCode returns
 * for a throwing call. Raw bytes taken before and after an operation show whether it reached the
 * file.
 */
#include "engine/components/dataset.h"

#include <gtest/gtest.h>

#include "engine/platform/abs_exception.h"
#include "engine/components/database.h"
#include "engine/platform/coding.h"
#include "engine/tables/cursor.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/native_code.h"

namespace kestrel::engine {
namespace {

using test::TemplateDatabase;

using kestrel::test::NativeCode;

// Turns a char16_t literal into a std::u16string, so SetValue receives a string object rather than
// a char16_t pointer.
std::u16string W(const char16_t* s) { return s; }

TEST(TableComponent, TemplateTablesOpenEmpty) {
  TemplateDatabase db;
  std::vector<std::string> tables;
  db.Database().GetTablesList(tables);
  // The comparison is of whole vectors, so the order in which GetTablesList returns the names is
  // part of the check.
  EXPECT_EQ(tables, (std::vector<std::string>{"BParty", "Dubl", "Event", "me_name", "mp_name", "ms_name",
                                              "p_name", "Site"}));
  for (const std::string& name : tables) {
    // Every template table starts empty: the count is zero and First lands on Eof at once.
    auto t = db.OpenTable(name);
    EXPECT_EQ(t->RecordCount(), 0) << name;
    t->First();
    EXPECT_TRUE(t->Eof()) << name;
  }
  // The stored name is "Indexcode"; the lookup ignores case.
  auto site = db.OpenTable("site", "IndexCode");
  EXPECT_TRUE(site->Active());
  // An unknown index name and an unknown table name each fail with their own native code.
  EXPECT_EQ(NativeCode([&] { db.OpenTable("p_name", "IndexNoSuch"); }), 10325);
  EXPECT_EQ(NativeCode([&] { db.OpenTable("NoSuchTable"); }), 10028);

  // A table component that was never opened still answers RecordCount with zero and returns a
  // version string.
  TABSTable closed;
  EXPECT_EQ(closed.RecordCount(), 0);
  EXPECT_EQ(closed.CurrentVersion(), "7.94 ");
}

TEST(TableComponent, AppendPostAndWalkInIndexOrder) {
  TemplateDatabase db;
  auto players = db.OpenTable("p_name", "IndexName");
  // Rows are posted out of code order and mix Latin and Cyrillic, so both walks below show the
  // index order rather than the insertion order.
  const std::pair<uint16_t, std::u16string> rows[] = {
      {3, u"Петров"}, {1, u"Ivanov"}, {2, u"Алехин"}, {4, u"Carlsen"}};
  for (const auto& [code, name] : rows) {
    players->Append();
    players->FieldByName("Code")->SetValue(code);
    players->FieldByName("NAME")->SetValue(name);
    players->Post();
  }
  EXPECT_EQ(players->RecordCount(), 4);
  // Latin before Cyrillic, as the Windows program sorts.
  std::vector<std::u16string> seen;
  // Fields are looked up here as "name" after being set as "NAME", so FieldByName matches without
  // regard to case.
  for (players->First(); !players->Eof(); players->Next()) {
    seen.push_back(std::get<std::u16string>(players->FieldByName("name")->GetValue()));
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"Carlsen", u"Ivanov", u"Алехин", u"Петров"}));

  // Switching the index on an open table changes the walk order: codes posted as 3, 1, 2, 4 come
  // back as 1, 2, 3, 4.
  players->SetIndexName("IndexCode");
  std::vector<uint16_t> codes;
  for (players->First(); !players->Eof(); players->Next()) {
    codes.push_back(static_cast<uint16_t>(std::get<uint16_t>(players->FieldByName("code")->GetValue())));
  }
  EXPECT_EQ(codes, (std::vector<uint16_t>{1, 2, 3, 4}));
}

TEST(TableComponent, DuplicateNameIsRefusedWithTheConstraintMessage) {
  TemplateDatabase db;
  auto players = db.OpenTable("p_name", "IndexCode");
  players->Append();
  players->FieldByName("code")->SetValue(uint16_t{17});
  players->FieldByName("name")->SetValue(W(u"Ivanov"));
  players->Post();
  // A snapshot of the file after the first commit, so the refused Post can be shown to write
  // nothing.
  const std::string before = test::ReadFileBytes(db.Path());

  players->Append();
  players->FieldByName("code")->SetValue(uint16_t{18});
  players->FieldByName("name")->SetValue(W(u"Ivanov"));
  // The second record has a new code and only repeats the name, so it is the unique constraint on
  // name that must refuse it.
  try {
    players->Post();
    FAIL() << "duplicate accepted";
  } catch (const EABSEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -8);
    EXPECT_STREQ(e.what(),
                 "Roduzize Daduzo Error # -8 Constraint unique 'C_Unique$name' violated. Duplicate found."
                 " - Native error: 30320");
  }
  // After the refusal the table stays in insert state with the record still pending, the count is
  // still 1 and the file is byte for byte unchanged; Cancel is needed to return to browse.
  EXPECT_EQ(players->State(), dsInsert);
  EXPECT_EQ(players->RecordCount(), 1);
  EXPECT_TRUE(test::ReadFileBytes(db.Path()) == before);
  players->Cancel();
  EXPECT_EQ(players->State(), dsBrowse);
  int walked = 0;
  // Walking confirms that only the first record was stored.
  for (players->First(); !players->Eof(); players->Next()) ++walked;
  EXPECT_EQ(walked, 1);
}

TEST(TableComponent, GamesWithBlobsSurviveReopening) {
  TemplateDatabase db;
  std::vector<std::vector<uint8_t>> blobs;
  // The sizes are zero, one, the adjacent pair 3991 and 3992, and one far larger; zero checks that
  // an empty blob reads back as null.
  for (size_t size : {size_t{0}, size_t{1}, size_t{3991}, size_t{3992}, size_t{150000}}) {
    std::vector<uint8_t> b(size);
    // The content depends on both the position and the size, so a blob read back from the wrong
    // record, or cut short, would not match.
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + size);
    blobs.push_back(std::move(b));
  }
  {
    auto games = db.OpenTable("BParty", "IndexNomer");
    for (size_t i = 0; i < blobs.size(); ++i) {
      games->Append();
      // nomer counts down from the largest uint32, so IndexNomer returns the records in reverse
      // posting order, and the walk below counts i down to match.
      games->FieldByName("nomer")->SetValue(uint32_t(4294967295u - i));
      games->FieldByName("rasmer")->SetValue(int64_t(-5) * int64_t(i));
      games->FieldByName("Pos_mas")->SetBlob(blobs[i]);
      // Only odd records get a comment, so kom_name stays null on the even ones.
      if (i % 2) games->FieldByName("kom_name")->SetValue(std::string("comment ") + std::to_string(i));
      games->Post();
    }
  }
  // The connection is reconnected between writing and reading, so the values are read again after
  // the reopen.
  db.Reconnect();
  auto games = db.OpenTable("BParty", "IndexNomer");
  EXPECT_EQ(games->RecordCount(), 5);
  size_t i = blobs.size();
  for (games->First(); !games->Eof(); games->Next()) {
    --i;
    EXPECT_EQ(std::get<uint32_t>(games->FieldByName("nomer")->GetValue()), 4294967295u - i);
    EXPECT_EQ(games->FieldByName("Pos_mas")->GetBlob(), blobs[i]) << i;
    // The zero-length blob reads back as null; every other size reads back as not null.
    EXPECT_EQ(games->FieldByName("Pos_mas")->IsNull(), blobs[i].empty());
    if (i % 2) {
      EXPECT_EQ(std::get<std::string>(games->FieldByName("kom_name")->GetValue()), "comment " + std::to_string(i));
    } else {
      EXPECT_TRUE(games->FieldByName("kom_name")->IsNull());
    }
    EXPECT_TRUE(games->FieldByName("w_name")->IsNull());
  }
  // Reaching zero shows that all five records were met exactly once.
  EXPECT_EQ(i, 0u);
}

TEST(TableComponent, EditAndDelete) {
  TemplateDatabase db;
  auto events = db.OpenTable("Event", "IndexCode");
  for (uint16_t code = 1; code <= 3; ++code) {
    events->Append();
    events->FieldByName("code")->SetValue(code);
    events->FieldByName("name")->SetValue(u"Event " + std::u16string(1, char16_t(u'0' + code)));
    events->Post();
  }
  // First then Next stands on code 2, which is the record renamed here.
  events->First();
  events->Next();
  events->Edit();
  events->FieldByName("name")->SetValue(W(u"Renamed"));
  events->Post();
  events->Last();
  events->Delete();
  EXPECT_EQ(events->RecordCount(), 2);
  // Deleting the last record in index order stands on the previous one.
  EXPECT_EQ(std::get<uint16_t>(events->FieldByName("code")->GetValue()), 2);
  EXPECT_EQ(std::get<std::u16string>(events->FieldByName("name")->GetValue()), u"Renamed");
  // Setting a field and posting, with no Edit or Append before them, each fail with their own
  // native code.
  EXPECT_EQ(NativeCode([&] { events->FieldByName("name")->SetValue(W(u"x")); }), 10007);
  EXPECT_EQ(NativeCode([&] { events->Post(); }), 10030);
}

TEST(TableComponent, EmptyStringStoresNull) {
  TemplateDatabase db;
  auto sites = db.OpenTable("Site");
  sites->Append();
  sites->FieldByName("code")->SetValue(uint16_t{1});
  // The empty string set on the name field is read back as null after Post.
  sites->FieldByName("name")->SetValue(W(u""));
  sites->Post();
  EXPECT_TRUE(sites->FieldByName("name")->IsNull());
}

}  // namespace
}  // namespace kestrel::engine

namespace kestrel::engine {
namespace {

// A file left with an unfinished commit is offered for repair through the
// application's callback; a repair rebuilds what disagrees and marks the
// file consistent again.
TEST(DatabaseComponent, RepairThroughTheCallback) {
  // Three records are posted and the database is closed, so the file on disk holds a finished
  // state that the test then damages.
  test::TemplateDatabase db;
  {
    auto events = db.OpenTable("Event", "IndexCode");
    for (uint16_t code = 1; code <= 3; ++code) {
      events->Append();
      events->FieldByName("code")->SetValue(code);
      events->FieldByName("name")->SetValue(std::u16string(1, char16_t(u'a' + code)));
      events->Post();
    }
  }
  db.Database().Close();
  // An unfinished commit, and Event's stored record count damaged.
  std::string bytes = test::ReadFileBytes(db.Path());
  // Offset 42 is set to 1 here, and after the repair the test expects 2 at the same offset.
  bytes[42] = 1;
  // Worked from the fixed numbers: 380 + 29 * 4056 + 40 + 10 = 118054, and countAt adds 4 + 16 + 4
  // to reach 118078.
  const size_t mostUpdated = 380 + 29 * 4056 + 40 + 10;  // Event's most-updated content
  const size_t countAt = mostUpdated + 4 + 2 * 8 + 4;
  // Writing 9 into the stored count makes it disagree with the three records present; after repair
  // RecordCount must give 3 again.
  bytes[countAt] = 9;
  test::WriteFileBytes(db.Path(), bytes);

  TABSDatabase repaired;
  repaired.SetDatabaseName("repair_db");
  repaired.SetDatabaseFileName(db.Path());
  std::string asked, shown;
  // Returning true accepts the repair; the question text and the old-format flag are captured for
  // the checks below.
  repaired.OnNeedRepair = [&](TABSDatabase&, const std::string& question, bool oldFormat) {
    asked = question;
    EXPECT_FALSE(oldFormat);
    return true;
  };
  // OnMessage captures the text reported during the repair, and that text must name the Event
  // table.
  repaired.OnMessage = [&](TABSDatabase&, const std::string& text) { shown = text; };
  repaired.Open();
  EXPECT_EQ(asked, "Database file was not correctly closed last time. Do you want to repair it?");
  EXPECT_NE(shown.find("Event"), std::string::npos);
  EXPECT_EQ(test::ReadFileBytes(db.Path())[42], 2);

  TABSTable events;
  events.SetDatabaseName("repair_db");
  events.SetTableName("Event");
  events.Open();
  EXPECT_EQ(events.RecordCount(), 3);
  // CheckIntegrity has no expectation around it, so the test passes only if it returns without
  // throwing.
  events.CheckIntegrity();
}

TEST(DatabaseComponent, MissingFileAndTransactionMisuse) {
  test::TempDir dir;
  TABSDatabase db;
  db.SetDatabaseName("missing_db");
  db.SetDatabaseFileName(dir.File("nothing.rbp"));
  // Opening a missing file throws EDatabaseError with a message that names the file, and leaves
  // the database not connected, so StartTransaction throws as well.
  try {
    db.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("nothing.rbp"), std::string::npos);
  }
  EXPECT_FALSE(db.Connected());
  EXPECT_THROW(db.StartTransaction(), EDatabaseError);

  test::TemplateDatabase t;
  t.Database().StartTransaction();
  // A second StartTransaction while one is already open throws.
  EXPECT_THROW(t.Database().StartTransaction(), EDatabaseError);
  const std::string before = test::ReadFileBytes(t.Path());
  // Committing a transaction with no changes leaves the file bytes unchanged; a further Commit
  // with no transaction open fails with a native code.
  t.Database().Commit(false);
  EXPECT_TRUE(test::ReadFileBytes(t.Path()) == before);
  EXPECT_EQ(NativeCode([&] { t.Database().Commit(false); }), 20229);
}

// Inside a transaction no commit reaches the file before Commit (pages are
// allocated at once, but the header's commit counter does not move), and a
// rollback drops it all.
TEST(DatabaseComponent, TransactionCommitAndRollback) {
  test::TemplateDatabase db;
  // Reads the int32 at offset 38 of the file as it is now on disk; the values before and after
  // show whether a commit reached the file.
  auto state = [&] { return engine::DecodeInt32(reinterpret_cast<const uint8_t*>(test::ReadFileBytes(db.Path()).data()) + 38); };
  const int32_t before = state();
  auto sites = db.OpenTable("Site", "IndexCode");
  db.Database().StartTransaction();
  sites->Append();
  sites->FieldByName("code")->SetValue(uint16_t{5});
  sites->FieldByName("name")->SetValue(std::u16string(u"Москва"));
  sites->Post();
  EXPECT_EQ(state(), before);
  db.Database().Rollback();
  sites->Close();
  // The count is taken after the table is closed and reopened, and the rolled-back record is not
  // there.
  sites->Open();
  EXPECT_EQ(sites->RecordCount(), 0);

  // The changed pages wait in memory for the commit; a long transaction
  // can see how much they weigh.
  EXPECT_EQ(db.Database().TransactionChangedBytes(), 0);
  db.Database().StartTransaction();
  sites->Append();
  sites->FieldByName("code")->SetValue(uint16_t{6});
  sites->FieldByName("name")->SetValue(std::u16string(u"Казань"));
  sites->Post();
  const int64_t changed = db.Database().TransactionChangedBytes();
  EXPECT_GE(changed, 3 * 1024);  // the record page and both index pages at least
  db.Database().Commit(false);
  // Commit brings the measure of changed bytes back to zero.
  EXPECT_EQ(db.Database().TransactionChangedBytes(), 0);
  // After Reconnect, the committed record is still there, one in total.
  db.Reconnect();
  EXPECT_EQ(db.OpenTable("Site")->RecordCount(), 1);
}

}  // namespace
}  // namespace kestrel::engine
