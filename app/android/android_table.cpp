/*
 * Opens a table by looking up its name in sqlite_master without regard to case, then runs a SELECT
 * of all rows through the cursor. It also prepares one INSERT that names every column in order,
 * with parameters numbered from 1. The stored name is kept only while the table is open;
 * RecordCount and the index set-aside use it. Bulk append asks the connection to set the table's
 * indexes aside and later restore them.
 */
#include "app/android/android_table.h"

#include "app/android/android_connection.h"

namespace kestrel::app {

std::string FindStoredTableName(sqlite3* db, const std::string& name) {
  // Ordering by rowid with LIMIT 1 makes the pick fixed if more than one name matches.
  Statement stmt = PrepareOne(
      db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE "
          "ORDER BY rowid LIMIT 1");
  CheckSQLite(db, sqlite3_bind_text(stmt.get(), 1, name.data(), static_cast<int>(name.size()),
                                    SQLITE_TRANSIENT),
              "Cannot look up table");
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    // A null text gives an empty name, which callers read as not found.
    return text ? std::string(text) : std::string();
  }
  // Here rc is DONE when nothing matched, and CheckSQLite lets DONE through, so only real errors
  // throw.
  CheckSQLite(db, rc, "Cannot look up table '" + name + "'");
  return {};
}

AndroidTable::AndroidTable(AndroidConnection& connection, std::string tableName)
    : AndroidDataSet<ITable>(connection, tableName), FTableName(std::move(tableName)) {}

void AndroidTable::SetTableName(std::string name) {
  Close();
  FTableName = std::move(name);
  FCursor.SetDisplayName(FTableName);
}

void AndroidTable::Open() {
  // A second Open is a no-op; the existing cursor and insert statement stay.
  if (Active()) return;
  sqlite3* db = FCursor.Connection().Handle();
  std::string stored = FindStoredTableName(db, FTableName);
  if (stored.empty()) {
    throw ESQLiteError(SQLITE_ERROR, "Table '" + FTableName + "' not found in \"" +
                                         FCursor.Connection().DatabaseFileName() + "\"");
  }
  const std::string quoted = QuoteIdentifier(stored);
  FCursor.Open("SELECT * FROM " + quoted);

  std::string columns, params;
  const auto& fields = FCursor.Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      columns += ", ";
      params += ", ";
    }
    columns += QuoteIdentifier(fields[i]->FieldName());
    // For columns a and b this builds: INSERT INTO "T" ("a", "b") VALUES (?1, ?2).
    params += "?" + std::to_string(i + 1);
  }
  try {
    FCursor.SetInsertStatement(
        PrepareOne(db, "INSERT INTO " + quoted + " (" + columns + ") VALUES (" + params + ")"));
  } catch (...) {
    // Without its insert statement the table could not post, so the cursor is closed again and the
    // table stays closed.
    FCursor.Close();
    throw;
  }
  // Set last, so StoredName stays empty unless every step succeeded.
  FStoredName = stored;
}

void AndroidTable::Close() {
  FStoredName.clear();
  FCursor.Close();
}

int64_t AndroidTable::RecordCount() {
  FCursor.CheckActive();
  sqlite3* db = FCursor.Connection().Handle();
  Statement stmt = PrepareOne(db, "SELECT COUNT(*) FROM " + QuoteIdentifier(FStoredName));
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) RaiseSQLite(db, rc, "Cannot count the rows of " + FTableName);
  return sqlite3_column_int64(stmt.get(), 0);
}

void AndroidTable::BeginBulkAppend() {
  FCursor.CheckActive();
  // Set first: a failed set-aside that could not be undone is for Finish to
  // tell.
  FBulkAppend = true;
  FCursor.Connection().SetIndexesAside(FStoredName);
}

void AndroidTable::FinishBulkAppend(const std::function<void()>&) {
  if (!FBulkAppend) return;
  // Cleared before the restore, so a restore that fails is not tried again by a second Finish.
  FBulkAppend = false;
  FCursor.Connection().RestoreIndexes();
}

void AndroidTable::Append() { FCursor.Append(); }

void AndroidTable::Post() { FCursor.Post(); }

void AndroidTable::Cancel() { FCursor.Cancel(); }

}  // namespace kestrel::app
