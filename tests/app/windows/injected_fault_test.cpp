// Conversions and engine commits on a disk that fails. The k-th file
// operation of the process (the engine's, or SQLite's through the fault VFS)
// fails with EIO or ENOSPC, and so does every one after it, for every k from
// the first until a run meets no fault at all. Whatever k, the run ends with
// an error or completes, the source is unchanged, and the target's name holds
// the old target as it was, or a file that checks sound (after the repair the
// run asked for) and holds what the run said it kept.
//
// KESTREL_FAULT_STRIDE tries every n-th k only (the sanitizer pass sets it);
// KESTREL_FAULT_MAX_K stops the loops early.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/android/android_side.h"
#include "app/conversion_run.h"
#include "app/inspect/file_check.h"
#include "app/repair_command.h"
#include "app/run_tally.h"
#include "app/windows/engine_record_set.h"
#include "engine/platform/file_fault.h"
#include "tests/app/android/test_database.h"
#include "tests/app/fake_terminal.h"
#include "tests/app/windows/fault_vfs.h"

namespace kestrel::app {
namespace {

namespace platform = engine::platform;
using testing::RawDb;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::WriteFileBytes;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoull(text, nullptr, 10);
}

uint64_t Stride() { return std::max<uint64_t>(1, EnvNumber("KESTREL_FAULT_STRIDE", 1)); }
uint64_t MaxK() { return EnvNumber("KESTREL_FAULT_MAX_K", UINT64_MAX); }

int ErrnoFor(uint64_t k) { return (k / Stride()) % 2 == 0 ? EIO : ENOSPC; }

class FaultWindow : public IConversionWindow {
 public:
  std::string SourcePath() const override { return Source; }
  bool WindowsToAndroid() const override { return ToAndroid; }
  void SetTargetPath(const std::string&) override {}
  void SetProgressMax(int64_t maximum) override { Max = maximum; }
  int64_t ProgressPosition() const override { return Position; }
  void SetProgressPosition(int64_t position) override { Position = std::clamp<int64_t>(position, 0, Max); }
  void SetCaption(const std::string&) override {}
  void SetInputsEnabled(bool) override {}
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  void ShowInformation(const std::string& text, const std::string&) override { Finished = text; }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  void ProcessMessages() override {}
  void ShowInFileManager(const std::string&) override {}
  void ReportKeptAfterFailure(const std::string& text) override { Kept = text; }

