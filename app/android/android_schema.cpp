#include "app/android/android_schema.h"

#include <sqlite3.h>

#include <cstdio>

#include "app/android/sqlite_support.h"

namespace kestrel::app {

const char* const kAndroidSchema[16] = {
    "CREATE TABLE BParty (nomer CARDINAL, w_name WORD, b_name WORD, Event_name WORD, "
    "Site_name WORD, Pos_mas BLOB, Kom_name MEMO, rasmer LARGEINT, data CARDINAL, "
    "result BYTE, rnd WORD, info BYTE)",
    "CREATE TABLE Event (Code WORD, Name STRING (150))",
    "CREATE TABLE Site (Code WORD, Name STRING (150))",
    "CREATE TABLE [P_name](\r\n  [Code] WORD, \r\n  [Name] STRING(150))",
    "CREATE INDEX IndexNomer ON BParty (nomer ASC)",
    "CREATE INDEX IndexWName ON BParty (w_name ASC)",
    "CREATE INDEX IndexBName ON BParty (b_name ASC)",
    "CREATE INDEX IndexEwentName ON BParty (Event_name ASC)",
    "CREATE INDEX IndexSiteName ON BParty (Site_name ASC)",
    "CREATE INDEX IndexData ON BParty (data ASC)",
    "CREATE UNIQUE INDEX IndexCode ON Event (Code ASC)",
    "CREATE UNIQUE INDEX IndexName ON Event (Name ASC)",
    "CREATE UNIQUE INDEX IndexCodeN ON P_name (Code ASC)",
    "CREATE UNIQUE INDEX IndexNameN ON P_name (Name ASC)",
    "CREATE UNIQUE INDEX IndexCodeS ON Site (Code ASC)",
    "CREATE UNIQUE INDEX IndexNameS ON Site (Name ASC)",
};

void CreateAndroidTemplate(const std::string& path) {
  // Removal failures are ignored. Otherwise an existing file would keep its old page size and
  // tables, and the CREATE TABLE statements would fail on tables already there.
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // sqlite3_open_v2 can hand back a handle even when it fails, so the closer is armed before the
  // check. It closes the handle on every way out, including throws from CheckSQLite.
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close_v2(db); }
  } closer{db};
  CheckSQLite(db, rc, "Cannot create \"" + path + "\"");

  auto exec = [&](const std::string& sql) {
    Statement stmt = PrepareOne(db, sql);
    int step;
    while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    CheckSQLite(db, step, "\"" + sql + "\" failed");
  };
  // Page size and encoding only take effect before the first table is made, so these run ahead of
  // the schema.
  exec("PRAGMA page_size = " + std::to_string(kAndroidTemplatePageSize));
  exec("PRAGMA encoding = 'UTF-8'");
  exec("PRAGMA journal_mode = DELETE");
  for (const char* statement : kAndroidSchema) exec(statement);
}

}  // namespace kestrel::app
