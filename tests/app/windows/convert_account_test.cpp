// `kestrel-cli convert` through the real table engine: when the engine
// refuses a record midway, the account names it, says why in words and
// counts what the new Windows file holds.
#include <gtest/gtest.h>

#include "app/android/android_side.h"
#include "app/convert_command.h"
#include "app/windows_side.h"
#include "tests/app/android/test_database.h"
#include "tests/app/fake_terminal.h"

namespace kestrel::app {
namespace {

using testing::RawDb;

// A player and a tournament whose names differ from earlier rows only by a trailing space are
// refused differently by the expected output: the player is reported on stdout and left out while
// the run goes on, but the tournament ends the run.
TEST(ConvertAccountTest, TheEngineRefusingATournamentIsAccountedFor) {
  testing::ScratchDir dir;
  const std::string source = dir.File("games.rbpn");
  testing::MakeEmptyGameDatabase(source);
  {
    RawDb raw(source);
    // Only the game numbers are given; two rows here become "games 2" in the account.
    raw.Exec("INSERT INTO BParty (nomer) VALUES (1), (2)");
    raw.Exec("INSERT INTO P_name VALUES (1, 'Иванов'), (17, 'Иванов '), (3, 'Петров')");
    // Code 7 is the stopping record; code 8 falls under "the rest of the tournaments", and the
    // Site row under "places".
    raw.Exec("INSERT INTO Event VALUES (1, 'Открытый'), (7, 'Открытый '), (8, 'Later')");
    raw.Exec("INSERT INTO Site VALUES (1, 'Kazan')");
  }
  testing::FakeTerminal terminal;
  AndroidSide android;
  ConvertOptions options{source, "", false};
  // A run stopped midway still exits with the conversion error status.
  ASSERT_EQ(RunConvertCommand(options, terminal, android.Objects(), ProgramWindowsSideFactory()),
            kExitConversionError);
  EXPECT_EQ(terminal.Stdout, "Player not stored: 17 Иванов\n");
  // The account block is expected to close stderr: the engine's own constraint message comes
  // before it, and the substring from "The new file" must match the whole block.
  const size_t block = terminal.Stderr.find("The new file");
  ASSERT_NE(block, std::string::npos) << terminal.Stderr;
  EXPECT_NE(terminal.Stderr.find("Constraint unique 'C_Unique$name' violated"), std::string::npos);
  EXPECT_EQ(terminal.Stderr.substr(block),
            "The new file \"" + dir.File("games.rbp") +
                "\" holds what was copied before the record that stopped the run.\n"
                "  Copied:      games 2, players 2 (1 left out), tournaments 1\n"
                "  Stopped at:  tournament (table Event), code 7, name \"Открытый\"\n"
                "  Reason:      a tournament with this name already exists in the new file\n"
                "  Not copied:  the rest of the tournaments, places\n");
}

}  // namespace
}  // namespace kestrel::app
