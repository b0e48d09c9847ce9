// kestrel-cli: the command-line face of Kestrel. It converts a game database
// from one edition's form to the other's, inspects any table-engine database
// file (its tables, definitions, rows and soundness) and creates empty ones.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "app/android/android_side.h"
#include "app/convert_command.h"
#include "app/inspect/inspect_commands.h"
#include "app/repair_command.h"
#include "app/terminal_window.h"
#include "app/windows_side.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/code_page.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/system_files.h"

namespace {

using namespace kestrel::engine;

constexpr int32_t kDefaultMaxSessions = 500;

const char* FileTypeName(uint8_t type) {
  switch (type) {
    case dbftTablesList: return "table list";
    case dbftActiveSessionsList: return "active sessions";
    default: return "unknown";
  }
}

int Info(const std::string& path) {
  TABSDiskPageManager pm;
  bool readOnly = true, repairNeeded = false, multiUser = false;
  pm.OpenDatabase(path, {}, readOnly, repairNeeded, false, multiUser);
  const TABSDBHeader& h = pm.DBHeader();
  fmt::print("File:                 {}\n", path);
  fmt::print("Signature offset:     {}\n", pm.OffsetToDBHeader());
  fmt::print("Format version:       {:.2f}\n", h.Version);
  fmt::print("Page size:            {} ({} bytes of data)\n", h.PageSize, pm.PageDataSize());
  fmt::print("Pages per extent:     {}\n", h.PageCountInExtent);
  fmt::print("Total pages:          {}\n", h.TotalPageCount);
  fmt::print("Last used page:       {}\n", h.LastUsedPageNo);
  fmt::print("State:                {}\n", h.State);
  fmt::print("Write changes state:  {}{}\n", h.WriteChangesState, repairNeeded ? " (repair needed)" : "");
  fmt::print("Encrypted:            {}\n", h.Encrypted ? "yes" : "no");
  if (h.TotalPageCount <= 2) {
    fmt::print("System directory:     none (the file holds no pages yet)\n");
    return 0;
  }

  TABSSystemDirectory directory(&pm);
  directory.LoadDirectory();
  fmt::print("System directory (page {}):\n", kSystemDirectoryPageNo);
  for (const auto& item : directory.Items()) {
    fmt::print("  {:<16} first page {}\n", FileTypeName(item.FileID), item.FirstPageNo);
  }
  const int32_t sessionsPage = directory.GetFileFirstPageNo(dbftActiveSessionsList);
  if (sessionsPage >= 0) {
    TABSActiveSessionsFile sessions(&pm);
    sessions.OpenFile(sessionsPage);
    fmt::print("Session slots:        {}\n", sessions.MaxSessionCount());
  }
  const int32_t tablesPage = directory.GetFileFirstPageNo(dbftTablesList);
  if (tablesPage >= 0) {
    TABSTableListFile tables(&pm);
    tables.OpenFile(tablesPage);
    tables.Load();
    fmt::print("Tables ({}):\n", tables.Items().size());
    fmt::print("  {:<24} {:>8} {:>10} {:>12} {:>7}\n", "name", "id", "metadata", "most-updated", "locks");
    for (const auto& t : tables.Items()) {
      fmt::print("  {:<24} {:>8} {:>10} {:>12} {:>7}\n", platform::AnsiStringToUtf8(t.TableName), t.TableID, t.MetaDataFilePageNo,
                 t.MostUpdatedFilePageNo, t.LocksFilePageNo);
    }
  }
  return 0;
}

// An empty database: the fixed start, then the system directory on page 2,
// the active sessions file and the table list.
int Create(const std::string& path, int pageSize, int extent, int maxSessions) {
  TABSDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, static_cast<uint16_t>(pageSize), static_cast<uint16_t>(extent));
  TABSSystemDirectory directory(&pm);
  directory.CreateDirectory();
  TABSActiveSessionsFile sessions(&pm);
  const int32_t sessionsPage = sessions.CreateFile(maxSessions);
  TABSTableListFile tables(&pm);
  const int32_t tablesPage = tables.CreateFile();
  directory.CreateFile(dbftActiveSessionsList, sessionsPage);
  directory.CreateFile(dbftTablesList, tablesPage);
  directory.SaveDirectory();
  pm.ApplyChanges(kSystemSessionID);
  pm.CloseDatabase();
  fmt::print("Created {}\n", path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Kestrel: chess game database tools"};
  app.require_subcommand(1);

  std::string infoFile;
  auto* info = app.add_subcommand("info", "Show the header, system directory and table list of a database file");
  info->add_option("FILE", infoFile, "database file (.rbp)")->required()->check(CLI::ExistingFile);

  std::string createFile;
  int pageSize = 4096, extent = 8, maxSessions = kDefaultMaxSessions;
  auto* create = app.add_subcommand("create", "Create an empty database file");
  create->add_option("FILE", createFile, "database file to create")->required();
  create->add_option("--page-size", pageSize, "page size in bytes")->check(CLI::Range(512, 65535));
  create->add_option("--extent", extent, "pages per extent")->check(CLI::Range(1, 65535));
  create->add_option("--max-sessions", maxSessions, "session slots")->check(CLI::Range(1, 100000));

  std::string tablesFile;
  auto* tables = app.add_subcommand("tables", "List the tables of a database file with their record counts");
  tables->add_option("FILE", tablesFile, "database file (.rbp)")->required();

  std::string schemaFile, schemaTable;
  bool schemaSql = false;
  auto* schema = app.add_subcommand("schema", "Show a table's fields, indexes and constraints");
  schema->add_option("FILE", schemaFile, "database file (.rbp)")->required();
  schema->add_option("TABLE", schemaTable, "table name")->required();
  schema->add_flag("--sql", schemaSql, "print SQLite statements that recreate the table");

  std::string countFile, countTable;
  auto* count = app.add_subcommand("count", "Print the number of records of a table");
  count->add_option("FILE", countFile, "database file (.rbp)")->required();
  count->add_option("TABLE", countTable, "table name")->required();

  kestrel::app::inspect::ExportOptions exportOptions;
  auto* exportCommand = app.add_subcommand("export", "Write a table's rows as CSV, JSON or a new SQLite file");
  exportCommand->add_option("FILE", exportOptions.File, "database file (.rbp)")->required();
  exportCommand->add_option("TABLE", exportOptions.Table, "table name")->required();
  exportCommand->add_option("--format", exportOptions.Format, "csv, json or sqlite")
      ->required()
      ->check(CLI::IsMember({"csv", "json", "sqlite"}));
  exportCommand->add_option("--output,-o", exportOptions.Output,
                            "file to write (csv and json go to standard output without it)");

  std::string checkFile;
  auto* check = app.add_subcommand(
      "check", "Check every table's trees and record pages, and the free-space maps against the pages in use");
  check->add_option("FILE", checkFile, "database file (.rbp)")->required();

  kestrel::app::ConvertOptions convertOptions;
  auto* convert = app.add_subcommand(
      "convert", "Convert a game database: FILE.rbp to FILE.rbpn (Android), FILE.rbpn to FILE.rbp (Windows)");
  convert->add_option("FILE", convertOptions.Source, "database file (.rbp or .rbpn)")->required();
  convert->add_option("--to", convertOptions.To, "form to convert to, when the extension does not tell")
      ->check(CLI::IsMember({"windows", "android"}));
  convert->add_flag("--yes,-y", convertOptions.AssumeYes, "replace an existing target without asking");

  kestrel::app::RepairOptions repairOptions;
  auto* repair = app.add_subcommand(
      "repair", "Repair a database file that was not closed properly or is damaged; a copy of it is kept first");
  repair->add_option("FILE", repairOptions.File, "database file (.rbp)")->required();
  repair->add_flag("--no-backup", repairOptions.NoBackup, "keep no copy of the file as it was");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  try {
    if (*info) return Info(infoFile);
    if (*create) return Create(createFile, pageSize, extent, maxSessions);
    namespace inspect = kestrel::app::inspect;
    if (*tables) return inspect::RunTables(tablesFile, std::cout, std::cerr);
    if (*schema) return inspect::RunSchema(schemaFile, schemaTable, schemaSql, std::cout, std::cerr);
    if (*count) return inspect::RunCount(countFile, countTable, std::cout, std::cerr);
    if (*exportCommand) return inspect::RunExport(exportOptions, std::cout, std::cerr);
    if (*check) return inspect::RunCheck(checkFile, std::cout, std::cerr);
    if (*repair) {
      kestrel::app::StandardTerminal terminal;
      return kestrel::app::RunRepairCommand(repairOptions, terminal);
    }
    if (*convert) {
      kestrel::app::StandardTerminal terminal;
      kestrel::app::AndroidSide android;
      return kestrel::app::RunConvertCommand(convertOptions, terminal, android.Objects(),
                                             kestrel::app::ProgramWindowsSideFactory());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrel-cli: %s\n", e.what());
    return 1;
  }
  return 2;
}
