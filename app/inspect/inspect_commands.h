// The inspection subcommands of kestrel-cli over any table-engine file:
// tables, schema, count, export and check. Each answers the program's exit
// status: 0 done, 1 the file or the engine failed (or check found damage),
// 2 bad usage. Results go to out, complaints to err.
#pragma once

#include <ostream>
#include <string>

namespace kestrel::app::inspect {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitBadUsage = 2;

// With json, out gets one JSON document instead of the text; complaints
// still go to err.

// Names and record counts of every table.
int RunTables(const std::string& file, std::ostream& out, std::ostream& err, bool json = false);
// The table's definition as text, or as SQLite statements with sql.
int RunSchema(const std::string& file, const std::string& table, bool sql, std::ostream& out, std::ostream& err);
int RunCount(const std::string& file, const std::string& table, std::ostream& out, std::ostream& err);

struct ExportOptions {
  std::string File;
  std::string Table;
  std::string Format;  // "csv", "json" or "sqlite"
  std::string Output;  // empty: standard output (csv and json only)
};
int RunExport(const ExportOptions& options, std::ostream& out, std::ostream& err);

int RunCheck(const std::string& file, std::ostream& out, std::ostream& err, bool json = false);

}  // namespace kestrel::app::inspect
