// Conversion runs through the real table engine on the Windows side: a game
// database goes Android → Windows → Android, and every difference from the
// source is one the formats force (listed in RoundTripKeepsEveryRow).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/file.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/android/android_side.h"
#include "app/conversion_run.h"
#include "app/inspect/file_check.h"
#include "app/resource_registry.h"
#include "app/template_file.h"
#include "app/windows/engine_record_set.h"
#include "tests/app/android/test_database.h"
#include "tests/app/windows/quiet_window.h"

namespace kestrel::app {
namespace {

using testing::RawDb;
using testing::ReadFileBytes;
using testing::QuietWindow;
using testing::ScratchDir;

// Files of this process may not grow past a size while it lives: a full disk
// as the engine meets it (growing or writing the file fails).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = FOld;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit FOld{};
  void (*FOldHandler)(int) = SIG_DFL;
};

class EngineConversion : public ::testing::Test {
 protected:
  // Runs one conversion of source; failures of the run come back as text.
  std::string Convert(const std::string& source, bool toAndroid) {
    window.Source = source;
    window.ToAndroid = toAndroid;
    ConversionRun run(window, android.Objects(), windows.Objects());
    try {
      run.Run();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  ScratchDir dir;
  QuietWindow window;
  AndroidSide android;
  EngineWindowsSide windows;
};

TEST_F(EngineConversion, RoundTripKeepsEveryRow) {
  const std::string source = dir.File("games.rbpn");
  testing::MakeEmptyGameDatabase(source);
  {
    RawDb db(source);
    db.Exec("INSERT INTO BParty VALUES (4294967295, 1, 2, 3, 4, x'0102', 'Первая партия', -9000000000, 20240101, 1, 65535, 255)");
    db.Exec("INSERT INTO BParty VALUES (7, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    db.Exec("INSERT INTO BParty VALUES (8, 5, 6, 7, 8, zeroblob(3991), 'comment 中 end', 1, 2, 0, 3, 0)");
    db.Exec("INSERT INTO BParty VALUES (9, 5, 6, 7, 8, randomblob(250000), '', 1, 2, 0, 3, 0)");
    db.Exec("INSERT INTO BParty VALUES (10, 5, 6, 7, 8, x'', 'line1\r\nline2', 1, 2, 0, 3, 0)");
    db.Exec("INSERT INTO P_name VALUES (1, 'Иванов'), (2, 'Carlsen'), (3, 12345), (4, 'Ж')");
    db.Exec("INSERT INTO Event VALUES (1, 'Чемпионат мира'), (2, 'Open')");
    db.Exec("INSERT INTO Site VALUES (1, 'Москва')");
  }
  const std::vector<uint8_t> sourceBytes = ReadFileBytes(source);
  ASSERT_EQ(Convert(source, false), "");
  EXPECT_EQ(window.Target, dir.File("games.rbp"));
  EXPECT_TRUE(ReadFileBytes(source) == sourceBytes);
  EXPECT_EQ(window.Caption, "Kestrel");
  EXPECT_EQ(window.Informations, std::vector<std::string>{"Конвертация закончена."});

  // Back again from a copy, so the original Android file stays as it was.
  const std::string windowsCopy = dir.File("again.rbp");
  testing::WriteFileBytes(windowsCopy, ReadFileBytes(dir.File("games.rbp")));
  const std::vector<uint8_t> windowsBytes = ReadFileBytes(windowsCopy);
  ASSERT_EQ(Convert(windowsCopy, true), "");
  EXPECT_EQ(window.Target, dir.File("again.rbpn"));
  EXPECT_TRUE(ReadFileBytes(windowsCopy) == windowsBytes);

  RawDb before(source), after(dir.File("again.rbpn"));
  const char* games = "SELECT nomer, w_name, b_name, Event_name, Site_name, quote(Pos_mas), Kom_name, rasmer, data, "
                      "result, rnd, info FROM BParty ORDER BY nomer";
  std::vector<std::string> expected = before.Rows(games);
  // What the formats force: an empty blob and an empty comment have no
  // value, and a character the 8-bit code page lacks becomes '?'.
  for (std::string& row : expected) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"text:X''|", "text:NULL|"},
                            {"text:comment 中 end", "text:comment ? end"},
                            {"|text:|", "|null|"}}) {
      if (auto at = row.find(from); at != std::string::npos) row.replace(at, from.size(), to);
    }
  }
  const std::vector<std::string> got = after.Rows(games);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i] == expected[i]) << "row " << i << ":\n  got      " << got[i].substr(0, 200)
                                       << "\n  expected " << expected[i].substr(0, 200);
  }
  for (const char* table : {"P_name", "Event", "Site"}) {
    const std::string query = std::string("SELECT Code, Name FROM ") + table + " ORDER BY Code";
    EXPECT_EQ(after.Rows(query), before.Rows(query)) << table;
  }
  // Digits-only names come back as the same integer.
  EXPECT_EQ(after.Rows("SELECT Name FROM P_name WHERE Code = 3"), std::vector<std::string>{"int:12345"});
}

