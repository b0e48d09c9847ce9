// Conversion runs driven through the record-set contract with a fake window.
// The Windows side does not exist here yet, so both ends are Android
// databases: the "Windows" file is an SQLite file of the same schema, made
// from a BASE_W that is the Android template.
#include "app/conversion_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/android/android_connection.h"
#include "app/android/android_query.h"
#include "app/android/android_table.h"
#include "app/android/sqlite_support.h"
#include "app/target_name.h"
#include "app/template_file.h"
#include "tests/app/android/test_database.h"

namespace kestrel::app {
namespace {

using testing::RawDb;
using testing::ReadFileBytes;
using testing::ScratchDir;

// Stands in for the form: each call the run makes is logged in order so a test can check what was
// shown, asked and toggled, while Source, ToAndroid and Answer are set by the test to steer the
// run. The bar is kept within 0..Max the way a real progress bar would be.
class FakeWindow : public IConversionWindow {
 public:
  // Snapshot of the bar at the moment a caption is set, so a test can read where the previous
  // stage left it; for example, Captions[1] holds the games' position and maximum when the
  // players' caption goes up.
  struct CaptionChange {
    std::string Caption;
    int64_t Position;
    int64_t Max;
  };

  std::string SourcePath() const override { return Source; }
  bool WindowsToAndroid() const override { return ToAndroid; }
  void SetTargetPath(const std::string& path) override { Target = path; }
  // Lowering the maximum pulls the position down with it, so Position never ends above Max;
  // setting 0 after a stage at 2048 leaves Position 0. Each maximum is appended to Maxima in call
  // order, one per table in a full run.
  void SetProgressMax(int64_t maximum) override {
    Max = maximum;
    Position = std::min(Position, Max);
    Maxima.push_back(maximum);
  }
  int64_t ProgressPosition() const override { return Position; }
  // With Max 100, setting 150 gives 100 and -3 gives 0.
  void SetProgressPosition(int64_t position) override {
    Position = std::clamp<int64_t>(position, 0, Max);
  }
  void SetCaption(const std::string& caption) override {
    Caption = caption;
    Captions.push_back({caption, Position, Max});
  }
  void SetInputsEnabled(bool enabled) override {
    Enabled = enabled;
    EnabledChanges.push_back(enabled);
  }
  // Logged as "text|caption" so the exact prompt can be compared; the returned Answer decides
  // whether an existing target is replaced.
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    Questions.push_back(text + "|" + caption);
    return Answer;
  }
  void ShowInformation(const std::string& text, const std::string& caption) override {
    Informations.push_back(text + "|" + caption);
  }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  // Only counted; a test compares the count with the number of records copied, one call per
  // record.
  void ProcessMessages() override { ++Processed; }
  void ShowInFileManager(const std::string& path) override { FileManager.push_back(path); }

  // Drops position and maximum so the caption sequence alone can be compared with kAllCaptions.
  std::vector<std::string> CaptionTexts() const {
    std::vector<std::string> out;
    for (const auto& c : Captions) out.push_back(c.Caption);
    return out;
  }

  std::string Source;
  bool ToAndroid = true;
  bool Answer = true;
  std::string Target;
  // Before any run the bar is 0 of 100; a test may preset Position to see whether a run leaves it
  // alone or resets it.
  int64_t Max = 100;
  int64_t Position = 0;
  std::string Caption = "Kestrel Russian";
  bool Enabled = true;
  std::vector<int64_t> Maxima;
  std::vector<CaptionChange> Captions;
  std::vector<bool> EnabledChanges;
  std::vector<std::string> Questions, Informations, Messages, FileManager;
  int Processed = 0;
};

// A connection that counts commits and can be made to fail them.
class CommitProbe : public IConnection {
 public:
  // Forwards every call to the wrapped connection, which must outlive the probe; the fixture
  // declares both connections before the probes, so they are built first and destroyed last.
  explicit CommitProbe(IConnection& inner) : FInner(inner) {}
  void SetDatabaseFileName(const std::string& path) override { FInner.SetDatabaseFileName(path); }
  void Connect() override { FInner.Connect(); }
  void Disconnect() override { FInner.Disconnect(); }
  bool Connected() const override { return FInner.Connected(); }
  void StartTransaction() override {
    ++Starts;
    FInner.StartTransaction();
  }
  // Counts the attempt before it may throw, so a refused commit still shows in Commits.
  void Commit() override {
    ++Commits;
    if (FailCommit) throw engine::EDatabaseError("commit refused");
    FInner.Commit();
  }
  // Zero means use the real figure; any other value is reported whatever the transaction holds, so
  // setting kMaxBatchChangeBytes makes every transaction look full.
  int64_t PendingChangeBytes() const override {
    return ReportedPendingBytes ? ReportedPendingBytes : FInner.PendingChangeBytes();
  }
  int Starts = 0;
  // When set, what the transaction is said to hold whatever it holds.
  int64_t ReportedPendingBytes = 0;
  int Commits = 0;
  bool FailCommit = false;

