// An Android table opened by name. The name is matched against the tables
// the file has, without regard to case ("p_name" opens P_name), and only the
// stored name, quoted, ever reaches SQL.
#pragma once

#include <string>

#include "app/android/android_data_set.h"
#include "app/android/sqlite_support.h"

namespace kestrel::app {

class AndroidTable final : public AndroidDataSet<ITable> {
 public:
  AndroidTable(AndroidConnection& connection, std::string tableName);

  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string name);
  // The table's name as the file stores it; empty while closed.
  const std::string& StoredName() const { return FStoredName; }

  void Open() override;
  void Close() override;

  // SELECT COUNT(*): the rows are counted by SQLite, not fetched.
  int64_t RecordCount() override;
  void Append() override;
  // One INSERT of all the table's columns.
  void Post() override;
  void Cancel() override;
  void DisableControls() override { ++FDisableCount; }
  // Inside a transaction the table's indexes (and the schema rows after
  // them) are set aside until FinishBulkAppend, or the connection's Commit,
  // makes them again from their own stored texts; outside one the inserts
  // keep them up as always. A second Begin is harmless, and so is Finish
  // without Begin.
  void BeginBulkAppend() override;
  void FinishBulkAppend(const std::function<void()>& Idle) override;
  void ReserveBulkAppend(int64_t) override {}
  void EnableControls() override {
    if (FDisableCount > 0) --FDisableCount;
  }
  bool ControlsDisabled() const { return FDisableCount > 0; }

 private:
  std::string FTableName;
  std::string FStoredName;
  int FDisableCount = 0;
  bool FBulkAppend = false;
};

// The stored name of the table called name (case ignored), or "" if the file
// has none.
std::string FindStoredTableName(sqlite3* db, const std::string& name);

}  // namespace kestrel::app
