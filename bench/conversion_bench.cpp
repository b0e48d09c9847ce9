// Whole conversions against a plain SQLite copy of the same rows.
//
//   conversion_bench [GAMES] [WORK_DIR]   (default 1,000,000 games, /tmp/kestrel-conversion-bench)
//
// 1. Generates an Android database of GAMES games with players, tournaments
//    and places in proportion (tools/sample_games.h).
// 2. Baseline: copies the same four tables SQLite -> SQLite (a fresh BASE_A
//    copy) in one transaction, both connections set up with the Android
//    side's five connection statements, values bound as read.
// 3. Android -> Windows and Windows -> Android through the real
//    ConversionRun with a quiet window.
// Prints each time, the ratios to the baseline (goals: Windows -> Android at
// most 1.1 times, Android -> Windows at most 1.5 times) and the peak resident
// set size (goal: below 100 MB whatever the number of games).
// Time per game and peak RSS should not grow with GAMES (try 5,000,000).
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/android/android_side.h"
#include "app/conversion_run.h"
#include "app/resource_registry.h"
#include "app/template_file.h"
#include "app/windows_side.h"
#include "engine/components/database.h"
#include "engine/storage/cipher.h"
#include "tools/sample_games.h"

using namespace kestrel;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor time of this process (user and system), which a busy machine
// disturbs far less than the wall clock.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Phase {
  std::chrono::steady_clock::time_point Wall = std::chrono::steady_clock::now();
  double Cpu = CpuSeconds();
};

double PeakRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A window nobody sees: answers Yes, keeps nothing but the outcome.
class QuietWindow final : public app::IConversionWindow {
 public:
  QuietWindow(std::string source, bool windowsToAndroid) : FSource(std::move(source)), FToAndroid(windowsToAndroid) {}
  std::string SourcePath() const override { return FSource; }
  bool WindowsToAndroid() const override { return FToAndroid; }
  void SetTargetPath(const std::string&) override {}
  void SetProgressMax(int64_t) override {}
  int64_t ProgressPosition() const override { return FPosition; }
  void SetProgressPosition(int64_t p) override { FPosition = p; }
  void SetCaption(const std::string&) override {}
  void SetInputsEnabled(bool) override {}
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  void ShowInformation(const std::string& text, const std::string&) override { Finished = text == app::kRunFinishedText; }
  void ShowMessage(const std::string& text) override { ++Refused; }
  void ProcessMessages() override {}
  void ShowInFileManager(const std::string&) override {}

  bool Finished = false;
  int Refused = 0;

 private:
  std::string FSource;
  bool FToAndroid;
  int64_t FPosition = 0;
};

void Check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

sqlite3* OpenAndroid(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open " + path);
  }
  sqlite3_busy_timeout(db, 10000);
  // The Android side's connection statements, in its order.
  for (const char* sql : {"PRAGMA cache_size = 10000", "PRAGMA locking_mode = Exclusive", "PRAGMA synchronous = Off",
                          "PRAGMA journal_mode = Delete", "PRAGMA foreign_keys = On"}) {
    Check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
  }
  return db;
}

void CopyTable(sqlite3* from, sqlite3* to, const char* select, const char* insert) {
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* write = nullptr;
  Check(from, sqlite3_prepare_v2(from, select, -1, &read, nullptr));
  Check(to, sqlite3_prepare_v2(to, insert, -1, &write, nullptr));
  const int columns = sqlite3_column_count(read);
  int rc;
  while ((rc = sqlite3_step(read)) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i) Check(to, sqlite3_bind_value(write, i + 1, sqlite3_column_value(read, i)));
    Check(to, sqlite3_step(write));
    sqlite3_reset(write);
  }
  Check(from, rc);
  sqlite3_finalize(read);
  sqlite3_finalize(write);
}

