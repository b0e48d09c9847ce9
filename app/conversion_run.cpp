#include "app/conversion_run.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "app/app_error.h"
#include "app/repair_command.h"
#include "app/target_name.h"
#include "app/template_file.h"
#include "engine/platform/os_file.h"

namespace kestrel::app {
namespace {

// Copied value by value, in this order; "pos_mas" follows as a blob.
constexpr const char* kGameFields[] = {"nomer", "w_name", "b_name", "event_name",
                                       "site_name", "data", "rnd", "result",
                                       "info", "rasmer", "kom_name"};
constexpr const char* kGameBlobField = "pos_mas";
constexpr const char* kNameFields[] = {"code", "name"};

constexpr const char* kTemplateType = "Basa";
constexpr const char* kAndroidTemplate = "Base_A";
constexpr const char* kWindowsTemplate = "Base_W";

// The error being handled again, of the same kind and code, with where it
// happened put before its text. Call it inside a catch block.
[[noreturn]] void RethrowWithPlace(const std::string& place) {
  try {
    throw;
  } catch (const engine::EABSEngineError&) {
    throw;
  } catch (const engine::EABSException& e) {
    throw engine::EABSException(place, e);
  } catch (const ESQLiteError& e) {
    throw ESQLiteError(e.ResultCode(), place + e.what());
  } catch (const engine::EDatabaseError& e) {
    throw engine::EDatabaseError(place + e.what());
  }
}

// Opening a source table reads its first record: a table that cannot be
// opened or read is named.
void OpenTable(ITable& table, const char* name, bool source) {
  if (!source) {
    table.Open();
    return;
  }
  try {
    table.Open();
  } catch (...) {
    RethrowWithPlace("Table " + std::string(name) + ", opening it and reading its first record: ");
  }
}

// Notifications of the tables of a name loop stay suspended for the loop.
class ControlsDisabled {
 public:
  ControlsDisabled(ITable& a, ITable& b) : FA(a), FB(b) {
    FA.DisableControls();
    FB.DisableControls();
  }
  ~ControlsDisabled() {
    FB.EnableControls();
    FA.EnableControls();
  }
  ControlsDisabled(const ControlsDisabled&) = delete;
  ControlsDisabled& operator=(const ControlsDisabled&) = delete;