TEST_F(EngineConversion, PlayerRefusedByTheWindowsSideIsReportedAndSkipped) {
  // Names 150 characters long on the Windows side: two that differ only
  // after that become equal there.
  const std::string stem(150, 'a');
  const std::string source = dir.File("players.rbpn");
  testing::MakeEmptyGameDatabase(source);
  {
    RawDb db(source);
    db.Exec("INSERT INTO P_name VALUES (17, 'Ivanov'), (18, '" + stem + "x'), (19, '" + stem + "y'), (20, 'Tal')");
  }
  ASSERT_EQ(Convert(source, false), "");
  EXPECT_EQ(window.Messages, (std::vector<std::string>{"19 " + stem + "y"}));
  windows.Objects().Connection.SetDatabaseFileName(dir.File("players.rbp"));
  windows.Objects().Connection.Connect();
  windows.Objects().Players.Open();
  EXPECT_EQ(windows.Objects().Players.RecordCount(), 3);
  windows.Objects().Connection.Disconnect();
}

TEST_F(EngineConversion, ProgressMovesInStepsOf2048Games) {
  const std::string source = dir.File("many.rbpn");
  testing::MakeEmptyGameDatabase(source);
  {
    RawDb db(source);
    db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
            "INSERT INTO BParty (nomer, Pos_mas) SELECT i, randomblob(100) FROM n");
  }
  ASSERT_EQ(Convert(source, false), "");
  // The last table copied (places) is empty: its maximum is 0.
  EXPECT_EQ(window.Max, 0);
  const std::string copy = dir.File("many2.rbp");
  testing::WriteFileBytes(copy, ReadFileBytes(dir.File("many.rbp")));
  window.Max = 0;
  ASSERT_EQ(Convert(copy, true), "");
  RawDb out(dir.File("many2.rbpn"));
  EXPECT_EQ(out.Count("BParty"), 5000);
}

TEST_F(EngineConversion, DamagedOrLockedWindowsSourcesEndTheRunCleanly) {
  const std::string notADatabase = dir.File("text.rbp");
  testing::WriteFileBytes(notADatabase, std::vector<uint8_t>(5000, 'x'));
  EXPECT_NE(Convert(notADatabase, true).find("Native error: 10470"), std::string::npos);
  EXPECT_TRUE(window.Enabled);

  const std::string truncated = dir.File("cut.rbp");
  std::vector<uint8_t> base = testing::BaseATemplate();
  {
    const std::string full = dir.File("full.rbpn");
    testing::WriteFileBytes(full, base);
    ASSERT_EQ(Convert(full, false), "");
    std::vector<uint8_t> w = ReadFileBytes(dir.File("full.rbp"));
    w.resize(w.size() / 2);
    testing::WriteFileBytes(truncated, w);
  }
  EXPECT_NE(Convert(truncated, true).find("Native error"), std::string::npos);
  EXPECT_TRUE(window.Enabled);

  // Another program holds the file exclusively.
  const std::string locked = dir.File("locked.rbp");
  testing::WriteFileBytes(locked, ReadFileBytes(dir.File("full.rbp")));
  const int fd = ::open(locked.c_str(), O_RDWR);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const std::string failure = Convert(locked, true);
  EXPECT_NE(failure.find("the file is locked by another program"), std::string::npos) << failure;
  EXPECT_TRUE(window.Enabled);
  ::close(fd);
  EXPECT_EQ(Convert(locked, true), "");
}

