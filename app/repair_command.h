// `kestrel-cli repair`: the table engine's repair of a database file, with
// its progress as a bar on a terminal and its log printed. The file is
// replaced only once the repaired one is complete; a copy of it as it was
// is kept next to it unless declined.
#pragma once

#include <string>

#include "app/password_prompt.h"
#include "app/terminal_window.h"

namespace kestrel::app {

struct RepairOptions {
  std::string File;
  bool NoBackup = false;
  // Asked while an encrypted file refuses the password given so far; the
  // repaired file keeps the file's password and algorithm.
  PasswordPrompt Password;
};

// 0 repaired, 1 the repair failed (the file is unchanged), 2 bad usage.
int RunRepairCommand(const RepairOptions& options, ITerminal& terminal);

// Whether the table engine would ask to repair the file when opening it:
// an unfinished commit or the old format. Raises when it is no database.
bool DatabaseNeedsRepair(const std::string& path);

// What `convert` says of a source that needs repair.
std::string NeedsRepairMessage(const std::string& path);

}  // namespace kestrel::app
