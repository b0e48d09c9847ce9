// kestrel-cli: the command-line face of Kestrel. It converts a game database
// from one edition's form to the other's, inspects any table-engine database
// file (its tables, definitions, rows and soundness) and creates empty ones.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <optional>
#include <string>

#include "app/android/android_side.h"
#include "app/app_error.h"
#include "app/convert_command.h"
#include "app/inspect/engine_file.h"
#include "app/inspect/inspect_commands.h"
#include "app/json_writer.h"
#include "app/password_prompt.h"
#include "app/repair_command.h"
#include "app/terminal_window.h"
#include "app/windows_side.h"
#include "engine/components/database.h"
#include "engine/io/compression.h"
#include "engine/io/ppm.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/code_page.h"
#include "engine/platform/terminal.h"
#include "engine/storage/cipher.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/system_files.h"

namespace {

using namespace kestrel::engine;

// The default for --max-sessions when create is not given one.
constexpr int32_t kDefaultMaxSessions = 500;

// An empty database, made as the engine makes one for its database component;
// encrypted when a password is given.
int Create(const std::string& path, int pageSize, int extent, int maxSessions, std::string password,
           uint8_t algorithm) {
  TABSDatabase db;
  db.SetDatabaseName("kestrel_cli_create");
  db.SetDatabaseFileName(path);
  db.PageSize = pageSize;
  db.PageCountInExtent = extent;
  db.MaxConnections = maxSessions;
  // An empty password means no encryption, and the algorithm is then stored as 0 whatever value
  // was passed in.
  const bool encrypted = !password.empty();
  db.Password = password;
  db.CryptoAlgorithm = encrypted ? algorithm : 0;
  // The local copy is wiped once the component holds the password, and the component's copy is
  // wiped once the file exists.
  SecureWipe(password);
  db.CreateDatabase();
  SecureWipe(db.Password);
  fmt::print("Created {}{}\n", path,
             encrypted ? " (encrypted, " + std::string(CryptoAlgorithmName(algorithm)) + ")" : std::string());
  return 0;
}

// A bar on standard error while a long operation rewrites a file.
class ProgressBar {
 public:
  explicit ProgressBar(bool shown) : FShown(shown) {}
  ~ProgressBar() {
    // Ends the bar's line so that later output on standard error starts on a line of its own.
    if (FDrawn) std::fputs("\n", stderr);
  }
  // Draws percent of a 40-character bar: 37 gives 37 * 40 / 100 = 14 hash marks and 26 spaces. It
  // returns true whether it drew or not.
  bool Step(int percent) {
    if (!FShown) return true;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    // The leading carriage return moves back to the start of the line, so each call draws over the
    // previous one.
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kWidth - filled), ' ').c_str(), percent);
    std::fflush(stderr);
    FDrawn = true;
    return true;
  }

 private:
  bool FShown;
  // Set on the first drawing, so the destructor adds a newline only when a bar was actually shown.
  bool FDrawn = false;
};

// A database component on path that asks through prompt; opening and closing
// it once checks the current password before anything is rewritten.
void PrepareRewrite(TABSDatabase& db, const std::string& path, const kestrel::app::PasswordPrompt& prompt) {
  db.SetDatabaseName("kestrel_cli_rewrite");
  db.SetDatabaseFileName(path);
  db.Exclusive = true;
  // Called when the file asks for a password. No answer from the prompt returns false. A typed
  // password is copied into the component, and the typed copy is then wiped.
  db.OnPassword = [prompt](TABSDatabase& d) {
    std::optional<std::string> typed = prompt();
    if (!typed) return false;
    d.Password = *typed;
    SecureWipe(*typed);
    return true;
  };
  // Opening and closing once makes a wrong password fail here, before the rewrite starts.
  // Afterwards db.Password is what the callers read to learn whether the file was encrypted.
  db.Open();
  db.Close();
}

// Adds, changes or removes the password of path: every table is copied into
// a new file that replaces the old one once complete.
int ChangePasswordCommand(const std::string& path, const std::string& encrypt, bool decrypt,
                          kestrel::app::CommandLinePasswords& passwords) {
  TABSDatabase db;
  PrepareRewrite(db, path, passwords.ForFile(path));
  // A file without a password gets Rijndael_128 unless --encrypt names another algorithm, and an
  // encrypted file keeps its own algorithm under the same condition.
  uint8_t algo = db.Password.empty() ? craRijndael_128 : db.CryptoAlgorithm;
  // The name was checked against the algorithm list when the command line was parsed.
  if (!encrypt.empty()) algo = *CryptoAlgorithmFromName(encrypt);
  std::string newPassword;
  // With --decrypt the new password stays empty, and an empty one is what removes the encryption,
  // as the message printed below reports.
  if (!decrypt) newPassword = passwords.NewPassword(path);
  // The bar is drawn only when standard error is a terminal, so redirected runs get no progress
  // text.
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
  // Sizes are taken before and after compaction for the report, for example 98304 -> 65536 bytes.
  const auto before = std::filesystem::file_size(path);
  db.CompactDatabase();
  fmt::print("Compacted {}: {} -> {} bytes\n", path, before, std::filesystem::file_size(path));
  return 0;
}

