// SQLite's file operations through the same fault seam as the engine's: a
// VFS that wraps the default one and asks the seam before every read, write,
// truncate, sync and lock, so one count of file operations covers both sides
// of a conversion and the k-th can fail wherever it falls.
#pragma once

namespace kestrel::app::testing {

// Makes the wrapping VFS SQLite's default for the rest of the process
// (connections opened afterwards use it). Harmless to call again.
void InstallFaultVfs();

}  // namespace kestrel::app::testing
