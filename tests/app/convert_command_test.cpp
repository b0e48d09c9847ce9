// `kestrel-cli convert` end to end through RunConvertCommand: a terminal
// played by the test, the real Android side and a stand-in Windows side.
#include "app/convert_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/android/android_side.h"
#include "engine/platform/os_file.h"
#include "tests/app/android/test_database.h"
#include "tests/app/fake_terminal.h"
#include "tests/app/stand_in_windows_side.h"

namespace kestrel::app {
namespace {

using testing::FakeTerminal;
using testing::RawDb;
using testing::ReadFileBytes;

// Each case gives a source path, the --to text and the expected result: true means to Android,
// false means to Windows, and nullopt means a refusal. An empty To picks the direction by
// extension, with no regard to letter case, so ".RBP" and ".Rbpn" count. A file named "rbp" has no
// extension and is refused. A given To overrides the extension, and an unknown value such as
// "Linux" is refused.
TEST(ConvertDirectionTest, FromTheExtensionOrAsGiven) {
  struct Case {
    const char* Source;
    const char* To;
    std::optional<bool> ToAndroid;
  };
  const Case cases[] = {
      {"/d/game.rbp", "", true},         {"/d/GAME.RBP", "", true},
      {"/d/game.rbpn", "", false},       {"/d/game.Rbpn", "", false},
      {"/d/game.db", "", std::nullopt},  {"/d/rbp", "", std::nullopt},
      {"/d/game.db", "android", true},   {"/d/game.rbp", "windows", false},
      {"/d/game.rbp", "Linux", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string error;
    ConvertOptions options{c.Source, c.To, false};
    // The whole optional is compared, so a refusal must come back as nullopt and not as false.
    EXPECT_EQ(ConvertDirection(options, error), c.ToAndroid) << c.Source << " " << c.To;
    // The error text must be filled exactly when no direction comes back. Each case starts with a
    // fresh empty string, so text left over from an earlier case cannot count.
    EXPECT_EQ(error.empty(), c.ToAndroid.has_value()) << c.Source << " " << c.To;
  }
}

class ConvertCommandTest : public ::testing::Test {
 protected:
  // FBaseA is declared before FResources, so it is initialised first and StandInResources reads
  // the filled vector. Swapping the two declarations would hand it an empty one.
  ConvertCommandTest() : FBaseA(testing::BaseATemplate()), FResources(testing::StandInResources(FBaseA)) {}

  // Every source starts as a byte copy of the template, written under the given name inside the
  // scratch directory.
  std::string MakeSource(const std::string& name) {
    const std::string path = Dir.File(name);
    testing::WriteFileBytes(path, FBaseA);
    return path;
  }

  int Convert(const ConvertOptions& options, IWindowsSideFactory* factory = nullptr) {
    return RunConvertCommand(options, Terminal, Android.Objects(), factory ? *factory : Windows, FResources);
  }

  // Members are destroyed in reverse order, so the scratch directory outlives the terminal and
  // both sides.
  testing::ScratchDir Dir;
  std::vector<uint8_t> FBaseA;
  ResourceRegistry FResources;
  FakeTerminal Terminal;
  // Tests read its Connection after a run to check that the command closed it.
  AndroidSide Android;
  // Tests read its Created count and its Last side after a run.
  testing::StandInWindowsSideFactory Windows;
};

TEST_F(ConvertCommandTest, WindowsToAndroidByExtension) {
  const std::string source = MakeSource("games.rbp");
  {
    RawDb raw(source);
    // Row 2 is inserted before row 1 and the check sorts by nomer, so only the rows and their
    // blobs are tested, not the copy order.
    raw.Exec("INSERT INTO BParty (nomer, Pos_mas) VALUES (2, x'0102'), (1, x'03')");
    raw.Exec("INSERT INTO P_name VALUES (1, 'Ivanov')");
  }
  EXPECT_EQ(Convert({source, "", false}), kExitSuccess);
  // The target is the source name with "n" appended, so games.rbp gives games.rbpn.
  EXPECT_EQ(Terminal.Stdout, "Конвертация закончена.\nNew file: " + source + "n\n");
  EXPECT_EQ(Terminal.Stderr, "");
  EXPECT_FALSE(Android.Connection.Connected());
  RawDb out(source + "n");
  // hex() turns each blob into text, so x'0102' reads back as "0102". Each row comes back as
  // type:value fields joined by "|".
  EXPECT_EQ(out.Rows("SELECT nomer, hex(Pos_mas) FROM BParty ORDER BY nomer"),
            (std::vector<std::string>{"int:1|text:03", "int:2|text:0102"}));
  EXPECT_EQ(out.Rows("SELECT * FROM P_name"), (std::vector<std::string>{"int:1|text:Ivanov"}));
}

// A conversion never changes its source: one that needs repair is refused
// before anything is written, and the message says how to repair it.
TEST_F(ConvertCommandTest, ASourceThatNeedsRepairIsRefused) {
  // The source starts from the program's own Windows template, not FBaseA, and one byte is then
  // changed.
  auto windowsTemplate = ResourceRegistry::Program().Find("BASA", "BASE_W");
  ASSERT_TRUE(windowsTemplate);
  std::vector<uint8_t> bytes(windowsTemplate->begin(), windowsTemplate->end());
  bytes[42] = 1;  // a commit that did not finish
  const std::string source = Dir.File("games.rbp");
  testing::WriteFileBytes(source, bytes);
  const std::string target = source + "n";
  // The existing three-byte target must stay as it was, because the refusal has to come before any
  // write.
  testing::WriteFileBytes(target, {7, 7, 7});

  // AssumeYes is true, so the refusal cannot come from the existing-target rule.
  EXPECT_EQ(Convert({source, "", true}), kExitConversionError);
  EXPECT_NE(Terminal.Stderr.find("needs repair"), std::string::npos) << Terminal.Stderr;
  EXPECT_NE(Terminal.Stderr.find("kestrel-cli repair \"" + source + "\""), std::string::npos) << Terminal.Stderr;
  EXPECT_EQ(Terminal.Stdout, "");
  // Byte equality shows the source was neither repaired nor changed in place.
  EXPECT_EQ(ReadFileBytes(source), bytes);
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{7, 7, 7}));
}

TEST_F(ConvertCommandTest, PlayersLeftOutAreListedAndTheRunStillSucceeds) {
  const std::string source = MakeSource("games.rbpn");
  // The temporary RawDb closes at the end of this statement, before the command opens the file.
  RawDb(source).Exec("INSERT INTO P_name VALUES (1, 'Ivanov'), (17, 'Ivanov '), (3, 'Petrov')");
  EXPECT_EQ(Convert({source, "", false}), kExitSuccess);
  // Player 17 differs from player 1 only by a trailing space. It is listed with the space dropped
  // and counted at the end, and the run still succeeds.
  EXPECT_EQ(Terminal.Stdout, "Player not stored: 17 Ivanov\nКонвертация закончена.\nNew file: " +
                                 Dir.File("games.rbp") + "\nPlayers not stored: 1\n");
  // Only players 1 and 3 are stored.
  EXPECT_EQ(RawDb(Dir.File("games.rbp")).Count("P_name"), 2);
}

// One target sees four runs in turn: non-interactive without --yes, interactive answered no,
// interactive answered yes, and --yes without a terminal.
TEST_F(ConvertCommandTest, AnExistingTargetIsKeptUnlessReplacingIsAllowed) {
  const std::string source = MakeSource("games.rbp");
  const std::string target = source + "n";
  testing::WriteFileBytes(target, {7, 7, 7});

  // No terminal to ask on: refused, nothing written.
  EXPECT_EQ(Convert({source, "", false}), kExitConversionError);
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{7, 7, 7}));
  // The refusal names the target and points to --yes.
  EXPECT_NE(Terminal.Stderr.find("\"" + target + "\" exists and was kept (--yes replaces it)"),
            std::string::npos);
  EXPECT_EQ(Terminal.Stdout, "");

  // Asked on a terminal and answered no.
  Terminal = FakeTerminal();
  Terminal.Interactive = true;
  Terminal.Input = {"n"};
  EXPECT_EQ(Convert({source, "", false}), kExitConversionError);
  // The question goes to standard error.
  EXPECT_TRUE(Terminal.Stderr.starts_with("Файл \"" + target + "\" существует. \n"));
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{7, 7, 7}));

  // Answered yes.
  Terminal = FakeTerminal();
  Terminal.Interactive = true;
  Terminal.Input = {"y"};
  EXPECT_EQ(Convert({source, "", false}), kExitSuccess);
  // The three-byte placeholder was replaced by a file the size of the template.
  EXPECT_EQ(ReadFileBytes(target).size(), FBaseA.size());

  // --yes: replaced without a question.
  testing::WriteFileBytes(target, {7, 7, 7});
  Terminal = FakeTerminal();
  EXPECT_EQ(Convert({source, "", true}), kExitSuccess);
  // With --yes nothing is asked, so standard error stays empty.
  EXPECT_EQ(Terminal.Stderr, "");
  EXPECT_EQ(ReadFileBytes(target).size(), FBaseA.size());
}

