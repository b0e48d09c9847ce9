// Inspection of a file that is not a game database: a table of its own with a
// Cyrillic name, Cyrillic field names and field types the templates lack.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/inspect/inspect_commands.h"
#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/platform/code_page.h"
#include "tests/app/inspect/inspect_fixture.h"
#include "tests/app/locked_source.h"
#include "tests/support/temp_dir.h"

namespace kestrel::app::inspect {
namespace {

using namespace kestrel::engine;
using test::Capture;

// Table, field and index names are stored in the code page, so every Cyrillic name handed to the
// engine goes through this conversion from UTF-8 first.
std::string Ansi(const std::string& utf8) { return platform::Utf8ToAnsiString(utf8); }

class AnyTableTest : public ::testing::Test {
 protected:
  // Before each test, builds a fresh file in the temporary directory with one table holding
  // integer, string, double, boolean, date and date-time fields, then closes it so the inspect
  // commands open it from disk.
  void SetUp() override {
    FPath = FDir.File("any.rbp");
    TABSDatabase db;
    db.SetDatabaseName("inspect_any_table");
    db.SetDatabaseFileName(FPath);
    db.CreateDatabase();
    db.Open();
    TABSTable t;
    t.SetDatabaseName("inspect_any_table");
    t.SetTableName(Ansi("Турниры"));
    t.FieldDefs = {{Ansi("Номер"), aftInteger},  {Ansi("Имя"), aftString, 30}, {"score", aftDouble},
                   {"done", aftBoolean},        {"day", aftDate},             {"at", aftDateTime}};
    // The one index is on the string field; the schema test below expects it rendered with COLLATE
    // NOCASE DESC.
    t.IndexDefs = {{"ByName", Ansi("Имя"), Ansi("Имя"), Ansi("Имя"), false, false, "20"}};
    t.CreateTable();
    t.Open();
    const struct {
      int32_t No;
      const char* Name;
      double Score;
      bool Done;
    } rows[] = {{1, "Кубок, \"зимний\"", 2.5, true}, {-7, "Open", -0.125, false}};
    for (const auto& r : rows) {
      t.Append();
      // Field names are found without regard to case, Cyrillic ones too.
      t.FieldByName(Ansi("НОМЕР"))->SetValue(r.No);
      t.FieldByName(Ansi("имя"))->SetValue(Ansi(r.Name));
      t.FieldByName("SCORE")->SetValue(r.Score);
      t.FieldByName("Done")->SetValue(r.Done);
      // Both rows get the same date and date-time values, so every CSV line below shows the same
      // day and time.
      t.FieldByName("day")->SetValue(TVariantDateTime{45000});
      t.FieldByName("at")->SetValue(TVariantDateTime{45000.75});
      t.Post();
    }
    // Table and database are closed here, so each command reads only what is on disk.
    t.Close();
    db.Close();
  }

