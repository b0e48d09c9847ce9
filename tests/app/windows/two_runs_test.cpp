// Two `kestrel-cli convert` processes on one target: the second, started
// while the first is writing, is refused with a clear message and writes
// nothing; the first finishes with a sound file. Neither reports success for
// a file it did not finish. The first run is stopped (SIGSTOP) while it holds
// its target, so the second always meets it there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/android/test_database.h"

extern char** environ;

namespace kestrel::app {
namespace {

using testing::RawDb;
using testing::ReadFileBytes;

// Games in the source; the sanitizer pass may set fewer.
int RaceGames() {
  const char* games = std::getenv("KESTREL_RACE_GAMES");
  return games ? std::max(100, std::atoi(games)) : 3000;
}

// kestrel-cli convert SOURCE --yes, its output in files beside it.
pid_t StartConvert(const std::string& source, const std::string& outputs) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, (outputs + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, (outputs + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> args = {KESTREL_CLI_PATH, "convert", source, "--yes"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, KESTREL_CLI_PATH, &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  return rc == 0 ? pid : -1;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(TwoRuns, TheSecondRunOnATargetBeingWrittenIsRefused) {
  testing::ScratchDir dir;
  const int games = RaceGames();
  // The Windows source, made from an Android file by one run first.
  const std::string phone = dir.File("seed.rbpn");
  testing::MakeEmptyGameDatabase(phone);
  RawDb(phone).Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(games) + ") INSERT INTO BParty SELECT i, i % 500, 7, 1, 2, randomblob(300), " +
                    "'game ' || i, i, 20240101, 1, 2, 0 FROM n");
  ASSERT_EQ(ExitStatus(StartConvert(phone, dir.File("seed"))), 0) << Text(dir.File("seed.err"));
  const std::string source = dir.File("g.rbp");
  std::filesystem::rename(dir.File("seed.rbp"), source);
  const std::string target = source + "n";
  testing::WriteFileBytes(target, {1, 2, 3});  // an old target, replaced

  const pid_t first = StartConvert(source, dir.File("first"));
  ASSERT_GT(first, 0);
  // The first run holds its target once its new file exists beside it.
  bool holding = false;
  for (int waited = 0; waited < 60000 && !holding; ++waited) {
    if (std::filesystem::exists(target + ".kestrel-new")) {
      holding = ::kill(first, SIGSTOP) == 0;
      break;
    }
    int status = 0;
    if (::waitpid(first, &status, WNOHANG) == first) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(holding) << "the first run ended before it was seen writing; give KESTREL_RACE_GAMES more games";

  const int second = ExitStatus(StartConvert(source, dir.File("second")));
  ::kill(first, SIGCONT);
  const int firstStatus = ExitStatus(first);

  EXPECT_NE(second, 0);
  EXPECT_NE(Text(dir.File("second.err")).find("\"" + target + "\" is being written by another conversion"),
            std::string::npos)
      << Text(dir.File("second.err"));
  EXPECT_EQ(Text(dir.File("second.out")).find("Конвертация закончена."), std::string::npos);

  EXPECT_EQ(firstStatus, 0) << Text(dir.File("first.err"));
  EXPECT_NE(Text(dir.File("first.out")).find("Конвертация закончена."), std::string::npos);
  RawDb result(target);
  EXPECT_EQ(result.Rows("PRAGMA integrity_check"), std::vector<std::string>{"text:ok"});
  EXPECT_EQ(result.Count("BParty"), games);
  EXPECT_FALSE(std::filesystem::exists(target + ".kestrel-new"));
}

}  // namespace
}  // namespace kestrel::app
