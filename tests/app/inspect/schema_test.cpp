/*
 * Tests the schema command on the template database's tables in two forms. The plain text form is
 * compared with fixed expected strings. The SQL form is run on an in-memory SQLite database
 * through MemoryDb, which reads back the columns and indexes it created. Identifier quoting and
 * the failure statuses for an unknown table or a missing file are checked as well.
 */
#include "app/inspect/table_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "app/inspect/engine_file.h"
#include "app/inspect/inspect_commands.h"
#include "tests/app/inspect/inspect_fixture.h"

namespace kestrel::app::inspect {
namespace {

using kestrel::test::TemplateDatabase;
using test::Capture;

// The name is printed in its stored spelling, "p_name", even though the test asks for "P_NAME". So
// the lookup ignores case while the output does not.
constexpr const char* PLAYERS_TEXT =
    "Table p_name\n"
    "Fields (2):\n"
    "    1  code                 WORD             unsigned 16-bit\n"
    "    2  name                 WIDECHAR(150)    UTF-16 text\n"
    "Indexes (2):\n"
    "  IndexCode            unique (code ASC, indexed size 20)\n"
    "  IndexName            unique (name ASC, indexed size 20)\n"
    "Constraints (2):\n"
    "  C_Unique$code        UNIQUE (code) by index IndexCode\n"
    "  C_Unique$name        UNIQUE (name) by index IndexName\n";

// Fields are numbered from 1 here, so Pos_mas, kom_name and rasmer (6 to 8) are columns[5] to
// columns[7] in the SQLite check below. IndexNomer is not unique, which matches the zero unique
// constraints.
constexpr const char* GAMES_TEXT =
    "Table BParty\n"
    "Fields (12):\n"
    "    1  nomer                CARDINAL         unsigned 32-bit\n"
    "    2  w_name               WORD             unsigned 16-bit\n"
    "    3  b_name               WORD             unsigned 16-bit\n"
    "    4  Event_name           WORD             unsigned 16-bit\n"
    "    5  Site_name            WORD             unsigned 16-bit\n"
    "    6  Pos_mas              BLOB             blob, compression none, block size 102400\n"
    "    7  kom_name             MEMO             8-bit text blob, compression none, block size 102400\n"
    "    8  rasmer               LARGEINT         signed 64-bit\n"
    "    9  data                 CARDINAL         unsigned 32-bit\n"
    "   10  result               BYTE             unsigned 8-bit\n"
    "   11  rnd                  WORD             unsigned 16-bit\n"
    "   12  info                 BYTE             unsigned 8-bit\n"
    "Indexes (6):\n"
    "  IndexWName           not unique (w_name ASC, indexed size 20)\n"
    "  IndexBName           not unique (b_name ASC, indexed size 20)\n"
    "  IndexEName           not unique (Event_name ASC, indexed size 20)\n"
    "  IndexSName           not unique (Site_name ASC, indexed size 20)\n"
    "  IndexData            not unique (data ASC, indexed size 20)\n"
    "  IndexNomer           not unique (nomer ASC, indexed size 20)\n"
    "Constraints (0):\n";

// Runs statements on a new in-memory database and answers rows of a query
// as "a|b|c" lines.
class MemoryDb {
 public:
  // Each object opens its own private ":memory:" database, so every table in the loop starts from
  // an empty schema.
  MemoryDb() { sqlite3_open(":memory:", &FDb); }
  ~MemoryDb() { sqlite3_close(FDb); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    // sqlite3_exec runs every statement in the string. On failure it allocates the message, which
    // must be released with sqlite3_free before the throw; "?" stands in when no message came
    // back.
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message + " in " + sql);
    }
  }
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      // Each row's columns are joined with '|' and a SQL NULL is written as "NULL". For example,
      // the column name "code" and type "INTEGER" become "code|INTEGER".
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i) row += '|';
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3* FDb = nullptr;
};

TEST(TableSchema, TextOfTheTemplateTables) {
  TemplateDatabase db;
  db.Database().Close();
  // Asking for "P_NAME" still finds the table stored as p_name.
  const auto players = Capture([&](auto& out, auto& err) { return RunSchema(db.Path(), "P_NAME", false, out, err); });
  ASSERT_EQ(players.Status, kExitOk) << players.Err;
  EXPECT_EQ(players.Out, PLAYERS_TEXT);

  const auto games = Capture([&](auto& out, auto& err) { return RunSchema(db.Path(), "BParty", false, out, err); });
  ASSERT_EQ(games.Status, kExitOk) << games.Err;
  EXPECT_EQ(games.Out, GAMES_TEXT);
}

