// kestrel-cli's commands for encrypted files, run as the program itself in a
// child process with the passwords on standard input (--password-stdin):
// create, info, password change and removal, compaction, repair and check,
// with the exit status and what each says; no password ever shows in the
// output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "tests/support/temp_dir.h"

#ifndef KESTREL_CLI
#error "KESTREL_CLI must name the kestrel-cli program to run"
#endif

// posix_spawn below passes this to the child, so kestrel-cli runs with the test's own environment.
extern char** environ;

namespace kestrel::test {
namespace {

// The header byte the repair step sets to 1, so that the file looks like a commit that stopped
// before it finished.
constexpr size_t kWriteChangesStateAt = 42;

struct RunResult {
  // Stays -1 when the program cannot be started or does not exit normally, which is a status that
  // no step expects.
  int Status = -1;
  std::string Out, Err;
};

// Runs kestrel-cli with args, input as its standard input (a file, so no
// terminal), and collects what it writes. Never through a shell.
RunResult RunCli(const TempDir& dir, const std::vector<std::string>& args, const std::string& input) {
  // Fixed names in the test directory: every run rewrites stdin and truncates stdout and stderr,
  // so only the latest run's output is read back.
  const std::string in = dir.File("stdin"), out = dir.File("stdout"), err = dir.File("stderr");
  WriteFileBytes(in, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // argv[0] is the program path, followed by the step's arguments. argv0 owns the strings whose
  // buffers argv points into, so it must outlive the spawn.
  std::vector<std::string> argv0 = {KESTREL_CLI};
  argv0.insert(argv0.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv0) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunResult r;
  pid_t pid = 0;
  // Runs the program directly, with the three redirections applied in the child. A nonzero return
  // is an error number, not an exit status.
  const int spawned = posix_spawn(&pid, KESTREL_CLI, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << KESTREL_CLI << ": " << spawned;
    return r;
  }
  int status = 0;
  // The outputs are read back even when the status is unknown, so a failure message can show them.
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.Status = WEXITSTATUS(status);
  r.Out = ReadFileBytes(out);
  r.Err = ReadFileBytes(err);
  return r;
}

// A table with an index, an autoincrement key and blobs, filled in the
// encrypted file through the engine.
void AddGames(const std::string& path, const std::string& password, int count) {
  engine::TABSDatabase db;
  db.SetDatabaseName("cli_encryption_test");
  db.SetDatabaseFileName(path);
  db.SilentMode = true;
  db.Password = password;
  db.Open();
  engine::TABSTable table;
  table.SetDatabaseName("cli_encryption_test");
  table.SetTableName("Games");
  // An autoincrement key, a wide-character name of 30 and a blob column.
  table.FieldDefs = {{"code", engine::aftAutoInc}, {"name", engine::aftWideChar, 30}, {"moves", engine::aftBlob}};
  table.IndexDefs = {{"IndexName", "name", "", "", false, false, "20"}};
  table.CreateTable();
  table.Open();
  for (int i = 0; i < count; ++i) {
    table.Append();
    // Names cycle through game A to game Z by i % 26, so row 26 is game A again.
    table.FieldByName("name")->SetValue(u"game " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
    // Blob lengths grow by 97 bytes per row, from 100 bytes for row 0 to 100 + 97 * 39 = 3883
    // bytes for row 39, and each blob is filled with its row number.
    table.FieldByName("moves")->SetBlob(std::vector<uint8_t>(static_cast<size_t>(100 + 97 * i), static_cast<uint8_t>(i)));
    table.Post();
  }
  table.Close();
  db.Close();
}

TEST(KestrelCliEncryptionTest, CreateChangeRemoveCompactRepairCheck) {
  TempDir dir;
  const std::string db = dir.File("games.rbp");
  const std::string missing = dir.File("missing.rbp");
  const std::vector<std::string> secrets = {"first-Secret", "second-Secret", "third-Secret"};
  const auto line = [&](int i) { return secrets[static_cast<size_t>(i)] + "\n"; };

  // The password comes from the first line of standard input; the output must name the algorithm
  // the file was encrypted with.
  RunResult created = RunCli(dir, {"--password-stdin", "create", db, "--encrypt", "Twofish_128"}, line(0));
  ASSERT_EQ(created.Status, 0) << created.Err;
  EXPECT_NE(created.Out.find("encrypted, Twofish_128"), std::string::npos) << created.Out;
  // Fills the new file through the engine with the same password, giving the 40 rows that the
  // count steps expect.
  AddGames(db, secrets[0], 40);

  struct Step {
    const char* What;
    std::vector<std::string> Args;
    std::string Input;
    int Status;
    std::string Said;  // found in standard output (status 0) or error (otherwise)
    std::function<void()> Before;
  };
  // The steps run in order on one file, so each depends on what the ones before it left: password
  // 0 at first, password 1 after the first change, password 2 with DES_Triple, then none after
  // decryption. The last four steps check the status 2 for paths that do not exist.
  const std::vector<Step> steps = {
      {"info shows the algorithm", {"--password-stdin", "info", db}, line(0), 0, "Twofish_128", {}},
      {"no terminal and no --password-stdin", {"info", db}, "", 1, "--password-stdin", {}},
      {"a wrong password", {"--password-stdin", "count", db, "Games"}, line(1), 1, "incorrect password - Native error: 30445", {}},
      {"no password on standard input", {"--password-stdin", "info", db}, "", 1, "--password-stdin", {}},
      {"password change", {"--password-stdin", "password", db}, line(0) + line(1), 0, "is encrypted with Twofish_128",
       {}},
      {"the old password is refused", {"--password-stdin", "info", db}, line(0), 1, "incorrect password - Native error: 30445", {}},
      {"the new one is taken", {"--password-stdin", "count", db, "Games"}, line(1), 0, "40", {}},
      {"a change of algorithm", {"--password-stdin", "password", db, "--encrypt", "DES_Triple"},
       line(1) + line(2), 0, "is encrypted with DES_Triple", {}},
      {"repair of an unfinished commit", {"--password-stdin", "repair", db, "--no-backup"}, line(2), 0, "Repaired",
       [&] {
         std::string bytes = ReadFileBytes(db);
         bytes[kWriteChangesStateAt] = 1;
         WriteFileBytes(db, bytes);
       }},
      {"the repaired file keeps password and algorithm", {"--password-stdin", "info", db}, line(2), 0, "DES_Triple",
       {}},
      {"check of the encrypted file", {"--password-stdin", "check", db}, line(2), 0, "", {}},
      {"decryption", {"--password-stdin", "password", db, "--decrypt"}, line(2), 0, "is no longer encrypted", {}},
      {"compaction", {"compact", db}, "", 0, "Compacted", {}},
      {"every game is still there", {"count", db, "Games"}, "", 0, "40", {}},
      {"the plain file checks clean", {"check", db}, "", 0, "", {}},
      {"info of a missing file", {"info", missing}, "", 2, "missing.rbp", {}},
      {"compact of a missing file", {"compact", missing}, "", 2, "missing.rbp", {}},
      {"password of a missing file", {"--password-stdin", "password", missing}, line(0), 2, "missing.rbp", {}},
      {"repair of a missing file", {"--password-stdin", "repair", missing}, line(0), 2, "missing.rbp", {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    // Before lets a step damage the file just ahead of its own run.
    if (step.Before) step.Before();
    const RunResult r = RunCli(dir, step.Args, step.Input);
    EXPECT_EQ(r.Status, step.Status) << "out: " << r.Out << "\nerr: " << r.Err;
    // Success messages are looked for on standard output and failures on standard error. An empty
    // Said matches any output, so those steps only check the status.
    const std::string& said = step.Status == 0 ? r.Out : r.Err;
    EXPECT_NE(said.find(step.Said), std::string::npos) << said;
    // No run may print any of the three passwords on either stream, whether it succeeded or not.
    for (const std::string& secret : secrets) {
      EXPECT_EQ((r.Out + r.Err).find(secret), std::string::npos) << "a password was shown";
    }
  }
  // None of the failed commands on the missing path may have created it.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace kestrel::test
