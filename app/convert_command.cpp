#include "app/convert_command.h"

#include <exception>
#include <memory>

#include "app/repair_command.h"
#include "app/target_name.h"
#include "engine/platform/os_file.h"

namespace kestrel::app {
namespace {

constexpr std::string_view kProgram = "kestrel-cli: ";

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<bool> ConvertDirection(const ConvertOptions& options, std::string& error) {
  if (options.To == "android") return true;
  if (options.To == "windows") return false;
  if (!options.To.empty()) {
    error = "--to must be windows or android, not \"" + options.To + "\"";
    return std::nullopt;
  }
  if (EndsWithIgnoringCase(options.Source, ".rbp")) return true;
  if (EndsWithIgnoringCase(options.Source, ".rbpn")) return false;
  error = "cannot tell the direction from the name \"" + options.Source +
          "\" (expected .rbp or .rbpn); give --to windows or --to android";
  return std::nullopt;
}

int RunConvertCommand(const ConvertOptions& options, ITerminal& terminal, AndroidObjects android,
                      IWindowsSideFactory& windowsSide, const ResourceRegistry& resources) {
  std::string error;
  const std::optional<bool> toAndroid = ConvertDirection(options, error);
  if (!toAndroid) {
    terminal.Err(std::string(kProgram) + error + "\n");
    return kExitUsage;
  }
  // An empty path would make the run do nothing at all, and a missing
  // Android source would be created empty by SQLite: both are refused here.
  if (options.Source.empty() || !engine::platform::FileExists(options.Source)) {
    terminal.Err(std::string(kProgram) + "no such file: \"" + options.Source + "\"\n");
    return kExitUsage;
  }

  // A conversion never changes its source, so a Windows source that needs
  // repair is refused before anything is written, the target included.
  if (*toAndroid) {
    bool needsRepair = false;
    try {
      needsRepair = DatabaseNeedsRepair(options.Source);
    } catch (const std::exception&) {
      // Not a database the engine can open: the run reports why.
    }
    if (needsRepair) {
      terminal.Err(std::string(kProgram) + NeedsRepairMessage(options.Source) + "\n");
      return kExitConversionError;
    }
  }

  TerminalWindow window(terminal, options.Source, *toAndroid, options.AssumeYes);
  try {
    StartWindowsEngine();
    std::unique_ptr<IWindowsSide> windows = windowsSide.CreateWindowsSide();
    ConversionRun run(window, android, windows->Objects(), resources);
    try {
      run.Run();
    } catch (...) {
      // A failed run leaves both sides connected until the next run resets
      // them; a command has no next run, so it lets go of the files here.
      window.EndProgress();
      try {
        android.Connection.Disconnect();
        windows->Objects().Connection.Disconnect();
      } catch (const std::exception&) {
      }
      throw;
    }
  } catch (const std::exception& e) {
    window.EndProgress();
    terminal.Err(std::string(kProgram) + e.what() + "\n");
    return kExitConversionError;
  } catch (...) {
    window.EndProgress();
    terminal.Err(std::string(kProgram) + "the conversion failed\n");
    return kExitConversionError;
  }

  if (window.Declined()) {
    terminal.Err(std::string(kProgram) + "nothing converted: \"" +
                 TargetPath(options.Source, *toAndroid) +
                 "\" exists and was kept (--yes replaces it)\n");
    return kExitConversionError;
  }
  if (!window.Finished()) {
    terminal.Err(std::string(kProgram) + "the conversion did not complete\n");
    return kExitConversionError;
  }
  terminal.Out("New file: " + window.TargetPath() + "\n");
  if (!window.LeftOut().empty()) {
    terminal.Out("Players not stored: " + std::to_string(window.LeftOut().size()) + "\n");
  }
  return kExitSuccess;
}

}  // namespace kestrel::app
