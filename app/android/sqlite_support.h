// Small pieces shared by the Android side: the error raised for every failing
// SQLite call, owning handles for statements, and identifier quoting.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/app_error.h"  // ESQLiteError

namespace kestrel::app {

// How long a connection waits for a lock another connection holds.
inline constexpr int kBusyTimeoutMs = 10000;

// Raises ESQLiteError with the connection's last message when rc is no
// success code; what names the failed action.
void CheckSQLite(sqlite3* db, int rc, std::string_view what);
[[noreturn]] void RaiseSQLite(sqlite3* db, int rc, std::string_view what);

struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Prepares exactly one statement; anything but blanks or comments after it
// is refused, so a text can never run more than the one statement meant.
Statement PrepareOne(sqlite3* db, std::string_view sql);

// "name" with embedded quotes doubled: safe to splice into SQL as a name.
std::string QuoteIdentifier(std::string_view name);

}  // namespace kestrel::app
