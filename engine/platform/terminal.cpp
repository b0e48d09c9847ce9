#include "engine/platform/terminal.h"

#include <unistd.h>

namespace kestrel::engine::platform {

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace kestrel::engine::platform
