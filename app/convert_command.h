// `kestrel-cli convert`: one conversion run from the command line. The
// direction comes from the file's extension or is given; the run is the
// window's own (ConversionRun) with a TerminalWindow in the window's place.
#pragma once

#include <optional>
#include <string>

#include "app/conversion_run.h"
#include "app/resource_registry.h"
#include "app/terminal_window.h"
#include "app/windows_side.h"

namespace kestrel::app {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitConversionError = 1;
inline constexpr int kExitUsage = 2;

struct ConvertOptions {
  std::string Source;
  // "windows" or "android": the form to convert to. Empty: from the
  // extension, .rbp converting to Android and .rbpn to Windows.
  std::string To;
  // Replace an existing target without asking.
  bool AssumeYes = false;
  // Standard output carries one JSON document about the run (what the new
  // file holds, the players left out, what stopped a failed run) instead of
  // the messages; complaints still go to standard error.
  bool Json = false;
};

// True for Windows to Android. Nothing, with the reason in error, when the
// direction is neither given nor told by the extension (case ignored).
std::optional<bool> ConvertDirection(const ConvertOptions& options, std::string& error);

// Runs the conversion and answers the exit status: kExitSuccess when the run
// completed (players left out are listed, not failures), kExitConversionError
// when it failed or an existing target was kept, kExitUsage for bad arguments.
// A run that fails midway is followed by an account of what the new file
// holds and which record stopped it. The Windows side is asked for only once
// the arguments are known good.
int RunConvertCommand(const ConvertOptions& options, ITerminal& terminal, AndroidObjects android,
                      IWindowsSideFactory& windowsSide,
                      const ResourceRegistry& resources = ResourceRegistry::Program());

}  // namespace kestrel::app
