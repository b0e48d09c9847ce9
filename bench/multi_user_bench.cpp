// Several processes inserting games into one multi-user database, in
// transactions of 100 games, against the same work done by one single-user
// process.
//
//   multi_user_bench --processes N --games G --output FILE
//
// The database is a new file with room for N sessions whose game table has
// the definition of the Windows template's BParty (the template itself has
// one session slot). The multi-user result stays at FILE; the single-user
// run works on FILE.single, removed afterwards. Prints commits per second
// and total time for both.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/resource_registry.h"
#include "app/template_file.h"
#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/os_file.h"
#include "engine/platform/system.h"
#include "engine/tables/cursor.h"

using namespace kestrel;
using engine::TABSDatabase;
using engine::TABSTable;

namespace {

// Games per transaction; RunProcesses also divides by it to count the commits each worker makes,
// so the two stay in step.
constexpr int64_t kGamesPerTransaction = 100;

// Wall time since a steady-clock point, in seconds; the steady clock is unaffected by changes to
// the system time.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A new database with maxConnections session slots and the template's BParty.
void CreateGameDatabase(const std::string& path, int32_t maxConnections) {
  // The template is written out as a file of its own, opened only to read BParty's field, index
  // and constraint definitions, and deleted at the end.
  const std::string templatePath = path + ".template";
  app::SaveTemplateToFile(app::ResourceRegistry::Program(), "BASA", "BASE_W", templatePath);
  TABSDatabase source;
  source.SetDatabaseName("bench_template");
  source.SetDatabaseFileName(templatePath);
  source.Open();
  engine::TABSLocalCursor definition(source.Handle(), "BParty");
  definition.OpenTable();

  int error = 0;
  // Any earlier file at path is removed first, so CreateDatabase starts on a new file.
  engine::platform::DeleteFileAt(path, error);
  TABSDatabase target;
  target.SetDatabaseName("bench_create");
  target.SetDatabaseFileName(path);
  // Set before CreateDatabase, whose engine session takes its session count from MaxConnections.
  target.MaxConnections = maxConnections;
  target.CreateDatabase();
  target.Open();
  engine::TABSLocalCursor created(target.Handle(), "BParty");
  // The definitions are copied while the template cursor is still open; only then are target and
  // source closed.
  created.CreateTable(definition.FieldDefs(), definition.IndexDefs(), definition.ConstraintDefs());
  target.Close();
  definition.CloseTable();
  source.Close();
  engine::platform::DeleteFileAt(templatePath, error);
}

// Inserts games [first, first + count) in transactions of 100, retrying a
// transaction whose locks were refused; returns the commits made.
int64_t InsertGames(const std::string& path, bool multiUser, int64_t first, int64_t count, int worker) {
  TABSDatabase db;
  db.SetDatabaseName("bench_w" + std::to_string(worker));
  db.SetDatabaseFileName(path);
  db.MultiUser = multiUser;
  db.Open();
  TABSTable t;
  t.SetDatabaseName(db.DatabaseName());
  t.SetTableName("BParty");
  t.Open();
  // Each worker seeds with 7 plus its number, so runs repeat but workers make different games.
  std::mt19937 rng(static_cast<uint32_t>(7 + worker));
  std::vector<uint8_t> blob;
  int64_t commits = 0;
  for (int64_t done = 0; done < count;) {
    // The last transaction may be short: a count of 250 gives transactions of 100, 100 and 50.
    const int64_t n = std::min(kGamesPerTransaction, count - done);
    db.StartTransaction();
    try {
      for (int64_t i = 0; i < n; ++i) {
        t.Append();
        // Numbers run from first + 1, so the ranges RunProcesses hands out never overlap.
        t.FieldByName("nomer")->SetValue(static_cast<uint32_t>(first + done + i + 1));
        t.FieldByName("w_name")->SetValue(static_cast<uint16_t>(rng() % 20000));
        t.FieldByName("b_name")->SetValue(static_cast<uint16_t>(rng() % 20000));
        t.FieldByName("event_name")->SetValue(static_cast<uint16_t>(rng() % 3000));
        t.FieldByName("site_name")->SetValue(static_cast<uint16_t>(rng() % 1000));
        t.FieldByName("data")->SetValue(static_cast<uint32_t>(rng()));
        t.FieldByName("rnd")->SetValue(static_cast<uint16_t>(rng()));
        t.FieldByName("result")->SetValue(static_cast<uint8_t>(rng() % 3));
        t.FieldByName("info")->SetValue(static_cast<uint8_t>(0));
        t.FieldByName("rasmer")->SetValue(static_cast<int64_t>(rng()));
        blob.resize(60 + rng() % 500);
        for (auto& b : blob) b = static_cast<uint8_t>(rng());
        t.FieldByName("pos_mas")->SetBlob(blob);
        t.Post();
      }
      // Commit without flushing buffers; done and commits advance only once Commit returns.
      db.Commit(false);
      done += n;
      ++commits;
    } catch (const std::exception& e) {
      // A failure mid-insert can leave the table in insert state, which Cancel clears before
      // Rollback drops the transaction; done is unchanged, so the same numbers are tried again,
      // with new random values because the generator has moved on.
      if (t.State() != engine::dsBrowse) t.Cancel();
      db.Rollback();
      std::fprintf(stderr, "worker %d: transaction retried: %s\n", worker, e.what());
    }
  }
  t.Close();
  db.Close();
  return commits;
}

struct RunResult {
  double Seconds = 0;
  int64_t Commits = 0;
};

RunResult RunProcesses(const std::string& path, int processes, int64_t games) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  int64_t first = 0;
  int64_t commits = 0;
  for (int p = 0; p < processes; ++p) {
    // Games are split as evenly as possible, the first games % processes workers taking one extra:
    // 10 games on 3 processes give shares 4, 3 and 3, starting at 0, 4 and 7.
    const int64_t share = games / processes + (p < games % processes ? 1 : 0);
    const pid_t pid = fork();
    // In the child: insert its share in multi-user mode, then leave through _exit, which skips
    // atexit handlers and static destructors; status 1 reports a failure.
    if (pid == 0) {
      int status = 0;
      try {
        InsertGames(path, true, first, share, p);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "worker %d failed: %s\n", p, e.what());
        status = 1;
      }
      _exit(status);
    }
    children.push_back(pid);
    first += share;
    // Commits are counted here from the share, rounded up to whole transactions (250 games make
    // 3), not reported back by the child.
    commits += (share + kGamesPerTransaction - 1) / kGamesPerTransaction;
  }
  bool ok = true;
  for (pid_t c : children) {
    int status = 0;
    // Every child is waited for; ok stays true only if all exited normally with status 0.
    waitpid(c, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!ok) std::fprintf(stderr, "a worker failed\n");
  return {Seconds(start), commits};
}

}  // namespace

