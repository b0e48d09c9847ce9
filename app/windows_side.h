// Where a window gets its Windows-side database objects: the table engine's
// database component (ABS_basa on the window) and its four tables. The window and the command
// line ask a factory for them instead of building them, so that the engine's
// components plug in at one place and tests can hand in stand-ins.
#pragma once

#include <memory>
#include <stdexcept>

#include "app/conversion_run.h"

namespace kestrel::app {

// Owns the Windows side's connection and tables for as long as it lives.
class IWindowsSide {
 public:
  virtual ~IWindowsSide() = default;
  // The connection (DatabaseName "basa_data", session "Default", neither
  // exclusive nor multi-user), the games on "IndexNomer" and the players,
  // tournaments and places on "IndexCode" (ABS_basa, ABS_BParty, ABS_name,
  // ABS_event, ABS_site on the window); all closed when handed out.
  virtual WindowsObjects Objects() = 0;
};

class IWindowsSideFactory {
 public:
  virtual ~IWindowsSideFactory() = default;
  // Raises EWindowsSideUnavailable when this build cannot provide them.
  virtual std::unique_ptr<IWindowsSide> CreateWindowsSide() = 0;
};

class EWindowsSideUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kWindowsSideUnavailableText =
    "the Windows database engine is not available in this build";

// The engine's process-wide objects (its session list and the session named
// "Default") come into being here, before any window or run. Called first at
// start-up; harmless to call again.
void StartWindowsEngine();

// The factory of this build.
IWindowsSideFactory& ProgramWindowsSideFactory();

}  // namespace kestrel::app
