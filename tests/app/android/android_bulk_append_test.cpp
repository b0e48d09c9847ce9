// The games table's bulk append: its indexes are set aside while a run's
// games go in and made again from the file's own statements at the end.
// Whatever happens, the file ends with the template's schema rows (rowids,
// order and texts) and indexes that hold every row. Runs here read an
// Android-schema file through a second Android side standing in for the
// Windows one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/android/android_side.h"
#include "app/conversion_run.h"
#include "tests/app/android/test_database.h"
#include "tests/app/windows/quiet_window.h"

namespace kestrel::app {
namespace {

using testing::RawDb;
using testing::ScratchDir;

constexpr const char* kSchemaRows = "SELECT rowid, type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid";
constexpr const char* kGameRows = "SELECT * FROM BParty ORDER BY rowid";

// Rows of sql through an open handle (the connection under test holds the
// file locked), rendered as RawDb renders them.
std::vector<std::string> RowsOf(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      row += (i ? "|" : "") + std::string(text ? text : "null");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

class BulkAppend : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string empty = dir.File("empty.rbpn");
    testing::MakeEmptyGameDatabase(empty);
    templateSchema = RawDb(empty).Rows(kSchemaRows);
    ASSERT_EQ(templateSchema.size(), 16u);
  }

  // games games with repeated, null and large keys and blobs of many sizes,
  // and a few names; game badGame (counted from 1) holds a player code the
  // Android side refuses.
  std::string MakeSource(int games, int badGame = 0) {
    const std::string path = dir.File("games.rbpn");
    testing::MakeEmptyGameDatabase(path);
    RawDb db(path);
    db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(games) +
        ") INSERT INTO BParty SELECT 4294967295 - i * 7919 % 5000, "
        "CASE WHEN i % 13 = 0 THEN NULL WHEN i = " + std::to_string(badGame) + " THEN 70000 ELSE i * 31 % 400 END, "
        "i % 17, CASE WHEN i % 5 = 0 THEN NULL ELSE i % 3 END, 65535 - i % 2, "
        "CASE WHEN i % 11 = 0 THEN NULL ELSE randomblob(1 + i * 37 % 9000) END, "
        "CASE WHEN i % 4 = 0 THEN NULL ELSE 'game ' || i END, i * -123456789, 20240101 + i % 365, i % 3, i % 100, "
        "i % 256 FROM n");
    db.Exec("INSERT INTO P_name VALUES (1, 'Ivanov'), (2, 'Carlsen'), (3, 'Tal')");
    db.Exec("INSERT INTO Event VALUES (1, 'Open'), (2, 'Cup')");
    db.Exec("INSERT INTO Site VALUES (1, 'Riga')");
    return path;
  }

