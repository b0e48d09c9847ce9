// What lands in the SQLite file when the Android side writes, and what comes
// back when it reads.
#include <gtest/gtest.h>

#include "app/android/android_connection.h"
#include "app/android/android_field_kind.h"
#include "app/android/android_query.h"
#include "app/android/android_table.h"
#include "app/android/sqlite_support.h"
#include "engine/platform/code_page.h"
#include "tests/app/android/test_database.h"

namespace kestrel::app {
namespace {

using testing::MakeEmptyGameDatabase;
using testing::RawDb;
using testing::ScratchDir;

// Matching ignores case and surrounding spaces, and a space before the parenthesis of STRING(150)
// changes nothing; CARDINAL, LARGEINT, the empty string and null all fall back to fkString.
TEST(AndroidFieldKind, FollowsTheDeclaredTypeName) {
  struct Case {
    const char* Declared;
    AndroidFieldKind Kind;
  } cases[] = {
      {"BYTE", AndroidFieldKind::fkByte},       {"WORD", AndroidFieldKind::fkWord},
      {" word ", AndroidFieldKind::fkWord},     {"CARDINAL", AndroidFieldKind::fkString},
      {"LARGEINT", AndroidFieldKind::fkString}, {"STRING (150)", AndroidFieldKind::fkString},
      {"STRING(150)", AndroidFieldKind::fkString}, {"MEMO", AndroidFieldKind::fkAnsiMemo},
      {"Memo", AndroidFieldKind::fkAnsiMemo},   {"BLOB", AndroidFieldKind::fkBlob},
      {"", AndroidFieldKind::fkString},         {nullptr, AndroidFieldKind::fkString},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldKindFromDeclaredType(c.Declared), c.Kind) << (c.Declared ? c.Declared : "null");
  }
}

class AndroidValues : public ::testing::Test {
 protected:
  // Each test starts from a fresh template file with the connection already open.
  void SetUp() override {
    FPath = FDir.File("games.rbpn");
    MakeEmptyGameDatabase(FPath);
    FConnection.SetDatabaseFileName(FPath);
    FConnection.Connect();
  }

  // Appends one row to table with the given field values and posts it.
  void Insert(AndroidTable& table, std::initializer_list<std::pair<const char*, Variant>> values) {
    // Opens the table on first use, so tests can pass a table that is still closed.
    if (!table.Active()) table.Open();
    table.Append();
    for (const auto& [name, value] : values) table.FieldByName(name).SetValue(value);
    table.Post();
  }

  std::vector<std::string> Stored(const std::string& sql) {
    // RawDb can read the file only once the connection lets go of it; Disconnect also closes any
    // open table or query, which tests reopen after calling this.
    FConnection.Disconnect();
    auto rows = RawDb(FPath).Rows(sql);
    FConnection.Connect();
    return rows;
  }