int main(int argc, char** argv) {
  int processes = 2;
  int64_t games = 100000;
  std::string output;
  // Options are read as name-value pairs; an unknown name is skipped with its value, and a
  // trailing name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--processes")) processes = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--games")) games = std::max<int64_t>(1, std::atoll(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--output")) output = argv[i + 1];
  }
  if (output.empty()) {
    std::fprintf(stderr, "usage: multi_user_bench --processes N --games G --output FILE\n");
    return 2;
  }
  try {
    // Room for one session per worker plus one.
    CreateGameDatabase(output, processes + 1);
    const RunResult multi = RunProcesses(output, processes, games);

    const std::string single = output + ".single";
    CreateGameDatabase(single, processes + 1);
    const auto start = std::chrono::steady_clock::now();
    // The single-user run inserts every game in this process as worker 0, timed on its own.
    const int64_t singleCommits = InsertGames(single, false, 0, games, 0);
    const double singleSeconds = Seconds(start);
    int error = 0;
    engine::platform::DeleteFileAt(single, error);

    std::printf("%lld games, transactions of %lld, %d process(es)\n", static_cast<long long>(games),
                static_cast<long long>(kGamesPerTransaction), processes);
    std::printf("multi-user:  %8.2f s  %8.1f commits/s  %9.0f games/s\n", multi.Seconds,
                multi.Commits / multi.Seconds, games / multi.Seconds);
    std::printf("single-user: %8.2f s  %8.1f commits/s  %9.0f games/s\n", singleSeconds,
                singleCommits / singleSeconds, games / singleSeconds);
    std::printf("database left at %s\n", output.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "multi_user_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
