#include "app/android/android_connection.h"

#include <algorithm>

#include "app/android/android_cursor.h"
#include "app/android/sqlite_support.h"

namespace kestrel::app {

AndroidConnection::~AndroidConnection() {
  Disconnect();
  for (AndroidCursor* c : FCursors) c->ConnectionGone();
}

void AndroidConnection::SetDatabaseFileName(const std::string& path) { FDatabaseFileName = path; }

void AndroidConnection::Connect() {
  if (FHandle) return;
  // SQLite would open a private temporary database for an empty name.
  if (FDatabaseFileName.empty()) {
    throw ESQLiteError(SQLITE_CANTOPEN, "Cannot open database: no database file name is set");
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(FDatabaseFileName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string message = "Cannot open database \"" + FDatabaseFileName + "\": " +
                          (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    throw ESQLiteError(rc, message);
  }
  FHandle = db;
  FInTransaction = false;
  try {
    sqlite3_busy_timeout(FHandle, kBusyTimeoutMs);
    for (const char* statement : kConnectStatements) ExecSQL(statement);
  } catch (...) {
    sqlite3_close_v2(FHandle);
    FHandle = nullptr;
    throw;
  }
}

void AndroidConnection::Disconnect() {
  for (AndroidCursor* c : FCursors) c->Close();
  if (FHandle) {
    // Statements are finalized above; an open transaction is rolled back.
    sqlite3_close_v2(FHandle);
    FHandle = nullptr;
  }
  FInTransaction = false;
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
  if (FInTransaction) throw ESQLiteError(SQLITE_MISUSE, "A transaction is already active");
  uint32_t number = FTransactionCount + 1;
  ExecSQL("BEGIN DEFERRED TRANSACTION t_" + std::to_string(number));
  FTransactionCount = number;
  FInTransaction = true;
}

void AndroidConnection::Commit() {
  if (!FInTransaction) throw ESQLiteError(SQLITE_MISUSE, "No transaction is active");
  try {
    ExecSQL("COMMIT TRANSACTION t_" + std::to_string(FTransactionCount));
  } catch (...) {
    // A busy commit leaves the transaction open; other failures end it.
    FInTransaction = sqlite3_get_autocommit(FHandle) == 0;
    throw;
  }
  FInTransaction = false;
}

void AndroidConnection::Attach(AndroidCursor* cursor) { FCursors.push_back(cursor); }

void AndroidConnection::Detach(AndroidCursor* cursor) {
  FCursors.erase(std::remove(FCursors.begin(), FCursors.end(), cursor), FCursors.end());
}

}  // namespace kestrel::app
