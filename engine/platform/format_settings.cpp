/*
 * Holds one process-wide settings object, built on first use; a reset assigns a
 * default-constructed one.
 */
#include "engine/platform/format_settings.h"

namespace kestrel::engine::platform {

TFormatSettings& EngineFormatSettings() {
  static TFormatSettings settings;
  return settings;
}

void ResetEngineFormatSettings() { EngineFormatSettings() = TFormatSettings{}; }

}  // namespace kestrel::engine::platform
