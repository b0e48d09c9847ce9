// Android sources as other programs leave them: in write-ahead-log mode with
// rows still only in the log, with a journal of a writer that crashed, read
// only, or locked. A run reads every committed row and leaves the source and
// the files beside it exactly as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/android/android_side.h"
#include "app/conversion_run.h"
#include "app/windows/engine_record_set.h"
#include "tests/app/android/test_database.h"
#include "tests/app/windows/engine_run.h"
#include "tests/app/windows/quiet_window.h"

namespace kestrel::app {
namespace {

using testing::ReadFileBytes;
using testing::ScratchDir;

constexpr uid_t kNobody = 65534;

// Another program writing the file: it runs its statements in a process of
// its own, then either stops dead (as if it crashed: nothing is closed or
// checkpointed) or keeps the file open until this object goes.
class OtherWriter {
 public:
  enum class Ends { kCrashes, kStaysOpen };

  OtherWriter(const std::string& path, const std::vector<std::string>& statements, Ends ends) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      sqlite3* db = nullptr;
      char status = 0;
      if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) status = 1;
      for (const std::string& sql : statements) {
        if (status == 0 && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) status = 1;
      }
      (void)!::write(ready[1], &status, 1);
      if (ends == Ends::kStaysOpen) (void)!::read(release[0], &status, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    FRelease = release[1];
    char status = 1;
    const bool answered = ::read(ready[0], &status, 1) == 1;
    ::close(ready[0]);
    if (!answered || status != 0) {
      Stop();
      throw std::runtime_error("the other writer failed on " + path);
    }
  }
  ~OtherWriter() { Stop(); }
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;

 private:
  void Stop() {
    if (FRelease >= 0) ::close(FRelease);
    FRelease = -1;
    if (FPid > 0) ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  pid_t FPid = -1;
  int FRelease = -1;
};

std::string InsertGames(int from, int to) {
  return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(to) + ") INSERT INTO BParty SELECT i, 1, 2, 3, 4, randomblob(3000), 'game ' || i, i, " +
         "20240101, 1, 2, 0 FROM n";
}

// Runs Android to Windows of source in a process of its own, as another
// user when this one is root (so that the source's files are read-only to
// it); answers the run's failure text, empty on success.
std::string ConvertAsAnotherUser(const std::string& source) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string failure;
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) failure = "cannot become nobody";
    if (failure.empty()) {
      testing::QuietWindow window;
      window.Source = source;
      window.ToAndroid = false;
      AndroidSide android;
      EngineWindowsSide windows;
      try {
        ConversionRun(window, android.Objects(), windows.Objects()).Run();
      } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) failure = "failed";
      }
    }
    (void)!::write(out[1], failure.data(), failure.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string failure;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return failure;
}

int64_t GamesIn(const std::string& windowsFile) {
  EngineWindowsSide windows;
  WindowsObjects w = windows.Objects();
  w.Connection.SetDatabaseFileName(windowsFile);
  w.Connection.Connect();
  w.Games.Open();
  const int64_t count = w.Games.RecordCount();
  w.Connection.Disconnect();
  return count;
}

std::vector<std::vector<uint8_t>> FilesBeside(const std::string& source, const char* side) {
  return {ReadFileBytes(source), ReadFileBytes(source + side)};
}

TEST(AndroidSource, EveryCommittedRowIsReadAndTheSourceStaysAsItWas) {
  struct Case {
    const char* Name;
    std::vector<std::string> Writes;
    OtherWriter::Ends Ends;
    const char* SideFile;  // where the writer's last rows are
    bool ReadOnlyFiles;
    int64_t Games;
  };
  const std::vector<std::string> walWrites = {"PRAGMA journal_mode = WAL", "PRAGMA wal_autocheckpoint = 0",
                                              InsertGames(1, 300)};
  const Case cases[] = {
      {"log mode, the writer still open", walWrites, OtherWriter::Ends::kStaysOpen, "-wal", false, 300},
      {"log mode, the writer crashed, files read-only", walWrites, OtherWriter::Ends::kCrashes, "-wal", true, 300},
      // Only the committed games: the crashed writer's unfinished insert is
      // rolled back (in a private copy: the source keeps its journal).
      {"a journal left by a crashed writer",
       {"PRAGMA journal_mode = DELETE", InsertGames(1, 100), "PRAGMA cache_size = 2", "BEGIN", InsertGames(101, 400)},
       OtherWriter::Ends::kCrashes, "-journal", false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    ::chmod(std::filesystem::path(dir.File("x")).parent_path().c_str(), 0777);
    const std::string source = dir.File("games.rbpn");
    testing::MakeEmptyGameDatabase(source);
    OtherWriter writer(source, c.Writes, c.Ends);
    ASSERT_TRUE(std::filesystem::exists(source + c.SideFile));
    if (c.ReadOnlyFiles) {
      for (const char* side : {"", "-wal", "-shm"}) ::chmod((source + side).c_str(), 0444);
    }
    const auto before = FilesBeside(source, c.SideFile);

    EXPECT_EQ(ConvertAsAnotherUser(source), "");
    EXPECT_TRUE(FilesBeside(source, c.SideFile) == before);
    EXPECT_EQ(GamesIn(dir.File("games.rbp")), c.Games);
  }
}

// The file stays locked through SQLite's whole wait: the run says who holds
// it, and leaves no target behind.
TEST(AndroidSource, ASourceLockedByAnotherProgramIsNamedAsSuch) {
  ScratchDir dir;
  const std::string source = dir.File("held.rbpn");
  testing::MakeEmptyGameDatabase(source);
  OtherWriter holder(source, {"PRAGMA locking_mode = EXCLUSIVE", "BEGIN EXCLUSIVE", InsertGames(1, 3)},
                     OtherWriter::Ends::kStaysOpen);
  testing::QuietWindow window;
  window.Source = source;
  window.ToAndroid = false;
  const std::string failure = testing::RunFailure(window);
  EXPECT_NE(failure.find("\"" + source + "\" is in use by another program"), std::string::npos) << failure;
  EXPECT_FALSE(std::filesystem::exists(dir.File("held.rbp")));
  EXPECT_TRUE(window.Enabled);
}

}  // namespace
}  // namespace kestrel::app
