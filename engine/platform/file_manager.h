// Showing a file to the user in the desktop's file manager.
#pragma once

#include <string>

namespace kestrel::engine::platform {

// Opens the folder holding path in the desktop's file manager ("xdg-open"
// on the folder; selecting the file itself needs the desktop's D-Bus
// interface, which the window layer may use instead). The program is started
// from an argument vector, never through a shell, and is not waited for.
// Returns false when it could not be started.
bool ShowInFileManager(const std::string& path);

}  // namespace kestrel::engine::platform
