// Several processes on one multi-user database: writers running
// transactions of inserts, updates and deletes on two tables with blobs and
// unique keys, a reader walking a table while they commit, a writer killed
// in the middle of its work, the connection limit, and the inspection
// commands reading alongside. Real processes (fork), never threads.
//
// KESTREL_MU_TXNS sets the committed transactions per writer (default 12);
// KESTREL_MU_TRACE=1 prints why each rolled-back transaction was refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "app/inspect/engine_file.h"
#include "app/inspect/file_check.h"
#include "app/inspect/inspect_commands.h"
#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/os_file.h"
#include "engine/platform/system.h"
#include "engine/storage/table_lock_manager.h"
#include "engine/tables/cursor.h"
#include "engine/tables/database_data.h"
#include "tests/app/inspect/inspect_fixture.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::app::inspect::test {
namespace {

using namespace kestrel::engine;
using kestrel::test::NativeCode;
using kestrel::test::TempDir;

constexpr int32_t kKeySpace = 24;
constexpr const char* kTables[] = {"Alpha", "Beta"};

int TxnsPerWriter() {
  const char* v = std::getenv("KESTREL_MU_TXNS");
  return v ? std::max(1, std::atoi(v)) : 12;
}

// The blob a record with value v carries: its size and bytes follow from v.
std::vector<uint8_t> BlobFor(uint32_t v) {
  std::vector<uint8_t> b(v % 5000);
  uint32_t x = v | 1;
  for (auto& c : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<uint8_t>(x);
  }
  return b;
}

// K (unique, -1 is the table's commit counter), V and B (blob of V).
void CreateSharedDatabase(const std::string& path, int32_t maxConnections) {
  TABSDatabase db;
  db.SetDatabaseName("mu_setup");
  db.SetDatabaseFileName(path);
  db.MaxConnections = maxConnections;
  db.CreateDatabase();
  db.Open();
  for (const char* name : kTables) {
    TABSFieldDefs fields;
    TABSFieldDef* k = fields.AddCreated();
    k->SetName("K");
    k->SetFieldDefDataType(aftInteger, 0);
    TABSFieldDef* v = fields.AddCreated();
    v->SetName("V");
    v->SetFieldDefDataType(aftCardinal, 0);
    TABSFieldDef* b = fields.AddCreated();
    b->SetName("B");
    b->SetFieldDefDataType(aftBlob, 0);
    TABSIndexDefs indexes;
    TABSIndexDef* byK = indexes.AddCreated();
    byK->SetName("ByK");
    byK->AssignByNames({"K"}, {"ASC"}, {"CASE"});
    byK->SetUnique(true);
    TABSConstraintDefs constraints;
    TABSConstraintDefUnique* unique = constraints.AddUnique();
    unique->SetName("C_Unique$K");
    unique->SetTableName(name);
    unique->SetIndexName("ByK");
    unique->Columns.push_back({"K", 0});
    TABSLocalCursor c(db.Handle(), name);
    c.CreateTable(fields, indexes, constraints);
    TABSTable t;
    t.SetDatabaseName("mu_setup");
    t.SetTableName(name);
    t.Open();
    t.Append();
    t.FieldByName("K")->SetValue(int32_t{-1});
    t.FieldByName("V")->SetValue(uint32_t{0});
    t.Post();
    t.Close();
  }
  db.Close();
}

struct Row {
  uint32_t V = 0;
  std::vector<uint8_t> B;
};

int32_t KeyOf(TABSTable& t) { return std::get<int32_t>(t.FieldByName("K")->GetValue()); }
uint32_t ValueOf(TABSTable& t) { return std::get<uint32_t>(t.FieldByName("V")->GetValue()); }

// Stands on the record with key k; false when there is none.
bool Seek(TABSTable& t, int32_t k) {
  for (t.First(); !t.Eof(); t.Next()) {
    if (KeyOf(t) == k) return true;
  }
  return false;
}

std::map<int32_t, Row> ReadAll(TABSTable& t) {
  std::map<int32_t, Row> rows;
  for (t.First(); !t.Eof(); t.Next()) rows[KeyOf(t)] = {ValueOf(t), t.FieldByName("B")->GetBlob()};
  return rows;
}

// One process's connection with both tables open on the key index.
struct Connection {
  Connection(const std::string& path, const std::string& name, int32_t tryLimit = 40) {
    db.SetDatabaseName(name);
    db.SetDatabaseFileName(path);
    db.MultiUser = true;
    db.Open();
    // Give up on a held lock after a short wait and retry the transaction.
    db.Handle()->DatabaseData()->TableLockManager()->SetTryCountLimit(tryLimit);
    for (int i = 0; i < 2; ++i) {
      tables[i].SetDatabaseName(name);
      tables[i].SetTableName(kTables[i]);
      tables[i].SetIndexName("ByK");
      tables[i].Open();
    }
  }
  TABSDatabase db;
  TABSTable tables[2];
};

// One writer: transactions on Alpha, Beta or both (always Alpha first),
// each beginning on a table by raising that table's commit counter, which
// orders the table's transactions. Every committed transaction is logged as
// "table seq op key value" lines; a refused lock rolls the transaction back.
int RunWriter(const std::string& path, int index, int txns, const std::string& logPath, bool alphaOnly = false) {
  Connection c(path, "mu_w" + std::to_string(index));
  std::ofstream log(logPath);
  std::mt19937 rng(1000u + static_cast<uint32_t>(index));
  int committed = 0, attempts = 0;
  while (committed < txns && attempts < txns * 50) {
    ++attempts;
    const int which = alphaOnly ? 0 : static_cast<int>(rng() % 3);  // 0 Alpha, 1 Beta, 2 both
    std::ostringstream pending;
    c.db.StartTransaction();
    try {
      for (int ti = 0; ti < 2; ++ti) {
        if (which != 2 && which != ti) continue;
        TABSTable& t = c.tables[ti];
        if (!Seek(t, -1)) return 10;
        t.Edit();
        const uint32_t seq = ValueOf(t) + 1;
        t.FieldByName("V")->SetValue(seq);
        t.Post();
        pending << ti << ' ' << seq << " N 0 0\n";  // the commit itself, even with no change
        const int ops = 1 + static_cast<int>(rng() % 4);
        for (int o = 0; o < ops; ++o) {
          const int32_t k = static_cast<int32_t>(rng() % kKeySpace);
          const uint32_t v = rng();
          const int kind = static_cast<int>(rng() % 3);
          if (kind == 0) {
            t.Append();
            t.FieldByName("K")->SetValue(k);
            t.FieldByName("V")->SetValue(v);
            t.FieldByName("B")->SetBlob(BlobFor(v));
            try {
              t.Post();
            } catch (const EABSEngineError& e) {
              t.Cancel();
              if (e.ErrorCode() != ABS_ERR_CONSTRAINT_VIOLATED) throw;
              continue;  // the key exists: nothing was written
            }
            pending << ti << ' ' << seq << " I " << k << ' ' << v << '\n';
          } else if (Seek(t, k)) {
            if (kind == 1) {
              t.Edit();
              t.FieldByName("V")->SetValue(v);
              t.FieldByName("B")->SetBlob(BlobFor(v));
              t.Post();
              pending << ti << ' ' << seq << " U " << k << ' ' << v << '\n';
            } else {
              t.Delete();
              pending << ti << ' ' << seq << " D " << k << " 0\n";
            }
          }
        }
      }
      c.db.Commit();
      log << pending.str() << std::flush;
      ++committed;
    } catch (const std::exception& e) {
      if (std::getenv("KESTREL_MU_TRACE")) fprintf(stderr, "writer %d: %s\n", index, e.what());
      for (auto& t : c.tables) {
        if (t.State() != dsBrowse) t.Cancel();
      }
      c.db.Rollback();
      platform::SleepMs(static_cast<int>(rng() % 20));
    }
  }
  return committed == txns ? 0 : 11;
}

// Runs fn in a child process; the pid comes back, the child exits with
// fn's result (99 when it raised).
pid_t Spawn(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    int status = 99;
    try {
      status = fn();
    } catch (const std::exception& e) {
      fprintf(stderr, "child failed: %s\n", e.what());
    }
    _exit(status);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// What every table must hold: the writers' committed transactions applied
// in each table's commit order. An insert of a present key, or a change of
// a missing one, means a lost update or a duplicate.
void ExpectContentMatchesLogs(const std::string& path, const std::vector<std::string>& logs, int committedTxns) {
  struct Op {
    char kind;
    int32_t k;
    uint32_t v;
  };
  std::map<uint32_t, std::vector<Op>> byTable[2];
  for (const std::string& p : logs) {
    std::ifstream in(p);
    int ti;
    uint32_t seq;
    Op op;
    while (in >> ti >> seq >> op.kind >> op.k >> op.v) byTable[ti][seq].push_back(op);
  }
  TABSDatabase db;
  db.SetDatabaseName("mu_verify");
  db.SetDatabaseFileName(path);
  db.Open();
  int txnsSeen = 0;
  for (int ti = 0; ti < 2; ++ti) {
    std::map<int32_t, uint32_t> model;
    uint32_t expectSeq = 1;
    for (const auto& [seq, ops] : byTable[ti]) {
      EXPECT_EQ(seq, expectSeq++) << kTables[ti] << ": a commit is missing or doubled";
      for (const Op& op : ops) {
        if (op.kind == 'I') {
          EXPECT_TRUE(model.emplace(op.k, op.v).second) << kTables[ti] << " duplicate key " << op.k;
        } else if (op.kind == 'U') {
          EXPECT_TRUE(model.count(op.k)) << kTables[ti] << " update of a missing key " << op.k;
          model[op.k] = op.v;
        } else if (op.kind == 'D') {
          EXPECT_EQ(model.erase(op.k), 1u) << kTables[ti] << " delete of a missing key " << op.k;
        }
      }
    }
    txnsSeen += static_cast<int>(byTable[ti].size());
    TABSTable t;
    t.SetDatabaseName("mu_verify");
    t.SetTableName(kTables[ti]);
    t.SetIndexName("ByK");
    t.Open();
    std::map<int32_t, Row> rows = ReadAll(t);
    ASSERT_TRUE(rows.count(-1));
    EXPECT_EQ(rows[-1].V, byTable[ti].size()) << kTables[ti];
    rows.erase(-1);
    EXPECT_EQ(rows.size(), model.size()) << kTables[ti];
    for (const auto& [k, v] : model) {
      ASSERT_TRUE(rows.count(k)) << kTables[ti] << " lost key " << k;
      EXPECT_EQ(rows[k].V, v) << kTables[ti] << " key " << k;
      EXPECT_EQ(rows[k].B, BlobFor(v)) << kTables[ti] << " key " << k;
    }
    EXPECT_EQ(t.RecordCount(), static_cast<int64_t>(model.size()) + 1);
    EXPECT_NO_THROW(t.CheckIntegrity()) << kTables[ti];
    t.Close();
  }
  EXPECT_GE(txnsSeen, committedTxns);
  db.Close();
  const FileCheckResult check = CheckDatabaseFile(path);
  std::ostringstream report;
  PrintCheck(check, path, report);
  EXPECT_TRUE(check.Ok()) << report.str();
  EXPECT_EQ(check.Report.Warnings.size(), 0u) << report.str();
}

class MultiUserProcesses : public ::testing::Test {
 protected:
  void SetUp() override { path = dir.File("shared.rbp"); }
  TempDir dir;
  std::string path;
};

// A reader walks Alpha by key, forward and backward in turn, while writers
// commit: keys run strictly one way along a walk, and a blob read on the way
// belongs to the record the walk stands on (same key) and to the value that
// record holds after the read. Exits 0, or the number of the check that
// failed.
int RunReader(const std::string& path, const std::string& readyFile, const std::string& stopFile) {
  Connection c(path, "mu_reader", 0);
  { std::ofstream(readyFile) << "connected"; }
  TABSTable& t = c.tables[0];
  int walks = 0;
  while (walks < 4 || !platform::FileExists(stopFile)) {
    const bool forward = walks % 2 == 0;
    int64_t last = forward ? INT64_MIN : INT64_MAX;
    bool any = false;
    for (forward ? t.First() : t.Last(); forward ? !t.Eof() : !t.Bof(); forward ? t.Next() : t.Prior()) {
      const int32_t k = KeyOf(t);
      if (forward ? k <= last : k >= last) {
        fprintf(stderr, "reader: key %d after %lld walking %s\n", k, static_cast<long long>(last),
                forward ? "forward" : "backward");
        return 20;
      }
      last = k;
      any = true;
      if (k < 0) continue;
      // The blob is read from the record as committed now, and the record's
      // values with it.
      std::vector<uint8_t> blob;
      try {
        blob = t.FieldByName("B")->GetBlob();
      } catch (const EABSException& e) {
        if (e.NativeError() == 20162) continue;  // deleted since the walk read it
        throw;
      }
      if (KeyOf(t) != k) {
        fprintf(stderr, "reader: the blob read moved the walk from key %d to %d\n", k, KeyOf(t));
        return 21;
      }
      if (blob != BlobFor(ValueOf(t))) {
        fprintf(stderr, "reader: key %d: the blob does not belong to the value %u\n", k, ValueOf(t));
        return 22;
      }
    }
    if (any && t.RecordCount() < 1) return 23;
    ++walks;
  }
  return 0;
}

// Four writers (on both tables, or on the walked table only) with a reader
// beside them; the inspection commands read alongside once everyone is
// connected. The tables must end as the writers' logs say.
void RunWritersBesideAReader(const std::string& path, TempDir& dir, bool alphaOnly, bool inspect) {
  CreateSharedDatabase(path, 8);
  const int txns = TxnsPerWriter();
  const std::string stopFile = dir.File("stop");
  const std::string readerReady = dir.File("reader-ready");
  const pid_t reader = Spawn([&] { return RunReader(path, readerReady, stopFile); });
  std::vector<pid_t> writers;
  std::vector<std::string> logs;
  for (int i = 0; i < 4; ++i) {
    logs.push_back(dir.File("log" + std::to_string(i)));
    writers.push_back(
        Spawn([&, i] { return RunWriter(path, i, txns, logs[static_cast<size_t>(i)], alphaOnly); }));
  }
  if (inspect) {
    // Without stopping anyone, once every other process is connected (a
    // writer creates its log then).
    std::vector<std::string> connected = logs;
    connected.push_back(readerReady);
    for (int waited = 0; waited < 3000; ++waited) {
      if (std::all_of(connected.begin(), connected.end(),
                      [](const std::string& f) { return platform::FileExists(f); })) {
        break;
      }
      usleep(10000);
    }
    const CommandResult tables = Capture([&](std::ostream& o, std::ostream& e) { return RunTables(path, o, e); });
    EXPECT_EQ(tables.Status, 0) << tables.Err;
    EXPECT_NE(tables.Out.find("Alpha"), std::string::npos);
    const CommandResult count =
        Capture([&](std::ostream& o, std::ostream& e) { return RunCount(path, "Beta", o, e); });
    EXPECT_EQ(count.Status, 0) << count.Err;
  }
  for (pid_t w : writers) EXPECT_EQ(Wait(w), 0);
  { std::ofstream(stopFile) << "stop"; }
  EXPECT_EQ(Wait(reader), 0);
  ExpectContentMatchesLogs(path, logs, 4 * txns);
}

TEST_F(MultiUserProcesses, WritersMatchTheSerialModelWithAReaderBeside) {
  RunWritersBesideAReader(path, dir, false, true);
}

// Every commit changes the walked table: deleted records' slots are reused
// by the next inserts while the reader stands on them.
TEST_F(MultiUserProcesses, AReaderSeesOnlyCommittedRecordsWhileWritersCommit) {
  RunWritersBesideAReader(path, dir, true, false);
}

// An inspection of a file no one holds takes one session slot, as a
// multi-user connection: a writer who comes later connects and commits
// beside it, and what the inspection reads afterwards is what was committed.
TEST_F(MultiUserProcesses, AnInspectionOpenedFirstLetsWritersIn) {
  CreateSharedDatabase(path, 2);
  // Forked before the inspection opens, so that the writer's process holds
  // nothing of it; it connects once the inspection is open.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t writer = Spawn([&] {
    char ch = 0;
    if (read(go[0], &ch, 1) != 1) return 1;
    return RunWriter(path, 0, 2, dir.File("log0"), true);
  });
  SetSharedInspection(true);
  struct SharedOff {
    ~SharedOff() { SetSharedInspection(false); }
  } sharedOff;
  InspectedDatabase inspected(path);
  const auto counterOf = [&] {
    std::unique_ptr<TABSTable> alpha = inspected.OpenTable("Alpha");
    return Seek(*alpha, -1) ? static_cast<int64_t>(ValueOf(*alpha)) : int64_t{-1};
  };
  EXPECT_EQ(counterOf(), 0);
  (void)!write(go[1], "x", 1);
  EXPECT_EQ(Wait(writer), 0);
  EXPECT_EQ(counterOf(), 2);
  close(go[0]);
  close(go[1]);
  const CommandResult count = Capture([&](std::ostream& o, std::ostream& e) { return RunCount(path, "Alpha", o, e); });
  EXPECT_EQ(count.Status, 0) << count.Err;
}

