/*
 * Repairs a database file by rebuilding it into a new file. A Repairer first connects a guard
 * session on the original and checks that it is writable and alone on the file. It then copies the
 * file byte for byte to a scratch name, opens that copy for repair, and copies every readable
 * table and record into a newly created file with the source's password and page settings.
 * Progress runs from 0 to 99 across the tables and reaches 100 once copying ends. Only after that
 * is an optional backup made and the new file renamed over the original; any exception removes the
 * scratch, new and backup files.
 */
#include "engine/components/database_repair.h"

#include <algorithm>
#include <vector>

#include "engine/components/long_operation.h"
#include "engine/index/constraint_manager.h"
#include "engine/index/index_manager.h"
#include "engine/index/record_manager.h"
#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/code_page.h"
#include "engine/platform/os_file.h"
#include "engine/records/abs_variant.h"
#include "engine/records/field_types.h"
#include "engine/storage/free_space_manager.h"
#include "engine/tables/base_session.h"
#include "engine/tables/cursor.h"
#include "engine/tables/database_data.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/table_data.h"

namespace kestrel::engine {
namespace {

// Native error code of the abort exception. CopyTables rethrows exceptions carrying it, so a stop
// requested through progress ends the whole repair instead of being logged as one lost table.
constexpr int32_t kRepairFailedCode = 20238;
// Bytes moved by each read and write in CopyFileBytes (1 << 20, one mebibyte); the buffer is
// allocated once at this size.
constexpr int64_t kCopyChunk = 1 << 20;
// Records copied between two commits of the new file: enough to make the
// commits cheap, few enough to keep the change set small.
constexpr int64_t kRecordsPerCommit = 1000;

std::string Utf8Name(const std::string& ansiName) { return platform::AnsiStringToUtf8(ansiName); }

// Copies From to To in chunks, writing each chunk at the offset it was read from, until a read
// returns zero bytes. A negative read or a short write throws, and the output is flushed before
// closing so the copy is on disk before anything uses it.
void CopyFileBytes(const std::string& From, const std::string& To) {
  platform::OsFile in, out;
  int error = 0;
  if (!in.Open(From, platform::FileAccess::Read, platform::FileShare::DenyNone, error)) {
    throw EABSException(30364, msg::CannotOpenFile, From, error, platform::ErrorText(error));
  }
  if (!out.Create(To, false, error)) {
    throw EABSException(30361, msg::CannotCreateFile, To, error, platform::ErrorText(error));
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(kCopyChunk));
  for (int64_t at = 0;;) {
    const int64_t n = in.ReadAt(buffer.data(), kCopyChunk, at, error);
    if (n < 0) throw EABSException(30364, msg::CannotOpenFile, From, error, platform::ErrorText(error));
    if (n == 0) break;
    if (out.WriteAt(buffer.data(), n, at, error) != n) {
      throw EABSException(30361, msg::CannotCreateFile, To, error, platform::ErrorText(error));
    }
    at += n;
  }
  if (!out.Flush(error)) throw EABSException(30379, msg::CannotFlushFile, To, error, platform::ErrorText(error));
  out.Close(error);
  in.Close(error);
}

// Deletes a file if it exists and ignores any error. An empty path is skipped, as for a backup
// that was never made.
void RemoveQuietly(const std::string& Path) {
  int error = 0;
  if (!Path.empty() && platform::FileExists(Path)) platform::DeleteFileAt(Path, error);
}

// Opens a session or leaves it closed on failure.
std::unique_ptr<TABSLocalSession> Connected(const TABSRepairRequest& Request, const std::string& FileName) {
  std::unique_ptr<TABSLocalSession> s = Request.NewSession(FileName);
  s->SetConnected(true);
  return s;
}

// Carries one repair: the request, the progress sink, the log being built for the result, and the
// last percent reported, which lets Step skip repeated values.
class Repairer {
 public:
  Repairer(const TABSRepairRequest& Request, TABSOperationProgress& Progress)
      : FRequest(Request), FProgress(Progress) {}