 private:
  IConnection& FInner;
};

struct Game {
  int64_t Nomer;
  int W, B, E, S;
  std::string Pos;  // hex of the blob, "" for none
  std::string Comment;
};

class ConversionRunTest : public ::testing::Test {
 protected:
  // Both sides are AndroidConnection objects over files of the same schema, each with its four
  // tables bound by name; SQLite matches table names without regard to ASCII case, so "p_name"
  // here is the P_name the raw SQL uses.
  ConversionRunTest()
      : AndroidGames(AndroidDb, "BParty"),
        AndroidPlayers(AndroidDb, "p_name"),
        AndroidTournaments(AndroidDb, "event"),
        AndroidPlaces(AndroidDb, "site"),
        GamesQuery(AndroidDb),
        WindowsGames(WindowsDb, "BParty"),
        WindowsPlayers(WindowsDb, "p_name"),
        WindowsTournaments(WindowsDb, "event"),
        WindowsPlaces(WindowsDb, "site"),
        AndroidProbe(AndroidDb),
        WindowsProbe(WindowsDb) {
    // BASE_A and BASE_W are the same template bytes, so either direction produces a target with
    // the schema the checks below query.
    auto a = testing::BaseATemplate();
    FTemplate = std::vector<uint8_t>(a.begin(), a.end());
    FResources.Add("BASA", "BASE_A", FTemplate);
    FResources.Add("BASA", "BASE_W", FTemplate);
  }

  // Each call builds a new run, but over the same connections, tables and probes, so anything a
  // failed run leaves open carries into the next call. The probes are passed in place of the
  // connections so commits get counted; a registry argument replaces FResources, for example to
  // leave BASE_W out.
  ConversionRun MakeRun(const ResourceRegistry* resources = nullptr) {
    return ConversionRun(Window, AndroidObjects{AndroidProbe, AndroidGames, AndroidPlayers, AndroidTournaments, AndroidPlaces, GamesQuery},
                         WindowsObjects{WindowsProbe, WindowsGames, WindowsPlayers, WindowsTournaments, WindowsPlaces},
                         resources ? *resources : FResources);
  }

  // A source database of either kind (both are SQLite files here).
  std::string MakeSource(const std::string& name) {
    // A source starts as a copy of the template, so its tables exist before rows are added.
    std::string path = Dir.File(name);
    testing::WriteFileBytes(path, FTemplate);
    return path;
  }

  // Rows get nomer counting down while w_name counts up: with count 5 they are (5,0), (4,1),
  // (3,2), (2,3), (1,4). The modulo keeps w_name within 0..65535, and the one BEGIN/COMMIT pair
  // spares thousands of inserts an autocommit each.
  static void AddGames(const std::string& path, int count) {
    RawDb raw(path);
    raw.Exec("BEGIN");
    for (int i = 0; i < count; ++i) {
      raw.Exec("INSERT INTO BParty (nomer, w_name, Pos_mas) VALUES (" + std::to_string(count - i) +
               ", " + std::to_string(i % 65536) + ", x'0102')");
    }
    raw.Exec("COMMIT");
  }

