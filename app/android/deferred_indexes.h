// Indexes set aside for a long run of inserts inside one transaction and
// made again once the rows are in: SQLite builds an index over existing rows
// by sorting its keys, far faster than it inserts them one row at a time.
//
// Invariant: the schema table ends as it began, the same rows in the same
// order with the same rowids and byte-identical texts (only root pages
// differ). SQLite gives a new schema row the largest rowid plus one, so the
// indexes cannot be dropped alone: every row from the table's first index
// on is dropped and made again in order, and only when that order can come
// back exactly (all of them indexes with a stored statement, rowids without
// gaps). Otherwise nothing is set aside and the inserts keep the indexes up.
// The statements run are the file's own stored texts, one CREATE INDEX each,
// and the names dropped are quoted: nothing from outside reaches SQL.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::app {

class DeferredIndexes {
 public:
  // Sets aside the indexes of table (its stored name) and every schema row
  // after the first of them, when db is inside a transaction and the rows
  // can be made again as they are; does nothing otherwise or when some are
  // already set aside. All or nothing: on failure no index is dropped (unless
  // SQLite rolled the whole transaction back). Raises ESQLiteError.
  void SetAside(sqlite3* db, const std::string& table);

  // Makes the set-aside indexes again in their order and checks that the
  // schema rows are exactly as before; all or nothing. Nothing to do when
  // none are set aside, or when the transaction has ended (a rollback
  // brought them back). Raises ESQLiteError; the indexes then stay set
  // aside, and the transaction must not be committed.
  void Restore(sqlite3* db);

  // The transaction ended without a commit: nothing is set aside any more.
  void Forget() { FRows.clear(); }
  bool Pending() const { return !FRows.empty(); }

  // One row of the schema table.
  struct SchemaRow {
    int64_t RowId = 0;
    std::string Type, Name, TableName, Sql;
    bool operator==(const SchemaRow&) const = default;
  };

 private:
  std::vector<SchemaRow> FRows;  // the rows dropped, in rowid order
};

}  // namespace kestrel::app