  std::string Source;
  bool ToAndroid = true;
  int64_t Max = 0, Position = 0;
  std::string Finished, Kept;
  std::vector<std::string> Messages;
};

// The four tables of an Android game database, each row as text, in key order.
using GameRows = std::array<std::vector<std::string>, 4>;

size_t RowCount(const GameRows& rows) {
  size_t n = 0;
  for (const auto& table : rows) n += table.size();
  return n;
}

constexpr const char* kSchemaRows = "SELECT rowid, type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid";

// The template's schema rows: every Android file a run leaves keeps them, in
// their order, whatever failed.
const std::vector<std::string>& TemplateSchema() {
  static const std::vector<std::string> rows = [] {
    ScratchDir dir;
    testing::MakeEmptyGameDatabase(dir.File("template.rbpn"));
    return RawDb(dir.File("template.rbpn")).Rows(kSchemaRows);
  }();
  return rows;
}

GameRows ReadAndroid(const std::string& path) {
  RawDb db(path);
  EXPECT_EQ(db.Rows("PRAGMA integrity_check"), std::vector<std::string>{"text:ok"}) << path;
  EXPECT_EQ(db.Rows(kSchemaRows), TemplateSchema()) << path;
  return {db.Rows("SELECT nomer, w_name, b_name, Event_name, Site_name, hex(Pos_mas), Kom_name, rasmer, data, "
                  "result, rnd, info FROM BParty ORDER BY nomer"),
          db.Rows("SELECT Code, Name FROM P_name ORDER BY Code"), db.Rows("SELECT Code, Name FROM Event ORDER BY Code"),
          db.Rows("SELECT Code, Name FROM Site ORDER BY Code")};
}

// Every row of part is a row of whole.
bool IsPartOf(const GameRows& part, const GameRows& whole) {
  for (size_t t = 0; t < part.size(); ++t) {
    for (const std::string& row : part[t]) {
      if (std::find(whole[t].begin(), whole[t].end(), row) == whole[t].end()) return false;
    }
  }
  return true;
}

// A small game database: games with blobs of one, several and many pages,
// and a few names in each name table.
void MakeSource(const std::string& path) {
  testing::MakeEmptyGameDatabase(path);
  RawDb db(path);
  db.Exec("INSERT INTO BParty VALUES (1, 1, 2, 1, 1, randomblob(90), 'first', 1, 20240101, 1, 40, 0)");
  db.Exec("INSERT INTO BParty VALUES (2, 2, 3, 1, 2, randomblob(5000), 'второй', 2, 20240102, 0, 61, 1)");
  db.Exec("INSERT INTO BParty VALUES (3, 3, 1, 2, 1, randomblob(40000), NULL, 3, 20240103, 2, 33, 0)");
  db.Exec("INSERT INTO BParty VALUES (4, 1, 3, 2, 2, zeroblob(30000), 'zeros', 4, 20240104, 1, 80, 2)");
  db.Exec("INSERT INTO P_name VALUES (1, 'Иванов'), (2, 'Carlsen'), (3, 'Tal')");
  db.Exec("INSERT INTO Event VALUES (1, 'Чемпионат'), (2, 'Open')");
  db.Exec("INSERT INTO Site VALUES (1, 'Москва'), (2, 'Riga')");
}

class InjectedFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::InstallFaultVfs(); }
  void TearDown() override { platform::DisarmFileFaults(); }

  struct Outcome {
    std::string Error;  // empty: the run reported success
    std::string Kept;   // what the run said it kept after a failure
    bool Fired = false;
    int64_t Tallied = 0;  // records the command line's tally says are stored
  };

  // The sample Android file, its rows in expected, as the source of an
  // Android to Windows run.
  std::string AndroidSource(GameRows& expected) {
    const std::string source = dir.File("games.rbpn");
    MakeSource(source);
    expected = ReadAndroid(source);
    return source;
  }
  // The Windows template, as an old target a run may replace.
  std::vector<uint8_t> WindowsTemplateBytes() {
    testing::MakeEmptyGameDatabase(dir.File("empty.rbpn"));
    EXPECT_EQ(Convert(dir.File("empty.rbpn"), false, 0).Error, "");
    return ReadFileBytes(dir.File("empty.rbp"));
  }
  // The same games converted to a Windows file, as the source of a Windows
  // to Android run.
  std::string WindowsSource(GameRows& expected) {
    const std::string android = dir.File("made.rbpn");
    MakeSource(android);
    expected = ReadAndroid(android);
    EXPECT_EQ(Convert(android, false, 0).Error, "");
    const std::string source = dir.File("games.rbp");
    std::filesystem::rename(dir.File("made.rbp"), source);
    return source;
  }

  // One run with the k-th file operation failing (k = 0: none), ended the way
  // kestrel-cli ends a failed run: both sides let go while the disk still fails.
  Outcome Convert(const std::string& source, bool toAndroid, uint64_t k, uint32_t operations = ~0u) {
    FaultWindow window;
    window.Source = source;
    window.ToAndroid = toAndroid;
    AndroidSide android;
    EngineWindowsSide windows;
    Outcome outcome;
    // The target side watched as kestrel-cli watches it, for its counts.
    RunTally tally;
    const AndroidObjects pa = android.Objects();
    const WindowsObjects pw = windows.Objects();
    const AndroidObjects a = !toAndroid ? pa
                                        : AndroidObjects{tally.WatchConnection(pa.Connection),
                                                         tally.Watch(GameTable::Games, "BParty", pa.Games, pw.Games),
                                                         tally.Watch(GameTable::Players, "P_name", pa.Players, pw.Players),
                                                         tally.Watch(GameTable::Tournaments, "Event", pa.Tournaments,
                                                                     pw.Tournaments),
                                                         tally.Watch(GameTable::Places, "Site", pa.Places, pw.Places),
                                                         pa.Query};
    const WindowsObjects w = toAndroid ? pw
                                       : WindowsObjects{tally.WatchConnection(pw.Connection),
                                                        tally.Watch(GameTable::Games, "BParty", pw.Games, pa.Query),
                                                        tally.Watch(GameTable::Players, "p_name", pw.Players, pa.Players),
                                                        tally.Watch(GameTable::Tournaments, "Event", pw.Tournaments,
                                                                    pa.Tournaments),
                                                        tally.Watch(GameTable::Places, "Site", pw.Places, pa.Places)};
    platform::ArmFileFaults({k, ErrnoFor(k), true, nullptr, operations});
    try {
      ConversionRun run(window, a, w);
      run.Run();
    } catch (const std::exception& e) {
      outcome.Error = e.what();
      if (outcome.Error.empty()) outcome.Error = "(empty message)";
      try {
        android.Connection.Disconnect();
        windows.Objects().Connection.Disconnect();
      } catch (const std::exception&) {
      }
    }
    platform::DisarmFileFaults();
    outcome.Fired = platform::FileFaultFired();
    outcome.Kept = window.Kept;
    for (const TableTally& t : tally.Tables()) outcome.Tallied += t.Copied;
    if (outcome.Error.empty()) {
      EXPECT_EQ(window.Finished, kRunFinishedText);
    }
    return outcome;
  }

  // The rows of a Windows file, read by converting a copy of it to Android
  // on a sound disk.
  GameRows ReadWindows(const std::string& path) {
    const std::string copy = dir.File("read-back.rbp");
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(dir.File("read-back.rbpn"));
    const Outcome o = Convert(copy, true, 0);
    EXPECT_EQ(o.Error, "") << "reading back " << path;
    return ReadAndroid(dir.File("read-back.rbpn"));
  }

  // A Windows file that checks sound, repaired first when it asks for it;
  // whether it asked.
  bool RequireSoundWindowsFile(const std::string& path, const std::string& context) {
    const bool needsRepair = DatabaseNeedsRepair(path);
    if (needsRepair) {
      testing::FakeTerminal terminal;
      EXPECT_EQ(RunRepairCommand({path, true}, terminal), 0) << context << terminal.Stderr;
    }
    std::ostringstream report;
    const inspect::FileCheckResult check = inspect::CheckDatabaseFile(path);
    inspect::PrintCheck(check, path, report);
    EXPECT_TRUE(check.Ok()) << context << (needsRepair ? " (after repair)\n" : "\n") << report.str();
    return needsRepair;
  }

  // The k loop over one direction: source made once, an old target of the
  // target's kind at the target's name on every other k.
  void LoopOver(const std::string& source, const std::string& target, bool toAndroid, const GameRows& expected,
                const std::vector<uint8_t>& oldTarget) {
    // Every operation failing, then only what a full disk refuses: the first
    // pass meets the reads of the source before most writes of the target.
    for (const uint32_t operations : {~0u, platform::kFileWriteOperations}) {
      LoopOver(source, target, toAndroid, expected, oldTarget, operations);
      if (HasFailure()) return;
    }
  }

  void LoopOver(const std::string& source, const std::string& target, bool toAndroid, const GameRows& expected,
                const std::vector<uint8_t>& oldTarget, uint32_t operations) {
    const std::vector<uint8_t> sourceBytes = ReadFileBytes(source);
    uint64_t k = 1, runs = 0;
    for (; k <= MaxK(); k += Stride()) {
      const std::string context = std::string(operations == ~0u ? "any " : "writes ") + "k=" + std::to_string(k) +
                                  (ErrnoFor(k) == EIO ? " EIO" : " ENOSPC");
      std::filesystem::remove(target);
      const bool withOld = (k / Stride()) % 4 < 2;
      if (withOld) WriteFileBytes(target, oldTarget);
      const Outcome o = Convert(source, toAndroid, k, operations);
      ++runs;
      ASSERT_TRUE(ReadFileBytes(source) == sourceBytes) << context << ": the source changed";
      EXPECT_FALSE(std::filesystem::exists(target + ".kestrel-new")) << context;
      EXPECT_FALSE(std::filesystem::exists(target + ".kestrel-lock")) << context;
      for (const char* side : {"-journal", "-wal"}) {
        EXPECT_FALSE(std::filesystem::exists(target + side)) << context << ": " << side << " left beside the target";
      }
      if (!o.Fired) {
        EXPECT_EQ(o.Error, "") << context;
      }
      if (o.Error.empty()) {
        // Reported done: everything is there.
        if (!toAndroid) RequireSoundWindowsFile(target, context);
        const GameRows got = toAndroid ? ReadAndroid(target) : ReadWindows(target);
        EXPECT_TRUE(got == expected) << context << ": reported done with " << RowCount(got) << " of "
                                     << RowCount(expected) << " records";
        EXPECT_EQ(o.Tallied, static_cast<int64_t>(RowCount(got))) << context << ": counted as copied";
      } else if (!std::filesystem::exists(target)) {
        EXPECT_FALSE(withOld) << context << ": the old target is gone; " << o.Error;
        EXPECT_EQ(o.Kept, "") << context << ": said it kept records in a file that is not there";
        EXPECT_EQ(o.Tallied, 0) << context << ": counted records as copied into a file that is not there";
      } else if (withOld && ReadFileBytes(target) == oldTarget) {
        EXPECT_EQ(o.Kept, "") << context << ": said it kept records, but the old target is unchanged";
        EXPECT_EQ(o.Tallied, 0) << context << ": counted records as copied, but the old target is unchanged";
      } else {
        EXPECT_NE(o.Kept, "") << context << ": a new target is in place after \"" << o.Error
                              << "\" without a word about it";
        bool repaired = false;
        if (!toAndroid) repaired = RequireSoundWindowsFile(target, context);
        if (repaired) {
          EXPECT_NE(o.Kept.find("repair"), std::string::npos) << context << ": needed repair, but said: " << o.Kept;
        }
        const GameRows got = toAndroid ? ReadAndroid(target) : ReadWindows(target);
        EXPECT_TRUE(IsPartOf(got, expected)) << context << ": rows that the source does not hold";
        if (!repaired) {
          EXPECT_NE(o.Kept.find(" " + std::to_string(RowCount(got)) + " records"), std::string::npos)
              << context << ": holds " << RowCount(got) << " records, said: " << o.Kept;
          // The command line's counts say the same, after a failed commit too.
          EXPECT_EQ(o.Tallied, static_cast<int64_t>(RowCount(got))) << context << ": counted as copied";
        } else {
          // Repair keeps every commit made before the one cut short.
          EXPECT_LE(o.Tallied, static_cast<int64_t>(RowCount(got))) << context << ": counted as copied";
        }
      }
      if (HasFailure()) {
        ADD_FAILURE() << context << ": error was \"" << o.Error << "\"";
        return;
      }
      if (!o.Fired) break;
    }
    std::cout << (toAndroid ? "Windows -> Android" : "Android -> Windows") << ", "
              << (operations == ~0u ? "any operation" : "writes") << ": " << runs << " runs, last k " << k << "\n";
  }

  ScratchDir dir;
};

