// `check`: every table of a database file opened and its B-trees and record
// page index checked by the engine, then every page the file's structures
// reach held against the free-space maps (see page_reach.h).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/inspect/page_reach.h"

namespace kestrel::app::inspect {

struct TableCheck {
  std::string Name;  // UTF-8
  int64_t Records = -1;
  std::string Fault;  // empty when the engine found none
};

struct FileCheckResult {
  std::vector<TableCheck> Tables;
  CheckReport Report;  // every fault, table faults included
  FreeSpaceSummary Maps;
  bool Ok() const { return Report.Ok(); }
};

// Raises when the file cannot be opened as a database at all.
FileCheckResult CheckDatabaseFile(const std::string& path);
void PrintCheck(const FileCheckResult& result, const std::string& path, std::ostream& out);

}  // namespace kestrel::app::inspect