  // Single quotes in a name are doubled for the SQL literal, so O'Neil is written as 'O''Neil';
  // codes go in unquoted as integers.
  static void AddNames(const std::string& path, const std::string& table,
                       const std::vector<std::pair<int, std::string>>& names) {
    RawDb raw(path);
    for (const auto& [code, name] : names) {
      std::string quoted;
      for (char c : name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      raw.Exec("INSERT INTO " + table + " VALUES (" + std::to_string(code) + ", '" + quoted + "')");
    }
  }

  // Declared first, so it is destroyed last, after the connections and everything else that may
  // hold files inside it.
  ScratchDir Dir;
  FakeWindow Window;
  AndroidConnection AndroidDb;
  AndroidTable AndroidGames, AndroidPlayers, AndroidTournaments, AndroidPlaces;
  AndroidQuery GamesQuery;
  AndroidConnection WindowsDb;
  AndroidTable WindowsGames, WindowsPlayers, WindowsTournaments, WindowsPlaces;
  CommitProbe AndroidProbe, WindowsProbe;
  std::vector<uint8_t> FTemplate;
  ResourceRegistry FResources;
};

// The order in which a full run is expected to set captions: one per table, then the idle caption
// when it ends.
const std::vector<std::string> kAllCaptions = {caption::kGames, caption::kPlayers, caption::kEvents,
                                               caption::kSites, caption::kIdle};

// With no source path the run is expected to return before touching anything: the preset position
// 7 survives, no caption or control change is made and nothing is connected.
TEST_F(ConversionRunTest, EmptySourcePathDoesNothingAtAll) {
  Window.Source = "";
  Window.Position = 7;
  MakeRun().Run();
  EXPECT_EQ(Window.Position, 7);
  EXPECT_TRUE(Window.Captions.empty());
  EXPECT_TRUE(Window.EnabledChanges.empty());
  EXPECT_FALSE(AndroidDb.Connected());
}

// The first row probes edge values: a nomer above the signed 32-bit range, an integer near the
// 64-bit minimum, and text with trailing spaces; the third row has an empty blob and Cyrillic
// text.
TEST_F(ConversionRunTest, WindowsToAndroidCopiesEveryTableField) {
  const std::string source = MakeSource("games.rbp");
  {
    RawDb raw(source);
    raw.Exec("INSERT INTO BParty VALUES (4294967295, 1, 2, 3, 4, x'00ff10', 'e4 e5  ', "
             "-9000000000000000000, 20240102, 1, 65535, 255)");
    raw.Exec("INSERT INTO BParty (nomer) VALUES (5)");
    raw.Exec("INSERT INTO BParty (nomer, Pos_mas, Kom_name) VALUES (6, x'', 'Ход конём')");
  }
  AddNames(source, "P_name", {{1, "Ivanov"}, {2, "Петров"}, {3, "2024"}});
  AddNames(source, "Event", {{1, "Open"}});
  AddNames(source, "Site", {{9, "Kazan"}, {8, "Minsk"}});
  // Kept to prove afterwards that the run never writes to its source.
  const std::vector<uint8_t> sourceBytes = ReadFileBytes(source);

  Window.Source = source;
  MakeRun().Run();

  // In this direction the target is the source path with "n" appended.
  const std::string target = source + "n";
  EXPECT_EQ(Window.Target, target);
  EXPECT_EQ(ReadFileBytes(source), sourceBytes);
  EXPECT_EQ(Window.CaptionTexts(), kAllCaptions);
  EXPECT_EQ(Window.EnabledChanges, (std::vector<bool>{false, true}));
  EXPECT_EQ(Window.Informations, (std::vector<std::string>{"Конвертация закончена.|Сообщение"}));
  EXPECT_EQ(Window.FileManager, (std::vector<std::string>{target}));
  EXPECT_TRUE(Window.Questions.empty());
  EXPECT_TRUE(Window.Messages.empty());
  // One ProcessMessages per copied record: 3 games, 3 players, 1 event, 2 sites.
  EXPECT_EQ(Window.Processed, 3 + 3 + 1 + 2);
  EXPECT_EQ(AndroidProbe.Starts, 1);
  EXPECT_EQ(AndroidProbe.Commits, 1);
  EXPECT_EQ(WindowsProbe.Commits, 1);
  EXPECT_FALSE(AndroidDb.Connected());
  EXPECT_FALSE(WindowsDb.Connected());

  RawDb out(target);
  // Trailing spaces are dropped ("e4 e5  " becomes "e4 e5"), the empty blob comes back as null,
  // and Cyrillic text passes through unchanged.
  EXPECT_EQ(out.Rows("SELECT * FROM BParty ORDER BY rowid"),
            (std::vector<std::string>{
                "int:4294967295|int:1|int:2|int:3|int:4|blob:3|text:e4 e5|int:-9000000000000000000|"
                "int:20240102|int:1|int:65535|int:255",
                "int:5|null|null|null|null|null|null|null|null|null|null|null",
                "int:6|null|null|null|null|null|text:Ход конём|null|null|null|null|null"}));
  EXPECT_EQ(out.Rows("SELECT hex(Pos_mas) FROM BParty WHERE nomer = 4294967295"),
            (std::vector<std::string>{"text:00FF10"}));
  // The name "2024" comes back as an integer, and sites keep their source order 9 then 8.
  EXPECT_EQ(out.Rows("SELECT * FROM P_name ORDER BY rowid"),
            (std::vector<std::string>{"int:1|text:Ivanov", "int:2|text:Петров", "int:3|int:2024"}));
  EXPECT_EQ(out.Rows("SELECT * FROM Event"), (std::vector<std::string>{"int:1|text:Open"}));
  EXPECT_EQ(out.Rows("SELECT * FROM Site ORDER BY rowid"),
            (std::vector<std::string>{"int:9|text:Kazan", "int:8|text:Minsk"}));
  // Confirms the target is a well-formed SQLite file after the copy.
  EXPECT_EQ(out.Rows("PRAGMA integrity_check"), (std::vector<std::string>{"text:ok"}));
}

TEST_F(ConversionRunTest, AndroidToWindowsCopiesGamesInNomerOrder) {
  const std::string source = MakeSource("games.rbpn");
  AddGames(source, 5);  // stored with nomer 5, 4, 3, 2, 1
  AddNames(source, "P_name", {{1, "Ivanov"}});
  AddNames(source, "Site", {{2, "Kazan"}});
  const std::vector<uint8_t> sourceBytes = ReadFileBytes(source);

  Window.Source = source;
  Window.ToAndroid = false;
  MakeRun().Run();

  // The other direction drops the last character of the source name, so "games.rbpn" gives
  // "games.rbp".
  const std::string target = Dir.File("games.rbp");
  EXPECT_EQ(Window.Target, target);
  EXPECT_EQ(ReadFileBytes(source), sourceBytes);
  EXPECT_EQ(Window.CaptionTexts(), kAllCaptions);
  // This direction groups the Windows posts into transactions, one per table
  // here (the empty tournaments take none), each committed; the Android side
  // is only read.
  EXPECT_EQ(AndroidProbe.Starts, 0);
  EXPECT_EQ(WindowsProbe.Starts, 3);
  EXPECT_EQ(WindowsProbe.Commits, 3);
  EXPECT_EQ(Window.FileManager, (std::vector<std::string>{target}));
  RawDb out(target);
  // AddGames stored nomer 5..1 with w_name 0..4; read back by rowid, the target holds them ordered
  // by nomer, each w_name still paired with its nomer.
  EXPECT_EQ(out.Rows("SELECT nomer, w_name FROM BParty ORDER BY rowid"),
            (std::vector<std::string>{"int:1|int:4", "int:2|int:3", "int:3|int:2", "int:4|int:1",
                                      "int:5|int:0"}));
  EXPECT_EQ(out.Count("P_name"), 1);
  EXPECT_EQ(out.Count("Event"), 0);
  EXPECT_EQ(out.Count("Site"), 1);
}

// A transaction whose changes reach the memory bound is committed at once,
// before its progress step; the bar and the rows are as before.
TEST_F(ConversionRunTest, AndroidToWindowsCommitsEarlyWhenABatchHoldsTooMuch) {
  const std::string source = MakeSource("games.rbpn");
  AddGames(source, 5);
  AddNames(source, "P_name", {{1, "Ivanov"}, {2, "Petrov"}});
  Window.Source = source;
  Window.ToAndroid = false;
  // With every transaction reported full, each posted record commits alone: 5 games and 2 players
  // give 7 starts and 7 commits, while the empty tournaments and places open none.
  WindowsProbe.ReportedPendingBytes = kMaxBatchChangeBytes;
  MakeRun().Run();

  EXPECT_EQ(WindowsProbe.Starts, 5 + 2);
  EXPECT_EQ(WindowsProbe.Commits, 5 + 2);
  EXPECT_EQ(Window.Informations, (std::vector<std::string>{"Конвертация закончена.|Сообщение"}));
  EXPECT_EQ(Window.Maxima, (std::vector<int64_t>{5, 2, 0, 0}));
  RawDb out(Dir.File("games.rbp"));
  EXPECT_EQ(out.Count("BParty"), 5);
  EXPECT_EQ(out.Count("P_name"), 2);
}

// One direction, a number of games, and the bar position expected when the games stage ends.
struct ProgressCase {
  bool ToAndroid;
  int Games;
  int64_t PositionAfterGames;
};

class ConversionRunProgress : public ConversionRunTest,
                              public ::testing::WithParamInterface<ProgressCase> {};

// Games move the bar in steps of 2048, so the position at the end of that stage is the count
// rounded down to a multiple of 2048: 5000 gives 4096, 2047 gives 0, 2048 gives 2048.
TEST_P(ConversionRunProgress, GamesMoveTheBarEvery2048) {
  const ProgressCase& c = GetParam();
  const std::string source = MakeSource(c.ToAndroid ? "games.rbp" : "games.rbpn");
  AddGames(source, c.Games);
  AddNames(source, "P_name", {{1, "a"}, {2, "b"}, {3, "c"}});
  AddNames(source, "Event", {{1, "a"}, {2, "b"}});
  Window.Source = source;
  Window.ToAndroid = c.ToAndroid;
  MakeRun().Run();

  ASSERT_EQ(Window.Captions.size(), 5u);
  // When the players' caption goes up, the bar still shows the games.
  EXPECT_EQ(Window.Captions[1].Max, c.Games);
  EXPECT_EQ(Window.Captions[1].Position, c.PositionAfterGames);
  // The name tables move it one a record, from 0.
  EXPECT_EQ(Window.Captions[2].Position, 3);
  EXPECT_EQ(Window.Captions[3].Position, 2);
  EXPECT_EQ(Window.Maxima, (std::vector<int64_t>{c.Games, 3, 2, 0}));
  // The empty places set a maximum of 0, which pulls the position down to 0.
  EXPECT_EQ(Window.Position, 0);
  if (!c.ToAndroid) {
    // A commit per progress step of games, one after the last games, one
    // for each name table that has rows.
    const int commits = c.Games / 2048 + (c.Games % 2048 ? 1 : 0) + 2;
    // For 5000 games this is 2 + 1 + 2 = 5, for 2047 it is 0 + 1 + 2 = 3, and for 2048 it is 1 + 0
    // + 2 = 3.
    EXPECT_EQ(WindowsProbe.Starts, commits);
    EXPECT_EQ(WindowsProbe.Commits, commits);
  }
  RawDb out(TargetPath(source, c.ToAndroid));
  EXPECT_EQ(out.Count("BParty"), c.Games);
}

// The last case covers a run with no games at all.
INSTANTIATE_TEST_SUITE_P(BothDirections, ConversionRunProgress,
                         ::testing::Values(ProgressCase{true, 5000, 4096},
                                           ProgressCase{false, 5000, 4096},
                                           ProgressCase{true, 2047, 0},
                                           ProgressCase{false, 2047, 0},
                                           ProgressCase{false, 2048, 2048},
                                           ProgressCase{true, 0, 0}));

// Code 17 clashes with code 1 once its trailing space is gone; the run is expected to show "code
// name" for it, skip the row, keep going and still finish with the usual report.
TEST_F(ConversionRunTest, RefusedPlayersAreReportedAndSkipped) {
  const std::string source = MakeSource("games.rbpn");
  // Distinct in the source; "Ivanov " reads back as "Ivanov".
  AddNames(source, "P_name", {{1, "Ivanov"}, {17, "Ivanov "}, {3, "Petrov"}, {4, "Orlov"}});
  Window.Source = source;
  Window.ToAndroid = false;
  MakeRun().Run();

  EXPECT_EQ(Window.Messages, (std::vector<std::string>{"17 Ivanov"}));
  EXPECT_EQ(Window.Captions.at(2).Position, 4);  // refused players move the bar too
  EXPECT_EQ(Window.Informations.size(), 1u);
  RawDb out(Dir.File("games.rbp"));
  EXPECT_EQ(out.Rows("SELECT * FROM P_name ORDER BY rowid"),
            (std::vector<std::string>{"int:1|text:Ivanov", "int:3|text:Petrov", "int:4|text:Orlov"}));
}

// "Open " clashes with "Open" as a tournament and the run ends with ESQLiteError; the controls
// come back on, the caption stays at the tournaments, and no report or file manager follows.
TEST_F(ConversionRunTest, ADuplicateTournamentEndsTheRun) {
  const std::string source = MakeSource("games.rbpn");
  AddGames(source, 3);
  AddNames(source, "Event", {{1, "Open"}, {2, "Open "}, {3, "Cup"}});
  AddNames(source, "Site", {{1, "Kazan"}});
  Window.Source = source;
  Window.ToAndroid = false;
  EXPECT_THROW(MakeRun().Run(), ESQLiteError);

  EXPECT_TRUE(Window.Enabled);
  EXPECT_EQ(Window.EnabledChanges, (std::vector<bool>{false, true}));
  EXPECT_EQ(Window.Caption, caption::kEvents);
  EXPECT_TRUE(Window.Informations.empty());
  EXPECT_TRUE(Window.FileManager.empty());
  EXPECT_TRUE(Window.Messages.empty());
  // What was stored before stays; the places were never reached.
  WindowsDb.Disconnect();
  AndroidDb.Disconnect();
  RawDb out(Dir.File("games.rbp"));
  EXPECT_EQ(out.Count("BParty"), 3);
  EXPECT_EQ(out.Count("Event"), 1);
  EXPECT_EQ(out.Count("Site"), 0);
}

// The tab in "Kazan\t" is dropped like a trailing space, so it clashes with Kazan; even so, each
// side commits once and the games, the player and the first place stay in the target.
TEST_F(ConversionRunTest, APlaceClashInWindowsToAndroidStillCommitsWhatWasCopied) {
  const std::string source = MakeSource("games.rbp");
  AddGames(source, 10);
  AddNames(source, "P_name", {{1, "a"}});
  AddNames(source, "Site", {{1, "Kazan"}, {2, "Kazan\t"}, {3, "Minsk"}});
  Window.Source = source;
  EXPECT_THROW(MakeRun().Run(), ESQLiteError);

  EXPECT_EQ(AndroidProbe.Commits, 1);
  EXPECT_EQ(WindowsProbe.Commits, 1);
  EXPECT_TRUE(Window.Enabled);
  EXPECT_EQ(Window.Caption, caption::kSites);
  EXPECT_TRUE(Window.Informations.empty());
  // The connections stay open until the next run resets them.
  EXPECT_TRUE(AndroidDb.Connected());
  AndroidDb.Disconnect();
  RawDb out(source + "n");
  EXPECT_EQ(out.Count("BParty"), 10);
  EXPECT_EQ(out.Count("P_name"), 1);
  EXPECT_EQ(out.Rows("SELECT * FROM Site"), (std::vector<std::string>{"int:1|text:Kazan"}));
}

// The Android commit is refused, yet the Windows commit is still attempted, the controls are
// restored and the refusal's own message reaches the caller.
TEST_F(ConversionRunTest, AFailedCommitStillTriesTheOtherAndRestoresTheControls) {
  const std::string source = MakeSource("games.rbp");
  AddGames(source, 4);
  Window.Source = source;
  AndroidProbe.FailCommit = true;
  try {
    MakeRun().Run();
    FAIL();
  } catch (const engine::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "commit refused");
  }
  EXPECT_EQ(WindowsProbe.Commits, 1);
  EXPECT_TRUE(Window.Enabled);
  EXPECT_TRUE(Window.Informations.empty());