  TABSRepairResult Run();

 private:
  void CopyTables(TABSLocalSession& Source, TABSLocalSession& Target);
  void CopyTable(TABSLocalSession& Source, TABSLocalSession& Target, const std::string& Name, size_t Number,
                 size_t Count);
  void Step(size_t TableNo, size_t TableCount, int64_t Done, int64_t Total);
  void Note(const std::string& Line) { FResult.Log += Line + "\n"; }

  const TABSRepairRequest& FRequest;
  TABSOperationProgress& FProgress;
  TABSRepairResult FResult;
  // Starts at -1 so the first Step, even at 0 percent, is passed to the progress sink.
  int32_t FLastPercent = -1;
};

TABSRepairResult Repairer::Run() {
  const std::string& original = FRequest.DatabaseFileName;
  // Held open for the whole repair: it proves the file is a database this
  // process may change, and keeps other programs out meanwhile.
  std::unique_ptr<TABSLocalSession> guard = Connected(FRequest, original);
  TABSDiskDatabaseData* data = guard->DatabaseData();
  // Refuses the repair unless the guard session is writable, is the file's only session and
  // reports SingleUserConnected. The guard is disconnected before throwing, so nothing stays open.
  if (guard->ReadOnly || data->SessionList().size() != 1 || !data->SingleUserConnected()) {
    guard->SetConnected(false);
    throw EABSException(10461, msg::DatabaseFileInUse, original);
  }
  // Both names are free at this moment; FreeFileName appends .1, .2 and so on when the plain
  // suffix is already taken.
  const std::string scratch = FreeFileName(original, ".repair-old");
  const std::string rebuilt = FreeFileName(original, ".repair-new");
  std::string backup;
  try {
    // The original is only read: all repair work happens on this byte copy, which opening tables
    // for repair then changes.
    CopyFileBytes(original, scratch);
    {
      std::unique_ptr<TABSLocalSession> source = Connected(FRequest, scratch);
      // Opening tables for repair writes rebuilt page indexes into the
      // scratch copy; with its maps all in use those go to new pages at its
      // end and never over records still to be read.
      source->DatabaseData()->DiskPageManager()->FreeSpaceManager()->MarkAllPagesUsed();
      // The new file gets the source's password, page size, extent size and session limit, so the
      // rebuilt database opens with the same settings; it is created before it is connected.
      std::unique_ptr<TABSLocalSession> target = FRequest.NewSession(rebuilt);
      target->Password = source->Password;
      target->PageSize = source->PageSize;
      target->PageCountInExtent = source->PageCountInExtent;
      target->MaxSessionCount = source->MaxSessionCount;
      target->CreateDatabase();
      target->SetConnected(true);
      // On failure both sessions are disconnected before the exception leaves, so the outer
      // handler can delete their files.
      try {
        CopyTables(*source, *target);
        target->FlushBuffers();
      } catch (...) {
        target->SetConnected(false);
        source->SetConnected(false);
        throw;
      }
      target->SetConnected(false);
      source->SetConnected(false);
    }
    // 100 is reported on its own, outside the 0 to 99 range used for tables; a refusal here still
    // stops before any backup or rename.
    if (!FProgress.Step(100)) throw EABSException(kRepairFailedCode, msg::RepairAborted);
    if (FRequest.KeepBackup) {
      backup = FreeFileName(original, ".bak");
      // The backup is copied from the original, not the scratch file, because repair has already
      // written rebuilt indexes into the scratch copy.
      CopyFileBytes(original, backup);
    }
    // The repaired file takes the place of the original with its
    // permissions, in one rename, made durable with the folder.
    platform::CopyFileMode(original, rebuilt);
    int error = 0;
    if (!platform::RenameFileAt(rebuilt, original, error)) {
      throw EABSException(30378, msg::CannotRenameFile, rebuilt, original, error, platform::ErrorText(error));
    }
    platform::SyncDirectoryOf(original);
  } catch (...) {
    guard->SetConnected(false);
    RemoveQuietly(scratch);
    RemoveQuietly(rebuilt);
    RemoveQuietly(backup);
    throw;
  }
  guard->SetConnected(false);
  // The scratch copy is no longer needed; the backup, if any, stays and its name is returned.
  RemoveQuietly(scratch);
  FResult.BackupFileName = backup;
  return FResult;
}

// Each table first reports progress at the start of its own share. A table that throws is logged
// and skipped, except for the abort code, which ends the repair.
void Repairer::CopyTables(TABSLocalSession& Source, TABSLocalSession& Target) {
  std::vector<std::string> tables;
  Source.GetTablesList(tables);
  for (size_t i = 0; i < tables.size(); ++i) {
    Step(i, tables.size(), 0, 1);
    try {
      CopyTable(Source, Target, tables[i], i, tables.size());
    } catch (const EABSException& e) {
      if (e.NativeError() == kRepairFailedCode) throw;
      // A table whose definition cannot be read is lost either way; the
      // others are still worth having.
      Note("Table '" + Utf8Name(tables[i]) + "' could not be read and was left out: " + e.what());
    }
  }
}

// Maps table TableNo plus the fraction Done/Total onto 0 to 99. Example: 4 tables, table 2, 500 of
// 1000 records gives 99 * (2 + 0.5) / 4 = 61.875, truncated to 61. A TableCount of 0 is treated as
// 1 to avoid dividing by zero, and a Total of 0 gives a share of 0.
void Repairer::Step(size_t TableNo, size_t TableCount, int64_t Done, int64_t Total) {
  const double share = Total > 0 ? static_cast<double>(Done) / static_cast<double>(Total) : 0.0;
  const auto percent = static_cast<int32_t>(99.0 * (static_cast<double>(TableNo) + share) /
                                            static_cast<double>(std::max<size_t>(TableCount, 1)));
  if (percent == FLastPercent) return;
  FLastPercent = percent;
  if (!FProgress.Step(percent)) throw EABSException(kRepairFailedCode, msg::RepairAborted);
}

void Repairer::CopyTable(TABSLocalSession& Source, TABSLocalSession& Target, const std::string& Name, size_t Number,
                         size_t Count) {
  // Opens the source table in repair mode and read-only, creates the same table in the target from
  // its field, index and constraint definitions, then copies record by record and writes what
  // differed to the log.
  TABSLocalCursor from(&Source, Name);
  from.IsRepairing = true;
  from.ReadOnly = true;
  from.OpenTable();
  TABSDiskTableData* table = from.TableData();
  // storedCount is the table's counter from before repair, negative when it could not be read;
  // found is what the rebuilt record index holds. Both are read before copying and feed the
  // progress and log below.
  const int64_t storedCount = table->StoredRecordCountBeforeRepair();
  const int64_t found = table->RecordManager().RecordCount();

  TABSLocalCursor to(&Target, Name);
  to.CreateTable(table->FieldManager().FieldDefs(), table->IndexManager().IndexDefs(),
                 table->ConstraintManager().ConstraintDefs());
  to.OpenTable();

  const TABSFieldDefs& fields = table->FieldManager().FieldDefs();
  int64_t copied = 0, refused = 0, blobsLost = 0, done = 0;
  // Indexes that refuse nothing are built once, from the records kept.
  to.BeginBulkInsert();
  Target.StartTransaction();
  try {
    from.InternalFirst();
    while (from.GetRecordBuffer(grmNext) == grrOK) {
      ++done;
      // Each record starts from a freshly initialised insert buffer, the same steps the dataset's
      // Append uses.
      to.FreeRecordBuffer(to.CurrentRecordBuffer());
      to.InternalInitRecord(to.CurrentRecordBuffer(), true);
      to.SetEditRecordBuffer(nullptr);
      for (int32_t f = 0; f < fields.Count(); ++f) {
        // Blobs are skipped here and written in a second pass, so a blob whose pages cannot be
        // read loses only that value.
        if (IsBlobBaseType(fields.Items(f)->BaseFieldType())) continue;
        TABSVariant value;
        from.GetFieldValue(value, f);
        to.SetFieldValue(value, f);
      }
      for (int32_t f = 0; f < fields.Count(); ++f) {
        // Null blobs are not written, leaving the field as InternalInitRecord set it.
        if (!IsBlobBaseType(fields.Items(f)->BaseFieldType()) || from.IsFieldNull(f)) continue;
        try {
          const std::vector<uint8_t> bytes = from.ReadBlob(f);
          to.WriteBlob(f, bytes.data(), bytes.size());
        } catch (const EABSException&) {
          // The record stays; only the value whose pages are gone is lost.
          ++blobsLost;
        }
      }
      to.InternalPost(true);
      // A nonzero error code after posting means the target refused the record. It is counted and
      // the insert cancelled, so the next record starts clean.
      if (to.ErrorCode() != 0) {
        ++refused;
        to.InternalCancel(true);
      } else {
        ++copied;
      }
      // Commits every kRecordsPerCommit source records, kept or not, and starts a new transaction;
      // for example at done = 1000 and 2000.
      if (done % kRecordsPerCommit == 0) {
        Target.Commit(false);
        Target.StartTransaction();
      }
      // Total is at least done, so the share never exceeds 1 when more records are read than the
      // rebuilt index counted.
      Step(Number, Count, done, std::max(found, done));
    }
    // Counters never go back: values handed out before stay used.
    TABSDiskTableData* newTable = to.TableData();
    const std::vector<int64_t>& last = table->StoredAutoincValuesBeforeRepair();
    // Stops at whichever is shorter, the field list or the saved counter values.
    for (int32_t f = 0; f < fields.Count() && static_cast<size_t>(f) < last.size(); ++f) {
      if (IsAutoincAdvancedType(fields.Items(f)->AdvancedFieldType())) {
        newTable->FieldManager().UpdateLastAutoinc(&Target, f, last[static_cast<size_t>(f)]);
      }
    }
    newTable->SaveMostUpdated(Target.SessionID);
    Target.Commit(false);
    to.FinishBulkInsert();
  } catch (...) {
    // Only an open transaction is rolled back; the exception then reaches CopyTables, which may
    // log it and go on.
    if (Target.InTransaction) Target.Rollback();
    throw;
  }
  to.CloseTable();
  from.CloseTable();

  const std::string name = Utf8Name(Name);
  // A table adds log lines only when its counter disagrees or could not be read, or when records
  // or blob values were lost.
  if (storedCount >= 0 && storedCount != copied) {
    Note("Table '" + name + "': " + std::to_string(copied) + " records kept, its counter said " +
         std::to_string(storedCount) + ".");
  } else if (storedCount < 0) {
    Note("Table '" + name + "': counters unreadable, rebuilt; " + std::to_string(copied) + " records kept.");
  }
  if (refused > 0) {
    Note("Table '" + name + "': " + std::to_string(refused) +
         " records left out because they repeat a unique key or break a constraint.");
  }
  if (blobsLost > 0) {
    Note("Table '" + name + "': " + std::to_string(blobsLost) + " blob values could not be read and were left empty.");
  }
}

}  // namespace

std::string FreeFileName(const std::string& Name, const std::string& Suffix) {
  std::string candidate = Name + Suffix;
  for (int n = 1; platform::FileExists(candidate); ++n) candidate = Name + Suffix + "." + std::to_string(n);
  return candidate;
}

TABSRepairResult RepairDatabaseFile(const TABSRepairRequest& Request, TABSOperationProgress& Progress) {
  // Each call uses a fresh Repairer, so the log and last percent start empty.
  return Repairer(Request, Progress).Run();
}

}  // namespace kestrel::engine