TEST_F(ConvertCommandTest, BadArgumentsAreUsageErrorsAndTouchNothing) {
  const std::string odd = MakeSource("games.db");
  // ".db" gives no direction by extension.
  EXPECT_EQ(Convert({odd, "", false}), kExitUsage);
  EXPECT_NE(Terminal.Stderr.find("give --to windows or --to android"), std::string::npos);
  EXPECT_EQ(Convert({Dir.File("missing.rbpn"), "", false}), kExitUsage);
  EXPECT_NE(Terminal.Stderr.find("no such file"), std::string::npos);
  // SQLite would have created the missing source empty.
  EXPECT_FALSE(std::filesystem::exists(Dir.File("missing.rbpn")));
  // An unknown --to is a usage error even for a file that exists.
  EXPECT_EQ(Convert({odd, "sideways", false}), kExitUsage);
  // None of the refused runs got as far as creating a Windows side.
  EXPECT_EQ(Windows.Created, 0);
  EXPECT_EQ(Terminal.Stdout, "");

  // With the direction given, any name will do.
  EXPECT_EQ(Convert({odd, "android", false}), kExitSuccess);
  // The target is still the source plus "n", so games.db gives games.dbn.
  EXPECT_TRUE(std::filesystem::exists(odd + "n"));
}