  // The copy's own failure is the one reported when both go wrong. (A failed
  // run leaves the files open, exclusively, until the next run.)
  WindowsDb.Disconnect();
  // Codes 1 and 2 clash as tournaments, so this run fails in the copy and then again at the
  // Windows commit; the copy's ESQLiteError is the one expected.
  AddNames(source, "Event", {{1, "x"}, {2, "x "}});
  AndroidProbe.FailCommit = false;
  WindowsProbe.FailCommit = true;
  Window.Answer = true;
  EXPECT_THROW(MakeRun().Run(), ESQLiteError);
  EXPECT_TRUE(Window.Enabled);
}

// The target exists with three arbitrary bytes; answering No is expected to leave them untouched,
// reset the bar from 9 to 0, change no controls, set no target path and open no connection.
TEST_F(ConversionRunTest, AnExistingTargetIsReplacedOnlyWhenTheUserSaysYes) {
  const std::string source = MakeSource("games.rbp");
  AddGames(source, 3);
  AddNames(source, "P_name", {{1, "a"}});
  const std::string target = source + "n";
  testing::WriteFileBytes(target, {1, 2, 3});

  Window.Source = source;
  Window.Answer = false;
  Window.Position = 9;
  MakeRun().Run();
  EXPECT_EQ(Window.Questions,
            (std::vector<std::string>{"Файл \"" + target + "\" существует. \n\r"
                                      "Хотите очистить его и поместить туда данные?|"
                                      "Запрос на замену данных в файле"}));
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Window.Position, 0);
  EXPECT_TRUE(Window.EnabledChanges.empty());
  EXPECT_TRUE(Window.Target.empty());
  EXPECT_FALSE(AndroidDb.Connected());

