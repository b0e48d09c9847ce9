// Whether the program's standard streams are attached to a terminal. The
// command line asks before overwriting only when someone can answer, and
// draws its progress bar only where a person watches.
#pragma once

namespace kestrel::engine::platform {

bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();

}  // namespace kestrel::engine::platform

#include <optional>
#include <string>

namespace kestrel::engine::platform {

// Writes prompt to the controlling terminal and reads one line from it with
// echo switched off; nothing when there is no terminal or at its end. The
// caller wipes the answer after use.
std::optional<std::string> ReadSecretLine(const std::string& prompt);

}  // namespace kestrel::engine::platform