TEST_F(MultiUserProcesses, KilledWriterReleasesItsLocksAndTheFileStaysRepairable) {
  CreateSharedDatabase(path, 8);
  const int rounds = std::max(2, TxnsPerWriter() / 4);
  std::vector<std::string> logs;
  for (int round = 0; round < rounds; ++round) {
    // A writer that is killed at some point of its work, often mid-commit.
    const pid_t victim = Spawn([&] { return RunWriter(path, 100 + round, 1000000, dir.File("victim")); });
    platform::SleepMs(150 + 97 * round % 300);
    kill(victim, SIGKILL);
    EXPECT_EQ(Wait(victim), -SIGKILL);
    // Its locks went with it: another writer gets on with its transactions.
    logs.push_back(dir.File("after" + std::to_string(round)));
    const pid_t next = Spawn([&] { return RunWriter(path, 200 + round, 2, logs.back()); });
    EXPECT_EQ(Wait(next), 0) << "round " << round;
  }
  // A later open works, or asks for a repair that makes the file sound.
  TABSDatabase db;
  db.SetDatabaseName("mu_after_kill");
  db.SetDatabaseFileName(path);
  bool asked = false;
  db.OnNeedRepair = [&](TABSDatabase&, const std::string&, bool) { return asked = true; };
  db.Open();
  EXPECT_FALSE(db.Handle()->RepairNeeded);
  for (const char* name : kTables) {
    TABSTable t;
    t.SetDatabaseName("mu_after_kill");
    t.SetTableName(name);
    t.SetIndexName("ByK");
    t.Open();
    EXPECT_NO_THROW(t.CheckIntegrity()) << name << (asked ? " after repair" : "");
    t.Close();
  }
  db.Close();
  const FileCheckResult check = CheckDatabaseFile(path);
  std::ostringstream report;
  PrintCheck(check, path, report);
  EXPECT_TRUE(check.Ok()) << report.str();
}