  // Yes, twice: a fresh copy each time, never an accumulation.
  Window.Answer = true;
  // Each Yes rebuilds the target from the template, so after two runs the counts are still 3 games
  // and 1 player; the Questions count of 3 includes the earlier No.
  MakeRun().Run();
  MakeRun().Run();
  EXPECT_EQ(Window.Questions.size(), 3u);
  EXPECT_EQ(Window.Informations.size(), 2u);
  RawDb out(target);
  EXPECT_EQ(out.Count("BParty"), 3);
  EXPECT_EQ(out.Count("P_name"), 1);
}

// Codes 1 and 2 clash as places once "Kazan " loses its space; deleting code 2 in the source lets
// the next run finish and reach the idle caption.
TEST_F(ConversionRunTest, ARunAfterAFailedOneStartsClean) {
  const std::string source = MakeSource("games.rbpn");
  AddNames(source, "Site", {{1, "Kazan"}, {2, "Kazan "}});
  Window.Source = source;
  Window.ToAndroid = false;
  EXPECT_THROW(MakeRun().Run(), ESQLiteError);
  // A failed run keeps the files open, exclusively, until the next run.
  AndroidDb.Disconnect();
  RawDb(source).Exec("DELETE FROM Site WHERE Code = 2");
  MakeRun().Run();
  EXPECT_EQ(Window.Caption, caption::kIdle);
  EXPECT_EQ(RawDb(Dir.File("games.rbp")).Count("Site"), 1);
}