  // A Windows to Android run of source; the failure's text, or "".
  std::string Convert(const std::string& source) {
    window.Source = source;
    window.ToAndroid = true;
    AndroidSide android, windows;
    ConversionRun run(window, android.Objects(),
                      WindowsObjects{windows.Connection, windows.Games, windows.Players, windows.Tournaments,
                                     windows.Places});
    try {
      run.Run();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  // The target's schema is the template's, its indexes hold its rows.
  void ExpectSoundTarget(RawDb& target) {
    EXPECT_EQ(target.Rows("PRAGMA integrity_check"), std::vector<std::string>{"text:ok"});
    EXPECT_EQ(target.Rows(kSchemaRows), templateSchema);
  }

  ScratchDir dir;
  testing::QuietWindow window;
  std::vector<std::string> templateSchema;
};

TEST_F(BulkAppend, ConversionKeepsTheTemplateSchemaAndEveryRow) {
  const std::string source = MakeSource(3000);
  ASSERT_EQ(Convert(source), "");
  RawDb from(source), to(dir.File("games.rbpnn"));
  ExpectSoundTarget(to);
  EXPECT_EQ(to.Rows(kGameRows), from.Rows(kGameRows));
  for (const char* names : {"SELECT * FROM P_name ORDER BY rowid", "SELECT * FROM Event ORDER BY rowid",
                            "SELECT * FROM Site ORDER BY rowid"}) {
    EXPECT_EQ(to.Rows(names), from.Rows(names)) << names;
  }
  // The indexes answer queries: every game is found through its number.
  EXPECT_EQ(to.Rows("SELECT count(*) FROM BParty INDEXED BY IndexNomer WHERE nomer > 0"),
            std::vector<std::string>{"int:3000"});
}

TEST_F(BulkAppend, FailureMidGamesKeepsTheGamesBeforeItUnderTheTemplateSchema) {
  const std::string source = MakeSource(2500, 1700);
  const std::string error = Convert(source);
  EXPECT_NE(error.find("70000"), std::string::npos) << error;
  EXPECT_NE(window.Kept.find(" 1699 records"), std::string::npos) << window.Kept;
  RawDb from(source), to(dir.File("games.rbpnn"));
  ExpectSoundTarget(to);
  std::vector<std::string> expected = from.Rows(kGameRows);
  expected.resize(1699);
  EXPECT_EQ(to.Rows(kGameRows), expected);
  EXPECT_EQ(to.Count("P_name"), 0);
}

// The table's side of the contract, driven directly.
class BulkAppendTable : public BulkAppend {
 protected:
  void Open(const std::string& path) {
    side.Connection.SetDatabaseFileName(path);
    side.Connection.Connect();
    side.Games.Open();
    side.Players.Open();
  }
  void PostGames(int count) {
    for (int i = 0; i < count; ++i) {
      side.Games.Append();
      side.Games.FieldByName("nomer").SetValue(int64_t{++posted});
      side.Games.FieldByName("w_name").SetValue(int64_t{posted % 7});
      side.Games.Post();
    }
  }
  std::vector<std::string> Schema() {
    std::vector<std::string> rows = RowsOf(side.Connection.Handle(), kSchemaRows);
    for (std::string& row : rows) row = row.substr(0, row.find('|', row.find('|') + 1));  // rowid|type
    return rows;
  }
  static std::vector<std::string> TablesOnly() { return {"1|table", "2|table", "3|table", "4|table"}; }

  AndroidSide side;
  int posted = 0;
};

TEST_F(BulkAppendTable, SetsAsideOnlyInsideATransactionAndRestoresAtFinishOrCommit) {
  const std::string path = dir.File("t.rbpn");
  testing::MakeEmptyGameDatabase(path);
  Open(path);
  const std::vector<std::string> full = Schema();
  ASSERT_EQ(full.size(), 16u);

  side.Games.FinishBulkAppend({});  // not begun: harmless
  // Outside a transaction every drop would be durable at once: nothing is
  // set aside and each insert keeps the indexes.
  side.Games.BeginBulkAppend();
  EXPECT_FALSE(side.Connection.IndexesSetAside());
  EXPECT_EQ(Schema(), full);
  PostGames(10);
  side.Games.FinishBulkAppend({});

  side.Connection.StartTransaction();
  side.Games.BeginBulkAppend();
  side.Games.BeginBulkAppend();  // again: harmless
  EXPECT_TRUE(side.Connection.IndexesSetAside());
  EXPECT_EQ(Schema(), TablesOnly());
  PostGames(500);
  side.Games.FinishBulkAppend({});
  side.Games.FinishBulkAppend({});
  EXPECT_FALSE(side.Connection.IndexesSetAside());
  EXPECT_EQ(Schema(), full);
  // The builds ran with a small cache; the connection's own is back.
  EXPECT_EQ(RowsOf(side.Connection.Handle(), "PRAGMA cache_size"), std::vector<std::string>{"10000"});

  // A commit before Finish makes them again first.
  side.Games.BeginBulkAppend();
  PostGames(20);
  side.Connection.Commit();
  EXPECT_FALSE(side.Connection.IndexesSetAside());
  side.Games.FinishBulkAppend({});
  side.Connection.Disconnect();

  RawDb db(path);
  ExpectSoundTarget(db);
  EXPECT_EQ(db.Count("BParty"), 530);
}

TEST_F(BulkAppendTable, SchemaThatCannotComeBackInOrderIsLeftAlone) {
  struct Case {
    const char* Name;
    const char* Change;
  };
  const Case cases[] = {
      {"a table after the indexes", "CREATE TABLE Later (x)"},
      {"an index SQLite made for a constraint", "CREATE TABLE Later (x UNIQUE)"},
      {"a gap in the rowids", "CREATE INDEX Extra ON Site (Name); DROP INDEX IndexNameS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File(std::string(c.Name) + ".rbpn");
    testing::MakeEmptyGameDatabase(path);
    std::vector<std::string> before;
    {
      RawDb db(path);
      db.Exec(c.Change);
      before = db.Rows(kSchemaRows);
    }
    side.Connection.Disconnect();
    Open(path);
    side.Connection.StartTransaction();
    side.Games.BeginBulkAppend();
    EXPECT_FALSE(side.Connection.IndexesSetAside());
    PostGames(50);
    side.Games.FinishBulkAppend({});
    side.Connection.Commit();
    side.Connection.Disconnect();
    RawDb db(path);
    EXPECT_EQ(db.Rows("PRAGMA integrity_check"), std::vector<std::string>{"text:ok"});
    EXPECT_EQ(db.Rows(kSchemaRows), before);
  }
}

// Indexes that cannot be made again (here a unique one over names that the
// set-aside let in twice, against the contract) are never committed without:
// Finish raises, Commit refuses, and the file keeps its template.
TEST_F(BulkAppendTable, IndexesThatCannotBeMadeAgainAreNeverCommittedWithout) {
  const std::string path = dir.File("t.rbpn");
  testing::MakeEmptyGameDatabase(path);
  Open(path);
  side.Connection.StartTransaction();
  side.Games.BeginBulkAppend();
  PostGames(5);
  for (int code : {1, 2}) {
    side.Players.Append();
    side.Players.FieldByName("code").SetValue(int64_t{code});
    side.Players.FieldByName("name").SetValue(std::string("Ivanov"));
    side.Players.Post();
  }
  try {
    side.Games.FinishBulkAppend({});
    ADD_FAILURE() << "finished with a duplicate name under a unique index";
  } catch (const ESQLiteError& e) {
    EXPECT_NE(std::string(e.what()).find("IndexNameN"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(side.Connection.IndexesSetAside());
  EXPECT_EQ(Schema(), TablesOnly());  // all or nothing
  EXPECT_THROW(side.Connection.Commit(), ESQLiteError);
  side.Connection.Disconnect();

  RawDb db(path);
  ExpectSoundTarget(db);
  EXPECT_EQ(db.Count("BParty"), 0);
  EXPECT_EQ(db.Count("P_name"), 0);
}

}  // namespace
}  // namespace kestrel::app
