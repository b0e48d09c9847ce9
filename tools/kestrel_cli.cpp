// kestrel-cli: the command-line face of Kestrel. It converts a game database
// from one edition's form to the other's, inspects any table-engine database
// file (its tables, definitions, rows and soundness) and creates empty ones.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>

#include "app/android/android_side.h"
#include "app/convert_command.h"
#include "app/inspect/inspect_commands.h"
#include "app/json_writer.h"
#include "app/repair_command.h"
#include "app/terminal_window.h"
#include "app/windows_side.h"
#include "engine/io/compression.h"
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

int Info(const std::string& path, bool json) {
  TABSDiskPageManager pm;
  bool readOnly = true, repairNeeded = false, multiUser = false;
  pm.OpenDatabase(path, {}, readOnly, repairNeeded, false, multiUser);
  const TABSDBHeader& h = pm.DBHeader();
  // The text for people and the JSON document for scripts hold the same.
  kestrel::app::JsonWriter doc;
  doc.BeginObject().Field("file", path).Field("signature_offset", static_cast<int64_t>(pm.OffsetToDBHeader()));
  doc.Key("format_version").Number(h.Version);
  doc.Field("page_size", static_cast<int64_t>(h.PageSize)).Field("page_data_size", static_cast<int64_t>(pm.PageDataSize()));
  doc.Field("pages_per_extent", static_cast<int64_t>(h.PageCountInExtent));
  doc.Field("total_pages", static_cast<int64_t>(h.TotalPageCount)).Field("last_used_page", static_cast<int64_t>(h.LastUsedPageNo));
  doc.Field("state", static_cast<int64_t>(h.State)).Field("write_changes_state", static_cast<int64_t>(h.WriteChangesState));
  doc.Field("repair_needed", repairNeeded).Field("encrypted", static_cast<bool>(h.Encrypted));
  auto finish = [&] {
    if (json) fmt::print("{}", doc.EndObject().Text());
    return 0;
  };
  if (!json) {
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
  }
  if (h.TotalPageCount <= 2) {
    if (!json) fmt::print("System directory:     none (the file holds no pages yet)\n");
    return finish();
  }

  TABSSystemDirectory directory(&pm);
  directory.LoadDirectory();
  if (!json) fmt::print("System directory (page {}):\n", kSystemDirectoryPageNo);
  doc.Key("system_directory").BeginArray();
  for (const auto& item : directory.Items()) {
    if (!json) fmt::print("  {:<16} first page {}\n", FileTypeName(item.FileID), item.FirstPageNo);
    doc.BeginObject().Field("file", FileTypeName(item.FileID)).Field("first_page", static_cast<int64_t>(item.FirstPageNo)).EndObject();
  }
  doc.EndArray();
  const int32_t sessionsPage = directory.GetFileFirstPageNo(dbftActiveSessionsList);
  if (sessionsPage >= 0) {
    TABSActiveSessionsFile sessions(&pm);
    sessions.OpenFile(sessionsPage);
    if (!json) fmt::print("Session slots:        {}\n", sessions.MaxSessionCount());
    doc.Field("session_slots", static_cast<int64_t>(sessions.MaxSessionCount()));
  }
  const int32_t tablesPage = directory.GetFileFirstPageNo(dbftTablesList);
  if (tablesPage >= 0) {
    TABSTableListFile tables(&pm);
    tables.OpenFile(tablesPage);
    tables.Load();
    if (!json) {
      fmt::print("Tables ({}):\n", tables.Items().size());
      fmt::print("  {:<24} {:>8} {:>10} {:>12} {:>7}\n", "name", "id", "metadata", "most-updated", "locks");
    }
    doc.Key("tables").BeginArray();
    for (const auto& t : tables.Items()) {
      const std::string name = platform::AnsiStringToUtf8(t.TableName);
      if (!json) {
        fmt::print("  {:<24} {:>8} {:>10} {:>12} {:>7}\n", name, t.TableID, t.MetaDataFilePageNo,
                   t.MostUpdatedFilePageNo, t.LocksFilePageNo);
      }
      doc.BeginObject().Field("name", name).Field("id", static_cast<int64_t>(t.TableID));
      doc.Field("metadata_page", static_cast<int64_t>(t.MetaDataFilePageNo));
      doc.Field("most_updated_page", static_cast<int64_t>(t.MostUpdatedFilePageNo));
      doc.Field("locks_page", static_cast<int64_t>(t.LocksFilePageNo)).EndObject();
    }
    doc.EndArray();
  }
  return finish();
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

// compress / decompress: the engine's buffer compression over whole files, for
// looking into stored values. A PPM block does not record its decoded length,
// hence --size.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out.flush());
}

