// Whether the program's standard streams are attached to a terminal. The
// command line asks before overwriting only when someone can answer, and
// draws its progress bar only where a person watches.
#pragma once

namespace kestrel::engine::platform {

bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();

}  // namespace kestrel::engine::platform
