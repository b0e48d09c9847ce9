// Compaction, password and settings changes of TABSDatabase: every table is
// copied into a new file beside the old one; the new file takes the old one's
// name only when it is complete and flushed, so a failure at any point (disk
// full, a stopped operation, a crash, a refused rename) leaves the old file
// as it was.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>

#include "engine/components/database.h"
#include "engine/components/long_operation.h"
#include "engine/components/dataset.h"
#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/os_file.h"
#include "engine/platform/system.h"
#include "engine/storage/cipher.h"
#include "engine/storage/database_file.h"
#include "engine/tables/cursor.h"

namespace kestrel::engine {

namespace {

std::string UniqueSuffix() {
  static std::atomic<int> counter{0};
  return std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// Deletes the half-written new file unless the rewrite completed.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : FPath(std::move(path)) {}
  ~TempFileGuard() {
    if (FPath.empty()) return;
    int error = 0;
    platform::DeleteFileAt(FPath, error);
  }
  void Release() { FPath.clear(); }

 private:
  std::string FPath;
};

// Records copied per transaction of the new file: a page that many records
// change is written once per group instead of once per record, and the
// group's changed pages are all the memory it takes. A failure discards the
// whole new file, so nothing depends on where a group ends.
constexpr int32_t kRecordsPerCommit = 2048;

void CopyTableRecords(const std::string& sourceName, TABSDatabase& targetDatabase, const std::string& table,
                      const std::function<void()>& recordDone) {
  const std::string& targetName = targetDatabase.DatabaseName();
  TABSTable source;
  source.SetDatabaseName(sourceName);
  source.SetTableName(table);
  source.Open();
  TABSTable target;
  target.SetDatabaseName(targetName);
  target.SetTableName(table);
  target.Open();
  const int32_t n = source.FieldCount();
  int32_t inGroup = 0;
  // A stopped or failed copy drops its open group before the file goes.
  struct Unfinished {
    TABSDatabase& db;
    ~Unfinished() {
      if (!db.InTransaction()) return;
      try {
        db.Rollback();
      } catch (...) {
      }
    }
  } unfinished{targetDatabase};
  // The new file's indexes are built once, from the copied records.
  target.BeginBulkInsert();
  for (source.First(); !source.Eof(); source.Next()) {
    if (inGroup == 0) targetDatabase.StartTransaction();
    target.Append();
    for (int32_t i = 0; i < n; ++i) {
      const TABSField* from = source.Fields(i);
      TABSField* to = target.Fields(i);
      if (from->IsBlob()) {
        to->SetBlob(from->GetBlob());
      } else {
        to->SetValue(from->GetValue());
      }
    }
    target.Post();
    if (++inGroup == kRecordsPerCommit) {
      targetDatabase.Commit(false);
      inGroup = 0;
    }
    recordDone();
  }
  if (inGroup > 0) targetDatabase.Commit(false);
  target.FinishBulkInsert();
}

}  // namespace

void TABSDatabase::CompactDatabase() {
  RewriteDatabase(TABSLongOperation::loCompact, Password, CryptoAlgorithm, PageSize, PageCountInExtent, MaxConnections);
}

void TABSDatabase::ChangePassword(const std::string& NewPassword, uint8_t NewCryptoAlgorithm) {
  RewriteDatabase(TABSLongOperation::loChangePassword, NewPassword, NewCryptoAlgorithm, PageSize, PageCountInExtent,
                  MaxConnections);
}

void TABSDatabase::ChangeDatabaseSettings(int32_t NewPageSize, int32_t NewPageCountInExtent,
                                          int32_t NewMaxConnections) {
  RewriteDatabase(TABSLongOperation::loChangeSettings, Password, CryptoAlgorithm, NewPageSize, NewPageCountInExtent,
                  NewMaxConnections);
}

void TABSDatabase::RewriteDatabase(TABSLongOperation Operation, const std::string& NewPassword,
                                   uint8_t NewCryptoAlgorithm, int32_t NewPageSize, int32_t NewPageCountInExtent,
                                   int32_t NewMaxConnections) {
  if (Connected()) throw EABSException(20092, msg::DatabaseAlreadyOpen);
  if (!Exists()) {
    throw EDatabaseError(EABSException::FormatMessage("Database file '%s' does not exist", FDatabaseFileName));
  }
  if (!NewPassword.empty() && NewCryptoAlgorithm >= kCryptoAlgorithmCount) {
    throw EDatabaseError("Unknown crypto algorithm: " + std::to_string(NewCryptoAlgorithm));
  }
  // Refused before anything is written: the new file may grow as large as
  // the old one.
  const std::filesystem::path oldPath(FDatabaseFileName);
  std::error_code ec;
  const auto oldSize = static_cast<int64_t>(std::filesystem::file_size(oldPath, ec));
  const std::string folder = oldPath.has_parent_path() ? oldPath.parent_path().string() : std::string(".");
  const int64_t free = platform::FreeDiskSpace(folder.c_str());
  if (!ec && free >= 0 && free < oldSize) throw EABSException(20303, msg::NotEnoughFreeSpace);

  if (OnLongOperationBefore) OnLongOperationBefore(*this, Operation);
  // Without the generic handlers, the operation's own events or (not in
  // silent mode) the wait window show the progress and may stop it.
  std::optional<TABSOperationProgress> shown;
  if (!OnLongOperationBefore && !OnLongOperationProgress && !OnLongOperationAfter) {
    shown.emplace(*this, Operation == TABSLongOperation::loCompact          ? TABSDatabaseOperation::dboCompact
                         : Operation == TABSLongOperation::loChangePassword ? TABSDatabaseOperation::dboChangePassword
                                                                            : TABSDatabaseOperation::dboChangeSettings);
  }
  struct After {
    TABSDatabase& db;
    TABSLongOperation op;
    ~After() {
      if (db.OnLongOperationAfter) db.OnLongOperationAfter(db, op);
    }
  } after{*this, Operation};

  const std::string suffix = UniqueSuffix();
  const std::string tempPath = FDatabaseFileName + ".TempDatabase_" + suffix;
  TempFileGuard guard(tempPath);
  {
    TABSDatabase source;
    source.SetDatabaseName("~rewrite_source_" + suffix);
    source.SetDatabaseFileName(FDatabaseFileName);
    source.SetSessionName(FSessionName);
    source.Password = Password;
    source.CryptoAlgorithm = CryptoAlgorithm;
    source.Exclusive = true;
    source.SilentMode = SilentMode;
    // A wrong password is asked for as on opening; the answer stays here.
    source.OnPassword = [this](TABSDatabase& d) {
      if (SilentMode || !OnPassword || !OnPassword(*this)) return false;
      d.Password = Password;
      return true;
    };
    source.Open();

    TABSDatabase target;
    target.SetDatabaseName("~rewrite_target_" + suffix);
    target.SetDatabaseFileName(tempPath);
    target.SetSessionName(FSessionName);
    target.Password = NewPassword;
    target.CryptoAlgorithm = NewCryptoAlgorithm;
    target.PageSize = NewPageSize;
    target.PageCountInExtent = NewPageCountInExtent;
    target.MaxConnections = NewMaxConnections;
    target.Exclusive = true;
    target.SilentMode = true;
    target.CreateDatabase();
    target.Open();

    std::vector<std::string> tables;
    source.GetTablesList(tables);
    int64_t total = 0;
    for (const std::string& table : tables) {
      TABSLocalCursor cursor(source.Handle(), table);
      cursor.OpenTable();
      total += cursor.GetRecordCount();
      TABSLocalCursor created(target.Handle(), table);
      created.CreateTable(cursor.FieldDefs(), cursor.IndexDefs(), cursor.ConstraintDefs());
    }
    int64_t done = 0;
    int lastPercent = -1;
    auto progress = [&] {
      const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
      if (percent == lastPercent) return;
      lastPercent = percent;
      if ((OnLongOperationProgress && !OnLongOperationProgress(*this, Operation, percent)) ||
          (shown && !shown->Step(percent))) {
        throw EDatabaseError("Operation aborted by the user");
      }
    };
    progress();
    for (const std::string& table : tables) {
      CopyTableRecords(source.DatabaseName(), target, table, [&] {
        ++done;
        progress();
      });
    }
    done = total;
    progress();
    target.FlushBuffers();  // the new file reaches the medium before it replaces the old one
    target.Close();
    source.Close();
  }
  TABSDatabaseFile::RenameFile(tempPath, FDatabaseFileName);
  guard.Release();
  Password = NewPassword;
  CryptoAlgorithm = NewCryptoAlgorithm;
  PageSize = NewPageSize;
  PageCountInExtent = NewPageCountInExtent;
  MaxConnections = NewMaxConnections;
}

}  // namespace kestrel::engine