TEST_F(InjectedFaults, AndroidToWindows) {
  GameRows expected;
  const std::string source = AndroidSource(expected);
  const std::vector<uint8_t> oldTarget = WindowsTemplateBytes();
  ASSERT_FALSE(HasFailure());
  LoopOver(source, dir.File("games.rbp"), false, expected, oldTarget);
}

TEST_F(InjectedFaults, WindowsToAndroid) {
  GameRows expected;
  const std::string source = WindowsSource(expected);
  ASSERT_FALSE(HasFailure());
  LoopOver(source, dir.File("games.rbpn"), true, expected, testing::BaseATemplate());
}

// The engine's own commit of an insert with blobs and indexes, then a post
// outside a transaction (a commit of its own), on a disk that fails from the
// k-th operation on. The file holds what was committed before the failure,
// or asks for repair and repair gives a sound file with no record of another.
TEST_F(InjectedFaults, EngineCommitOfAnInsertWithBlobsAndIndexes) {
  const std::string android = dir.File("base.rbpn");
  MakeSource(android);
  ASSERT_EQ(Convert(android, false, 0).Error, "");
  const std::vector<uint8_t> base = ReadFileBytes(dir.File("base.rbp"));
  const GameRows before = ReadWindows(dir.File("base.rbp"));
  const std::string file = dir.File("commit.rbp");

  auto newGames = [](const GameRows& rows) {
    std::set<std::string> numbers;
    for (const std::string& row : rows[0]) {
      const std::string number = row.substr(0, row.find('|'));
      if (number == "int:10" || number == "int:11" || number == "int:12") numbers.insert(number);
    }
    return numbers;
  };
  const std::set<std::string> none, firstTwo{"int:10", "int:11"}, all{"int:10", "int:11", "int:12"};

  uint64_t k = 1, runs = 0;
  for (; k <= MaxK(); k += Stride()) {
    const std::string context = "k=" + std::to_string(k) + (ErrnoFor(k) == EIO ? " EIO" : " ENOSPC");
    WriteFileBytes(file, base);
    bool transactionDone = false, postDone = false;
    std::string error;
    {
      EngineWindowsSide side;
      WindowsObjects w = side.Objects();
      auto addGame = [&](int64_t number, size_t blobSize) {
        w.Games.Append();
        w.Games.FieldByName("nomer").SetValue(number);
        w.Games.FieldByName("w_name").SetValue(int64_t{1});
        w.Games.FieldByName("kom_name").SetValue(AnsiText{"new"});
        Bytes blob(blobSize);
        for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>((i * 7 + number) % 251);
        w.Games.FieldByName("pos_mas").SetBlob(blob);
        w.Games.Post();
      };
      platform::ArmFileFaults({k, ErrnoFor(k), true, nullptr});
      try {
        w.Connection.SetDatabaseFileName(file);
        w.Connection.Connect();
        w.Games.Open();
        w.Players.Open();
        w.Connection.StartTransaction();
        addGame(10, 5000);
        addGame(11, 30000);
        w.Players.Append();
        w.Players.FieldByName("code").SetValue(int64_t{40});
        w.Players.FieldByName("name").SetValue(std::string("Новый"));
        w.Players.Post();
        w.Connection.Commit();
        transactionDone = true;
        addGame(12, 200);
        postDone = true;
        w.Connection.Disconnect();
      } catch (const std::exception& e) {
        error = e.what();
        try {
          w.Connection.Disconnect();
        } catch (const std::exception&) {
        }
      }
      platform::DisarmFileFaults();
    }
    ++runs;
    const bool fired = platform::FileFaultFired();
    if (fired) {
      EXPECT_NE(error, "") << context << ": the disk failed, and nothing said so";
    } else {
      EXPECT_EQ(error, "") << context;
    }
    const bool repaired = RequireSoundWindowsFile(file, context);
    const GameRows got = ReadWindows(file);
    EXPECT_TRUE(IsPartOf(before, got)) << context << ": records committed before the run were lost";
    const std::set<std::string> added = newGames(got);
    if (postDone) {
      EXPECT_EQ(added, all) << context;
    } else if (transactionDone) {
      EXPECT_TRUE(added == firstTwo || added == all) << context;
    } else if (!repaired) {
      EXPECT_TRUE(added == none || added == firstTwo || added == all) << context;
    }
    if (!repaired) {
      // The new player goes with the transaction's games.
      EXPECT_EQ(RowCount(got), RowCount(before) + added.size() + (added.empty() ? 0 : 1)) << context;
    }
    if (HasFailure()) {
      ADD_FAILURE() << context << ": error was \"" << error << "\"";
      return;
    }
    if (!fired) break;
  }
  std::cout << "Engine commit: " << runs << " runs, last k " << k << "\n";
}

