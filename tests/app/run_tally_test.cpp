// The account of a failed run: the reason a refused record gives, in words,
// and the few lines that say what the new file holds.
#include "app/run_tally.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrel::app {
namespace {

// A table whose posts always store, and a connection whose commit fails
// when told to: enough to see what the tally counts.
class NullTable final : public ITable {
 public:
  void Open() override {}
  void Close() override {}
  bool Active() const override { return true; }
  void First() override {}
  void Next() override {}
  bool Eof() const override { return true; }
  void Last() override {}
  int64_t RecNo() const override { return 0; }
  IField& FieldByName(std::string_view) override { throw std::runtime_error("no fields"); }
  IField* FindField(std::string_view) override { return nullptr; }
  int64_t RecordCount() override { return 0; }
  void Append() override {}
  void Post() override {}
  void Cancel() override {}
  void DisableControls() override {}
  void BeginBulkAppend() override {}
  void FinishBulkAppend(const std::function<void()>&) override {}
  void ReserveBulkAppend(int64_t) override {}
  void EnableControls() override {}
};

class FailableConnection final : public IConnection {
 public:
  void SetDatabaseFileName(const std::string&) override {}
  void Connect() override {}
  void Disconnect() override {}
  bool Connected() const override { return true; }
  void StartTransaction() override {}
  void Commit() override {
    if (FailCommit) throw std::runtime_error("Disk full");
  }
  int64_t PendingChangeBytes() const override { return Pending; }
  int64_t Pending = 0;
  bool FailCommit = false;
};

// "Copied" is what the new file holds: a post outside a transaction at once,
// one inside when its commit succeeds; a failed commit or a disconnect with
// the transaction open drops the transaction's posts.
TEST(RunTallyTest, CountsOnlyCommittedPosts) {
  NullTable target, source;
  FailableConnection plain;
  RunTally tally;
  IConnection& connection = tally.WatchConnection(plain);
  ITable& games = tally.Watch(GameTable::Games, "BParty", target, source);
  const auto post = [&](int n) {
    for (int i = 0; i < n; ++i) {
      games.Append();
      games.Post();
    }
  };
  const auto copied = [&] { return tally.Tables()[0].Copied; };

  post(2);
  EXPECT_EQ(copied(), 2);
  connection.StartTransaction();
  post(3);
  EXPECT_EQ(copied(), 2);
  // The run asks the watched connection how much the batch holds.
  plain.Pending = 12345;
  EXPECT_EQ(connection.PendingChangeBytes(), 12345);
  connection.Commit();
  EXPECT_EQ(copied(), 5);

  connection.StartTransaction();
  post(4);
  plain.FailCommit = true;
  EXPECT_THROW(connection.Commit(), std::runtime_error);
  EXPECT_EQ(copied(), 5);
  plain.FailCommit = false;
  connection.Commit();  // nothing left to add
  EXPECT_EQ(copied(), 5);

  connection.StartTransaction();
  post(1);
  connection.Disconnect();
  EXPECT_EQ(copied(), 5);
  EXPECT_EQ(FailureAccount("/d/x.rbp", tally.Tables(), std::nullopt),
            "The run stopped after these records were copied into \"/d/x.rbp\".\n"
            "  Copied:      games 5\n");
}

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
