// `check`: every table of a database file opened and its B-trees and record
// page index checked by the engine, then every page the file's structures
// reach held against the free-space maps (see page_reach.h). The full check
// also reads every record, blob and index entry (record_check.h); the quick
// one keeps to the structure, for very large files.
#pragma once

#include <cstdint>
#include <functional>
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
  // Why the engine could not open the file; the report then holds what the
  // file's start says.
  std::string OpenFailure;
  bool Ok() const { return Report.Ok() && OpenFailure.empty(); }
};

struct CheckOptions {
  bool Quick = false;
  // Called as the records of a table are read (table name, done, total).
  std::function<void(const std::string&, int64_t, int64_t)> Progress;
};

// Raises when the file is not a database at all, and FileInUseError when
// another process holds it.
FileCheckResult CheckDatabaseFile(const std::string& path, const CheckOptions& options = {});
void PrintCheck(const FileCheckResult& result, const std::string& path, std::ostream& out);

}  // namespace kestrel::app::inspect
