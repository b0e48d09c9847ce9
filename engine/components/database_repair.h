// Repairing a database file. The damaged file is never worked on in place:
// a scratch copy of it is opened for repair (record page indexes rebuilt
// from the record pages themselves) and every table, with every record that
// can still be read, is copied into a new database file with the same
// settings. Only when that file is complete does it replace the original,
// in one rename; a copy of the original is kept next to it first unless the
// caller declines. A repair that fails or is stopped leaves the original as
// it was and removes what it made.
//
// So a repair mends whatever lies outside the record pages: an unfinished
// commit, damaged index trees, record and blob page indexes, counters and
// free-space maps, all rebuilt fresh.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kestrel::engine {

class TABSLocalSession;
class TABSOperationProgress;

struct TABSRepairRequest {
  std::string DatabaseFileName;
  bool KeepBackup = true;
  // A new, unconnected engine session on the given file with the
  // component's settings (password, flags).
  std::function<std::unique_ptr<TABSLocalSession>(const std::string& FileName)> NewSession;
};

struct TABSRepairResult {
  // One line per thing found wrong and mended or dropped; empty when the
  // tables held what their counters said.
  std::string Log;
  // The copy of the file as it was, when one was kept.
  std::string BackupFileName;
};

TABSRepairResult RepairDatabaseFile(const TABSRepairRequest& Request, TABSOperationProgress& Progress);

// The first of NAME + suffix, NAME + suffix + ".1", ".2", ... that names no
// file yet.
std::string FreeFileName(const std::string& Name, const std::string& Suffix);

}  // namespace kestrel::engine
