/*
 * Copies an open table into a new SQLite file. Connection opens or creates the file and runs plain
 * SQL, and Statement prepares one INSERT with a ? per field that is bound and stepped once per
 * row. Copy drives both inside a single transaction. ExportSqlite wraps Copy, refusing an existing
 * target and deleting the file when anything throws.
 */
#include "app/inspect/sqlite_export.h"

#include <sqlite3.h>

#include <limits>
#include <stdexcept>

#include "app/inspect/engine_file.h"
#include "app/inspect/field_cell.h"
#include "app/inspect/table_schema.h"
#include "app/inspect/text_export.h"
#include "engine/components/dataset.h"
#include "engine/platform/os_file.h"

namespace kestrel::app::inspect {

namespace {

class Connection {
 public:
  explicit Connection(const std::string& path) {
    // Even on failure SQLite may hand back a handle, which carries the error text and still has to
    // be closed.
    const int rc = sqlite3_open_v2(path.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
      sqlite3_close(FDb);
      FDb = nullptr;
      throw std::runtime_error("cannot create " + path + ": " + message);
    }
  }
  ~Connection() { sqlite3_close(FDb); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // SQLite allocates the message, so it is copied into a std::string before sqlite3_free
      // releases it.
      const std::string message = error ? error : sqlite3_errmsg(FDb);
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }
  void Check(int rc) const {
    // Stepping answers SQLITE_ROW or SQLITE_DONE on success, so both count as success alongside
    // SQLITE_OK.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(FDb));
  }
  sqlite3* Handle() const { return FDb; }

 private:
  sqlite3* FDb = nullptr;
};

class Statement {
 public:
  Statement(Connection& db, const std::string& sql) : FDb(db) {
    db.Check(sqlite3_prepare_v2(db.Handle(), sql.c_str(), static_cast<int>(sql.size()), &FStmt, nullptr));
  }
  ~Statement() { sqlite3_finalize(FStmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int index, const Cell& cell) {
    const int rc = std::visit(
        [&](const auto& x) -> int {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, CellNull>) {
            return sqlite3_bind_null(FStmt, index);
          } else if constexpr (std::is_same_v<T, bool>) {
            return sqlite3_bind_int(FStmt, index, x ? 1 : 0);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(FStmt, index, x);
          } else if constexpr (std::is_same_v<T, uint64_t>) {
            // Values above the int64 range, such as 2^63, do not fit SQLite's integers and are
            // stored as their decimal text instead.
            if (x <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
              return sqlite3_bind_int64(FStmt, index, static_cast<sqlite3_int64>(x));
            }
            const std::string text = std::to_string(x);
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because text is
            // destroyed when this lambda returns.
            return sqlite3_bind_text(FStmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(FStmt, index, x);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return sqlite3_bind_text64(FStmt, index, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          } else {
            // An empty value stays an empty blob, not a missing one.
            if (x.Bytes.empty()) return sqlite3_bind_zeroblob(FStmt, index, 0);
            return sqlite3_bind_blob64(FStmt, index, x.Bytes.data(), x.Bytes.size(), SQLITE_TRANSIENT);
          }
        },
        cell);
    FDb.Check(rc);
  }
  void Step() {
    FDb.Check(sqlite3_step(FStmt));
    // Resetting right after each step readies the statement for the next row's bindings.
    FDb.Check(sqlite3_reset(FStmt));
  }

 private:
  Connection& FDb;
  sqlite3_stmt* FStmt = nullptr;
};

int64_t Copy(engine::TABSTable& table, const std::string& targetPath) {
  Connection db(targetPath);
  db.Exec("BEGIN");
  db.Exec(SqliteCreateTable(table));
  std::string insert = "INSERT INTO " + QuoteSqlIdentifier(FromFileText(table.TableName())) + " (";
  const std::vector<std::string> names = FieldNames(table);
  for (size_t i = 0; i < names.size(); ++i) insert += (i ? ", " : "") + QuoteSqlIdentifier(names[i]);
  insert += ") VALUES (";
  for (size_t i = 0; i < names.size(); ++i) insert += i ? ", ?" : "?";
  insert += ")";
  // Declared after db, so it is finalized before the connection closes.
  Statement stmt(db, insert);
  int64_t rows = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    const std::vector<Cell> row = CurrentRow(table);
    // SQLite numbers parameters from 1.
    for (size_t i = 0; i < row.size(); ++i) stmt.Bind(static_cast<int>(i + 1), row[i]);
    stmt.Step();
    ++rows;
  }
  RequireWholeTable(table, rows);
  for (const std::string& sql : SqliteCreateIndexes(table)) db.Exec(sql);
  // Reached only when every insert and index succeeded; a throw anywhere earlier leaves the
  // transaction uncommitted when db closes.
  db.Exec("COMMIT");
  return rows;
}

}  // namespace

int64_t ExportSqlite(engine::TABSTable& table, const std::string& targetPath) {
  // Refusing an existing path means the delete below can only remove a file this call created.
  if (engine::platform::FileExists(targetPath)) {
    throw std::runtime_error(targetPath + " already exists; an export makes a new file");
  }
  try {
    return Copy(table, targetPath);
  } catch (...) {
    int error = 0;
    // By now Copy's Connection has been destroyed, so the file is closed. A failed delete is
    // ignored, so the original exception is the one rethrown.
    engine::platform::DeleteFileAt(targetPath, error);
    throw;
  }
}

}  // namespace kestrel::app::inspect
