// The account of a failed run: the reason a refused record gives, in words,
// and the few lines that say what the new file holds.
#include "app/run_tally.h"

#include <gtest/gtest.h>

namespace kestrel::app {
namespace {

TEST(RunTallyTest, ARefusedRecordsReasonInWords) {
  struct Case {
    GameTable Table;
    const char* Message;
    const char* Words;
  } cases[] = {
      // The table engine names the unique constraint...
      {GameTable::Tournaments, "Constraint unique 'C_Unique$name' violated. Duplicate found.",
       "a tournament with this name already exists in the new file"},
      {GameTable::Players, "Constraint unique 'C_Unique$code' violated. Duplicate found.",
       "a player with this code already exists in the new file"},
      // ...SQLite the column.
      {GameTable::Places, "Cannot post: UNIQUE constraint failed: Site.Name",
       "a place with this name already exists in the new file"},
      {GameTable::Players, "Cannot post: UNIQUE constraint failed: P_name.Code",
       "a player with this code already exists in the new file"},
      // Anything else is said as it came.
      {GameTable::Games, "Disk full", "Disk full"},
      {GameTable::Places, "Constraint unique 'Other' violated. Duplicate found.",
       "Constraint unique 'Other' violated. Duplicate found."},
  };
  for (const Case& c : cases) EXPECT_EQ(ReasonInWords(c.Table, c.Message), c.Words) << c.Message;
}

TEST(RunTallyTest, TheAccountSaysWhatTheNewFileHolds) {
  const std::vector<TableTally> tables = {{GameTable::Games, "BParty", true, 1200, 0},
                                          {GameTable::Players, "p_name", true, 35, 2},
                                          {GameTable::Tournaments, "Event", true, 6, 0},
                                          {GameTable::Places, "Site", false, 0, 0}};
  const StoppingRecord stopped{GameTable::Tournaments, "Event", 7, "Открытый чемпионат",
                               "a tournament with this name already exists in the new file"};
  EXPECT_EQ(FailureAccount("/d/phone.rbp", tables, stopped),
            "The new file \"/d/phone.rbp\" holds what was copied before the record that stopped the run.\n"
            "  Copied:      games 1200, players 35 (2 left out), tournaments 6\n"
            "  Stopped at:  tournament (table Event), code 7, name \"Открытый чемпионат\"\n"
            "  Reason:      a tournament with this name already exists in the new file\n"
            "  Not copied:  the rest of the tournaments, places\n");

  // A game has a number, not a code or a name.
  const StoppingRecord game{GameTable::Games, "BParty", 42, "", "Disk full"};
  const std::vector<TableTally> first = {{GameTable::Games, "BParty", true, 41, 0},
                                         {GameTable::Players, "P_name", false, 0, 0}};
  EXPECT_EQ(FailureAccount("/d/games.rbpn", first, game),
            "The new file \"/d/games.rbpn\" holds what was copied before the record that stopped the run.\n"
            "  Copied:      games 41\n"
            "  Stopped at:  game (table BParty), number 42\n"
            "  Reason:      Disk full\n"
            "  Not copied:  the rest of the games, players\n");

  // Stopped outside any record (a commit, say): only the counts are sure.
  EXPECT_EQ(FailureAccount("/d/x.rbpn", first, std::nullopt),
            "The run stopped after these records were copied into \"/d/x.rbpn\".\n"
            "  Copied:      games 41\n"
            "  Not copied:  players\n");
  // Nothing reached yet: nothing to account for.
  EXPECT_EQ(FailureAccount("/d/x.rbpn", {{GameTable::Games, "BParty", false, 0, 0}}, std::nullopt), "");
}

}  // namespace
}  // namespace kestrel::app
