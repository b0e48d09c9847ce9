#include "app/inspect/inspect_commands.h"

#include <fmt/format.h>

#include <exception>
#include <functional>

#include "app/app_error.h"
#include "app/inspect/engine_file.h"
#include "app/inspect/file_check.h"
#include "app/inspect/file_info.h"
#include "app/inspect/output_file.h"
#include "app/inspect/sqlite_export.h"
#include "app/inspect/table_schema.h"
#include "app/inspect/text_export.h"
#include "engine/components/dataset.h"
#include "engine/platform/os_file.h"

namespace kestrel::app::inspect {

namespace {

int Guarded(std::ostream& err, const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    const AppError error = CurrentError();
    err << "kestrel-cli: " << (error.Message.empty() ? "unknown error" : error.Message) << '\n';
    return kExitFailure;
  }
}

bool CheckFileExists(const std::string& file, std::ostream& err) {
  if (engine::platform::FileExists(file)) return true;
  err << "kestrel-cli: " << file << ": no such file\n";
  return false;
}

}  // namespace

int RunInfo(const std::string& file, std::ostream& out, std::ostream& err) {
  if (!CheckFileExists(file, err)) return kExitFailure;
  return Guarded(err, [&] {
    out << DescribeDatabaseFile(file);
    return kExitOk;
  });
}

int RunTables(const std::string& file, std::ostream& out, std::ostream& err) {
  if (!CheckFileExists(file, err)) return kExitFailure;
  return Guarded(err, [&] {
    InspectedDatabase db(file);
    std::string text = fmt::format("{:<32} {:>12}\n", "table", "records");
    for (const std::string& name : db.TableNames()) {
      auto table = db.OpenTable(name);
      text += fmt::format("{:<32} {:>12}\n", name, table->RecordCount());
    }
    out << text;
    return kExitOk;
  });
}

int RunSchema(const std::string& file, const std::string& tableName, bool sql, std::ostream& out, std::ostream& err) {
  if (!CheckFileExists(file, err)) return kExitFailure;
  return Guarded(err, [&] {
    InspectedDatabase db(file);
    auto table = db.OpenTable(tableName);
    if (sql) {
      std::string text;
      for (const std::string& statement : SqliteTableDdl(*table)) text += statement + ";\n";
      out << text;
    } else {
      out << DescribeTableSchema(*table);
    }
    return kExitOk;
  });
}

int RunCount(const std::string& file, const std::string& tableName, std::ostream& out, std::ostream& err) {
  if (!CheckFileExists(file, err)) return kExitFailure;
  return Guarded(err, [&] {
    InspectedDatabase db(file);
    out << db.OpenTable(tableName)->RecordCount() << '\n';
    return kExitOk;
  });
}

int RunExport(const ExportOptions& options, std::ostream& out, std::ostream& err) {
  const bool csv = options.Format == "csv", json = options.Format == "json", sqlite = options.Format == "sqlite";
  if (!csv && !json && !sqlite) {
    err << "kestrel-cli: unknown export format '" << options.Format << "' (csv, json or sqlite)\n";
    return kExitBadUsage;
  }
  if (sqlite && options.Output.empty()) {
    err << "kestrel-cli: an sqlite export needs --output PATH\n";
    return kExitBadUsage;
  }
  if (!CheckFileExists(options.File, err)) return kExitFailure;
  return Guarded(err, [&] {
    InspectedDatabase db(options.File);
    auto table = db.OpenTable(options.Table);
    if (sqlite) {
      const int64_t rows = ExportSqlite(*table, options.Output);
      err << fmt::format("{} rows written to {}\n", rows, options.Output);
      return kExitOk;
    }
    auto write = [&](std::ostream& to) { return csv ? ExportCsv(*table, to) : ExportJson(*table, to); };
    if (options.Output.empty()) {
      write(out);
      out.flush();
      return out ? kExitOk : kExitFailure;
    }
    OutputFile file(options.Output);
    const int64_t rows = write(file);
    file.Close();
    err << fmt::format("{} rows written to {}\n", rows, options.Output);
    return kExitOk;
  });
}

int RunCheck(const std::string& file, std::ostream& out, std::ostream& err) {
  if (!CheckFileExists(file, err)) return kExitFailure;
  return Guarded(err, [&] {
    const FileCheckResult result = CheckDatabaseFile(file);
    PrintCheck(result, file, out);
    return result.Ok() ? kExitOk : kExitFailure;
  });
}

}  // namespace kestrel::app::inspect
