#include "app/android/android_connection.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/android/android_cursor.h"
#include "app/android/sqlite_support.h"
#include "engine/platform/os_file.h"

namespace kestrel::app {

AndroidConnection::~AndroidConnection() {
  Disconnect();
  for (AndroidCursor* c : FCursors) c->ConnectionGone();
}

void AndroidConnection::SetDatabaseFileName(const std::string& path) { FDatabaseFileName = path; }

sqlite3* AndroidConnection::Open(int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(FDatabaseFileName.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = "Cannot open database \"" + FDatabaseFileName + "\": " +
                          (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    throw ESQLiteError(rc, message);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

void AndroidConnection::Connect() {
  if (FHandle) return;
  // SQLite would open a private temporary database for an empty name.
  if (FDatabaseFileName.empty()) {
    throw ESQLiteError(SQLITE_CANTOPEN, "Cannot open database: no database file name is set");
  }
  FInTransaction = false;
  if (FReadOnly) {
    ConnectForReading();
    return;
  }
  FHandle = Open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  try {
    for (const char* statement : kConnectStatements) ExecSQL(statement);
  } catch (...) {
    sqlite3_close_v2(FHandle);
    FHandle = nullptr;
    throw;
  }
}

// The journal mode is the file's own (switching it would rewrite the file),
// no checkpoint runs when the connection closes, and one read transaction
// held until Disconnect gives every table the same snapshot, rows committed
// to the write-ahead log but not yet copied back included.
void AndroidConnection::ConnectForReading() {
  FHandle = Open(SQLITE_OPEN_READONLY);
  try {
    sqlite3_db_config(FHandle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    for (const char* statement : kReadOnlyConnectStatements) ExecSQL(statement);
    ExecSQL("BEGIN");
    ExecSQL("SELECT count(*) FROM sqlite_master");
    return;
  } catch (...) {
    const int extended = sqlite3_extended_errcode(FHandle);
    sqlite3_close_v2(FHandle);
    FHandle = nullptr;
    if (extended != SQLITE_READONLY_ROLLBACK || !FRolledBackCopy.empty()) throw;
  }
  ReadRolledBackCopy();
}

// A writer that crashed left a journal that only a writer may roll back.
// The file is copied with its journal to a private place and SQLite rolls
// the copy back, as the file's own program would the file the next time it
// opened it; the copy is read and removed at Disconnect.
void AndroidConnection::ReadRolledBackCopy() {
  namespace fs = std::filesystem;
  const std::string copy = engine::platform::NewTemporaryFilePath("kestrel-source-");
  const std::string original = FDatabaseFileName;
  std::error_code error;
  fs::copy_file(original, copy, fs::copy_options::none, error);
  if (!error) fs::copy_file(original + "-journal", copy + "-journal", fs::copy_options::none, error);
  FRolledBackCopy = copy;
  auto cleanUp = [this] { RemoveRolledBackCopy(); };
  if (error) {
    cleanUp();
    throw ESQLiteError(SQLITE_CANTOPEN, "Cannot copy \"" + original + "\" to roll back the unfinished transaction " +
                                            "left in it: " + error.message());
  }
  try {
    FDatabaseFileName = copy;
    sqlite3* writer = Open(SQLITE_OPEN_READWRITE);
    sqlite3_stmt* probe = nullptr;
    int rc = sqlite3_prepare_v2(writer, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(probe);
    sqlite3_finalize(probe);
    const std::string reason = sqlite3_errmsg(writer);
    sqlite3_close_v2(writer);
    if (rc != SQLITE_ROW) {
      throw ESQLiteError(rc, "Cannot roll back the unfinished transaction left in \"" + original + "\": " + reason);
    }
    ConnectForReading();
    FDatabaseFileName = original;
  } catch (...) {
    FDatabaseFileName = original;
    cleanUp();
    throw;
  }
}

void AndroidConnection::RemoveRolledBackCopy() {
  if (FRolledBackCopy.empty()) return;
  int error = 0;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    engine::platform::DeleteFileAt(FRolledBackCopy + suffix, error);
  }
  FRolledBackCopy.clear();
}

void AndroidConnection::Disconnect() {
  for (AndroidCursor* c : FCursors) c->Close();
  if (FHandle) {
    // Statements are finalized above; an open transaction is rolled back.
    sqlite3_close_v2(FHandle);
    FHandle = nullptr;
  }
  RemoveRolledBackCopy();
  FInTransaction = false;
  FDeferredIndexes.Forget();
}

sqlite3* AndroidConnection::Handle() const {
  if (!FHandle) throw ESQLiteError(SQLITE_MISUSE, "Connection is not active");
  return FHandle;
}

void AndroidConnection::ExecSQL(const std::string& sql) {
  sqlite3* db = Handle();
  Statement stmt = PrepareOne(db, sql);
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  CheckSQLite(db, rc, "\"" + sql + "\" failed on \"" + FDatabaseFileName + "\"");
}

void AndroidConnection::StartTransaction() {
  if (FReadOnly) {
    throw ESQLiteError(SQLITE_READONLY, "\"" + FDatabaseFileName + "\" is open for reading only");
  }
  if (FInTransaction) throw ESQLiteError(SQLITE_MISUSE, "A transaction is already active");
  // Whatever was set aside went with the transaction that ended.
  FDeferredIndexes.Forget();
  uint32_t number = FTransactionCount + 1;
  ExecSQL("BEGIN DEFERRED TRANSACTION t_" + std::to_string(number));
  FTransactionCount = number;
  FInTransaction = true;
}

void AndroidConnection::Commit() {
  if (!FInTransaction) throw ESQLiteError(SQLITE_MISUSE, "No transaction is active");
  try {
    // A file is never committed without its indexes.
    FDeferredIndexes.Restore(Handle());
    ExecSQL("COMMIT TRANSACTION t_" + std::to_string(FTransactionCount));
  } catch (...) {
    // A busy commit leaves the transaction open; other failures end it.
    FInTransaction = sqlite3_get_autocommit(FHandle) == 0;
    if (!FInTransaction) FDeferredIndexes.Forget();
    throw;
  }
  FInTransaction = false;
}

void AndroidConnection::SetIndexesAside(const std::string& table) {
  if (FReadOnly) return;
  FDeferredIndexes.SetAside(Handle(), table);
}

void AndroidConnection::RestoreIndexes() {
  if (!FDeferredIndexes.Pending()) return;
  FDeferredIndexes.Restore(Handle());
}

void AndroidConnection::Attach(AndroidCursor* cursor) { FCursors.push_back(cursor); }

void AndroidConnection::Detach(AndroidCursor* cursor) {
  FCursors.erase(std::remove(FCursors.begin(), FCursors.end(), cursor), FCursors.end());
}

}  // namespace kestrel::app
