// One conversion through the real Android side and table engine, for tests
// that only need to know how it ended.
#pragma once

#include <exception>
#include <string>

#include "app/android/android_side.h"
#include "app/conversion_run.h"
#include "app/windows/engine_record_set.h"
#include "tests/app/windows/quiet_window.h"

namespace kestrel::app::testing {

// The text of the failure that ended the run, or "" when it finished.
inline std::string RunFailure(QuietWindow& window) {
  AndroidSide android;
  EngineWindowsSide windows;
  try {
    ConversionRun(window, android.Objects(), windows.Objects()).Run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace kestrel::app::testing