// A source that is not a regular file is named for what it is; a name that
// gives no target name says so, instead of a failure to create "".
TEST_F(ConvertCommandTest, OddSourcesAreNamedForWhatTheyAre) {
  // The directory and the pipe carry extensions that would pick a direction, so only the file-type
  // check can refuse them.
  std::filesystem::create_directory(Dir.File("dir.rbpn"));
  // With no writer, opening a FIFO to read would block, so the run has to refuse it without such
  // an open.
  ASSERT_EQ(mkfifo(Dir.File("pipe.rbp").c_str(), 0600), 0);
  const struct {
    ConvertOptions Options;
    const char* Said;
  } cases[] = {
      {{Dir.File("dir.rbpn"), "", false}, "a directory, not a database file"},
      {{Dir.File("pipe.rbp"), "", false}, "a pipe (FIFO), not a database file"},
      {{"/dev/null", "windows", false}, "a device, not a database file"},
      {{Dir.File("missing.rbp"), "", false}, "no such file"},
  };
  for (const auto& c : cases) {
    // Clearing per case means each search sees only that case's message.
    Terminal.Stderr.clear();
    EXPECT_EQ(Convert(c.Options), kExitUsage) << c.Options.Source;
    EXPECT_NE(Terminal.Stderr.find(c.Said), std::string::npos) << Terminal.Stderr;
  }
  // "n" converted to Windows would be written to "", "x/" to a directory.
  MakeSource("n");
  Terminal.Stderr.clear();
  const std::filesystem::path cwd = std::filesystem::current_path();
  // The run uses the relative name "n", so the working directory is switched and then restored
  // before any check.
  std::filesystem::current_path(Dir.File("."));
  const int status = Convert({"n", "windows", false});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(status, kExitUsage);
  EXPECT_NE(Terminal.Stderr.find("no target name can be made from the source name \"n\""), std::string::npos)
      << Terminal.Stderr;
  // The refusal comes before any Windows side is created.
  EXPECT_EQ(Windows.Created, 0);
}

