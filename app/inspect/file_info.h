// `kestrel-cli info`: what the file's fixed start and system files say: the
// header's fields, the system directory, the session slots and the table
// list with each table's internal files. Read straight from the pages, so it
// shows files whose tables cannot be opened too.
#pragma once

#include <string>

namespace kestrel::app::inspect {

// The description as text (one JSON document with json); raises the engine's error when the file cannot be
// opened as a database.
std::string DescribeDatabaseFile(const std::string& path, bool json = false);

}  // namespace kestrel::app::inspect