  ScratchDir FDir;
  std::string FPath;
  AndroidConnection FConnection;
};

// Trailing spaces and control characters go, while leading ones and inner tabs stay; a value made
// only of them stores as empty text, not NULL, and plain strings in Event are trimmed the same
// way.
TEST_F(AndroidValues, TextLosesTrailingControlCharactersButStaysText) {
  AndroidTable games(FConnection, "BParty");
  Insert(games, {{"nomer", int64_t{1}}, {"kom_name", AnsiText{"good move\r\n"}}});
  Insert(games, {{"nomer", int64_t{2}}, {"kom_name", AnsiText{"  \t \x01"}}});
  Insert(games, {{"nomer", int64_t{3}}, {"kom_name", AnsiText{" lead\tinner \x1f"}}});
  AndroidTable events(FConnection, "Event");
  Insert(events, {{"code", int64_t{1}}, {"name", std::string("Moscow ")}});
  games.Close();
  events.Close();
  EXPECT_EQ(Stored("SELECT nomer, Kom_name FROM BParty ORDER BY nomer"),
            (std::vector<std::string>{"int:1|text:good move", "int:2|text:",
                                      "int:3|text: lead\tinner"}));
  EXPECT_EQ(Stored("SELECT Name FROM Event"), (std::vector<std::string>{"text:Moscow"}));
}

// An empty Bytes, whether by SetValue or SetBlob, stores NULL; other blobs keep their embedded
// zeros, and RawDb renders them as blob: and their length.
TEST_F(AndroidValues, EmptyBlobIsStoredAsNullOtherBlobsAsTheirBytes) {
  AndroidTable games(FConnection, "BParty");
  Insert(games, {{"nomer", int64_t{1}}, {"pos_mas", Bytes{}}});
  Insert(games, {{"nomer", int64_t{2}}, {"pos_mas", Bytes{0, 1, 2, 0}}});
  games.Append();
  games.FieldByName("nomer").SetValue(int64_t{3});
  games.FieldByName("pos_mas").SetBlob(Bytes{});
  games.Post();
  games.Close();
  EXPECT_EQ(Stored("SELECT nomer, Pos_mas, quote(Pos_mas) FROM BParty ORDER BY nomer"),
            (std::vector<std::string>{"int:1|null|text:NULL", "int:2|blob:4|text:X'00010200'",
                                      "int:3|null|text:NULL"}));
}

// Declared types such as CARDINAL and STRING(150) contain none of SQLite's affinity keywords, so
// they get NUMERIC affinity and digit text such as '1234567' lands as an integer; on reading, the
// fkString fields give the digits back as std::string while WORD gives an integer.
TEST_F(AndroidValues, NumbersInTextColumnsAreStoredAsIntegersAndReadAsTheirDigits) {
  AndroidTable games(FConnection, "BParty");
  Insert(games, {{"nomer", int64_t{4294967295}},
                 {"data", std::string("20240102")},
                 {"rasmer", int64_t{-9000000000000000000}},
                 {"w_name", int64_t{65535}},
                 {"result", int64_t{255}}});
  AndroidTable players(FConnection, "p_name");
  Insert(players, {{"code", int64_t{7}}, {"name", std::string("1234567")}});
  games.Close();
  players.Close();
  EXPECT_EQ(Stored("SELECT nomer, data, rasmer, w_name, result FROM BParty"),
            (std::vector<std::string>{
                "int:4294967295|int:20240102|int:-9000000000000000000|int:65535|int:255"}));
  EXPECT_EQ(Stored("SELECT Name FROM P_name"), (std::vector<std::string>{"int:1234567"}));

  // Reopened because the Disconnect in Stored closed it; the unset b_name reads as an empty
  // Variant.
  games.Open();
  EXPECT_EQ(games.FieldByName("nomer").GetValue(), Variant(std::string("4294967295")));
  EXPECT_EQ(games.FieldByName("rasmer").GetValue(), Variant(std::string("-9000000000000000000")));
  EXPECT_EQ(games.FieldByName("w_name").GetValue(), Variant(int64_t{65535}));
  EXPECT_EQ(games.FieldByName("b_name").GetValue(), Variant{});
  players.Open();
  EXPECT_EQ(players.FieldByName("name").GetValue(), Variant(std::string("1234567")));
  EXPECT_EQ(players.FieldByName("name").DisplayText(), "1234567");
}

TEST_F(AndroidValues, MemoIsAnsiTextStoredAsUnicode) {
  const std::string cyrillic = "Хороший ход";
  const std::string ansi = engine::platform::Utf8ToAnsiString(cyrillic);
  // Ten Cyrillic letters and a space give 11 bytes, which the UTF-8 source spells in 21.
  ASSERT_EQ(ansi.size(), 11u);  // one byte a letter in the 8-bit code page
  AndroidTable games(FConnection, "BParty");
  Insert(games, {{"nomer", int64_t{1}}, {"kom_name", AnsiText{ansi}}});
  // Unicode text given to the memo goes through the code page: what it
  // lacks becomes its default character.
  Insert(games, {{"nomer", int64_t{2}}, {"kom_name", std::string("e4 ♞ 日本")}});
  games.Close();
  // The knight and each of the two CJK characters become ?, the code page's default.
  EXPECT_EQ(Stored("SELECT Kom_name FROM BParty ORDER BY nomer"),
            (std::vector<std::string>{"text:" + cyrillic, "text:e4 ? ??"}));

  FConnection.Disconnect();
  // Inserted straight through RawDb, so the write path's trimming is skipped; the read drops the
  // trailing spaces and maps the queen to ?.
  RawDb(FPath).Exec("INSERT INTO BParty (nomer, Kom_name) VALUES (3, 'Ферзь ♛  ')");
  FConnection.Connect();
  AndroidQuery query(FConnection);
  query.SetSQL({"SELECT * FROM BParty", "ORDER BY nomer"});
  query.Open();
  EXPECT_EQ(query.FieldByName("kom_name").GetValue(), Variant(AnsiText{ansi}));
  // Last moves to nomer 3, the row written raw.
  query.Last();
  EXPECT_EQ(query.FieldByName("kom_name").GetValue(),
            Variant(AnsiText{engine::platform::Utf8ToAnsiString("Ферзь ?")}));
  EXPECT_EQ(query.FieldByName("kom_name").DisplayText(), "Ферзь ?");
}

// WORD takes digit text as an integer and takes null, but refuses values outside 0 to 65535,
// non-digits and bytes; result refuses 256; nomer, an fkString field, stores 42 and gives back
// "42".
TEST_F(AndroidValues, SettingConvertsToTheFieldsKindOrRaises) {
  AndroidTable games(FConnection, "BParty");
  games.Open();
  games.Append();
  IField& word = games.FieldByName("w_name");
  word.SetValue(std::string("12"));
  EXPECT_EQ(word.GetValue(), Variant(int64_t{12}));
  word.SetValue(Variant{});
  EXPECT_EQ(word.GetValue(), Variant{});
  EXPECT_THROW(word.SetValue(int64_t{65536}), engine::EDatabaseError);
  EXPECT_THROW(word.SetValue(int64_t{-1}), engine::EDatabaseError);
  EXPECT_THROW(word.SetValue(std::string("12a")), engine::EDatabaseError);
  EXPECT_THROW(word.SetValue(Bytes{1}), engine::EDatabaseError);
  EXPECT_THROW(games.FieldByName("result").SetValue(int64_t{256}), engine::EDatabaseError);
  IField& nomer = games.FieldByName("nomer");
  nomer.SetValue(int64_t{42});
  EXPECT_EQ(nomer.GetValue(), Variant(std::string("42")));
  EXPECT_THROW(nomer.SetValue(Bytes{1}), engine::EDatabaseError);
  EXPECT_THROW(games.FieldByName("pos_mas").SetValue(std::string("x")), engine::EDatabaseError);
  // Cancel drops the appended row, so the field reference can no longer be set.
  games.Cancel();
  // Values are set only on a row being appended.
  EXPECT_THROW(word.SetValue(int64_t{1}), engine::EDatabaseError);
}

TEST_F(AndroidValues, TablesAndFieldsAreFoundWithoutRegardToCase) {
  for (const char* name : {"p_name", "P_NAME", "bparty", "EVENT", "site"}) {
    AndroidTable table(FConnection, name);
    EXPECT_NO_THROW(table.Open()) << name;
  }
  AndroidTable players(FConnection, "p_name");
  players.Open();
  // StoredName and FieldName give the file's spelling, and FindField yields the same field object
  // as FieldByName.
  EXPECT_EQ(players.StoredName(), "P_name");
  EXPECT_EQ(players.FieldByName("CODE").FieldName(), "Code");
  EXPECT_EQ(players.FindField("nAmE"), &players.FieldByName("name"));
  EXPECT_EQ(players.FindField("nick"), nullptr);
  EXPECT_THROW(players.FieldByName("nick"), engine::EDatabaseError);
}

TEST_F(AndroidValues, TableNamesNeverReachSqlUnchecked) {
  // Each name is refused at Open; the 16 schema rows counted afterwards show that no statement
  // inside a name ran.
  for (const char* name : {"BParty; DROP TABLE Event", "Event\" --", "' OR 1=1 --", ""}) {
    AndroidTable table(FConnection, name);
    EXPECT_THROW(table.Open(), ESQLiteError) << name;
  }
  EXPECT_EQ(Stored("SELECT COUNT(*) FROM sqlite_master"), (std::vector<std::string>{"int:16"}));

  // A table whose stored name needs quoting still opens and takes rows.
  FConnection.ExecSQL("CREATE TABLE [odd \"name\"] (a WORD, [b c] STRING(10))");
  // Found by its case-folded name and written with its quotes and the space in [b c] handled.
  AndroidTable odd(FConnection, "ODD \"NAME\"");
  Insert(odd, {{"a", int64_t{1}}, {"b c", std::string("x")}});
  EXPECT_EQ(odd.RecordCount(), 1);
}

TEST_F(AndroidValues, QueryWalksGamesInNomerOrderAndCounts) {
  FConnection.Disconnect();
  {
    RawDb raw(FPath);
    // Ordering by nomer puts NULL first, as SQLite sorts NULL lowest, then 2, 10, 30 and
    // 4294967295, giving w_name 0, 2, 1, 3, 4.
    raw.Exec("INSERT INTO BParty (nomer, w_name) VALUES (30, 3), (NULL, 0), (4294967295, 4), "
             "(2, 2), (10, 1)");
  }
  FConnection.Connect();
  AndroidQuery query(FConnection);
  query.SetSQL({"SELECT * FROM BParty", "ORDER BY nomer"});
  // SetSQL joins the lines with CR LF after each one, the last included.
  EXPECT_EQ(query.SQLText(), "SELECT * FROM BParty\r\nORDER BY nomer\r\n");
  query.Open();
  std::vector<Variant> order;
  for (query.First(); !query.Eof(); query.Next()) order.push_back(query.FieldByName("w_name").GetValue());
  EXPECT_EQ(order, (std::vector<Variant>{int64_t{0}, int64_t{2}, int64_t{1}, int64_t{3}, int64_t{4}}));
  // RecNo stays at the last row, 5, once the walk reaches Eof.
  EXPECT_EQ(query.RecNo(), 5);
  query.Next();  // harmless at the end
  EXPECT_TRUE(query.Eof());

  query.Last();
  EXPECT_EQ(query.RecNo(), 5);
  EXPECT_EQ(query.FieldByName("nomer").GetValue(), Variant(std::string("4294967295")));
  query.First();
  EXPECT_FALSE(query.Eof());
  EXPECT_EQ(query.RecNo(), 1);

  AndroidTable games(FConnection, "BParty");
  games.Open();
  EXPECT_EQ(games.RecordCount(), 5);
  games.Last();
  EXPECT_EQ(games.RecNo(), 5);
}

// Last counts the rows of any statement it is given, whatever ordering,
// quoting, comments or limits the text holds.
TEST_F(AndroidValues, LastCountsEveryKindOfQuery) {
  FConnection.Disconnect();
  {
    RawDb raw(FPath);
    raw.Exec("INSERT INTO BParty (nomer, w_name, Kom_name) VALUES (1, 3, 'order by'), (2, 1, NULL), "
             "(3, 2, 'x'), (4, 2, 'y'), (5, 7, NULL)");
  }
  FConnection.Connect();
  const struct {
    std::vector<std::string> lines;
    int64_t rows;
    int64_t lastNomer;
  } cases[] = {
      {{"SELECT * FROM BParty", "ORDER BY nomer"}, 5, 5},
      {{"select * from BParty order by w_name desc, nomer;"}, 5, 2},
      {{"SELECT * FROM BParty ORDER BY nomer LIMIT 2"}, 2, 2},
      {{"SELECT * FROM BParty ORDER BY nomer LIMIT 10 OFFSET 3"}, 2, 5},
      {{"SELECT * FROM BParty WHERE Kom_name <> 'x) ORDER BY (' ORDER BY nomer DESC"}, 3, 1},
      {{"SELECT * FROM BParty -- ORDER BY nomer LIMIT 1", "ORDER BY nomer"}, 5, 5},
      {{"SELECT * FROM (SELECT * FROM BParty ORDER BY nomer LIMIT 3) ORDER BY nomer DESC"}, 3, 1},
      {{"SELECT * FROM BParty WHERE nomer < 3 UNION ALL SELECT * FROM BParty WHERE nomer > 3 ORDER BY 1"}, 4, 5},
      {{"SELECT * FROM BParty WHERE w_name = 2 /* ORDER BY */"}, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    AndroidQuery query(FConnection);
    query.SetSQL(c.lines);
    query.Open();
    query.Last();
    EXPECT_EQ(query.RecNo(), c.rows);
    // nomer is an fkString field, so its value is compared as digits.
    EXPECT_EQ(query.FieldByName("nomer").GetValue(), Variant(std::to_string(c.lastNomer)));
    query.Close();
  }
}

// With no rows, Last leaves RecNo at 0 instead of raising, and fields read as null.
TEST_F(AndroidValues, EmptyTablesAreAtTheirEndAtOnce) {
  AndroidTable sites(FConnection, "site");
  sites.Open();
  sites.First();
  EXPECT_TRUE(sites.Eof());
  EXPECT_EQ(sites.RecordCount(), 0);
  sites.Last();
  EXPECT_EQ(sites.RecNo(), 0);
  EXPECT_EQ(sites.FieldByName("code").GetValue(), Variant{});
}

TEST_F(AndroidValues, ARefusedPostLeavesTheRowPendingUntilCancelled) {
  AndroidTable players(FConnection, "p_name");
  Insert(players, {{"code", int64_t{1}}, {"name", std::string("Ivanov")}});
  players.Append();
  players.FieldByName("code").SetValue(int64_t{17});
  players.FieldByName("name").SetValue(std::string("Ivanov "));  // equal once trimmed
  try {
    players.Post();
    FAIL() << "a duplicate name was stored";
  } catch (const ESQLiteError& e) {
    // Extended result codes keep the primary code in their low 8 bits, so the mask accepts any
    // constraint variant.
    EXPECT_EQ(e.ResultCode() & 0xFF, SQLITE_CONSTRAINT);
    EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed: P_name.Name"), std::string::npos)
        << e.what();
  }
  // A refused Post keeps the row and its values pending; only Cancel clears it, after which Append
  // works and the count holds just the two stored rows.
  EXPECT_EQ(players.FieldByName("code").GetValue(), Variant(int64_t{17}));
  EXPECT_THROW(players.Append(), engine::EDatabaseError);  // still pending
  players.Cancel();
  Insert(players, {{"code", int64_t{2}}, {"name", std::string("Petrov")}});
  EXPECT_EQ(players.RecordCount(), 2);
}

TEST_F(AndroidValues, QueryTextMustHoldExactlyOneSelect) {
  AndroidQuery query(FConnection);
  // Two statements are refused even when the first is a SELECT, and so is a single non-SELECT; a
  // semicolon followed only by a comment still counts as one statement.
  query.SetSQL({"SELECT * FROM BParty;", "DELETE FROM Event"});
  EXPECT_THROW(query.Open(), ESQLiteError);
  query.SetSQL({"DELETE FROM Event"});
  EXPECT_THROW(query.Open(), ESQLiteError);
  query.SetSQL({"SELECT * FROM BParty; -- trailing comment"});
  EXPECT_NO_THROW(query.Open());
}

}  // namespace
}  // namespace kestrel::app
