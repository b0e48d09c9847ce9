// What a conversion run has put into the new file, table by table, and the
// record that stopped it, for the command line's account of a run. The run
// is not changed for it: each target table is watched through a TalliedTable
// that counts the posts that stored a record and remembers the source
// record of a post that failed, and the target connection through a
// TalliedConnection, so that a post made inside a transaction counts only
// once its commit succeeded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/record_set.h"

namespace kestrel::app {

// The four tables of a game database, in the order a run copies them.
enum class GameTable { Games, Players, Tournaments, Places };

// "games", "players", "tournaments", "places".
const char* GameTablePlural(GameTable table);
// "game", "player", "tournament", "place".
const char* GameTableSingular(GameTable table);

struct TableTally {
  GameTable Table;
  std::string Name;      // the target table's name, "BParty", "p_name", ...
  bool Started = false;  // the run reached this table
  int64_t Copied = 0;    // records stored in the new file
  int64_t LeftOut = 0;   // players refused and skipped (Android to Windows)
};

// The record whose copy failed and ended the run.
struct StoppingRecord {
  GameTable Table;
  std::string TableName;
  std::optional<int64_t> Code;  // "nomer" of a game, "code" of a name
  std::string Name;             // UTF-8; empty for a game or a null name
  std::string Reason;           // in words
};

class RunTally;

// A target table that reports its posts to a tally; everything else passes
// straight through.
class TalliedTable final : public ITable {
 public:
  TalliedTable(RunTally& tally, size_t index, ITable& target, IDataSet& source);

  void Open() override { FTarget.Open(); }
  void Close() override { FTarget.Close(); }
  bool Active() const override { return FTarget.Active(); }
  void First() override { FTarget.First(); }
  void Next() override { FTarget.Next(); }
  bool Eof() const override { return FTarget.Eof(); }
  void Last() override { FTarget.Last(); }
  int64_t RecNo() const override { return FTarget.RecNo(); }
  IField& FieldByName(std::string_view name) override { return FTarget.FieldByName(name); }
  IField* FindField(std::string_view name) override { return FTarget.FindField(name); }
  int64_t RecordCount() override { return FTarget.RecordCount(); }
  void Append() override;
  void Post() override;
  void Cancel() override;
  void DisableControls() override;
  void EnableControls() override { FTarget.EnableControls(); }
  void BeginBulkAppend() override { FTarget.BeginBulkAppend(); }
  void FinishBulkAppend(const std::function<void()>& Idle) override { FTarget.FinishBulkAppend(Idle); }
  void ReserveBulkAppend(int64_t More) override { FTarget.ReserveBulkAppend(More); }

  // A record was appended and neither stored nor dropped.
  bool Pending() const { return FPending; }
  // The source record now being copied, with the reason given.
  StoppingRecord Describe(const std::string& reason) const;

 private:
  RunTally& FTally;
  size_t FIndex;
  ITable& FTarget;
  IDataSet& FSource;
  bool FPending = false;
  int64_t FUncommitted = 0;  // posts of the open transaction
  std::optional<StoppingRecord> FFailedPost;  // until the record is dropped
  friend class RunTally;
};

// The target connection, reporting where its transactions end to a tally;
// everything passes straight through.
class TalliedConnection final : public IConnection {
 public:
  TalliedConnection(RunTally& tally, IConnection& target) : FTally(tally), FTarget(target) {}

  void SetDatabaseFileName(const std::string& path) override { FTarget.SetDatabaseFileName(path); }
  void Connect() override;
  void Disconnect() override;
  bool Connected() const override { return FTarget.Connected(); }
  void StartTransaction() override;
  void Commit() override;
  int64_t PendingChangeBytes() const override { return FTarget.PendingChangeBytes(); }
  void SetPasswordPrompt(std::function<std::optional<std::string>()> prompt) override {
    FTarget.SetPasswordPrompt(std::move(prompt));
  }
  void SetReadOnly(bool readOnly) override { FTarget.SetReadOnly(readOnly); }

  bool InTransaction() const { return FInTransaction; }

 private:
  RunTally& FTally;
  IConnection& FTarget;
  bool FInTransaction = false;
};

class RunTally {
 public:
  // Watches the target of one table's copy, reading from source. The
  // returned table takes the target's place in the run's objects.
  ITable& Watch(GameTable table, std::string name, ITable& target, IDataSet& source);
  // Watches the connection the target tables belong to. The returned
  // connection takes its place in the run's objects. Without it every post
  // that stored a record counts at once.
  IConnection& WatchConnection(IConnection& target);

  const std::vector<TableTally>& Tables() const { return FTables; }

  // After a run that failed with message: the record that stopped it, when
  // a record was being copied. Read before the run's files are closed.
  std::optional<StoppingRecord> Stopped(const std::string& message) const;

 private:
  friend class TalliedTable;
  friend class TalliedConnection;
  bool InTransaction() const { return FConnection && FConnection->InTransaction(); }
  // The transaction's posts are in the file (kept) or gone with it.
  void EndTransaction(bool kept);

  std::vector<TableTally> FTables;
  std::vector<std::unique_ptr<TalliedTable>> FWatched;
  std::unique_ptr<TalliedConnection> FConnection;
};

// The engine's or SQLite's message for a record the new file refused, in
// words: "a tournament with this name already exists in the new file" for a
// clash on a unique name or code; otherwise the message itself.
std::string ReasonInWords(GameTable table, const std::string& message);

// The account of a failed run, a few lines for standard error: what the new
// file holds (the tables copied with their counts), the record that stopped
// the run and why, and what was not copied.
std::string FailureAccount(const std::string& target, const std::vector<TableTally>& tables,
                           const std::optional<StoppingRecord>& stopped);

}  // namespace kestrel::app