TEST(TableSchema, SqlOfTheTemplateTables) {
  TemplateDatabase db;
  db.Database().Close();
  // The true argument selects SQL output. The table asked for as "site" is printed as "Site".
  const auto site = Capture([&](auto& out, auto& err) { return RunSchema(db.Path(), "site", true, out, err); });
  ASSERT_EQ(site.Status, kExitOk) << site.Err;
  // The stored spelling of the index name is kept.
  EXPECT_EQ(site.Out,
            "CREATE TABLE \"Site\" (\n"
            "  \"code\" INTEGER,\n"
            "  \"name\" TEXT\n"
            ");\n"
            "CREATE UNIQUE INDEX \"Indexcode\" ON \"Site\" (\"code\" ASC);\n"
            "CREATE UNIQUE INDEX \"IndexName\" ON \"Site\" (\"name\" ASC);\n");

  // Every table's statements run on SQLite and give the columns and indexes
  // the definition has.
  InspectedDatabase file(db.Path());
  for (const std::string& name : file.TableNames()) {
    SCOPED_TRACE(name);
    auto table = file.OpenTable(name);
    MemoryDb sqlite;
    for (const std::string& sql : SqliteTableDdl(*table)) sqlite.Exec(sql);
    const auto columns = sqlite.Rows("SELECT name, type FROM pragma_table_info(" + QuoteSqlIdentifier(name) + ")");
    ASSERT_EQ(static_cast<int32_t>(columns.size()), table->FieldCount());
    // "unique" is quoted because it is an SQL keyword. ORDER BY name makes the list independent of
    // creation order, and each row reads as name|0 or name|1.
    const auto indexes = sqlite.Rows("SELECT name, \"unique\" FROM pragma_index_list(" + QuoteSqlIdentifier(name) +
                                     ") ORDER BY name");
    // BParty and Dubl share the games layout. Every other table has code and name columns with two
    // unique indexes.
    if (name == "BParty" || name == "Dubl") {
      EXPECT_EQ(columns[5], "Pos_mas|BLOB");
      EXPECT_EQ(columns[6], "kom_name|TEXT");
      EXPECT_EQ(columns[7], "rasmer|INTEGER");
      EXPECT_EQ(indexes, (std::vector<std::string>{"IndexBName|0", "IndexData|0", "IndexEName|0", "IndexNomer|0",
                                                   "IndexSName|0", "IndexWName|0"}));
    } else {
      EXPECT_EQ(columns, (std::vector<std::string>{"code|INTEGER", "name|TEXT"}));
      ASSERT_EQ(indexes.size(), 2u);
      // The last two characters "|1" mark an index as unique without depending on its name; for
      // example, "Indexcode|1".
      EXPECT_EQ(indexes[0].substr(indexes[0].size() - 2), "|1");
      EXPECT_EQ(indexes[1].substr(indexes[1].size() - 2), "|1");
    }
  }
}

TEST(TableSchema, IdentifiersAreQuoted) {
  // The name is wrapped in double quotes and any quote inside it is doubled. So the injection-like
  // name stays a single identifier.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"x\"); DROP TABLE t; --", "\"x\"\"); DROP TABLE t; --\""},
      {"Игроки", "\"Игроки\""},
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(QuoteSqlIdentifier(name), quoted);
  // Passing a length keeps the embedded NUL in the string, and a name containing a NUL is refused
  // with invalid_argument.
  EXPECT_THROW(QuoteSqlIdentifier(std::string("a\0b", 3)), std::invalid_argument);
}

TEST(TableSchema, UnknownTableAndMissingFile) {
  TemplateDatabase db;
  db.Database().Close();
  // An unknown table fails with "Table not found" in the error output. A missing file is checked
  // only for its failure status.
  const auto unknown = Capture([&](auto& out, auto& err) { return RunSchema(db.Path(), "NoSuch", false, out, err); });
  EXPECT_EQ(unknown.Status, kExitFailure);
  EXPECT_NE(unknown.Err.find("Table not found"), std::string::npos) << unknown.Err;
  const auto missing =
      Capture([&](auto& out, auto& err) { return RunSchema(db.Path() + ".none", "BParty", false, out, err); });
  EXPECT_EQ(missing.Status, kExitFailure);
}

}  // namespace
}  // namespace kestrel::app::inspect
