// Games inserted into a Windows database record by record, each post
// committed on its own (as the Android-to-Windows run does), then read back
// in IndexNomer order with their blobs.
//
//   table_insert_bench [GAMES]      (default 1,000,000)
//
// Prints records per second both ways and the peak resident set size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "app/resource_registry.h"
#include "app/template_file.h"
#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/platform/os_file.h"

using namespace kestrel;
using engine::TABSDatabase;
using engine::TABSTable;

namespace {

// Seconds elapsed since a steady-clock point.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Peak resident set size in megabytes, reading ru_maxrss as kilobytes, as Linux reports it.
long PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  // The argument is not checked: 0 or a non-number inserts nothing, and a negative count makes the
  // final read comparison fail.
  const int64_t games = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::string path = engine::platform::TempDirectory() + "/kestrel-bench-insert.rbp";
  // The database file is the template written straight to the temporary directory, so BParty comes
  // with the template's definition.
  app::SaveTemplateToFile(app::ResourceRegistry::Program(), "BASA", "BASE_W", path);

  TABSDatabase db;
  db.SetDatabaseName("bench");
  db.SetDatabaseFileName(path);
  db.Open();
  std::mt19937 rng(7);
  std::vector<uint8_t> blob(2048);

  // No StartTransaction here, so each Post is committed on its own, and this timing measures that.
  auto start = std::chrono::steady_clock::now();
  {
    // Scoped so the table closes before the timer is read.
    TABSTable t;
    t.SetDatabaseName("bench");
    t.SetTableName("BParty");
    t.SetIndexName("IndexNomer");
    t.Open();
    for (int64_t i = 0; i < games; ++i) {
      t.Append();
      t.FieldByName("nomer")->SetValue(static_cast<uint32_t>(i + 1));
      t.FieldByName("w_name")->SetValue(static_cast<uint16_t>(rng() % 20000));
      t.FieldByName("b_name")->SetValue(static_cast<uint16_t>(rng() % 20000));
      t.FieldByName("event_name")->SetValue(static_cast<uint16_t>(rng() % 3000));
      t.FieldByName("site_name")->SetValue(static_cast<uint16_t>(rng() % 1000));
      t.FieldByName("data")->SetValue(static_cast<uint32_t>(rng()));
      t.FieldByName("rnd")->SetValue(static_cast<uint16_t>(rng()));
      t.FieldByName("result")->SetValue(static_cast<uint8_t>(rng() % 3));
      t.FieldByName("info")->SetValue(static_cast<uint8_t>(0));
      t.FieldByName("rasmer")->SetValue(static_cast<int64_t>(rng()));
      // One vector is reused for every blob, resized each time to 60 to 559 random bytes.
      blob.resize(60 + rng() % 500);
      for (auto& b : blob) b = static_cast<uint8_t>(rng());
      t.FieldByName("pos_mas")->SetBlob(blob);
      t.Post();
    }
  }
  const double insertSeconds = Seconds(start);

  start = std::chrono::steady_clock::now();
  int64_t read = 0;
  size_t bytes = 0;
  {
    TABSTable t;
    t.SetDatabaseName("bench");
    t.SetTableName("BParty");
    t.SetIndexName("IndexNomer");
    t.Open();
    // Reading through IndexNomer and fetching each blob makes this pass measure index navigation
    // and blob loading, not a physical scan.
    for (t.First(); !t.Eof(); t.Next()) {
      bytes += t.FieldByName("pos_mas")->GetBlob().size();
      ++read;
    }
  }
  const double readSeconds = Seconds(start);
  db.Close();

  std::printf("games: %lld inserted, %lld read (%zu blob bytes)\n", static_cast<long long>(games),
              static_cast<long long>(read), bytes);
  std::printf("insert: %.1f s, %.0f records/s (each post committed)\n", insertSeconds, games / insertSeconds);
  std::printf("read in IndexNomer order with blobs: %.1f s, %.0f records/s\n", readSeconds, read / readSeconds);
  std::printf("peak RSS: %ld MB\n", PeakRssMb());
  std::remove(path.c_str());
  // Exit status 0 only when every inserted record was read back.
  return read == games ? 0 : 1;
}
