#include "app/android/android_connection.h"

#include <gtest/gtest.h>

#include "app/android/android_query.h"
#include "app/android/android_table.h"
#include "app/android/sqlite_support.h"
#include "tests/app/android/test_database.h"

namespace kestrel::app {
namespace {

using testing::MakeEmptyGameDatabase;
using testing::RawDb;
using testing::ScratchDir;

std::string PragmaValue(sqlite3* db, const std::string& pragma) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("PRAGMA " + pragma).c_str(), -1, &stmt, nullptr), SQLITE_OK);
  std::string value;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return value;
}

// Collects the text of every statement the connection runs.
int TraceStatement(unsigned, void* context, void* p, void*) {
  // context is the vector handed to sqlite3_trace_v2 and p the statement being started;
  // sqlite3_sql gives its text as prepared, with parameters unexpanded.
  auto* log = static_cast<std::vector<std::string>*>(context);
  log->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(p)));
  return 0;
}

TEST(AndroidConnection, AppliesTheConnectionSettings) {
  ScratchDir dir;
  AndroidConnection connection;
  connection.SetDatabaseFileName(dir.File("new.rbpn"));
  connection.Connect();
  sqlite3* db = connection.Handle();
  // SQLite reads settings back normalised: synchronous Off as 0, foreign_keys On as 1, modes in
  // lower case; busy_timeout is not among the five statements, so Connect sets it another way.
  EXPECT_EQ(PragmaValue(db, "cache_size"), "10000");
  EXPECT_EQ(PragmaValue(db, "locking_mode"), "exclusive");
  EXPECT_EQ(PragmaValue(db, "synchronous"), "0");
  EXPECT_EQ(PragmaValue(db, "journal_mode"), "delete");
  EXPECT_EQ(PragmaValue(db, "foreign_keys"), "1");
  EXPECT_EQ(PragmaValue(db, "busy_timeout"), "10000");

  const std::vector<std::string> expected = {
      "PRAGMA cache_size = 10000", "PRAGMA locking_mode = Exclusive", "PRAGMA synchronous = Off",
      "PRAGMA journal_mode = Delete", "PRAGMA foreign_keys = On"};
  EXPECT_EQ(std::vector<std::string>(std::begin(AndroidConnection::kConnectStatements),
                                     std::end(AndroidConnection::kConnectStatements)),
            expected);
}

TEST(AndroidConnection, OpensAUtf8PathAndCreatesMissingFiles) {
  ScratchDir dir;
  const std::string path = dir.File("партии ♞.rbpn");
  AndroidConnection connection;
  connection.SetDatabaseFileName(path);
  connection.Connect();
  connection.ExecSQL("CREATE TABLE t (a)");
  connection.Disconnect();
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(AndroidConnection, TransactionsAreNumberedAndCommitted) {
  ScratchDir dir;
  const std::string path = dir.File("games.rbpn");
  MakeEmptyGameDatabase(path);
  AndroidConnection connection;
  connection.SetDatabaseFileName(path);
  connection.Connect();
  std::vector<std::string> log;
  // The trace is attached after Connect, so the connect statements never reach the log.
  sqlite3_trace_v2(connection.Handle(), SQLITE_TRACE_STMT, TraceStatement, &log);

  connection.StartTransaction();
  EXPECT_EQ(sqlite3_get_autocommit(connection.Handle()), 0);
  connection.ExecSQL("INSERT INTO Event VALUES (1, 'Moscow')");
  connection.Commit();
  connection.StartTransaction();
  connection.ExecSQL("INSERT INTO Event VALUES (2, 'Kazan')");
  connection.Commit();

  std::vector<std::string> transactionStatements;
  for (const std::string& s : log) {
    // rfind from position 0 is a starts-with test; the names t_1 and t_2 show a counter that rises
    // with each StartTransaction.
    if (s.rfind("BEGIN", 0) == 0 || s.rfind("COMMIT", 0) == 0) transactionStatements.push_back(s);
  }
  EXPECT_EQ(transactionStatements,
            (std::vector<std::string>{"BEGIN DEFERRED TRANSACTION t_1", "COMMIT TRANSACTION t_1",
                                      "BEGIN DEFERRED TRANSACTION t_2", "COMMIT TRANSACTION t_2"}));
  connection.Disconnect();
  EXPECT_EQ(RawDb(path).Count("Event"), 2);
}

TEST(AndroidConnection, DisconnectInsideATransactionKeepsNothing) {
  ScratchDir dir;
  const std::string path = dir.File("games.rbpn");
  MakeEmptyGameDatabase(path);
  AndroidConnection connection;
  connection.SetDatabaseFileName(path);
  connection.Connect();
  connection.StartTransaction();
  connection.ExecSQL("INSERT INTO Event VALUES (1, 'Moscow')");
  // Disconnecting with the transaction open discards the insert, and the later Commit raises since
  // nothing is open.
  connection.Disconnect();
  EXPECT_EQ(RawDb(path).Count("Event"), 0);
  EXPECT_THROW(connection.Commit(), ESQLiteError);
}

TEST(AndroidConnection, DisconnectClosesTablesAndQueriesAndIsHarmlessTwice) {
  ScratchDir dir;
  const std::string path = dir.File("games.rbpn");
  MakeEmptyGameDatabase(path);
  AndroidConnection connection;
  AndroidTable table(connection, "event");
  AndroidQuery query(connection);
  connection.SetDatabaseFileName(path);
  connection.Connect();
  table.Open();
  query.SetSQL({"SELECT * FROM BParty", "ORDER BY nomer"});
  query.Open();
  connection.Disconnect();
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(connection.Connected());
  // A second Disconnect on a closed connection must not raise.
  connection.Disconnect();
  // The file is released: another connection may write to it.
  RawDb(path).Exec("INSERT INTO Event VALUES (1, 'x')");
}

TEST(AndroidConnection, RefusesMisuse) {
  AndroidConnection connection;
  // An empty file name would make SQLite open a private temporary database; Connect refuses it
  // instead.
  EXPECT_THROW(connection.Connect(), ESQLiteError);  // no file name: no private temp database
  EXPECT_THROW(connection.StartTransaction(), ESQLiteError);
  AndroidTable table(connection, "BParty");
  EXPECT_THROW(table.Open(), ESQLiteError);
}

TEST(AndroidConnection, ATableMayOutliveItsConnection) {
  ScratchDir dir;
  const std::string path = dir.File("games.rbpn");
  MakeEmptyGameDatabase(path);
  auto connection = std::make_unique<AndroidConnection>();
  AndroidTable table(*connection, "Site");
  connection->SetDatabaseFileName(path);
  connection->Connect();
  table.Open();
  // Destroying the connection leaves the table inactive, and reopening raises an engine error
  // rather than reaching the destroyed connection.
  connection.reset();
  EXPECT_FALSE(table.Active());
  EXPECT_THROW(table.Open(), engine::EDatabaseError);
}

}  // namespace
}  // namespace kestrel::app