// A run never writes to the file it reads, and replaces a target by renaming
// a complete new file into place: a link at the target's name is replaced,
// never followed.
TEST_F(ConvertCommandTest, LinksAtTheTargetNameAreNeverWrittenThrough) {
  const std::string source = MakeSource("games.rbp");
  const std::string target = source + "n";
  const std::vector<uint8_t> sourceBytes = testing::ReadFileBytes(source);
  // A hard link and then a symbolic link at the target name both lead to the source, and each must
  // be refused.
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    Terminal.Stderr.clear();
    if (hard) {
      std::filesystem::create_hard_link(source, target);
    } else {
      std::filesystem::create_symlink(source, target);
    }
    // --yes is given, so the refusal must come from the check that the target is the source, not
    // from the existing-target rule.
    EXPECT_EQ(Convert({source, "", true}), kExitConversionError);
    EXPECT_NE(Terminal.Stderr.find("is the source file itself"), std::string::npos) << Terminal.Stderr;
    EXPECT_EQ(testing::ReadFileBytes(source), sourceBytes);
    // Removing the link leaves the source untouched, so the next pass starts from the same state.
    std::filesystem::remove(target);
  }
  const std::string other = Dir.File("other.bin");
  testing::WriteFileBytes(other, {1, 2, 3});
  // This link points to an unrelated file. The run replaces the link itself and leaves other.bin's
  // bytes alone.
  std::filesystem::create_symlink(other, target);
  EXPECT_EQ(Convert({source, "", true}), kExitSuccess) << Terminal.Stderr;
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(testing::ReadFileBytes(other), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(testing::ReadFileBytes(source), sourceBytes);
  // After success, neither the new file nor the lock file remains beside the target.
  EXPECT_FALSE(std::filesystem::exists(target + ".kestrel-new"));
  EXPECT_FALSE(std::filesystem::exists(target + ".kestrel-lock"));
}

// A run that fails before its first record leaves no file of its own behind,
// and an existing target as it was.
TEST_F(ConvertCommandTest, ARunThatCopiesNothingLeavesNothingBehind) {
  const std::string bad = Dir.File("bad.rbpn");
  const std::string target = Dir.File("bad.rbp");
  // 5000 bytes of 'x' cannot be read as a database, so the run fails before its first record.
  testing::WriteFileBytes(bad, std::vector<uint8_t>(5000, 'x'));
  EXPECT_EQ(Convert({bad, "", true}), kExitConversionError);
  // With no earlier target, the failure leaves none behind.
  EXPECT_FALSE(std::filesystem::exists(target));
  const std::vector<uint8_t> old{9, 9, 9};
  testing::WriteFileBytes(target, old);
  // The second run fails the same way, now with an old target present, which must be left byte for
  // byte.
  EXPECT_EQ(Convert({bad, "", true}), kExitConversionError);
  EXPECT_EQ(testing::ReadFileBytes(target), old);
  // The SQLite rollback journal beside the new file must be gone as well.
  for (const char* leftover : {".kestrel-new", ".kestrel-lock", ".kestrel-new-journal"}) {
    EXPECT_FALSE(std::filesystem::exists(target + leftover)) << leftover;
  }
}

// While one process converts into a target, a second run on the same target
// is refused and writes nothing.
TEST_F(ConvertCommandTest, ASecondRunOnTheSameTargetIsRefused) {
  const std::string source = MakeSource("games.rbp");
  // The child writes to ready once it holds the claim. It then waits on done until the parent has
  // finished its refused run.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first run's hold on its target, in a process of its own.
    engine::platform::FileClaim claim;
    int error = 0;
    // This is the same lock name the command claims: the target plus ".kestrel-lock". Exit code 1
    // makes the parent's status check fail.
    if (!claim.Acquire(source + "n.kestrel-lock", error)) _exit(1);
    char c = 'x';
    // The blocking read on done keeps the claim held while the parent runs.
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(1);
    // _exit skips static destructors and atexit handlers, so the child's copy of the test program
    // does not report or tear down.
    _exit(0);
  }
  char c;
  // Blocking here means the parent's run cannot start before the child holds the claim.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(Convert({source, "", true}), kExitConversionError);
  EXPECT_NE(Terminal.Stderr.find("is being written by another conversion"), std::string::npos) << Terminal.Stderr;
  EXPECT_FALSE(std::filesystem::exists(source + "n"));
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  // Reaping the child ends it, and with it the claim.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  Terminal.Stderr.clear();
  // Once the claim is gone, the same run succeeds.
  EXPECT_EQ(Convert({source, "", true}), kExitSuccess) << Terminal.Stderr;
}

