// Damaged or foreign files give clear errors, never a crash.
#include <gtest/gtest.h>

#include "app/android/android_connection.h"
#include "app/android/android_query.h"
#include "app/android/android_table.h"
#include "app/android/sqlite_support.h"
#include "tests/app/android/test_database.h"

namespace kestrel::app {
namespace {

using testing::BaseATemplate;
using testing::RawDb;
using testing::ScratchDir;
using testing::WriteFileBytes;

// Opens the four tables and walks every row and field, as a run would.
void ReadEverything(const std::string& path) {
  // Each open, move and GetValue can raise on a damaged file, and nothing here catches, so the
  // first error reaches the caller; values are fetched only to make every row's fields decode.
  AndroidConnection connection;
  connection.SetDatabaseFileName(path);
  connection.Connect();
  AndroidQuery query(connection);
  query.SetSQL({"SELECT * FROM BParty", "ORDER BY nomer"});
  query.Open();
  for (query.First(); !query.Eof(); query.Next()) {
    // Lower-case names still match the stored columns, since field lookup ignores case.
    for (const char* f : {"nomer", "w_name", "kom_name", "pos_mas"}) {
      query.FieldByName(f).GetValue();
    }
  }
  for (const char* name : {"p_name", "event", "site"}) {
    AndroidTable table(connection, name);
    table.Open();
    // The count is discarded; it is called only so that counting runs against the file too.
    table.RecordCount();
    for (table.First(); !table.Eof(); table.Next()) {
      table.FieldByName("code").GetValue();
      table.FieldByName("name").GetValue();
    }
  }
}

// 5000 'x' bytes carry no SQLite header, so Connect must fail with SQLITE_NOTADB, leave the
// connection closed and leave the file byte for byte as it was.
TEST(AndroidBadInput, NotADatabase) {
  ScratchDir dir;
  const std::string path = dir.File("notes.rbpn");
  std::vector<uint8_t> text(5000, 'x');
  WriteFileBytes(path, text);
  AndroidConnection connection;
  connection.SetDatabaseFileName(path);
  try {
    connection.Connect();
    FAIL() << "a text file was accepted";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ResultCode(), SQLITE_NOTADB);
    EXPECT_NE(std::string(e.what()).find("file is not a database"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(connection.Connected());
  EXPECT_EQ(testing::ReadFileBytes(path), text);
}

TEST(AndroidBadInput, TruncatedOrOverwrittenFiles) {
  ScratchDir dir;
  const std::string good = dir.File("good.rbpn");
  WriteFileBytes(good, BaseATemplate());
  {
    RawDb raw(good);
    raw.Exec("BEGIN");
    for (int i = 0; i < 300; ++i) {
      raw.Exec("INSERT INTO BParty (nomer, w_name, Pos_mas, Kom_name) VALUES (" +
               std::to_string(i) + ", 1, randomblob(300), 'comment " + std::to_string(i) + "')");
      raw.Exec("INSERT INTO P_name VALUES (" + std::to_string(i) + ", 'player " +
               std::to_string(i) + "')");
    }
    raw.Exec("COMMIT");
  }
  const std::vector<uint8_t> image = testing::ReadFileBytes(good);
  // 81920 bytes is 20 pages of 4096; the overwrites below reach page index 18, bytes 73728 to
  // 77823, so the file must run past them for each one to damage real data.
  ASSERT_GT(image.size(), 20u * 4096);

  struct Damage {
    const char* What;
    std::vector<uint8_t> Bytes;
  };
  std::vector<Damage> damages;
  // 100 bytes is exactly the SQLite file header, with no page content after it.
  damages.push_back({"header only", std::vector<uint8_t>(image.begin(), image.begin() + 100)});
  damages.push_back({"first page only", std::vector<uint8_t>(image.begin(), image.begin() + 4096)});
  damages.push_back({"half the file", std::vector<uint8_t>(image.begin(), image.begin() + image.size() / 2)});
  // Page indexes count from 0 here, so index 1 is bytes 4096 to 8191, SQLite's second page; index
  // 0, the schema page, is left whole.
  for (size_t page : {1u, 2u, 6u, 18u}) {
    std::vector<uint8_t> b = image;
    // The pattern is i * 7 cut to a byte, so it varies along the page: byte 4097 gets 28679,
    // stored as 7; the bound on b.size() keeps writes inside the file.
    for (size_t i = page * 4096; i < page * 4096 + 4096 && i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
    damages.push_back({"page overwritten", b});
  }

  for (const Damage& d : damages) {
    const std::string path = dir.File("damaged.rbpn");
    WriteFileBytes(path, d.Bytes);
    // Either it reads (a page the walk does not need) or it reports; what it
    // must not do is crash or hang.
    try {
      ReadEverything(path);
    } catch (const engine::EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()), "") << d.What;
    }
  }

  // Cutting the file before the tables' pages is always reported.
  const std::string path = dir.File("cut.rbpn");
  // 4096 bytes keep only the first page; the table pages the walk opens lie past the end of this
  // file.
  WriteFileBytes(path, std::vector<uint8_t>(image.begin(), image.begin() + 4096));
  EXPECT_THROW(ReadEverything(path), ESQLiteError);
}

// The hand-made file has a two-column BParty, Event only as a view, and no P_name, Site or
// indexes.
TEST(AndroidBadInput, MissingTablesAndFields) {
  ScratchDir dir;
  const std::string path = dir.File("other.rbpn");
  {
    RawDb raw(path);
    raw.Exec("CREATE TABLE BParty (nomer CARDINAL, w_name WORD)");
    raw.Exec("CREATE VIEW Event AS SELECT 1 AS Code, 'x' AS Name");
  }
  AndroidConnection connection;
  connection.SetDatabaseFileName(path);
  connection.Connect();
  AndroidTable players(connection, "p_name");
  try {
    players.Open();
    FAIL();
  } catch (const ESQLiteError& e) {
    // The message quotes the name as it was asked for, in lower case, not a stored spelling.
    EXPECT_NE(std::string(e.what()).find("Table 'p_name' not found"), std::string::npos) << e.what();
  }
  AndroidTable events(connection, "event");  // a view is no table
  EXPECT_THROW(events.Open(), ESQLiteError);
  AndroidTable games(connection, "BParty");
  games.Open();
  // FindField answers null for an absent field while FieldByName raises, naming the table by its
  // stored spelling.
  EXPECT_EQ(games.FindField("pos_mas"), nullptr);
  try {
    games.FieldByName("pos_mas");
    FAIL();
  } catch (const engine::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "BParty: Field 'pos_mas' not found");
  }
}

// Row 1 gives each checked field a storage class its kind does not accept: text in the WORD
// w_name, a REAL in result, text in the blob, a blob in the memo.
TEST(AndroidBadInput, UnexpectedStorageClassesAreReportedWhenRead) {
  ScratchDir dir;
  const std::string path = dir.File("odd.rbpn");
  WriteFileBytes(path, BaseATemplate());
  {
    RawDb raw(path);
    raw.Exec("INSERT INTO BParty (nomer, w_name, result, Pos_mas, Kom_name) VALUES "
             "(1, 'white', 2.5, 'not a blob', x'00ff'), (2, 3, 4, x'01', 5.5)");
  }
  AndroidConnection connection;
  connection.SetDatabaseFileName(path);
  connection.Connect();
  AndroidQuery query(connection);
  query.SetSQL({"SELECT * FROM BParty", "ORDER BY nomer"});
  query.Open();
  for (const char* f : {"w_name", "result", "pos_mas", "kom_name"}) {
    try {
      query.FieldByName(f).GetValue();
      ADD_FAILURE() << f << " was read";
    } catch (const engine::EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("storage class"), std::string::npos) << e.what();
    }
  }
  // GetBlob refuses the text value as well, not only GetValue.
  EXPECT_THROW(query.FieldByName("pos_mas").GetBlob(), engine::EDatabaseError);
  // The row after is fine; a REAL in a text column reads as SQLite's text.
  query.Next();
  EXPECT_EQ(query.FieldByName("w_name").GetValue(), Variant(int64_t{3}));
  EXPECT_EQ(query.FieldByName("pos_mas").GetBlob(), (Bytes{1}));
  // Row 2 is nomer 2 under ORDER BY nomer; its integer, blob and REAL all read, the REAL as its
  // digits.
  EXPECT_EQ(query.FieldByName("kom_name").GetValue(), Variant(AnsiText{"5.5"}));
}

}  // namespace
}  // namespace kestrel::app