// The same rows SQLite -> SQLite: a fresh template copy filled in one
// transaction.
void BaselineCopy(const std::string& source, const std::string& target) {
  app::SaveTemplateToFile(app::ResourceRegistry::Program(), "BASA", "BASE_A", target);
  sqlite3* from = OpenAndroid(source);
  sqlite3* to = OpenAndroid(target);
  Check(to, sqlite3_exec(to, "BEGIN DEFERRED TRANSACTION", nullptr, nullptr, nullptr));
  CopyTable(from, to,
            "SELECT nomer, w_name, b_name, Event_name, Site_name, Pos_mas, Kom_name, rasmer, data, result, rnd, info "
            "FROM BParty ORDER BY nomer",
            "INSERT INTO BParty (nomer, w_name, b_name, Event_name, Site_name, Pos_mas, Kom_name, rasmer, data, "
            "result, rnd, info) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  CopyTable(from, to, "SELECT Code, Name FROM P_name", "INSERT INTO P_name (Code, Name) VALUES (?, ?)");
  CopyTable(from, to, "SELECT Code, Name FROM Event", "INSERT INTO Event (Code, Name) VALUES (?, ?)");
  CopyTable(from, to, "SELECT Code, Name FROM Site", "INSERT INTO Site (Code, Name) VALUES (?, ?)");
  Check(to, sqlite3_exec(to, "COMMIT", nullptr, nullptr, nullptr));
  sqlite3_close(from);
  sqlite3_close(to);
}

void Convert(const std::string& source, bool windowsToAndroid, const std::string& password = {}) {
  QuietWindow window(source, windowsToAndroid);
  app::AndroidSide android;
  auto windows = app::ProgramWindowsSideFactory().CreateWindowsSide();
  if (!password.empty()) {
    windows->Objects().Connection.SetPasswordPrompt([password, asked = false]() mutable -> std::optional<std::string> {
      if (asked) return std::nullopt;
      asked = true;
      return password;
    });
  }
  app::ConversionRun run(window, android.Objects(), windows->Objects());
  run.Run();
  if (!window.Finished) throw std::runtime_error("the run did not finish");
  if (window.Refused) std::printf("  (%d players left out)\n", window.Refused);
}

int64_t CountRows(const std::string& path, const char* table) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &stmt, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    n = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // Each phase's line as it ends: a 5,000,000-game run takes most of an hour.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const uint32_t games = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1'000'000u;
  const std::string dir = argc > 2 ? argv[2] : "/tmp/kestrel-conversion-bench";
  if (games == 0) {
    std::fprintf(stderr, "usage: conversion_bench [GAMES] [WORK_DIR]\n");
    return 2;
  }
  try {
    std::filesystem::create_directories(dir);
    const std::string android = dir + "/games.rbpn";
    const std::string windows = dir + "/games.rbp";
    const std::string baseline = dir + "/baseline.rbpn";
    std::filesystem::remove(windows);
    app::StartWindowsEngine();

    const tools::SampleCounts counts = tools::SampleCountsFor(games);
    Phase p;
    app::SaveTemplateToFile(app::ResourceRegistry::Program(), "BASA", "BASE_A", android);
    {
      sqlite3* db = OpenAndroid(android);
      tools::WriteSampleAndroidDatabase(db, counts, 20240611);
      sqlite3_close(db);
    }
    std::printf("games %u, players %u, tournaments %u, places %u; Android file %.1f MB\n", counts.Games,
                counts.Players, counts.Events, counts.Sites,
                static_cast<double>(std::filesystem::file_size(android)) / 1e6);
    std::printf("%-28s %8s %8s\n", "", "wall s", "cpu s");
    auto report = [](const char* what, const Phase& since, double& wall, double& cpu) {
      wall = Seconds(since.Wall);
      cpu = CpuSeconds() - since.Cpu;
      std::printf("%-28s %8.2f %8.2f   peak RSS %6.1f MB\n", what, wall, cpu, PeakRssMB());
    };
    double wall = 0, cpu = 0;
    report("generate", p, wall, cpu);

    p = Phase{};
    BaselineCopy(android, baseline);
    double base = 0, baseCpu = 0;
    report("baseline SQLite -> SQLite", p, base, baseCpu);

    p = Phase{};
    Convert(android, false);
    double toWindows = 0, toWindowsCpu = 0;
    report("Android -> Windows", p, toWindows, toWindowsCpu);
    std::printf("  Windows file %.1f MB\n", static_cast<double>(std::filesystem::file_size(windows)) / 1e6);

    // The way back writes games.rbpn again; the baseline keeps the rows.
    p = Phase{};
    Convert(windows, true);
    double toAndroid = 0, toAndroidCpu = 0;
    report("Windows -> Android", p, toAndroid, toAndroidCpu);

    int64_t back = CountRows(android, "BParty");
    const int64_t expected = CountRows(baseline, "BParty");

    // The same Windows database encrypted with Rijndael_128 (the default).
    p = Phase{};
    {
      engine::TABSDatabase db;
      db.SetDatabaseName("conversion_bench_encrypt");
      db.SetDatabaseFileName(windows);
      db.ChangePassword("bench password", engine::craRijndael_128);
    }
    double encrypt = 0, encryptCpu = 0;
    report("encrypt (ChangePassword)", p, encrypt, encryptCpu);
    p = Phase{};
    Convert(windows, true, "bench password");
    double encrypted = 0, encryptedCpu = 0;
    report("Windows -> Android, encrypted", p, encrypted, encryptedCpu);
    if (CountRows(android, "BParty") != back) back = -1;
    std::printf("ratio encrypted / plain Windows -> Android: wall %5.2f, cpu %5.2f  (goal <= 1.3)\n",
                encrypted / toAndroid, encryptedCpu / toAndroidCpu);
    std::printf("games after the round trip: %lld of %lld\n", static_cast<long long>(back),
                static_cast<long long>(expected));
    std::printf("\nratio Windows -> Android / baseline: wall %5.2f, cpu %5.2f  (goal <= 1.1)\n", toAndroid / base,
                toAndroidCpu / baseCpu);
    std::printf("ratio Android -> Windows / baseline: wall %5.2f, cpu %5.2f  (goal <= 1.5)\n", toWindows / base,
                toWindowsCpu / baseCpu);
    std::printf("per game: baseline %.2f us, Android -> Windows %.2f us, Windows -> Android %.2f us\n",
                base / games * 1e6, toWindows / games * 1e6, toAndroid / games * 1e6);
    std::printf("peak RSS: %.1f MB  (goal < 100 MB)\n", PeakRssMB());
    return back == expected ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "conversion_bench: %s\n", e.what());
    return 1;
  }
}