TEST_F(ConvertCommandTest, WithoutTheEngineItFailsCleanlyBeforeWritingAnything) {
  const std::string source = MakeSource("games.rbpn");
  testing::UnavailableWindowsSideFactory none;
  EXPECT_EQ(Convert({source, "", true}, &none), kExitConversionError);
  EXPECT_EQ(Terminal.Stderr, "kestrel-cli: the Windows database engine is not available in this build\n");
  EXPECT_EQ(Terminal.Stdout, "");
  // The engine is asked for exactly once, before any target is created.
  EXPECT_EQ(none.Asked, 1);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("games.rbp")));
}

TEST_F(ConvertCommandTest, AFailedRunReportsItsErrorAndReleasesTheFiles) {
  const std::string source = MakeSource("games.rbpn");
  // The two names differ only by a trailing space, so the second one breaks a UNIQUE constraint in
  // the Windows target.
  RawDb(source).Exec("INSERT INTO Event VALUES (1, 'Open'), (2, 'Open ')");
  // ErrTty makes the command draw its progress bar on standard error.
  Terminal.ErrTty = true;
  EXPECT_EQ(Convert({source, "", false}), kExitConversionError);
  // The bar's line is cleared before the error is written.
  const size_t error = Terminal.Stderr.find("kestrel-cli: ");
  ASSERT_NE(error, std::string::npos);
  // "\r\x1b[K" moves to the start of the line and erases it, so the error does not share a line
  // with the bar.
  EXPECT_TRUE(Terminal.Stderr.substr(0, error).ends_with("\r\x1b[K"));
  EXPECT_NE(Terminal.Stderr.find("UNIQUE", error), std::string::npos);
  EXPECT_EQ(Terminal.Stdout, "");
  EXPECT_FALSE(Android.Connection.Connected());
  ASSERT_NE(Windows.Last, nullptr);
  // The stand-in is gone with the command; its file is free again.
  RawDb out(Dir.File("games.rbp"));
  // BEGIN EXCLUSIVE fails while another connection holds the file, so its success shows the
  // command let the file go.
  out.Exec("BEGIN EXCLUSIVE");
  // The first tournament stays in the new file after the failure.
  EXPECT_EQ(out.Count("Event"), 1);
  out.Exec("COMMIT");
}

TEST_F(ConvertCommandTest, TheProgressBarFollowsTheTablesOnATerminal) {
  const std::string source = MakeSource("games.rbpn");
  RawDb(source).Exec("INSERT INTO Site VALUES (1, 'Kazan'), (2, 'Minsk')");
  Terminal.ErrTty = true;
  EXPECT_EQ(Convert({source, "", false}), kExitSuccess);
  for (const char* line : {"копируем базу партий [", "копируем список игроков [",
                           "копируем список мест [##############################] 100%"}) {
    EXPECT_NE(Terminal.Stderr.find(line), std::string::npos) << line;
  }
  // A successful run ends by erasing the bar's line.
  EXPECT_TRUE(Terminal.Stderr.ends_with("\r\x1b[K"));
}

TEST_F(ConvertCommandTest, AFailedRunSaysWhatTheNewFileHoldsAndWhatStoppedIt) {
  const std::string source = MakeSource("games.rbpn");
  {
    RawDb raw(source);
    raw.Exec("INSERT INTO BParty (nomer) VALUES (1), (2), (3)");
    // Player 17 is left out but does not stop the run, which is what "(1 left out)" reports.
    raw.Exec("INSERT INTO P_name VALUES (1, 'Ivanov'), (17, 'Ivanov ')");
    // Tournament 7 clashes with 1 once the trailing space is dropped, which stops the run.
    // Tournament 8 and every place are never reached, so they fall under "Not copied".
    raw.Exec("INSERT INTO Event VALUES (1, 'Открытый'), (7, 'Открытый '), (8, 'Later')");
    raw.Exec("INSERT INTO Site VALUES (1, 'Kazan')");
  }
  const std::string target = Dir.File("games.rbp");
  EXPECT_EQ(Convert({source, "", false}), kExitConversionError);
  const size_t block = Terminal.Stderr.find("The new file");
  ASSERT_NE(block, std::string::npos) << Terminal.Stderr;
  // The error line comes first and the account block after it.
  EXPECT_TRUE(Terminal.Stderr.starts_with("kestrel-cli: ")) << Terminal.Stderr;
  EXPECT_EQ(Terminal.Stderr.substr(block),
            "The new file \"" + target + "\" holds what was copied before the record that stopped the run.\n"
            "  Copied:      games 3, players 1 (1 left out), tournaments 1\n"
            "  Stopped at:  tournament (table Event), code 7, name \"Открытый\"\n"
            "  Reason:      a tournament with this name already exists in the new file\n"
            "  Not copied:  the rest of the tournaments, places\n");
  // And so it is.
  RawDb out(target);
  // The counts match the account: 3 games, 1 player, 1 tournament and no places.
  EXPECT_EQ(out.Count("BParty"), 3);
  EXPECT_EQ(out.Count("P_name"), 1);
  EXPECT_EQ(out.Count("Event"), 1);
  EXPECT_EQ(out.Count("Site"), 0);
}

