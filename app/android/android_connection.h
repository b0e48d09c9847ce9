// The Android database connection: one SQLite file, opened read-write (and
// created if missing) with the settings the Android edition's files are
// always handled with, and the transactions of a conversion run.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/android/deferred_indexes.h"
#include "app/android/sqlite_support.h"
#include "app/record_set.h"

namespace kestrel::app {

class AndroidCursor;

class AndroidConnection final : public IConnection {
 public:
  // Run right after opening, in this order.
  static constexpr const char* kConnectStatements[] = {
      "PRAGMA cache_size = 10000",   "PRAGMA locking_mode = Exclusive",
      "PRAGMA synchronous = Off",    "PRAGMA journal_mode = Delete",
      "PRAGMA foreign_keys = On",
  };
  // A file opened only to be read keeps its journal mode and locking as
  // its owner left them: only the reading settings apply.
  static constexpr const char* kReadOnlyConnectStatements[] = {"PRAGMA cache_size = 10000"};
  static constexpr int kBusyTimeoutMs = app::kBusyTimeoutMs;

  AndroidConnection() = default;
  ~AndroidConnection() override;
  AndroidConnection(const AndroidConnection&) = delete;
  AndroidConnection& operator=(const AndroidConnection&) = delete;

  void SetDatabaseFileName(const std::string& path) override;
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  // Read-only: the file is opened for reading, no setting that changes it
  // is applied, and the whole connection reads one snapshot of it, rows still
  // in its write-ahead log included. Transactions are refused then.
  void SetReadOnly(bool readOnly) override { FReadOnly = readOnly; }
  bool ReadOnly() const { return FReadOnly; }
  void Connect() override;
  void Disconnect() override;
  bool Connected() const override { return FHandle != nullptr; }

  // BEGIN DEFERRED TRANSACTION t_N / COMMIT TRANSACTION t_N, N counting the
  // connection's transactions from 1. Commit first makes again any indexes
  // still set aside, and does not commit when that fails.
  void StartTransaction() override;
  void Commit() override;
  // SQLite spills what its cache cannot hold into the file.
  int64_t PendingChangeBytes() const override { return 0; }
  bool InTransaction() const { return FInTransaction; }

  // The open handle; raises when not connected.
  sqlite3* Handle() const;
  // Runs one statement that returns no rows the caller needs.
  void ExecSQL(const std::string& sql);

  // The indexes of table (its stored name) set aside for a long run of
  // inserts, inside the open transaction only (DeferredIndexes says when
  // they are); RestoreIndexes makes them again, and is harmless when none
  // are set aside. Setting aside while some are is harmless too.
  void SetIndexesAside(const std::string& table);
  void RestoreIndexes();
  bool IndexesSetAside() const { return FDeferredIndexes.Pending(); }

  // Tables and queries of this connection register so that Disconnect can
  // close them first.
  void Attach(AndroidCursor* cursor);
  void Detach(AndroidCursor* cursor);

 private:
  sqlite3* Open(int flags);
  void ConnectForReading();
  void ReadRolledBackCopy();
  void RemoveRolledBackCopy();

  std::string FDatabaseFileName;
  bool FReadOnly = false;
  // A private copy read in the file's place (a journal left by a crashed
  // writer rolled back in it); removed at Disconnect.
  std::string FRolledBackCopy;
  sqlite3* FHandle = nullptr;
  uint32_t FTransactionCount = 0;
  bool FInTransaction = false;
  DeferredIndexes FDeferredIndexes;
  std::vector<AndroidCursor*> FCursors;
};

}  // namespace kestrel::app