// An empty source gives four zero maxima and no ProcessMessages calls, yet the run still reports
// and shows the file, whose bytes equal the template exactly.
TEST_F(ConversionRunTest, EmptySourceGivesTheEmptyTemplateAndStillReports) {
  const std::string source = MakeSource("empty.rbpn");
  Window.Source = source;
  Window.ToAndroid = false;
  MakeRun().Run();
  EXPECT_EQ(Window.Maxima, (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(Window.Processed, 0);
  EXPECT_EQ(Window.Informations.size(), 1u);
  EXPECT_EQ(Window.FileManager.size(), 1u);
  EXPECT_EQ(ReadFileBytes(Dir.File("empty.rbp")), FTemplate);
}

// The target name simply loses its last character, whatever the extension: "base.xyz" gives
// "base.xy".
TEST_F(ConversionRunTest, TheLastCharacterGoesWhateverItIs) {
  const std::string source = MakeSource("base.xyz");
  Window.Source = source;
  Window.ToAndroid = false;
  MakeRun().Run();
  EXPECT_EQ(Window.Target, Dir.File("base.xy"));
  EXPECT_TRUE(std::filesystem::exists(Dir.File("base.xy")));
}

// Without BASE_W the run throws EResNotFound before disabling the controls and before creating any
// target file.
TEST_F(ConversionRunTest, AMissingTemplateFailsBeforeAnythingIsDisabled) {
  const std::string source = MakeSource("games.rbpn");
  Window.Source = source;
  Window.ToAndroid = false;
  ResourceRegistry onlyAndroid;
  onlyAndroid.Add("BASA", "BASE_A", FTemplate);
  EXPECT_THROW(MakeRun(&onlyAndroid).Run(), EResNotFound);
  EXPECT_TRUE(Window.EnabledChanges.empty());
  EXPECT_FALSE(std::filesystem::exists(Dir.File("games.rbp")));
}

// 3000 bytes of 'x' are not an SQLite database; the run throws before disabling the controls and
// leaves the source bytes as they were.
TEST_F(ConversionRunTest, AnUnreadableSourceFailsBeforeAnythingIsDisabled) {
  const std::string source = Dir.File("notes.rbp");
  testing::WriteFileBytes(source, std::vector<uint8_t>(3000, 'x'));
  Window.Source = source;
  EXPECT_THROW(MakeRun().Run(), ESQLiteError);
  EXPECT_TRUE(Window.EnabledChanges.empty());
  EXPECT_EQ(ReadFileBytes(source), std::vector<uint8_t>(3000, 'x'));
}

}  // namespace
}  // namespace kestrel::app