TEST_F(ConvertCommandTest, JsonReportsTheRunOnStandardOutput) {
  const std::string source = MakeSource("games.rbpn");
  {
    RawDb raw(source);
    raw.Exec("INSERT INTO BParty (nomer) VALUES (1), (2)");
    raw.Exec("INSERT INTO P_name VALUES (1, 'Ivanov'), (17, 'Ivanov ')");
    raw.Exec("INSERT INTO Site VALUES (1, 'Kazan')");
  }
  const std::string target = Dir.File("games.rbp");
  ConvertOptions options{source, "", false};
  options.Json = true;
  EXPECT_EQ(Convert(options), kExitSuccess);
  EXPECT_EQ(Terminal.Stderr, "");
  // Builds one entry of the tables array with the document's exact indentation.
  auto table = [](const char* role, const char* name, int copied, int leftOut) {
    return std::string("    {\n      \"table\": \"") + role + "\",\n      \"name\": \"" + name +
           "\",\n      \"reached\": true,\n      \"copied\": " + std::to_string(copied) +
           ",\n      \"left_out\": " + std::to_string(leftOut) + "\n    }";
  };
  // The document is compared as whole text, so key order, indentation and the trailing newline are
  // all fixed. The players' table name appears in lower case.
  EXPECT_EQ(Terminal.Stdout, "{\n  \"source\": \"" + source + "\",\n  \"target\": \"" + target +
                                 "\",\n  \"direction\": \"android-to-windows\",\n  \"completed\": true,\n"
                                 "  \"target_kept\": false,\n  \"tables\": [\n" +
                                 table("games", "BParty", 2, 0) + ",\n" + table("players", "p_name", 1, 1) + ",\n" +
                                 table("tournaments", "Event", 0, 0) + ",\n" + table("places", "Site", 1, 0) +
                                 "\n  ],\n  \"players_left_out\": [\n    {\n      \"code\": 17,\n"
                                 "      \"name\": \"Ivanov\"\n    }\n  ],\n"
                                 "  \"stopped_at\": null,\n  \"error\": null\n}\n");

  // A failed run: the document says where it stopped; the error and the
  // account still go to standard error.
  RawDb(source).Exec("INSERT INTO Site VALUES (2, 'Kazan ')");
  Terminal = FakeTerminal();
  // The first run left a target behind and the fresh terminal is not interactive, so AssumeYes is
  // needed.
  options.AssumeYes = true;
  EXPECT_EQ(Convert(options), kExitConversionError);
  EXPECT_NE(Terminal.Stdout.find("  \"completed\": false,\n"), std::string::npos) << Terminal.Stdout;
  EXPECT_NE(Terminal.Stdout.find("  \"stopped_at\": {\n    \"table\": \"places\",\n    \"name\": \"Site\",\n"
                                 "    \"code\": 2,\n    \"record_name\": \"Kazan\",\n"
                                 "    \"reason\": \"a place with this name already exists in the new file\"\n  },\n"
                                 "  \"error\": \""),
            std::string::npos)
      << Terminal.Stdout;
  // The error is a string whose text is not checked, only that the document closes after it.
  EXPECT_TRUE(Terminal.Stdout.ends_with("\"\n}\n"));
  // Even in JSON mode, the account of what was not copied still goes to standard error.
  EXPECT_NE(Terminal.Stderr.find("  Not copied:  the rest of the places\n"), std::string::npos) << Terminal.Stderr;
}

}  // namespace
}  // namespace kestrel::app
