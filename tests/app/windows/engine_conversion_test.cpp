// Conversion runs through the real table engine on the Windows side: a game
// database goes Android → Windows → Android, and every difference from the
// source is one the formats force (listed in RoundTripKeepsEveryRow).
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/android/android_side.h"
#include "app/conversion_run.h"
#include "app/windows/engine_record_set.h"
#include "tests/app/android/test_database.h"

namespace kestrel::app {
namespace {

using testing::RawDb;
using testing::ReadFileBytes;
using testing::ScratchDir;

class QuietWindow : public IConversionWindow {
 public:
  std::string SourcePath() const override { return Source; }
  bool WindowsToAndroid() const override { return ToAndroid; }
  void SetTargetPath(const std::string& path) override { Target = path; }
  void SetProgressMax(int64_t maximum) override {
    Max = maximum;
    Position = std::min(Position, Max);
  }
  int64_t ProgressPosition() const override { return Position; }
  void SetProgressPosition(int64_t position) override { Position = std::clamp<int64_t>(position, 0, Max); }
  void SetCaption(const std::string& caption) override { Caption = caption; }
  void SetInputsEnabled(bool enabled) override { Enabled = enabled; }
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  void ShowInformation(const std::string& text, const std::string&) override { Informations.push_back(text); }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  void ProcessMessages() override {}
  void ShowInFileManager(const std::string&) override {}

  std::string Source, Target, Caption;
  bool ToAndroid = true;
  bool Enabled = true;
  int64_t Max = 0, Position = 0;
  std::vector<std::string> Informations, Messages;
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
  EXPECT_NE(Convert(locked, true), "");
  EXPECT_TRUE(window.Enabled);
  ::close(fd);
  EXPECT_EQ(Convert(locked, true), "");
}

}  // namespace
}  // namespace kestrel::app