int RunBufferCodec(bool compress, const std::string& algorithmName, int mode, int64_t size,
                   const std::string& inPath, const std::string& outPath) {
  const TABSCompressionAlgorithm algorithm = NameToCompressionAlgorithm(algorithmName);
  std::vector<uint8_t> in;
  if (!ReadWholeFile(inPath, in)) {
    std::fprintf(stderr, "kestrel-cli: cannot read %s\n", inPath.c_str());
    return 1;
  }
  std::vector<uint8_t> out;
  if (algorithm == acaNone) {
    // Stored values without compression are the bytes themselves.
    out = in;
  } else if (compress) {
    if (!CompressBuffer(algorithm, static_cast<uint8_t>(mode), in.data(), static_cast<int64_t>(in.size()), out)) {
      std::fprintf(stderr, "kestrel-cli: compression failed (%s, mode %d, %zu bytes)\n", algorithmName.c_str(),
                   mode, in.size());
      return 1;
    }
  } else {
    int64_t outSize = size;
    if (!DecompressBuffer(algorithm, in.data(), static_cast<int64_t>(in.size()), outSize, out)) {
      std::fprintf(stderr, "kestrel-cli: decompression failed (%s, %zu bytes)\n", algorithmName.c_str(), in.size());
      return 1;
    }
  }
  if (!WriteWholeFile(outPath, out)) {
    std::fprintf(stderr, "kestrel-cli: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Kestrel: chess game database tools"};
  app.require_subcommand(1);

  // --json: one JSON document on standard output for scripts; complaints
  // still go to standard error with the exit status.
  bool json = false;
  const char* jsonHelp = "print one JSON document instead of text";

  std::string infoFile;
  auto* info = app.add_subcommand("info", "Show the header, system directory and table list of a database file");
  info->add_option("FILE", infoFile, "database file (.rbp)")->required()->check(CLI::ExistingFile);
  info->add_flag("--json", json, jsonHelp);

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
  tables->add_flag("--json", json, jsonHelp);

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
  check->add_flag("--json", json, jsonHelp);

  kestrel::app::ConvertOptions convertOptions;
  auto* convert = app.add_subcommand(
      "convert", "Convert a game database: FILE.rbp to FILE.rbpn (Android), FILE.rbpn to FILE.rbp (Windows)");
  convert->add_option("FILE", convertOptions.Source, "database file (.rbp or .rbpn)")->required();
  convert->add_option("--to", convertOptions.To, "form to convert to, when the extension does not tell")
      ->check(CLI::IsMember({"windows", "android"}));
  convert->add_flag("--yes,-y", convertOptions.AssumeYes, "replace an existing target without asking");
  convert->add_flag("--json", convertOptions.Json, "print one JSON document about the run instead of text");

  std::string codecAlgorithm = "ppm";
  int codecMode = 5;
  int64_t codecSize = 0;
  std::string codecIn, codecOut;
  auto* compressCommand = app.add_subcommand("compress", "Compress a file as the engine compresses a stored value");
  compressCommand->add_option("--algorithm", codecAlgorithm, "none, zlib, bzip2 or ppm")
      ->transform(CLI::Transformer({{"bzip2", "bzip"}}, CLI::ignore_case))
      ->check(CLI::IsMember({"none", "zlib", "bzip", "ppm"}, CLI::ignore_case));
  compressCommand->add_option("--mode", codecMode, "compression mode (zlib 0-9, bzip2 1-9, ppm 1-9)")
      ->check(CLI::Range(0, 255));
  compressCommand->add_option("IN", codecIn, "file to compress")->required()->check(CLI::ExistingFile);
  compressCommand->add_option("OUT", codecOut, "compressed file to write")->required();
  auto* decompressCommand =
      app.add_subcommand("decompress", "Decompress a file written by compress (or a stored value's block)");
  decompressCommand->add_option("--algorithm", codecAlgorithm, "none, zlib, bzip2 or ppm")
      ->transform(CLI::Transformer({{"bzip2", "bzip"}}, CLI::ignore_case))
      ->check(CLI::IsMember({"none", "zlib", "bzip", "ppm"}, CLI::ignore_case));
  decompressCommand->add_option("--size", codecSize, "decoded size in bytes (required for ppm)")
      ->check(CLI::Range(int64_t{0}, kMaxDecompressedSize));
  decompressCommand->add_option("IN", codecIn, "compressed file")->required()->check(CLI::ExistingFile);
  decompressCommand->add_option("OUT", codecOut, "file to write")->required();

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
    if (*info) return Info(infoFile, json);
    if (*create) return Create(createFile, pageSize, extent, maxSessions);
    namespace inspect = kestrel::app::inspect;
    if (*tables) return inspect::RunTables(tablesFile, std::cout, std::cerr, json);
    if (*schema) return inspect::RunSchema(schemaFile, schemaTable, schemaSql, std::cout, std::cerr);
    if (*count) return inspect::RunCount(countFile, countTable, std::cout, std::cerr);
    if (*exportCommand) return inspect::RunExport(exportOptions, std::cout, std::cerr);
    if (*check) return inspect::RunCheck(checkFile, std::cout, std::cerr, json);
    if (*compressCommand) return RunBufferCodec(true, codecAlgorithm, codecMode, 0, codecIn, codecOut);
    if (*decompressCommand) return RunBufferCodec(false, codecAlgorithm, 0, codecSize, codecIn, codecOut);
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