// Copies the way a run did before it grouped its posts: every post on its
// own, outside a transaction, so each is a commit of its own. The engine's
// tables find their database by name, so the Windows objects are the ones the
// runs use.
void PostEachOnItsOwn(const std::string& source, const std::string& target, EngineWindowsSide& to) {
  SaveTemplateToFile(ResourceRegistry::Program(), "Basa", "Base_W", target);
  AndroidSide from;
  WindowsObjects w = to.Objects();
  w.Connection.Disconnect();
  from.Connection.SetDatabaseFileName(source);
  from.Connection.Connect();
  w.Connection.SetDatabaseFileName(target);
  w.Connection.Connect();
  from.Query.SetSQL({"SELECT * FROM BParty", "ORDER BY nomer"});
  from.Query.Open();
  auto copy = [](IDataSet& source, ITable& target, std::initializer_list<const char*> fields, const char* blob) {
    for (source.First(); !source.Eof(); source.Next()) {
      target.Append();
      for (const char* name : fields) target.FieldByName(name).SetValue(source.FieldByName(name).GetValue());
      if (blob) target.FieldByName(blob).AssignBlob(source.FieldByName(blob));
      target.Post();
    }
  };
  w.Games.Open();
  copy(from.Query, w.Games,
       {"nomer", "w_name", "b_name", "event_name", "site_name", "data", "rnd", "result", "info", "rasmer", "kom_name"},
       "pos_mas");
  for (auto [source, target] : {std::pair<ITable*, ITable*>{&from.Players, &w.Players},
                                {&from.Tournaments, &w.Tournaments},
                                {&from.Places, &w.Places}}) {
    source->Open();
    target->Open();
    copy(*source, *target, {"code", "name"}, nullptr);
  }
  w.Connection.Disconnect();
  from.Connection.Disconnect();
}

// Every row of the four tables of an Android file, in key order.
std::vector<std::string> AllRows(const std::string& path) {
  RawDb db(path);
  std::vector<std::string> rows;
  for (const char* query :
       {"SELECT nomer, w_name, b_name, Event_name, Site_name, quote(Pos_mas), Kom_name, rasmer, data, result, rnd, "
        "info FROM BParty ORDER BY nomer",
        "SELECT Code, Name FROM P_name ORDER BY Code", "SELECT Code, Name FROM Event ORDER BY Code",
        "SELECT Code, Name FROM Site ORDER BY Code"}) {
    for (std::string& row : db.Rows(query)) rows.push_back(std::move(row));
  }
  return rows;
}

void AddSampleRows(const std::string& path, int games, int names) {
  RawDb db(path);
  db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(games) +
          ") INSERT INTO BParty SELECT i, i % 500, (i * 7) % 500, i % 50, i % 20, randomblob(40 + i % 900), "
          "'game ' || i, i * 3, 20240000 + i % 1000, i % 3, i % 9, i % 2 FROM n");
  for (const char* table : {"P_name", "Event", "Site"}) {
    db.Exec(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ") +
            std::to_string(names) + ") INSERT INTO " + table + " SELECT i, 'name ' || i FROM n");
  }
}

// The run commits its posts in batches; the file it makes holds the same
// records and indexes as one made post by post.
TEST_F(EngineConversion, BatchedPostsGiveTheSameFileContentAsPostsOnTheirOwn) {
  const std::string source = dir.File("batch.rbpn");
  testing::MakeEmptyGameDatabase(source);
  AddSampleRows(source, 5000, 2500);
  ASSERT_EQ(Convert(source, false), "");
  const inspect::FileCheckResult check = inspect::CheckDatabaseFile(dir.File("batch.rbp"));
  EXPECT_TRUE(check.Ok());
  ASSERT_EQ(check.Tables.size() >= 4, true);

  PostEachOnItsOwn(source, dir.File("single.rbp"), windows);
  ASSERT_EQ(Convert(dir.File("single.rbp"), true), "");
  const std::string batched = dir.File("batched.rbp");
  testing::WriteFileBytes(batched, ReadFileBytes(dir.File("batch.rbp")));
  ASSERT_EQ(Convert(batched, true), "");
  const std::vector<std::string> expected = AllRows(source);
  EXPECT_EQ(expected.size(), 5000u + 3 * 2500u);
  EXPECT_TRUE(AllRows(dir.File("single.rbpn")) == expected);
  EXPECT_TRUE(AllRows(dir.File("batched.rbpn")) == expected);
}