// Killed runs: a child process runs the conversion and is killed with
// SIGKILL at its k-th file operation, for points spread evenly over a whole
// run (KESTREL_KILL_POINTS of them, 32 by default). The source is unchanged;
// the target's name holds the old target as it was, nothing, or the complete
// new file; a left-over work file is the next run's to replace.
class KilledRuns : public InjectedFaults {
 protected:
  static void KillSelf() { ::kill(::getpid(), SIGKILL); }

  uint64_t CountOperations(const std::string& source, bool toAndroid) {
    platform::ArmFileFaults({0, EIO, true, nullptr});
    FaultWindow window;
    window.Source = source;
    window.ToAndroid = toAndroid;
    AndroidSide android;
    EngineWindowsSide windows;
    ConversionRun(window, android.Objects(), windows.Objects()).Run();
    platform::DisarmFileFaults();
    return platform::FileOperationCount();
  }

  void KillAtPoints(const std::string& source, const std::string& target, bool toAndroid, const GameRows& expected,
                    const std::vector<uint8_t>& oldTarget) {
    const uint64_t total = CountOperations(source, toAndroid);
    const uint64_t points = std::max<uint64_t>(2, EnvNumber("KESTREL_KILL_POINTS", 32));
    const std::vector<uint8_t> sourceBytes = ReadFileBytes(source);
    std::set<uint64_t> tried;
    for (uint64_t i = 0; i < points; ++i) {
      const uint64_t k = 1 + i * (total - 1) / (points - 1);
      if (!tried.insert(k).second) continue;
      const std::string context = "killed at operation " + std::to_string(k) + " of " + std::to_string(total);
      std::filesystem::remove(target);
      const bool withOld = i % 2 == 0;
      if (withOld) WriteFileBytes(target, oldTarget);
      std::cout.flush();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        platform::ArmFileFaults({k, EIO, true, KillSelf});
        FaultWindow window;
        window.Source = source;
        window.ToAndroid = toAndroid;
        AndroidSide android;
        EngineWindowsSide windows;
        try {
          ConversionRun(window, android.Objects(), windows.Objects()).Run();
        } catch (...) {
          ::_exit(2);
        }
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << context << ": status " << status;

      ASSERT_TRUE(ReadFileBytes(source) == sourceBytes) << context << ": the source changed";
      if (!std::filesystem::exists(target)) {
        EXPECT_FALSE(withOld) << context << ": the old target is gone";
      } else if (!(withOld && ReadFileBytes(target) == oldTarget)) {
        if (!toAndroid) RequireSoundWindowsFile(target, context);
        const GameRows got = toAndroid ? ReadAndroid(target) : ReadWindows(target);
        EXPECT_TRUE(got == expected) << context << ": a new target in place with " << RowCount(got) << " of "
                                     << RowCount(expected) << " records";
      }
      if (HasFailure()) return;
    }
    // The next run replaces whatever the killed ones left.
    std::filesystem::remove(target);
    ASSERT_EQ(Convert(source, toAndroid, 0).Error, "");
    EXPECT_TRUE((toAndroid ? ReadAndroid(target) : ReadWindows(target)) == expected);
    std::cout << (toAndroid ? "Windows -> Android" : "Android -> Windows") << ": " << tried.size()
              << " kills over " << total << " file operations\n";
  }
};

TEST_F(KilledRuns, AndroidToWindows) {
  GameRows expected;
  const std::string source = AndroidSource(expected);
  const std::vector<uint8_t> oldTarget = WindowsTemplateBytes();
  ASSERT_FALSE(HasFailure());
  KillAtPoints(source, dir.File("games.rbp"), false, expected, oldTarget);
}

TEST_F(KilledRuns, WindowsToAndroid) {
  GameRows expected;
  const std::string source = WindowsSource(expected);
  ASSERT_FALSE(HasFailure());
  KillAtPoints(source, dir.File("games.rbpn"), true, expected, testing::BaseATemplate());
}

}  // namespace
}  // namespace kestrel::app
