// The Windows template: the eight empty tables of the chess program's
// Windows database, created with the table engine in their fixed order.
#pragma once

#include <string>

namespace kestrel::app {

// Creates the template database at path (page size 4,056, 8 pages per
// extent, one session slot, no password) and drops the free pages at its end.
void CreateWindowsTemplate(const std::string& path);

}  // namespace kestrel::app