// What a refused lock looks like to the caller: the other process edits a
// record (record lock) and then holds a transaction's intent lock on the
// table; this one is refused with -12, then -13, and its datasets stay
// usable once the other lets go.
TEST_F(MultiUserProcesses, RefusedLocksReachTheCallerAsEngineErrors) {
  CreateSharedDatabase(path, 4);
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  auto step = [](int fd) {
    char ch = 0;
    return read(fd, &ch, 1) == 1;
  };
  auto signal = [](int fd) {
    char ch = 1;
    (void)!write(fd, &ch, 1);
  };
  const pid_t holder = Spawn([&] {
    Connection c(path, "mu_holder");
    TABSTable& t = c.tables[0];
    if (!Seek(t, -1)) return 1;
    t.Edit();  // record lock on the counter row
    signal(toParent[1]);
    if (!step(toChild[0])) return 2;
    t.Cancel();
    c.db.StartTransaction();
    t.Append();
    t.FieldByName("K")->SetValue(int32_t{7});
    t.FieldByName("V")->SetValue(uint32_t{7});
    t.Post();  // the transaction's intent lock on Alpha
    signal(toParent[1]);
    if (!step(toChild[0])) return 3;
    c.db.Commit();
    signal(toParent[1]);
    return step(toChild[0]) ? 0 : 4;
  });
  Connection c(path, "mu_refused", 3);
  TABSTable& t = c.tables[0];
  auto engineCode = [](const std::function<void()>& fn) {
    try {
      fn();
    } catch (const EABSEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  };
  ASSERT_TRUE(step(toParent[0]));
  ASSERT_TRUE(Seek(t, -1));
  EXPECT_EQ(engineCode([&] { t.Edit(); }), ABS_ERR_RECORD_LOCKED);
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(engineCode([&] { t.Delete(); }), ABS_ERR_RECORD_LOCKED);
  signal(toChild[1]);
  ASSERT_TRUE(step(toParent[0]));
  t.Append();
  t.FieldByName("K")->SetValue(int32_t{8});
  t.FieldByName("V")->SetValue(uint32_t{8});
  EXPECT_EQ(engineCode([&] { t.Post(); }), ABS_ERR_TABLE_LOCKED);
  EXPECT_EQ(t.State(), dsInsert);  // nothing written; the caller may retry
  signal(toChild[1]);
  ASSERT_TRUE(step(toParent[0]));
  t.Post();  // the other committed: the retry goes through
  EXPECT_EQ(ReadAll(t).size(), 3u);
  ASSERT_TRUE(Seek(t, -1));
  t.Edit();
  t.FieldByName("V")->SetValue(uint32_t{1});
  t.Post();
  signal(toChild[1]);
  EXPECT_EQ(Wait(holder), 0);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST_F(MultiUserProcesses, SessionBeyondMaxConnectionsIsRefused) {
  CreateSharedDatabase(path, 2);
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  std::vector<pid_t> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(Spawn([&, i] {
      Connection c(path, "mu_hold" + std::to_string(i));
      char ch = 1;
      (void)!write(toParent[1], &ch, 1);
      (void)!read(toChild[0], &ch, 1);
      return 0;
    }));
  }
  char ch = 0;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(read(toParent[0], &ch, 1), 1);
  const pid_t third = Spawn([&] {
    TABSDatabase db;
    db.SetDatabaseName("mu_third");
    db.SetDatabaseFileName(path);
    db.MultiUser = true;
    try {
      db.Open();
    } catch (const EABSException& e) {
      const std::string text = e.what();
      return e.NativeError() == 20094 && text.find("Maximum connections quantity exceeded") != std::string::npos ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(Wait(third), 0);
  for (int i = 0; i < 2; ++i) (void)!write(toChild[1], &ch, 1);
  for (pid_t h : holders) EXPECT_EQ(Wait(h), 0);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

}  // namespace
}  // namespace kestrel::app::inspect::test