// compress / decompress: the engine's buffer compression over whole files, for
// looking into stored values. A PPM block does not record its decoded length,
// hence --size.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Reads every byte in binary mode. Reaching end of file is not counted as a failure, only a read
  // error that sets bad.
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Success means the stream is still good after the written bytes are flushed.
  return static_cast<bool>(out.flush());
}

int RunBufferCodec(bool compress, const std::string& algorithmName, int mode, std::optional<int64_t> size,
                   const std::string& inPath, const std::string& outPath) {
  const TABSCompressionAlgorithm algorithm = NameToCompressionAlgorithm(algorithmName);
  // Checked before any input is read, so decompressing PPM without --size ends with status 2, like
  // a usage error.
  if (!compress && algorithm == acaPPM && !size) {
    std::fprintf(stderr, "kestrel-cli: decompress --algorithm ppm needs --size (a PPM block does not store it)\n");
    return 2;
  }
  std::vector<uint8_t> in;
  if (!ReadWholeFile(inPath, in)) {
    std::fprintf(stderr, "kestrel-cli: cannot read %s\n", inPath.c_str());
    return 1;
  }
  std::vector<uint8_t> out;
  // With no algorithm the output is a copy of the input, in both directions.
  if (algorithm == acaNone) {
    // Stored values without compression are the bytes themselves.
    out = in;
  } else if (compress && in.empty() && algorithm == acaPPM) {
    // The engine keeps an empty value without any block; the PPM block of
    // nothing is still well defined (the end-of-data escape alone).
    if (!PpmCompressBlock(static_cast<uint8_t>(mode), in.data(), 0, out)) {
      std::fprintf(stderr, "kestrel-cli: compression failed (%s, mode %d, 0 bytes)\n", algorithmName.c_str(), mode);
      return 1;
    }
  } else if (compress && in.empty()) {
    std::fprintf(stderr, "kestrel-cli: %s is empty; the engine stores an empty value without compressing it\n",
                 inPath.c_str());
    return 1;
  } else if (compress) {
    // mode reaches the codec as one byte; the option's range of 0 to 255 keeps the cast from
    // wrapping.
    if (!CompressBuffer(algorithm, static_cast<uint8_t>(mode), in.data(), static_cast<int64_t>(in.size()), out)) {
      std::fprintf(stderr, "kestrel-cli: compression failed (%s, mode %d, %zu bytes)\n", algorithmName.c_str(),
                   mode, in.size());
      return 1;
    }
  } else if (algorithm == acaPPM && *size == 0) {
    // Only a block holding nothing but the end-of-data escape decodes to
    // 0 bytes.
    if (!PpmDecompressBlock(in.data(), static_cast<int64_t>(in.size()), 0, out)) {
      std::fprintf(stderr, "kestrel-cli: decompression failed (%s, %zu bytes, not a block of 0 bytes)\n",
                   algorithmName.c_str(), in.size());
      return 1;
    }
  } else {
    // For PPM, size is set and nonzero here because of the checks above. For zlib and bzip without
    // --size, 0 is passed as the expected length.
    int64_t outSize = size.value_or(0);
    if (!DecompressBuffer(algorithm, in.data(), static_cast<int64_t>(in.size()), outSize, out)) {
      std::fprintf(stderr, "kestrel-cli: decompression failed (%s, %zu bytes)\n", algorithmName.c_str(), in.size());
      return 1;
    }
  }
  // OUT is written only after the codec has succeeded, so a failed run does not touch it.
  if (!WriteWholeFile(outPath, out)) {
    std::fprintf(stderr, "kestrel-cli: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Kestrel: chess game database tools"};
  // Exactly one subcommand must be named; anything else fails parsing and ends with status 2.
  app.require_subcommand(1);

  // --json: one JSON document on standard output for scripts; complaints
  // still go to standard error with the exit status.
  bool json = false;
  const char* jsonHelp = "print one JSON document instead of text";

  std::string infoFile;
  auto* info = app.add_subcommand("info", "Show the header, system directory and table list of a database file");
  info->add_option("FILE", infoFile, "database file (.rbp)")->required()->check(CLI::ExistingFile);
  // info, tables and check all bind --json to the same variable, which only the subcommand
  // actually given can set.
  info->add_flag("--json", json, jsonHelp);

  std::string createFile;
  // Defaults for create: pages of 4096 bytes, 8 pages per extent, and 500 session slots.
  int pageSize = 4096, extent = 8, maxSessions = kDefaultMaxSessions;
  auto* create = app.add_subcommand("create", "Create an empty database file");
  create->add_option("FILE", createFile, "database file to create")->required();
  // Out-of-range values are refused at parse time, for example --page-size 256 or --extent 0.
  create->add_option("--page-size", pageSize, "page size in bytes")->check(CLI::Range(512, 65535));
  create->add_option("--extent", extent, "pages per extent")->check(CLI::Range(1, 65535));
  create->add_option("--max-sessions", maxSessions, "session slots")->check(CLI::Range(1, 100000));
  std::string createEncrypt;
  // Shared by create and password, so both accept the same eight algorithm names in any letter
  // case.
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
  // --decrypt excludes --encrypt, so giving both is a parse error.
  password->add_flag("--decrypt", passwordDecrypt, "remove the password")->excludes(encryptOption);

  std::string compactFile;
  auto* compact = app.add_subcommand("compact", "Rewrite a database file without its free pages");
  compact->add_option("FILE", compactFile, "database file (.rbp)")->required()->check(CLI::ExistingFile);

  std::string tablesFile;
  auto* tables = app.add_subcommand("tables", "List the tables of a database file with their record counts");
  // Unlike info, password and compact, this file option has no ExistingFile check, so a missing
  // path reaches the command itself.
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
  // The format must be given and must be one of the three listed.
  exportCommand->add_option("--format", exportOptions.Format, "csv, json or sqlite")
      ->required()
      ->check(CLI::IsMember({"csv", "json", "sqlite"}));
  exportCommand->add_option("--output,-o", exportOptions.Output,
                            "file to write (csv and json go to standard output without it)");

  std::string checkFile;
  auto* check = app.add_subcommand(
      "check",
      "Check the header, every page, table definition, record, blob and index entry, and the free-space maps");
  check->add_option("FILE", checkFile, "database file (.rbp)")->required();
  check->add_flag("--json", json, jsonHelp);
  bool checkQuick = false;
  // A quicker check that reads no record.
  check->add_flag("--quick", checkQuick, "only the trees, record pages and free-space maps (no record is read)");

  kestrel::app::ConvertOptions convertOptions;
  auto* convert = app.add_subcommand(
      "convert", "Convert a game database: FILE.rbp to FILE.rbpn (Android), FILE.rbpn to FILE.rbp (Windows)");
  convert->add_option("FILE", convertOptions.Source, "database file (.rbp or .rbpn)")->required();
  convert->add_option("--to", convertOptions.To, "form to convert to, when the extension does not tell")
      ->check(CLI::IsMember({"windows", "android"}));
  convert->add_flag("--yes,-y", convertOptions.AssumeYes, "replace an existing target without asking");
  // The converter prints JSON through its own options rather than through the shared json flag.
  convert->add_flag("--json", convertOptions.Json, "print one JSON document about the run instead of text");

  // Defaults for compress: PPM at mode 5.
  std::string codecAlgorithm = "ppm";
  int codecMode = 5;
  int64_t codecSize = 0;
  std::string codecIn, codecOut;
  auto* compressCommand = app.add_subcommand("compress", "Compress a file as the engine compresses a stored value");
  // bzip2 is rewritten to bzip before the membership check, so both spellings reach
  // NameToCompressionAlgorithm as bzip.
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
  // The upper bound is kMaxDecompressedSize. Because 0 is a valid size, whether --size was given
  // is read from the option count below instead of from codecSize.
  decompressCommand->add_option("--size", codecSize, "decoded size in bytes (required for ppm)")
      ->check(CLI::Range(int64_t{0}, kMaxDecompressedSize));
  decompressCommand->add_option("IN", codecIn, "compressed file")->required()->check(CLI::ExistingFile);
  decompressCommand->add_option("OUT", codecOut, "file to write")->required();
  bool passwordStdin = false;
  // A global flag. The password command reads two lines from standard input (the current password,
  // then the new one) and create reads only the new one.
  app.add_flag("--password-stdin", passwordStdin,
               "read the password of an encrypted file from the first line of standard input "
               "(the password command reads the current one, then the new one)");
  bool sharedInspection = false;
  app.add_flag("--shared", sharedInspection,
               "open a database file multi-user even when no other program has it, so that writers can "
               "connect while it is read (reads are then much slower)");
  // Lets options the subcommand does not know, such as --password-stdin or --shared, be matched by
  // the main app when they follow the subcommand name.
  app.fallthrough();

  kestrel::app::RepairOptions repairOptions;
  auto* repair = app.add_subcommand(
      "repair", "Repair a database file that was not closed properly or is damaged; a copy of it is kept first");
  repair->add_option("FILE", repairOptions.File, "database file (.rbp)")->required();
  repair->add_flag("--no-backup", repairOptions.NoBackup, "keep no copy of the file as it was");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the parse message. A help request gives 0, and any other parse
    // failure gives status 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  kestrel::app::StandardTerminal terminal;
  // Applies to every inspection command that opens a file below.
  kestrel::app::inspect::SetSharedInspection(sharedInspection);
  // Passwords come from standard input only with --password-stdin. Otherwise they are asked for
  // through the terminal.
  kestrel::app::CommandLinePasswords passwords(terminal, passwordStdin);
  try {
    namespace inspect = kestrel::app::inspect;
    // Only the selected subcommand's file is filled in, so this installs at most one prompt, bound
    // to that file, for the inspection commands.
    for (const std::string* file : {&infoFile, &tablesFile, &schemaFile, &countFile, &exportOptions.File, &checkFile}) {
      if (file->empty()) continue;
      inspect::SetInspectPasswordPrompt(
          [prompt = passwords.ForFile(*file)](const std::string&) { return prompt(); });
    }
    // Each branch returns its command's status, so only one command runs.
    if (*info) return inspect::RunInfo(infoFile, std::cout, std::cerr, json);
    if (*create) {
      std::string typed;
      // A new password is asked for only when --encrypt is given, and the algorithm is 0 for a
      // file without encryption.
      if (!createEncrypt.empty()) typed = passwords.NewPassword(createFile);
      const uint8_t algorithm = createEncrypt.empty() ? 0 : *CryptoAlgorithmFromName(createEncrypt);
      return Create(createFile, pageSize, extent, maxSessions, std::move(typed), algorithm);
    }
    if (*password) return ChangePasswordCommand(passwordFile, passwordEncrypt, passwordDecrypt, passwords);
    if (*compact) return CompactCommand(compactFile, passwords);
    if (*tables) return inspect::RunTables(tablesFile, std::cout, std::cerr, json);
    if (*schema) return inspect::RunSchema(schemaFile, schemaTable, schemaSql, std::cout, std::cerr);
    if (*count) return inspect::RunCount(countFile, countTable, std::cout, std::cerr);
    if (*exportCommand) return inspect::RunExport(exportOptions, std::cout, std::cerr);
    if (*check) {
      inspect::CheckOptions options;
      options.Quick = checkQuick;
      // Progress is shown only for text output when standard error is a terminal, so JSON runs and
      // redirected runs get no progress lines.
      if (!json && kestrel::engine::platform::StandardErrorIsTerminal()) {
        options.Progress = inspect::TerminalProgress(std::cerr);
      }
      return inspect::RunCheck(checkFile, std::cout, std::cerr, json, options);
    }
    if (*compressCommand) return RunBufferCodec(true, codecAlgorithm, codecMode, std::nullopt, codecIn, codecOut);
    if (*decompressCommand) {
      // --size counts only when it was actually given; codecSize alone cannot tell an explicit 0
      // from a missing option.
      const std::optional<int64_t> size =
          decompressCommand->count("--size") > 0 ? std::optional<int64_t>(codecSize) : std::nullopt;
      // --mode belongs to compress only, so 0 is passed in its place.
      return RunBufferCodec(false, codecAlgorithm, 0, size, codecIn, codecOut);
    }
    if (*repair) {
      // The repair prompt is bound to the file being repaired, so an encrypted file can be opened.
      repairOptions.Password = passwords.ForFile(repairOptions.File);
      return kestrel::app::RunRepairCommand(repairOptions, terminal);
    }
    if (*convert) {
      // The prompt is bound to the source file, so an encrypted source can be read.
      convertOptions.PasswordPrompt = passwords.ForFile(convertOptions.Source);
      kestrel::app::AndroidSide android;
      return kestrel::app::RunConvertCommand(convertOptions, terminal, android.Objects(),
                                             kestrel::app::ProgramWindowsSideFactory());
    }
  } catch (...) {
    // Any exception, from the engine or elsewhere, becomes one line on standard error and status
    // 1, and the message never includes the typed passwords.
    const kestrel::app::AppError error = kestrel::app::CurrentError();
    std::fprintf(stderr, "kestrel-cli: %s\n", error.Message.empty() ? "unknown error" : error.Message.c_str());
    return 1;
  }
  // Reached only when no branch above returned.
  return 2;
}
