// A Windows-template database in a scratch directory with helpers to fill
// its tables through the engine's table components and to run the
// inspection commands on it.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace kestrel::app::inspect::test {

struct CommandResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs one command with captured output.
template <typename Fn>
CommandResult Capture(Fn&& command) {
  std::ostringstream out, err;
  CommandResult r;
  r.Status = command(out, err);
  r.Out = out.str();
  r.Err = err.str();
  return r;
}

struct Game {
  uint32_t Nomer = 0;
  std::vector<uint8_t> PosMas;
  std::string Comment;  // 8-bit text; empty: no value
};

// Appends games and players (code, UTF-16 name) through the components.
void AddGames(kestrel::test::TemplateDatabase& db, const std::vector<Game>& games);
void AddPlayers(kestrel::test::TemplateDatabase& db, const std::vector<std::pair<uint16_t, std::u16string>>& players);

}  // namespace kestrel::app::inspect::test