  kestrel::test::TempDir FDir;
  std::string FPath;
};

TEST_F(AnyTableTest, TablesSchemaAndExport) {
  const auto tables = Capture([&](auto& out, auto& err) { return RunTables(FPath, out, err); });
  ASSERT_EQ(tables.Status, kExitOk) << tables.Err;
  EXPECT_NE(tables.Out.find("Турниры"), std::string::npos) << tables.Out;

  const auto info = Capture([&](auto& out, auto& err) { return RunInfo(FPath, out, err); });
  ASSERT_EQ(info.Status, kExitOk) << info.Err;
  EXPECT_NE(info.Out.find("Page size:            4096 (4056 bytes of data)\n"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("Session slots:        500\n"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("Tables (1):\n"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("  Турниры "), std::string::npos) << info.Out;

  // Table names fold ASCII letters only; the message names the table in UTF-8.
  const auto lower = Capture([&](auto& out, auto& err) { return RunSchema(FPath, "турниры", true, out, err); });
  // Only the first letter is lowered, yet the command must fail and quote the requested name back.
  EXPECT_EQ(lower.Status, kExitFailure);
  EXPECT_NE(lower.Err.find("table name = турниры"), std::string::npos) << lower.Err;

  const auto sql = Capture([&](auto& out, auto& err) { return RunSchema(FPath, "Турниры", true, out, err); });
  ASSERT_EQ(sql.Status, kExitOk) << sql.Err;
  // Field types map onto SQLite storage classes: the boolean becomes INTEGER and both date kinds
  // become TEXT, matching the CSV values below.
  EXPECT_EQ(sql.Out,
            "CREATE TABLE \"Турниры\" (\n"
            "  \"Номер\" INTEGER,\n"
            "  \"Имя\" TEXT,\n"
            "  \"score\" REAL,\n"
            "  \"done\" INTEGER,\n"
            "  \"day\" TEXT,\n"
            "  \"at\" TEXT\n"
            ");\n"
            "CREATE INDEX \"ByName\" ON \"Турниры\" (\"Имя\" COLLATE NOCASE DESC);\n");

  const auto csv = Capture([&](auto& out, auto& err) { return RunExport({FPath, "Турниры", "csv", ""}, out, err); });
  ASSERT_EQ(csv.Status, kExitOk) << csv.Err;
  // Rows end in CRLF, booleans print as true and false, and the date field prints only its day
  // while the date-time field adds the time to milliseconds.
  EXPECT_EQ(csv.Out,
            "Номер,Имя,score,done,day,at\r\n"
            "1,\"Кубок, \"\"зимний\"\"\",2.5,true,2023-03-15,2023-03-15 18:00:00.000\r\n"
            "-7,Open,-0.125,false,2023-03-15,2023-03-15 18:00:00.000\r\n");

  // A file the engine wrote itself must pass check with not a single warning line.
  const auto check = Capture([&](auto& out, auto& err) { return RunCheck(FPath, out, err); });
  EXPECT_EQ(check.Status, kExitOk) << check.Out << check.Err;
  EXPECT_EQ(check.Out.find("warning:"), std::string::npos) << check.Out;
}

// An engine message carries the file's name as the system spells it and
// the table's in the code page; both are shown in UTF-8.
TEST(InspectErrorTest, ACyrillicPathInAnEngineErrorIsShownInUtf8) {
  app::testing::ScratchDir dir;
  app::testing::LockedCyrillicSource locked(dir);
  const auto r = Capture([&](auto& out, auto& err) { return RunTables(locked.Path(), out, err); });
  EXPECT_EQ(r.Status, kExitFailure);
  // The path is quoted exactly as it was passed in, which shows the engine's message came back in
  // the same UTF-8 spelling.
  EXPECT_NE(r.Err.find("'" + locked.Path() + "'"), std::string::npos) << r.Err;
}

TEST_F(AnyTableTest, SqliteExportRecreatesTheTable) {
  const std::string target = FDir.File("any.sqlite");
  const auto run =
      Capture([&](auto& out, auto& err) { return RunExport({FPath, "Турниры", "sqlite", target}, out, err); });
  ASSERT_EQ(run.Status, kExitOk) << run.Err;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // ORDER BY 1 sorts on the integer column, so -7 ("Open") comes before 1; typeof(score) checks
  // that the double kept its REAL storage class.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT \"Номер\", \"Имя\", score, done, typeof(score) FROM \"Турниры\" ORDER BY 1",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), -7);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), "Open");
  EXPECT_EQ(sqlite3_column_double(stmt, 2), -0.125);
  // Booleans land as 0 and 1 in SQLite, unlike the true/false text of the CSV export.
  EXPECT_EQ(sqlite3_column_int(stmt, 3), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 4)), "real");
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), "Кубок, \"зимний\"");
  EXPECT_EQ(sqlite3_column_int(stmt, 3), 1);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
}  // namespace kestrel::app::inspect