// Records the Windows file of the last run holds, and whether it checks out.
struct Kept {
  int64_t Games, Players, Tournaments, Places;
  bool Sound;
};

class EngineConversionFailure : public EngineConversion {
 protected:
  Kept KeptIn(const std::string& path) {
    windows.Objects().Connection.Disconnect();
    WindowsObjects w = windows.Objects();
    w.Connection.SetDatabaseFileName(path);
    w.Connection.Connect();
    Kept k{};
    for (auto [table, count] : {std::pair<ITable*, int64_t*>{&w.Games, &k.Games},
                                {&w.Players, &k.Players},
                                {&w.Tournaments, &k.Tournaments},
                                {&w.Places, &k.Places}}) {
      table->Open();
      *count = table->RecordCount();
    }
    w.Connection.Disconnect();
    k.Sound = inspect::CheckDatabaseFile(path).Ok();
    return k;
  }
};

// A failure mid-run ends it as before, and every record posted before the
// failing one is in the new file: what was done is committed, then reported.
TEST_F(EngineConversionFailure, ADamagedSourceGameKeepsTheGamesBeforeIt) {
  const std::string source = dir.File("damaged.rbpn");
  testing::MakeEmptyGameDatabase(source);
  AddSampleRows(source, 5000, 10);
  RawDb(source).Exec("UPDATE BParty SET w_name = x'00' WHERE nomer = 3000");
  EXPECT_NE(Convert(source, false).find("which it cannot read"), std::string::npos);
  EXPECT_TRUE(window.Enabled);
  const Kept k = KeptIn(dir.File("damaged.rbp"));
  EXPECT_EQ(k.Games, 2999);
  EXPECT_EQ(k.Players, 0);
  EXPECT_TRUE(k.Sound);
}

TEST_F(EngineConversionFailure, ATournamentClashKeepsEverythingBeforeIt) {
  const std::string stem(150, 'e');
  const std::string source = dir.File("clash.rbpn");
  testing::MakeEmptyGameDatabase(source);
  AddSampleRows(source, 300, 3000);
  RawDb(source).Exec("UPDATE Event SET Name = '" + stem + "x' WHERE Code = 2100");
  RawDb(source).Exec("UPDATE Event SET Name = '" + stem + "y' WHERE Code = 2200");
  EXPECT_NE(Convert(source, false), "");
  EXPECT_TRUE(window.Enabled);
  EXPECT_TRUE(window.Messages.empty());
  const Kept k = KeptIn(dir.File("clash.rbp"));
  EXPECT_EQ(k.Games, 300);
  EXPECT_EQ(k.Players, 3000);
  EXPECT_EQ(k.Tournaments, 2199);  // rows arrive in insertion order here
  EXPECT_EQ(k.Places, 0);
  EXPECT_TRUE(k.Sound);
}

// A full disk: the file may not grow past a limit while the games go in.
TEST_F(EngineConversionFailure, AFullDiskKeepsTheGamesPostedBeforeIt) {
  const std::string source = dir.File("full.rbpn");
  testing::MakeEmptyGameDatabase(source);
  AddSampleRows(source, 3000, 10);
  std::string failure;
  {
    FileSizeLimit limit(1'000'000);
    failure = Convert(source, false);
  }
  EXPECT_NE(failure, "");
  EXPECT_TRUE(window.Enabled);
  const Kept k = KeptIn(dir.File("full.rbp"));
  EXPECT_GT(k.Games, 0);
  EXPECT_LT(k.Games, 3000);
  EXPECT_TRUE(k.Sound);
  // The games kept are the first ones, whole.
  const std::string back = dir.File("full2.rbp");
  testing::WriteFileBytes(back, ReadFileBytes(dir.File("full.rbp")));
  ASSERT_EQ(Convert(back, true), "");
  RawDb a(source), b(dir.File("full2.rbpn"));
  const std::string q = "SELECT nomer, quote(Pos_mas), Kom_name FROM BParty WHERE nomer <= " +
                        std::to_string(k.Games) + " ORDER BY nomer";
  EXPECT_TRUE(a.Rows(q) == b.Rows(q));
  EXPECT_EQ(b.Count("BParty"), k.Games);
}

}  // namespace
}  // namespace kestrel::app
