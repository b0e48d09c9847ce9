// make_sample_android: writes a realistic sample Android game database (the
// embedded BASE_A template filled with players, tournaments, places and
// games), the same bytes for the same arguments.
//
//   make_sample_android OUTPUT.rbpn [--games N] [--seed S]
#include <sqlite3.h>

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>

#include "app/resource_registry.h"
#include "app/template_file.h"
#include "tools/sample_games.h"

int main(int argc, char** argv) {
  std::string output;
  uint32_t games = 10000;
  uint64_t seed = 20240611;
  // Arguments may come in any order: a flag takes the next argument as its value, and the first
  // bare argument not starting with '-' is the output path.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--games" || arg == "--seed") && i + 1 < argc) {
      try {
        // Non-numeric text makes std::stoull throw, and a games count of 0 or above ten million is
        // thrown too, so both end in the bad-value message.
        const unsigned long long v = std::stoull(argv[++i]);
        if (arg == "--games") {
          if (v < 1 || v > 10'000'000) throw std::out_of_range("games");
          games = static_cast<uint32_t>(v);
        } else {
          seed = v;
        }
      } catch (const std::exception&) {
        std::fprintf(stderr, "make_sample_android: bad value for %s\n", arg.c_str());
        return 2;
      }
    } else if (output.empty() && !arg.empty() && arg[0] != '-') {
      output = arg;
    } else {
      std::fprintf(stderr, "usage: make_sample_android OUTPUT.rbpn [--games N] [--seed S]\n");
      return 2;
    }
  }
  if (output.empty()) {
    std::fprintf(stderr, "usage: make_sample_android OUTPUT.rbpn [--games N] [--seed S]\n");
    return 2;
  }
  try {
    // The embedded BASE_A template is written out first, then reopened read-write without create,
    // so the sample rows go into that copy.
    kestrel::app::SaveTemplateToFile(kestrel::app::ResourceRegistry::Program(), "BASA", "BASE_A", output);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(output.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // On failure SQLite may still return a handle; its message is read before closing it.
      const std::string message = db ? sqlite3_errmsg(db) : "cannot open";
      sqlite3_close(db);
      throw std::runtime_error(message);
    }
    // For 10000 games: 666 players, 142 tournaments, 50 places.
    const kestrel::tools::SampleCounts counts = kestrel::tools::SampleCountsFor(games);
    try {
      kestrel::tools::WriteSampleAndroidDatabase(db, counts, seed);
    } catch (...) {
      sqlite3_close(db);
      throw;
    }
    sqlite3_close(db);
    fmt::print("{}: {} games, {} players, {} tournaments, {} places\n", output, counts.Games, counts.Players,
               counts.Events, counts.Sites);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_android: %s\n", e.what());
    return 1;
  }
  return 0;
}
