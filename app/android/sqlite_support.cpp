/*
 * Turns failing SQLite results into ESQLiteError with the action named, and explains in words when
 * the file is locked. It prepares one statement at a time as an owning handle, refusing a text
 * that holds a second statement. It also double-quotes names for SQL.
 */
#include "app/android/sqlite_support.h"

#include <string>
#include <utility>

namespace kestrel::app {

void RaiseSQLite(sqlite3* db, int rc, std::string_view what) {
  std::string message(what);
  message += ": ";
  // With no connection, the result code's generic text is used instead of the connection's last
  // message.
  message += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // SQLite's "database is locked" comes only after the whole busy wait: say
  // in words who holds the file and what to do.
  const int primary = rc & 0xff;
  if (db && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)) {
    const char* file = sqlite3_db_filename(db, "main");
    std::string held = "\"";
    held += file ? file : "";
    held += "\" is in use by another program, which kept it locked for ";
    held += std::to_string(kBusyTimeoutMs / 1000);
    held += " seconds; close that program (or wait until it has finished) and try again (";
    held += message;
    held += ")";
    message = std::move(held);
  }
  throw ESQLiteError(rc, message);
}

void CheckSQLite(sqlite3* db, int rc, std::string_view what) {
  // ROW and DONE count as success because step loops end on them.
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) RaiseSQLite(db, rc, what);
}

Statement PrepareOne(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  // Wrapped before the check, so a statement from a failed prepare is still finalized.
  Statement stmt(raw);
  CheckSQLite(db, rc, "Cannot prepare statement");
  if (!stmt) throw ESQLiteError(SQLITE_MISUSE, "Cannot prepare statement: the text holds no statement");
  const char* end = sql.data() + sql.size();
  // Each remaining piece is prepared in turn. Blanks and comments yield no statement, so for
  // "SELECT 1; -- x" the loop reaches the end; anything that does yield a statement is refused.
  while (tail && tail < end) {
    sqlite3_stmt* extra = nullptr;
    const char* next = nullptr;
    rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &extra, &next);
    Statement guard(extra);
    CheckSQLite(db, rc, "Cannot prepare statement");
    if (extra) {
      throw ESQLiteError(SQLITE_MISUSE, "Cannot prepare statement: the text holds more than one statement");
    }
    // A tail that did not move would loop forever.
    if (next == tail) break;
    tail = next;
  }
  return stmt;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Doubles each quote: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace kestrel::app
