// kestrel-cli: the command-line face of Kestrel. It converts a game database
// from one edition's form to the other's, inspects any table-engine database
// file (its tables, definitions, rows and soundness) and creates empty ones.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/android/android_side.h"
#include "app/convert_command.h"
#include "app/inspect/engine_file.h"
#include "app/inspect/inspect_commands.h"
#include "app/json_writer.h"
#include "app/password_prompt.h"
#include "app/terminal_window.h"
#include "app/windows_side.h"
#include "engine/components/database.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/code_page.h"
#include "engine/platform/terminal.h"
#include "engine/storage/cipher.h"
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

constexpr int32_t kIncorrectPassword = 30445;

std::string AlgorithmText(uint8_t algo) {
  const std::string_view name = CryptoAlgorithmName(algo);
  return name.empty() ? "unknown algorithm " + std::to_string(algo) : std::string(name);
}

// Opens the page manager of path, asking for the password as long as the
// file refuses it and the prompt gives another.
void OpenAsking(TABSDiskPageManager& pm, const std::string& path, bool& repairNeeded,
                const kestrel::app::PasswordPrompt& prompt) {
  TABSPassword password;
  for (;;) {
    bool readOnly = true, multiUser = false;
    try {
      pm.OpenDatabase(path, password, readOnly, repairNeeded, false, multiUser);
      return;
    } catch (const EABSException& e) {
      pm.CloseDatabase();
      if (e.NativeError() != kIncorrectPassword) throw;
      std::optional<std::string> typed = prompt();
      if (!typed) throw;
      password = AnsiPassword(*typed, 0);
      SecureWipe(*typed);
    }
  }
}

int Info(const std::string& path, bool json, const kestrel::app::PasswordPrompt& prompt) {
  TABSDiskPageManager pm;
  bool repairNeeded = false;
  OpenAsking(pm, path, repairNeeded, prompt);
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
  const std::string algorithm = h.Encrypted ? AlgorithmText(pm.CryptoHeader().CryptoAlgorithm) : std::string();
  if (h.Encrypted) doc.Field("crypto_algorithm", algorithm);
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
    fmt::print("Encrypted:            {}\n", h.Encrypted ? "yes (" + algorithm + ")" : std::string("no"));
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
int Create(const std::string& path, int pageSize, int extent, int maxSessions, const TABSPassword& password) {
  TABSDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, password, static_cast<uint16_t>(pageSize), static_cast<uint16_t>(extent));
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
  fmt::print("Created {}{}\n", path, password.Password.empty() ? "" : " (encrypted, " + std::string(CryptoAlgorithmName(password.CryptoAlgorithm)) + ")");
  return 0;
}

// A bar on standard error while a long operation rewrites a file.
class ProgressBar {
 public:
  explicit ProgressBar(bool shown) : FShown(shown) {}
  ~ProgressBar() {
    if (FDrawn) std::fputs("\n", stderr);
  }
  bool Step(int percent) {
    if (!FShown) return true;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kWidth - filled), ' ').c_str(), percent);
    std::fflush(stderr);
    FDrawn = true;
    return true;
  }

 private:
  bool FShown;
  bool FDrawn = false;
};

// A database component on path that asks through prompt; opening and closing
// it once checks the current password before anything is rewritten.
void PrepareRewrite(TABSDatabase& db, const std::string& path, const kestrel::app::PasswordPrompt& prompt) {
  db.SetDatabaseName("kestrel_cli_rewrite");
  db.SetDatabaseFileName(path);
  db.Exclusive = true;
  db.OnPassword = [prompt](TABSDatabase& d) {
    std::optional<std::string> typed = prompt();
    if (!typed) return false;
    d.Password = *typed;
    SecureWipe(*typed);
    return true;
  };
  db.Open();
  db.Close();
}

