#include "app/android/deferred_indexes.h"

#include <functional>
#include <limits>
#include <string_view>

#include "app/android/sqlite_support.h"

namespace kestrel::app {

namespace {

using SchemaRow = DeferredIndexes::SchemaRow;

constexpr const char* kSavepoint = "kestrel_deferred_indexes";

void Exec(sqlite3* db, std::string_view sql, std::string_view what) {
  Statement stmt = PrepareOne(db, sql);
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  CheckSQLite(db, rc, what);
}

std::string ColumnString(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  const int bytes = sqlite3_column_bytes(stmt, column);
  return text && bytes > 0 ? std::string(text, static_cast<size_t>(bytes)) : std::string();
}

// The schema rows with rowid from on, in rowid order; a row whose statement
// text is null gets hasSql false.
std::vector<SchemaRow> ReadSchema(sqlite3* db, int64_t from, std::vector<bool>* hasSql = nullptr) {
  Statement stmt = PrepareOne(
      db, "SELECT rowid, type, name, tbl_name, sql FROM main.sqlite_master WHERE rowid >= ?1 ORDER BY rowid");
  CheckSQLite(db, sqlite3_bind_int64(stmt.get(), 1, from), "Cannot read the schema");
  std::vector<SchemaRow> rows;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    SchemaRow row;
    row.RowId = sqlite3_column_int64(stmt.get(), 0);
    row.Type = ColumnString(stmt.get(), 1);
    row.Name = ColumnString(stmt.get(), 2);
    row.TableName = ColumnString(stmt.get(), 3);
    row.Sql = ColumnString(stmt.get(), 4);
    if (hasSql) hasSql->push_back(sqlite3_column_type(stmt.get(), 4) != SQLITE_NULL);
    rows.push_back(std::move(row));
  }
  CheckSQLite(db, rc, "Cannot read the schema");
  return rows;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A row that can be dropped and made again from its own text alone: an
// index that SQLite did not make itself for a constraint (those have no
// text), whose text is the one CREATE INDEX that SQLite stores.
bool CanMakeAgain(const SchemaRow& row, bool hasSql) {
  return row.Type == "index" && hasSql && row.Name.find('\0') == std::string::npos &&
         (StartsWith(row.Sql, "CREATE INDEX ") || StartsWith(row.Sql, "CREATE UNIQUE INDEX "));
}

// Runs body inside a savepoint so that it changes all or nothing. When the
// failure has already ended the whole transaction there is nothing to undo.
void AllOrNothing(sqlite3* db, const std::function<void()>& body) {
  Exec(db, std::string("SAVEPOINT ") + kSavepoint, "Cannot start a savepoint");
  try {
    body();
    Exec(db, std::string("RELEASE ") + kSavepoint, "Cannot release a savepoint");
  } catch (...) {
    if (!sqlite3_get_autocommit(db)) {
      sqlite3_exec(db, (std::string("ROLLBACK TO ") + kSavepoint).c_str(), nullptr, nullptr, nullptr);
      sqlite3_exec(db, (std::string("RELEASE ") + kSavepoint).c_str(), nullptr, nullptr, nullptr);
    }
    throw;
  }
}

// SQLite gives the sort of an index build as much memory as its page cache
// may hold (cache_size pages), so a build over millions of rows would hold
// both at once. The cache is kept small while the indexes are made: each
// build reads the table once from end to end and writes its index in key
// order, which a large cache does not speed up.
class SmallCacheWhileBuilding {
 public:
  static constexpr int64_t kPages = 2000;  // 8 MB sort runs at 4,096-byte pages

  explicit SmallCacheWhileBuilding(sqlite3* db) : FDb(db) {
    Statement stmt = PrepareOne(db, "PRAGMA main.cache_size");
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) RaiseSQLite(db, rc, "Cannot read the cache size");
    FOld = sqlite3_column_int64(stmt.get(), 0);
    if (FOld <= kPages) return;
    Exec(db, "PRAGMA main.cache_size = " + std::to_string(kPages), "Cannot set the cache size");
    FChanged = true;
  }
  ~SmallCacheWhileBuilding() {
    if (!FChanged) return;
    sqlite3_exec(FDb, ("PRAGMA main.cache_size = " + std::to_string(FOld)).c_str(), nullptr, nullptr, nullptr);
  }
  SmallCacheWhileBuilding(const SmallCacheWhileBuilding&) = delete;
  SmallCacheWhileBuilding& operator=(const SmallCacheWhileBuilding&) = delete;

 private:
  sqlite3* FDb;
  int64_t FOld = 0;
  bool FChanged = false;
};

}  // namespace

void DeferredIndexes::SetAside(sqlite3* db, const std::string& table) {
  // Outside a transaction each drop would be durable at once: a run that
  // broke off would leave a file without its indexes.
  if (Pending() || sqlite3_get_autocommit(db)) return;
  std::vector<bool> hasSql;
  const std::vector<SchemaRow> rows = ReadSchema(db, std::numeric_limits<int64_t>::min(), &hasSql);
  size_t first = 0;
  while (first < rows.size() &&
         !(rows[first].Type == "index" && sqlite3_stricmp(rows[first].TableName.c_str(), table.c_str()) == 0)) {
    ++first;
  }
  if (first == rows.size()) return;
  // After the drops the largest rowid left is the one before the first
  // dropped row, so the rows made again get exactly their old rowids only if
  // these follow it without a gap.
  int64_t next = first == 0 ? 1 : rows[first - 1].RowId + 1;
  for (size_t i = first; i < rows.size(); ++i) {
    if (!CanMakeAgain(rows[i], hasSql[i]) || rows[i].RowId != next) return;
    ++next;
  }
  std::vector<SchemaRow> dropped(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end());
  try {
    AllOrNothing(db, [&] {
      for (const SchemaRow& row : dropped) {
        Exec(db, "DROP INDEX main." + QuoteIdentifier(row.Name), "Cannot set aside index " + row.Name);
      }
    });
  } catch (...) {
    // Undone, or ended with the whole transaction; either way the schema
    // is as it was unless the undo itself failed, which Restore tells.
    try {
      if (!sqlite3_get_autocommit(db) && ReadSchema(db, dropped.front().RowId) != dropped) FRows = std::move(dropped);
    } catch (...) {
      FRows = std::move(dropped);
    }
    throw;
  }
  FRows = std::move(dropped);
}

void DeferredIndexes::Restore(sqlite3* db) {
  if (!Pending()) return;
  if (sqlite3_get_autocommit(db)) {
    // The transaction that dropped them was rolled back, and they with it.
    Forget();
    return;
  }
  const int64_t from = FRows.front().RowId;
  const std::vector<SchemaRow> now = ReadSchema(db, from);
  if (now == FRows) {
    Forget();
    return;
  }
  if (!now.empty()) {
    throw ESQLiteError(SQLITE_INTERNAL, "Cannot make index " + FRows.front().Name +
                                            " and the ones after it again in their order: the schema has changed "
                                            "since they were set aside");
  }
  SmallCacheWhileBuilding smallCache(db);
  AllOrNothing(db, [&] {
    for (const SchemaRow& row : FRows) Exec(db, row.Sql, "Cannot make index " + row.Name + " again");
    if (ReadSchema(db, from) != FRows) {
      throw ESQLiteError(SQLITE_INTERNAL, "Index " + FRows.front().Name +
                                              " and the ones after it came back different from the file's own");
    }
  });
  Forget();
}

}  // namespace kestrel::app