 private:
  ITable& FA;
  ITable& FB;
};

constexpr const char* kClaimSuffix = ".kestrel-lock";
constexpr const char* kWorkSuffix = ".kestrel-new";
// Files SQLite keeps beside a database while it writes it.
constexpr const char* kSideFiles[] = {"-journal", "-wal", "-shm"};

// A fresh, empty file of our own: a leftover of a killed run (or anything
// planted at the name) is removed, and the new file is never a link.
void CreateWorkFile(const std::string& work) {
  int error = 0;
  engine::platform::DeleteFileAt(work, error);
  engine::platform::OsFile file;
  if (!file.Create(work, true, error)) {
    throw std::runtime_error("cannot create \"" + work + "\": " + engine::platform::ErrorText(error));
  }
  file.Close(error);
}

void RemoveWorkFile(const std::string& work) {
  int error = 0;
  engine::platform::DeleteFileAt(work, error);
  for (const char* side : kSideFiles) engine::platform::DeleteFileAt(work + side, error);
}

void PutInPlace(const std::string& work, const std::string& target) {
  int error = 0;
  if (!engine::platform::RenameFileAt(work, target, error)) {
    throw std::runtime_error("cannot rename \"" + work + "\" to \"" + target + "\": " +
                             engine::platform::ErrorText(error));
  }
}

}  // namespace

ConversionRun::ConversionRun(IConversionWindow& window, AndroidObjects android,
                             WindowsObjects windows, const ResourceRegistry& resources)
    : FWindow(window), FAndroid(android), FWindows(windows), FResources(resources) {}

void ConversionRun::Run() {
  const std::string source = FWindow.SourcePath();
  if (source.empty()) return;
  const bool toAndroid = FWindow.WindowsToAndroid();

  FAndroid.Connection.Disconnect();
  FAndroid.Connection.SetDatabaseFileName("");
  FWindows.Connection.Disconnect();
  FWindow.SetProgressPosition(0);
  FGamesCounter = 0;

  const std::string target = TargetPath(source, toAndroid);
  if (target.empty() || target.back() == '/') {
    throw std::runtime_error("no target name can be made from the source name \"" + source + "\"");
  }
  // A target name that is the source itself (a link to it, or the same
  // name) would be written over while it is read.
  if (engine::platform::SameFile(source, target)) {
    throw std::runtime_error("\"" + target + "\" is the source file itself (or a link to it); a conversion never " +
                             "writes to the file it reads");
  }
  if (engine::platform::FileExists(target) &&
      !FWindow.AskYesNo(OverwriteQuestionText(target), kOverwriteQuestionCaption)) {
    return;
  }

  // The target is claimed for the whole run: a second run on it is refused
  // instead of truncating the file this one writes.
  engine::platform::FileClaim claim;
  int error = 0;
  if (!claim.Acquire(target + kClaimSuffix, error)) {
    throw std::runtime_error(error == engine::platform::kErrSharingViolation
                                 ? "\"" + target + "\" is being written by another conversion; try again when it " +
                                       "has finished"
                                 : "cannot claim \"" + target + "\": " + engine::platform::ErrorText(error));
  }
  // The new database is written beside the target and renamed into place
  // once complete: an existing target (or a link at its name) is replaced,
  // never written through, and stays intact until then.
  const std::string work = target + kWorkSuffix;
  CreateWorkFile(work);
  FCopied = 0;
  FCommitted = 0;
  FBulkTable = nullptr;
  try {
    SaveTemplateToFile(FResources, kTemplateType, toAndroid ? kAndroidTemplate : kWindowsTemplate, work);

    FAndroid.Connection.SetDatabaseFileName(toAndroid ? work : source);
    // The source is only read: its bytes, journal mode and log stay as they are.
    FAndroid.Connection.SetReadOnly(!toAndroid);
    FWindows.Connection.SetDatabaseFileName(toAndroid ? source : work);
    FWindow.SetTargetPath(target);

    FAndroid.Connection.Connect();
    OpenTable(FAndroid.Games, "BParty", !toAndroid);
    OpenTable(FAndroid.Players, "P_name", !toAndroid);
    OpenTable(FAndroid.Tournaments, "Event", !toAndroid);
    OpenTable(FAndroid.Places, "Site", !toAndroid);
    FWindows.Connection.Connect();
    OpenTable(FWindows.Games, "BParty", toAndroid);
    OpenTable(FWindows.Players, "p_name", toAndroid);
    OpenTable(FWindows.Tournaments, "event", toAndroid);
    OpenTable(FWindows.Places, "site", toAndroid);

    FAndroid.Query.SetSQL({"SELECT * FROM BParty", "ORDER BY nomer"});
    FAndroid.Query.Open();

    FWindow.SetInputsEnabled(false);
    if (toAndroid) {
      CopyWindowsToAndroid();
    } else {
      CopyAndroidToWindows();
    }

    FAndroid.Connection.Disconnect();
    FWindows.Connection.Disconnect();
  } catch (...) {
    // Nothing committed: the template copy is removed and the old target (if
    // any) is left as it was. Something committed: it is kept, and said so;
    // posts whose commit failed are not in it and are not counted.
    if (FCommitted == 0) {
      RemoveWorkFile(work);
      throw;
    }
    // A Windows file whose last commit broke off says so when opened; the
    // user hears it now, with the way out.
    enum class Repair { kNotNeeded, kNeeded, kUnknown } repair = Repair::kNotNeeded;
    if (!toAndroid) {
      try {
        repair = DatabaseNeedsRepair(work) ? Repair::kNeeded : Repair::kNotNeeded;
      } catch (const std::exception&) {
        repair = Repair::kUnknown;
      }
    }
    PutInPlace(work, target);
    std::string kept = "The " + std::to_string(FCommitted) + " records copied before the failure are kept in \"" +
                       target + "\".";
    if (repair == Repair::kNeeded) {
      kept += " The file's last commit was cut short, so it needs repair first: kestrel-cli repair \"" + target +
              "\"";
    } else if (repair == Repair::kUnknown) {
      kept += " The file could not be read back to see whether its last commit was cut short: kestrel-cli check \"" +
              target + "\" tells, and kestrel-cli repair mends it";
    }
    FWindow.ReportKeptAfterFailure(kept);
    throw;
  }
  PutInPlace(work, target);
  claim.Release();
  FWindow.ShowInformation(kRunFinishedText, kRunFinishedCaption);
  if (engine::platform::FileExists(target)) FWindow.ShowInFileManager(target);
  FWindow.SetCaption(caption::kIdle);
}

void ConversionRun::CopyWindowsToAndroid() {
  FWindow.SetCaption(caption::kGames);
  // The controls are already disabled: a transaction that cannot be started
  // must not leave them so.
  try {
    FAndroid.Connection.StartTransaction();
    FWindows.Connection.StartTransaction();
  } catch (...) {
    FWindow.SetInputsEnabled(true);
    throw;
  }

  std::exception_ptr failure;
  try {
    ITable& games = FWindows.Games;
    const int64_t stored = games.RecordCount();
    FWindow.SetProgressMax(stored);
    int64_t walked = 0;
    StartTable("BParty", "nomer");
    BeginBulkAppend(FAndroid.Games);
    for (MoveSource(games, true); !games.Eof(); MoveSource(games, false)) {
      CopyGame(games, FAndroid.Games);
      ++walked;
      CountGame();
      FWindow.ProcessMessages();
    }
    FinishBulkAppend();
    RequireWholeTable("BParty", walked, stored);

    CopyNames({caption::kPlayers, "p_name", FWindows.Players, FAndroid.Players, NameCount::kRecordCount,
               RefusedName::kEndsRun, true});
    CopyNames({caption::kEvents, "event", FWindows.Tournaments, FAndroid.Tournaments, NameCount::kRecordCount,
               RefusedName::kEndsRun, true});
    CopyNames({caption::kSites, "site", FWindows.Places, FAndroid.Places, NameCount::kRecordCount, RefusedName::kEndsRun,
               true});
  } catch (...) {
    failure = std::current_exception();
  }

  // The guarded end commits what was copied so far even after a failure. Both
  // commits are tried and the controls come back whatever happens; the first
  // failure is the one reported. Games whose indexes could not be brought in
  // step are not committed: a file without them beats one whose indexes miss
  // records.
  bool indexesInStep = true;
  try {
    FinishBulkAppend();
  } catch (...) {
    indexesInStep = false;
    if (!failure) failure = std::current_exception();
  }
  try {
    if (indexesInStep) {
      FAndroid.Connection.Commit();
      FCommitted = FCopied;
    }
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    FWindows.Connection.Commit();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  FWindow.SetInputsEnabled(true);
  if (failure) std::rethrow_exception(failure);
}

// Each post on its own would be a full commit of the engine (header, pages,
// counters); grouped, a page that many posts change is written once per
// batch. What a user sees stays as if every post were its own: a refused
// post undoes only itself (the engine keeps a savepoint per record change),
// and after any failure what was posted before it is committed before the
// failure is reported.
void ConversionRun::CopyAndroidToWindows() {
  FWindow.SetCaption(caption::kGames);
  FBatchPosts = true;
  FInBatch = false;
  std::exception_ptr failure;
  try {
    IQuery& games = FAndroid.Query;
    games.Last();
    FWindow.SetProgressMax(games.RecNo());
    StartTable("BParty", "nomer");
    BeginBulkAppend(FWindows.Games);
    for (MoveSource(games, true); !games.Eof(); MoveSource(games, false)) {
      BeginBatchIfNeeded();
      CopyGame(games, FWindows.Games);
      CountGame();
      if (++FBatchRecords == kGamesPerProgressStep) CommitBatch();
      CommitBatchIfFull();
      FWindow.ProcessMessages();
    }
    CommitBatch();
    FinishBulkAppend();

    // The Android tables are read without an index: the tournament and
    // place counts come from the last row's number. A player the Windows side
    // refuses (typically a duplicate code or name) is reported and left out;
    // the rest still go across.
    CopyNames({caption::kPlayers, "P_name", FAndroid.Players, FWindows.Players, NameCount::kRecordCount,
               RefusedName::kReportAndSkip});
    CopyNames({caption::kEvents, "Event", FAndroid.Tournaments, FWindows.Tournaments, NameCount::kLastRecNo});
    CopyNames({caption::kSites, "Site", FAndroid.Places, FWindows.Places, NameCount::kLastRecNo});
  } catch (...) {
    failure = std::current_exception();
  }
  // The guarded end keeps what was posted before a failure; the first
  // failure is the one reported. The engine brings the games' indexes in
  // step after the posts are committed, committing as it goes; a file whose
  // indexes could not be finished asks for repair when opened.
  try {
    CommitBatch();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    FinishBulkAppend();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  FBatchPosts = false;
  FWindow.SetInputsEnabled(true);
  if (failure) std::rethrow_exception(failure);
}

void ConversionRun::BeginBulkAppend(ITable& target) {
  FBulkTable = &target;
  target.BeginBulkAppend();
  target.ReserveBulkAppend(kGamesPerProgressStep);
}

void ConversionRun::FinishBulkAppend() {
  if (!FBulkTable) return;
  ITable* table = FBulkTable;
  // Once only, whether it succeeds or not: after a failure the guarded end
  // must not try again.
  FBulkTable = nullptr;
  table->FinishBulkAppend([this] { FWindow.ProcessMessages(); });
}

void ConversionRun::BeginBatchIfNeeded() {
  if (!FBatchPosts || FInBatch) return;
  FWindows.Connection.StartTransaction();
  FInBatch = true;
  FBatchRecords = 0;
}

void ConversionRun::CommitBatch() {
  if (!FInBatch) return;
  // Not retried when it fails: the failure is reported instead.
  FInBatch = false;
  FWindows.Connection.Commit();
  FCommitted = FCopied;
  // Room for the games' indexes, a batch ahead: a disk that fills up during
  // the next batch still leaves the games committed so far their indexes.
  if (FBulkTable) FBulkTable->ReserveBulkAppend(kGamesPerProgressStep);
}

void ConversionRun::CommitBatchIfFull() {
  if (FInBatch && FWindows.Connection.PendingChangeBytes() >= kMaxBatchChangeBytes) CommitBatch();
}

void ConversionRun::StartTable(const char* table, const char* keyField) {
  FTable = table;
  FKeyField = keyField;
  FRow = 0;
}

void ConversionRun::MoveSource(IDataSet& source, bool first) {
  try {
    if (first) {
      source.First();
    } else {
      source.Next();
    }
  } catch (...) {
    RethrowWithPlace(WalkPlace());
  }
}

std::string ConversionRun::WalkPlace() const {
  return "Table " + std::string(FTable) + ", reading record " + std::to_string(FRow + 1) + ": ";
}

void ConversionRun::CopyValue(IDataSet& source, ITable& target, const char* field) {
  try {
    target.FieldByName(field).SetValue(source.FieldByName(field).GetValue());
  } catch (const engine::EDatabaseError& e) {
    // The field's own message says what is wrong with the value; the run
    // adds which record of which table holds it.
    std::string place = "Table " + std::string(FTable) + ", record " + std::to_string(FRow);
    try {
      const std::string key = source.FieldByName(FKeyField).DisplayText();
      if (!key.empty()) place += " (" + std::string(FKeyField) + " " + key + ")";
    } catch (const std::exception&) {
    }
    place += ", field " + std::string(field) + ": ";
    if (const auto* sqlite = dynamic_cast<const ESQLiteError*>(&e)) throw ESQLiteError(sqlite->ResultCode(), place + e.what());
    throw engine::EDatabaseError(place + e.what());
  }
}

void ConversionRun::CopyGame(IDataSet& source, ITable& target) {
  ++FRow;
  target.Append();
  for (const char* name : kGameFields) CopyValue(source, target, name);
  target.FieldByName(kGameBlobField).AssignBlob(source.FieldByName(kGameBlobField));
  target.Post();
  ++FCopied;
}

void ConversionRun::CopyNameRecord(IDataSet& source, ITable& target) {
  ++FRow;
  target.Append();
  for (const char* name : kNameFields) CopyValue(source, target, name);
  target.Post();
  ++FCopied;
}

void ConversionRun::CopyNames(const NameLoop& loop) {
  FWindow.SetCaption(loop.Caption);
  ControlsDisabled quiet(loop.Source, loop.Target);
  if (loop.Count == NameCount::kLastRecNo) {
    loop.Source.Last();
    FWindow.SetProgressMax(loop.Source.RecNo());
  } else {
    FWindow.SetProgressMax(loop.Source.RecordCount());
  }
  FWindow.SetProgressPosition(0);
  StartTable(loop.TableName, "code");
  int64_t walked = 0;
  for (MoveSource(loop.Source, true); !loop.Source.Eof(); MoveSource(loop.Source, false), ++walked) {
    BeginBatchIfNeeded();
    if (loop.Refused == RefusedName::kReportAndSkip) {
      try {
        CopyNameRecord(loop.Source, loop.Target);
      } catch (const std::exception&) {
        loop.Target.Cancel();
        FWindow.ShowMessage(std::to_string(VarToInt64(loop.Source.FieldByName("code").GetValue())) +
                            " " + loop.Source.FieldByName("name").DisplayText());
      }
    } else {
      CopyNameRecord(loop.Source, loop.Target);
    }
    if (FInBatch && ++FBatchRecords == kNamesPerCommit) CommitBatch();
    CommitBatchIfFull();
    StepProgress();
    FWindow.ProcessMessages();
  }
  CommitBatch();
  if (loop.CheckStoredCount) RequireWholeTable(loop.TableName, walked, loop.Source.RecordCount());
}

// Records a damaged source hides from the walk would be missing from the
// copy without a word.
void ConversionRun::RequireWholeTable(const char* table, int64_t walked, int64_t stored) {
  if (walked == stored) return;
  throw std::runtime_error("table " + std::string(table) + ": " + std::to_string(walked) +
                           " records read, but the table's stored count is " + std::to_string(stored) +
                           "; the source file is damaged (kestrel-cli check names the damage)");
}

void ConversionRun::CountGame() {
  if (++FGamesCounter != kGamesPerProgressStep) return;
  FWindow.SetProgressPosition(FWindow.ProgressPosition() + kGamesPerProgressStep);
  FGamesCounter = 0;
}

void ConversionRun::StepProgress() { FWindow.SetProgressPosition(FWindow.ProgressPosition() + 1); }

}  // namespace kestrel::app