// Adds, changes or removes the password of path: every table is copied into
// a new file that replaces the old one once complete.
int ChangePasswordCommand(const std::string& path, const std::string& encrypt, bool decrypt,
                          kestrel::app::CommandLinePasswords& passwords) {
  TABSDatabase db;
  PrepareRewrite(db, path, passwords.ForFile(path));
  uint8_t algo = db.Password.empty() ? craRijndael_128 : db.CryptoAlgorithm;
  if (!encrypt.empty()) algo = *CryptoAlgorithmFromName(encrypt);
  std::string newPassword;
  if (!decrypt) newPassword = passwords.NewPassword(path);
  ProgressBar bar(kestrel::engine::platform::StandardErrorIsTerminal());
  db.OnLongOperationProgress = [&bar](TABSDatabase&, TABSLongOperation, int percent) { return bar.Step(percent); };
  db.ChangePassword(newPassword, algo);
  SecureWipe(newPassword);
  fmt::print("{} {}\n", path, decrypt ? "is no longer encrypted" : "is encrypted with " + std::string(CryptoAlgorithmName(algo)));
  return 0;
}

int CompactCommand(const std::string& path, kestrel::app::CommandLinePasswords& passwords) {
  TABSDatabase db;
  PrepareRewrite(db, path, passwords.ForFile(path));
  ProgressBar bar(kestrel::engine::platform::StandardErrorIsTerminal());
  db.OnLongOperationProgress = [&bar](TABSDatabase&, TABSLongOperation, int percent) { return bar.Step(percent); };
  const auto before = std::filesystem::file_size(path);
  db.CompactDatabase();
  fmt::print("Compacted {}: {} -> {} bytes\n", path, before, std::filesystem::file_size(path));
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
  std::string createEncrypt;
  auto algorithmNames = CLI::IsMember({"Rijndael_128", "Rijndael_256", "DES_Single", "DES_Triple", "Blowfish",
                                       "Twofish_128", "Twofish_256", "Square"},
                                      CLI::ignore_case);
  create->add_option("--encrypt", createEncrypt, "encrypt with this algorithm; the password is asked for")
      ->check(algorithmNames);

  std::string passwordFile, passwordEncrypt;
  bool passwordDecrypt = false;
  auto* password = app.add_subcommand(
      "password", "Add, change or remove the password of a database file (the file is rewritten)");
  password->add_option("FILE", passwordFile, "database file (.rbp)")->required()->check(CLI::ExistingFile);
  auto* encryptOption = password->add_option("--encrypt", passwordEncrypt, "encrypt with this algorithm")
                            ->check(algorithmNames);
  password->add_flag("--decrypt", passwordDecrypt, "remove the password")->excludes(encryptOption);

  std::string compactFile;
  auto* compact = app.add_subcommand("compact", "Rewrite a database file without its free pages");
  compact->add_option("FILE", compactFile, "database file (.rbp)")->required()->check(CLI::ExistingFile);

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

  bool passwordStdin = false;
  app.add_flag("--password-stdin", passwordStdin,
               "read the password of an encrypted file from the first line of standard input "
               "(the password command reads the current one, then the new one)");
  app.fallthrough();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  kestrel::app::StandardTerminal terminal;
  kestrel::app::CommandLinePasswords passwords(terminal, passwordStdin);
  try {
    if (*info) return Info(infoFile, json, passwords.ForFile(infoFile));
    if (*create) {
      TABSPassword createPassword;
      if (!createEncrypt.empty()) {
        std::string typed = passwords.NewPassword(createFile);
        createPassword = AnsiPassword(typed, *CryptoAlgorithmFromName(createEncrypt));
        SecureWipe(typed);
      }
      return Create(createFile, pageSize, extent, maxSessions, createPassword);
    }
    if (*password) return ChangePasswordCommand(passwordFile, passwordEncrypt, passwordDecrypt, passwords);
    if (*compact) return CompactCommand(compactFile, passwords);
    namespace inspect = kestrel::app::inspect;
    for (const std::string* file : {&tablesFile, &schemaFile, &countFile, &exportOptions.File, &checkFile}) {
      if (file->empty()) continue;
      inspect::SetInspectPasswordPrompt(
          [prompt = passwords.ForFile(*file)](const std::string&) { return prompt(); });
    }
    if (*tables) return inspect::RunTables(tablesFile, std::cout, std::cerr, json);
    if (*schema) return inspect::RunSchema(schemaFile, schemaTable, schemaSql, std::cout, std::cerr);
    if (*count) return inspect::RunCount(countFile, countTable, std::cout, std::cerr);
    if (*exportCommand) return inspect::RunExport(exportOptions, std::cout, std::cerr);
    if (*check) return inspect::RunCheck(checkFile, std::cout, std::cerr, json);
    if (*convert) {
      convertOptions.PasswordPrompt = passwords.ForFile(convertOptions.Source);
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
