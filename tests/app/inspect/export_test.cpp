/*
 * Tests the export, count and tables commands and the text-export helpers. The fixture holds
 * players whose names need CSV or JSON quoting, one with no name, and three games: a small blob,
 * none, and a 10000-byte blob, with memo text converted to the 8-bit code page. RunExport writes
 * csv, json or sqlite, and the result is compared with literal text or read back through the
 * SQLite C API. The last tests call CsvField, JsonValue, Base64Encode and FormatDateTime directly
 * on single values.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "app/inspect/field_cell.h"
#include "app/inspect/inspect_commands.h"
#include "app/inspect/text_export.h"
#include "engine/platform/code_page.h"
#include "tests/app/inspect/inspect_fixture.h"
#include "tests/support/temp_dir.h"

namespace kestrel::app::inspect {
namespace {

using kestrel::test::TemplateDatabase;
using test::Capture;

// Memo text is stored as 8-bit code-page text, so UTF-8 literals are converted before they reach
// AddGames; the expected export shows it back in UTF-8.
std::string Ansi(const std::string& utf8) { return engine::platform::Utf8ToAnsiString(utf8); }

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // Byte i is seed + 31i + i/256 cut to 8 bits: with seed 7, byte 0 is 7, byte 1 is 38 and byte
  // 256 is 8 (7944 mod 256).
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return bytes;
}

// Players whose names need quoting, a null name, and games with a small
// blob, no blob, a blob on pages of its own, and memo text in Cyrillic.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Player 6's empty name is never set by AddPlayers, so the field is null; players 2 to 4 need
    // quoting for a comma, a quote and a line break.
    test::AddPlayers(FDb, {{1, u"Ivanov"},
                           {2, u"a,b"},
                           {3, u"say \"hi\""},
                           {4, u"line1\nline2"},
                           {5, u"Петров"},
                           {6, u""}});
    // Game 1's memo mixes a comma, quotes and a line break, so both CSV and JSON must escape it.
    test::AddGames(FDb, {{1, {0, 1, 2, 255}, Ansi("Привет, \"мир\"\nпока")},
                         {2, {}, ""},
                         {3, Pattern(10000, 7), Ansi("длинная партия")}});
    FDb.Database().Close();
  }
  const std::string& Path() const { return FDb.Path(); }

  TemplateDatabase FDb;
};

TEST_F(ExportTest, CsvQuotesAndNulls) {
  const auto players = Capture([&](auto& out, auto& err) {
    return RunExport({Path(), "p_name", "csv", ""}, out, err);
  });
  ASSERT_EQ(players.Status, kExitOk) << players.Err;
  // Records end in CRLF; a field with a comma, quote or line break is quoted with inner quotes
  // doubled, and player 6's null name prints as an empty field.
  EXPECT_EQ(players.Out,
            "code,name\r\n"
            "1,Ivanov\r\n"
            "2,\"a,b\"\r\n"
            "3,\"say \"\"hi\"\"\"\r\n"
            "4,\"line1\nline2\"\r\n"
            "5,Петров\r\n"
            "6,\r\n");

  const auto games = Capture([&](auto& out, auto& err) { return RunExport({Path(), "BParty", "csv", ""}, out, err); });
  ASSERT_EQ(games.Status, kExitOk) << games.Err;
  // Pos_mas is Base64, AAEC/w== for the bytes 0, 1, 2, 255; game 2 has an empty Pos_mas and rasmer
  // 0, and columns never set print empty.
  const std::string expectedStart =
      "nomer,w_name,b_name,Event_name,Site_name,Pos_mas,kom_name,rasmer,data,result,rnd,info\r\n"
      "1,1,,,,AAEC/w==,\"Привет, \"\"мир\"\"\nпока\",4,,,,\r\n"
      "2,2,,,,,,0,,,,\r\n"
      "3,3,,,,";
  // Only the start is compared literally; game 3's row is found by searching for its encoded
  // 10000-byte blob.
  EXPECT_EQ(games.Out.substr(0, expectedStart.size()), expectedStart);
  const std::vector<uint8_t> big = Pattern(10000, 7);
  EXPECT_NE(games.Out.find("," + Base64Encode(big) + ",длинная партия,10000,,,,\r\n"), std::string::npos);
}

TEST_F(ExportTest, JsonObjectsWithBase64Blobs) {
  const auto players = Capture([&](auto& out, auto& err) { return RunExport({Path(), "p_name", "json", ""}, out, err); });
  ASSERT_EQ(players.Status, kExitOk) << players.Err;
  // The null name prints as JSON null, and quotes and the line break are escaped with backslashes.
  EXPECT_EQ(players.Out,
            "[\n"
            "  {\"code\": 1, \"name\": \"Ivanov\"},\n"
            "  {\"code\": 2, \"name\": \"a,b\"},\n"
            "  {\"code\": 3, \"name\": \"say \\\"hi\\\"\"},\n"
            "  {\"code\": 4, \"name\": \"line1\\nline2\"},\n"
            "  {\"code\": 5, \"name\": \"Петров\"},\n"
            "  {\"code\": 6, \"name\": null}\n"
            "]\n");
  const auto games = Capture([&](auto& out, auto& err) { return RunExport({Path(), "BParty", "json", ""}, out, err); });
  ASSERT_EQ(games.Status, kExitOk) << games.Err;
  EXPECT_NE(games.Out.find("{\"nomer\": 1, \"w_name\": 1, \"b_name\": null, \"Event_name\": null, \"Site_name\": null, "
                           "\"Pos_mas\": \"AAEC/w==\", \"kom_name\": \"Привет, \\\"мир\\\"\\nпока\", \"rasmer\": 4, "
                           "\"data\": null, \"result\": null, \"rnd\": null, \"info\": null}"),
            std::string::npos)
      << games.Out.substr(0, 400);
}

TEST_F(ExportTest, OutputFileHoldsWhatStandardOutputShows) {
  kestrel::test::TempDir dir;
  const auto toStdout = Capture([&](auto& out, auto& err) { return RunExport({Path(), "BParty", "json", ""}, out, err); });
  const auto toFile = Capture([&](auto& out, auto& err) {
    return RunExport({Path(), "BParty", "json", dir.File("games.json")}, out, err);
  });
  ASSERT_EQ(toFile.Status, kExitOk) << toFile.Err;
  // The file must match standard output byte for byte.
  EXPECT_EQ(kestrel::test::ReadFileBytes(dir.File("games.json")), toStdout.Out);
}

TEST_F(ExportTest, SqliteRoundTrip) {
  kestrel::test::TempDir dir;
  const std::string target = dir.File("games.sqlite");
  const auto run = Capture([&](auto& out, auto& err) { return RunExport({Path(), "BParty", "sqlite", target}, out, err); });
  ASSERT_EQ(run.Status, kExitOk) << run.Err;

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT nomer, typeof(nomer), Pos_mas, kom_name, rasmer, typeof(b_name) "
                               "FROM BParty ORDER BY nomer",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  const std::vector<std::vector<uint8_t>> blobs{{0, 1, 2, 255}, {}, Pattern(10000, 7)};
  const std::vector<std::string> comments{"Привет, \"мир\"\nпока", "", "длинная партия"};
  int row = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    SCOPED_TRACE(row);
    EXPECT_EQ(sqlite3_column_int64(stmt, 0), row + 1);
    // nomer must arrive as an INTEGER column, not as text.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), "integer");
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 2));
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + sqlite3_column_bytes(stmt, 2)), blobs[row]);
    // An empty comment was never set, so it must be SQL NULL rather than an empty string.
    if (comments[row].empty()) {
      EXPECT_EQ(sqlite3_column_type(stmt, 3), SQLITE_NULL);
    } else {
      EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)), comments[row].c_str());
    }
    // rasmer holds the blob size AddGames wrote: 4, 0 and 10000.
    EXPECT_EQ(sqlite3_column_int64(stmt, 4), static_cast<int64_t>(blobs[row].size()));
    // b_name is never set, so its storage type is null.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 5)), "null");
    ++row;
  }
  EXPECT_EQ(row, 3);
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'BParty'", -1, &stmt,
                     nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // The export also creates six indexes on BParty in the SQLite file.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 6);
  sqlite3_finalize(stmt);
  sqlite3_close(db);

  // A second export never writes into an existing file.
  const std::string before = kestrel::test::ReadFileBytes(target);
  // Even for another table, the export into the existing target must fail and leave it byte for
  // byte as it was.
  const auto again = Capture([&](auto& out, auto& err) { return RunExport({Path(), "p_name", "sqlite", target}, out, err); });
  EXPECT_EQ(again.Status, kExitFailure);
  EXPECT_EQ(kestrel::test::ReadFileBytes(target), before);
}

TEST_F(ExportTest, CountsAndTables) {
  // The table name is matched without regard to case.
  const auto games = Capture([&](auto& out, auto& err) { return RunCount(Path(), "bparty", out, err); });
  EXPECT_EQ(games.Status, kExitOk);
  EXPECT_EQ(games.Out, "3\n");
  const auto players = Capture([&](auto& out, auto& err) { return RunCount(Path(), "p_name", out, err); });
  EXPECT_EQ(players.Out, "6\n");
  const auto tables = Capture([&](auto& out, auto& err) { return RunTables(Path(), out, err); });
  ASSERT_EQ(tables.Status, kExitOk) << tables.Err;
  // Names are padded to a fixed column before the record count.
  EXPECT_NE(tables.Out.find("BParty                                      3\n"), std::string::npos) << tables.Out;
  EXPECT_NE(tables.Out.find("p_name                                      6\n"), std::string::npos) << tables.Out;
  EXPECT_NE(tables.Out.find("Site                                        0\n"), std::string::npos) << tables.Out;
}

TEST_F(ExportTest, BadUsage) {
  // An unknown format and an sqlite export with no target file are usage errors; an unknown table
  // is an ordinary failure.
  EXPECT_EQ(Capture([&](auto& out, auto& err) { return RunExport({Path(), "BParty", "xml", ""}, out, err); }).Status,
            kExitBadUsage);
  EXPECT_EQ(Capture([&](auto& out, auto& err) { return RunExport({Path(), "BParty", "sqlite", ""}, out, err); }).Status,
            kExitBadUsage);
  EXPECT_EQ(Capture([&](auto& out, auto& err) { return RunExport({Path(), "Nope", "csv", ""}, out, err); }).Status,
            kExitFailure);
}

TEST(TextExport, CellsAsCsvAndJson) {
  struct Case {
    Cell Value;
    std::string Csv;
    std::string Json;
  };
  const Case cases[] = {
      {CellNull{}, "", "null"},
      {int64_t{-5}, "-5", "-5"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615", "18446744073709551615"},
      {0.1, "0.1", "0.1"},
      {std::nan(""), "nan", "null"},
      {true, "true", "true"},
      {std::string(""), "\"\"", "\"\""},
      {std::string("plain"), "plain", "\"plain\""},
      {std::string("a\rb"), "\"a\rb\"", "\"a\\rb\""},
      {std::string("tab\t\x01 back\\slash"), "tab\t\x01 back\\slash", "\"tab\\t\\u0001 back\\\\slash\""},
      {CellBytes{{'f', 'o', 'o'}}, "Zm9v", "\"Zm9v\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CsvField(c.Value), c.Csv);
    EXPECT_EQ(JsonValue(c.Value), c.Json);
  }
}

TEST(TextExport, Base64Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [in, out] : vectors) {
    // Inputs of 1 to 6 bytes show the padding: one leftover byte gives two '=', two give one,
    // three none.
    EXPECT_EQ(Base64Encode(std::span(reinterpret_cast<const uint8_t*>(in.data()), in.size())), out);
  }
}

TEST(TextExport, DatesAndTimes) {
  // Values count days from 1899-12-30 and the fraction is the time of day: 45000.5 is noon, 45000
  // days later.
  EXPECT_EQ(FormatDateTime(0, true, true), "1899-12-30 00:00:00.000");
  EXPECT_EQ(FormatDateTime(45000.5, true, true), "2023-03-15 12:00:00.000");
  // For a negative value the time comes from the fraction's size: -1.25 is the day before day 0 at
  // 06:00.
  EXPECT_EQ(FormatDateTime(-1.25, true, true), "1899-12-29 06:00:00.000");
  // The flags choose the date part and the time part; 2.75 with time off is just 1900-01-01.
  EXPECT_EQ(FormatDateTime(2.75, true, false), "1900-01-01");
  // 0.999999999 day is less than a millisecond short of midnight and prints as 00:00:00.000, not
  // 23:59:59.999.
  EXPECT_EQ(FormatDateTime(0.999999999, false, true), "00:00:00.000");
}

}  // namespace
}  // namespace kestrel::app::inspect
