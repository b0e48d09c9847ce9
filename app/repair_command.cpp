/*
 * Runs the repair subcommand and the repair check that convert makes before reading a Windows
 * database. RunRepairCommand checks that the file exists, starts the engine, and settles the
 * password with a loop of read-only opens. It then runs the database's repair with a progress
 * callback that draws a bar, and prints the engine's log and any backup path. DatabaseNeedsRepair
 * opens the file read-only through the disk page manager only to read its repair flag. The
 * engine's incorrect-password error is told apart from other failures by its native code.
 */
#include "app/repair_command.h"

#include <exception>
#include <optional>

#include "app/windows_side.h"
#include "engine/components/database.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/os_file.h"
#include "engine/storage/cipher.h"
#include "engine/storage/disk_page_manager.h"

namespace kestrel::app {
namespace {

constexpr std::string_view kProgram = "kestrel-cli: ";
constexpr std::string_view kClearToEnd = "\x1b[K";
constexpr const char* kRepairDatabaseName = "kestrel_repair";
// The native engine error this code treats as a refused password, in both opens below.
constexpr int32_t kIncorrectPasswordCode = 30445;

// Draws the repair's progress on standard error when someone watches it.
class RepairProgressBar {
 public:
  explicit RepairProgressBar(ITerminal& terminal) : FTerminal(terminal) {}
  // The destructor clears the line, so the bar is wiped on every exit path.
  ~RepairProgressBar() { End(); }

  void Draw(int32_t percent) {
    // Nothing is drawn when standard error is redirected, so no carriage returns reach a file.
    if (!FTerminal.ErrorIsTerminal()) return;
    std::string line = TerminalWindow::ProgressLine(
        engine::OperationWaitText(engine::TABSDatabaseOperation::dboRepair), percent, 100);
    // Redraws only when the text changes, so a repeated percent writes nothing.
    if (line == FDrawn) return;
    // Carriage return plus clear-to-end overwrites the previous bar even when the new one is
    // shorter.
    FTerminal.Err("\r" + line + std::string(kClearToEnd));
    FDrawn = std::move(line);
  }
  void End() {
    if (FDrawn.empty()) return;
    FTerminal.Err("\r" + std::string(kClearToEnd));
    FDrawn.clear();
  }

 private:
  ITerminal& FTerminal;
  std::string FDrawn;
};

// Settles the password before the repair starts, so that no question comes
// between its progress steps: a read-only look at the header and the control
// block, which changes nothing in the file. A damaged file is the repair's
// to report.
void AskUntilThePasswordFits(const RepairOptions& options, engine::TABSDatabase& database) {
  // Repeats with a fresh page manager until the open succeeds, fails for another reason, or the
  // prompt gives up.
  for (;;) {
    engine::TABSDiskPageManager pm;
    bool readOnly = true, repairNeeded = false, multiUser = false;
    try {
      pm.OpenDatabase(options.File, engine::AnsiPassword(database.Password, 0), readOnly, repairNeeded, false,
                      multiUser);
      pm.CloseDatabase();
      return;
    } catch (const engine::EABSException& e) {
      pm.CloseDatabase();
      // Any other engine error returns here and is left for the repair to report.
      if (e.NativeError() != kIncorrectPasswordCode) return;
      // With no prompt, or when the prompt gives up, the wrong-password error reaches
      // RunRepairCommand's catch.
      if (!options.Password) throw;
      std::optional<std::string> typed = options.Password();
      if (!typed) throw;
      // The old password is wiped before it is replaced, and the typed copy after.
      engine::SecureWipe(database.Password);
      database.Password = *typed;
      engine::SecureWipe(*typed);
    }
  }
}

}  // namespace

bool DatabaseNeedsRepair(const std::string& path) {
  engine::TABSDiskPageManager pm;
  bool readOnly = true, repairNeeded = false, multiUser = false;
  try {
    // No password is given, so an encrypted file fails here with the incorrect-password code,
    // handled below.
    pm.OpenDatabase(path, {}, readOnly, repairNeeded, false, multiUser);
  } catch (const engine::EABSException& e) {
    pm.CloseDatabase();
    // A wrong password is found only after the header was read and its
    // signature checked: what the header said still stands.
    if (e.NativeError() == kIncorrectPasswordCode && repairNeeded) return true;
    // Any other error propagates, e.g. for a file that is no database.
    throw;
  }
  pm.CloseDatabase();
  return repairNeeded;
}

std::string NeedsRepairMessage(const std::string& path) {
  return "\"" + path +
         "\" was not closed properly and needs repair; nothing was converted and the file is unchanged. "
         "Repair it with: kestrel-cli repair \"" + path + "\" (a copy of it as it is now is kept)";
}

int RunRepairCommand(const RepairOptions& options, ITerminal& terminal) {
  if (options.File.empty() || !engine::platform::FileExists(options.File)) {
    terminal.Err(std::string(kProgram) + "no such file: \"" + options.File + "\"\n");
    // Exit code 2, before the engine is started.
    return 2;
  }
  RepairProgressBar bar(terminal);
  std::string log, backup;
  try {
    StartWindowsEngine();
    engine::TABSDatabase database;
    database.SetDatabaseName(kRepairDatabaseName);
    database.SetDatabaseFileName(options.File);
    AskUntilThePasswordFits(options, database);
    // The cancel flag is left untouched, so the repair runs to its end.
    database.OnRepair.OnProgress = [&](engine::TABSDatabase&, int32_t percent, bool&) { bar.Draw(percent); };
    // A backup is requested unless NoBackup is set. Its path arrives in backup and is printed only
    // when not empty.
    log = database.RepairDatabase(!options.NoBackup, &backup);
  } catch (const std::exception& e) {
    // The bar is cleared first, so the message starts at the beginning of a clean line.
    bar.End();
    terminal.Err(std::string(kProgram) + "the repair failed, \"" + options.File + "\" is unchanged: " + e.what() +
                 "\n");
    return 1;
  }
  bar.End();
  terminal.Out(log);
  terminal.Out("Repaired: " + options.File + "\n");
  if (!backup.empty()) terminal.Out("The file as it was is kept as: " + backup + "\n");
  return 0;
}

}  // namespace kestrel::app
