/*
 * Counts what a conversion run copies into each target table and, when the run fails, words an
 * account of what was stored, where it stopped and why. RunTally hands out TalliedTable and
 * TalliedConnection wrappers that forward to the real target and record progress. Posts outside a
 * transaction count at once. Posts inside one wait in FUncommitted until EndTransaction adds or
 * drops them on commit, on a failed commit or on a disconnect. A post that raises keeps a
 * StoppingRecord of the source row, and a later Cancel of that row counts it as left out.
 */
#include "app/run_tally.h"
#include "engine/platform/ascii_case.h"

#include <algorithm>
#include <exception>

namespace kestrel::app {
namespace {

std::string Lower(std::string_view text) { return engine::platform::AsciiLowerCase(text); }

// Which unique column a refused record clashed on: "name", "code" or "".
// The table engine names the constraint (C_Unique$name), SQLite the column
// (UNIQUE constraint failed: Event.Name).
std::string ClashingColumn(const std::string& message) {
  const std::string text = Lower(message);
  // Name is tried first, so a message matching both forms reports name.
  for (const char* column : {"name", "code"}) {
    const std::string engineForm = std::string("$") + column + "'";
    // Engine form: the message holds the engine's unique-constraint wording and, e.g., "$name'".
    if (text.find("constraint unique '") != std::string::npos && text.find(engineForm) != std::string::npos) {
      return column;
    }
    const size_t sqlite = text.find("unique constraint failed: ");
    if (sqlite != std::string::npos) {
      const size_t dot = text.find('.', sqlite);
      // SQLite form: compares what follows the first dot after the prefix, e.g. "event.name" gives
      // name. It is a prefix match, so a longer column name starting with "name" matches too.
      if (dot != std::string::npos && text.compare(dot + 1, std::string_view(column).size(), column) == 0) {
        return column;
      }
    }
  }
  return "";
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

const char* GameTablePlural(GameTable table) {
  switch (table) {
    case GameTable::Games: return "games";
    case GameTable::Players: return "players";
    case GameTable::Tournaments: return "tournaments";
    case GameTable::Places: return "places";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

const char* GameTableSingular(GameTable table) {
  switch (table) {
    case GameTable::Games: return "game";
    case GameTable::Players: return "player";
    case GameTable::Tournaments: return "tournament";
    case GameTable::Places: return "place";
  }
  return "";
}

std::string ReasonInWords(GameTable table, const std::string& message) {
  const std::string column = ClashingColumn(message);
  // Messages naming no known column pass through unchanged.
  if (column.empty()) return message;
  return std::string("a ") + GameTableSingular(table) + " with this " +
         column + " already exists in the new file";
}

TalliedTable::TalliedTable(RunTally& tally, size_t index, ITable& target, IDataSet& source)
    : FTally(tally), FIndex(index), FTarget(target), FSource(source) {}

void TalliedTable::DisableControls() {
  // A name loop starts by quieting its tables: the run has reached this one,
  // even when it turns out to be empty.
  FTally.FTables[FIndex].Started = true;
  FTarget.DisableControls();
}

void TalliedTable::Append() {
  FTally.FTables[FIndex].Started = true;
  FFailedPost.reset();
  FTarget.Append();
  FPending = true;
}

void TalliedTable::Post() {
  try {
    FTarget.Post();
  } catch (const std::exception& e) {
    // Described now, while the source still stands on this row; the exception still propagates.
    FFailedPost = Describe(ReasonInWords(FTally.FTables[FIndex].Table, e.what()));
    throw;
  }
  // On a failed post FPending stays true, so Stopped and Cancel can find this row.
  FPending = false;
  // Inside a transaction the record is in the file only once it commits.
  if (FTally.InTransaction()) {
    ++FUncommitted;
  } else {
    ++FTally.FTables[FIndex].Copied;
  }
}

void TalliedTable::Cancel() {
  // Only a row whose post failed counts as left out; cancelling a row never posted counts nothing.
  if (FPending && FFailedPost) ++FTally.FTables[FIndex].LeftOut;
  FPending = false;
  FFailedPost.reset();
  FTarget.Cancel();
}

StoppingRecord TalliedTable::Describe(const std::string& reason) const {
  const TableTally& tally = FTally.FTables[FIndex];
  StoppingRecord record{tally.Table, tally.Name, std::nullopt, "", reason};
  // The source still stands on the record being copied; a value that cannot
  // be read is left out of the account rather than spoiling it.
  try {
    // Games take their key from "nomer", the other tables from "code"; only integer values are
    // kept.
    if (IField* code = FSource.FindField(tally.Table == GameTable::Games ? "nomer" : "code")) {
      const Variant value = code->GetValue();
      if (std::holds_alternative<int64_t>(value)) record.Code = std::get<int64_t>(value);
    }
    if (tally.Table != GameTable::Games) {
      if (IField* name = FSource.FindField("name")) record.Name = name->DisplayText();
    }
  } catch (const std::exception&) {
  }
  return record;
}

void TalliedConnection::Connect() {
  // A fresh connection has no transaction open.
  FInTransaction = false;
  FTarget.Connect();
}

void TalliedConnection::Disconnect() {
  // Letting go of the file with a transaction open discards it.
  if (FInTransaction) {
    FInTransaction = false;
    FTally.EndTransaction(false);
  }
  FTarget.Disconnect();
}

void TalliedConnection::StartTransaction() {
  FTarget.StartTransaction();
  FInTransaction = true;
}

void TalliedConnection::Commit() {
  // A commit that fails is not retried: its posts are not counted as stored.
  const bool wasOpen = FInTransaction;
  // Cleared before the commit, so a failed commit also ends the tally's transaction.
  FInTransaction = false;
  try {
    FTarget.Commit();
  } catch (...) {
    if (wasOpen) FTally.EndTransaction(false);
    throw;
  }
  if (wasOpen) FTally.EndTransaction(true);
}

void RunTally::EndTransaction(bool kept) {
  for (const auto& watched : FWatched) {
    // E.g. 40 posts in a committed transaction add 40 to Copied, and a discarded one adds none.
    if (kept) FTables[watched->FIndex].Copied += watched->FUncommitted;
    watched->FUncommitted = 0;
  }
}

IConnection& RunTally::WatchConnection(IConnection& target) {
  // Each call replaces the wrapper held before.
  FConnection = std::make_unique<TalliedConnection>(*this, target);
  return *FConnection;
}

ITable& RunTally::Watch(GameTable table, std::string name, ITable& target, IDataSet& source) {
  FTables.push_back(TableTally{table, std::move(name)});
  // The wrapper keeps an index rather than a reference, because push_back may move FTables'
  // elements.
  FWatched.push_back(std::make_unique<TalliedTable>(*this, FTables.size() - 1, target, source));
  return *FWatched.back();
}

std::optional<StoppingRecord> RunTally::Stopped(const std::string& message) const {
  for (const auto& watched : FWatched) {
    // The first table with a pending row is taken as where the run stopped. Its recorded post
    // failure wins over the run's message.
    if (!watched->Pending()) continue;
    if (watched->FFailedPost) return watched->FFailedPost;
    return watched->Describe(ReasonInWords(FTables[watched->FIndex].Table, message));
  }
  return std::nullopt;
}

std::string FailureAccount(const std::string& target, const std::vector<TableTally>& tables,
                           const std::optional<StoppingRecord>& stopped) {
  std::vector<std::string> copied, notCopied;
  for (const TableTally& t : tables) {
    const bool stoppedHere = stopped && stopped->Table == t.Table;
    if (!t.Started) {
      notCopied.push_back(GameTablePlural(t.Table));
      continue;
    }
    std::string item = std::string(GameTablePlural(t.Table)) + " " + std::to_string(t.Copied);
    if (t.LeftOut > 0) item += " (" + std::to_string(t.LeftOut) + " left out)";
    copied.push_back(item);
    // The stopped table is listed both as copied so far and with its rest not copied.
    if (stoppedHere) notCopied.push_back(std::string("the rest of the ") + GameTablePlural(t.Table));
  }
  // Nothing started means nothing was written, so no account is given.
  if (copied.empty()) return "";

  std::string out;
  if (stopped) {
    out += "The new file \"" + target + "\" holds what was copied before the record that stopped the run.\n";
  } else {
    out += "The run stopped after these records were copied into \"" + target + "\".\n";
  }
  out += "  Copied:      " + Joined(copied) + "\n";
  if (stopped) {
    out += std::string("  Stopped at:  ") + GameTableSingular(stopped->Table) + " (table " + stopped->TableName + ")";
    // E.g. "Stopped at:  player (table X), code 17, name "Ann"".
    if (stopped->Code) out += std::string(stopped->Table == GameTable::Games ? ", number " : ", code ") +
                              std::to_string(*stopped->Code);
    if (!stopped->Name.empty()) out += ", name \"" + stopped->Name + "\"";
    out += "\n  Reason:      " + stopped->Reason + "\n";
  }
  if (!notCopied.empty()) out += "  Not copied:  " + Joined(notCopied) + "\n";
  return out;
}

}  // namespace kestrel::app
