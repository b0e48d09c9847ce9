/*
 * Implements the inspection subcommands. Each one first checks that the file exists, then runs its
 * body inside Guarded, which turns any exception into one "kestrel-cli:" line on err and exit
 * status 1. The tables, schema, count and export commands open the database through
 * InspectedDatabase. The check command goes through CheckDatabaseFile and prints the result as
 * text or JSON.
 */
#include "app/inspect/inspect_commands.h"

#include <fmt/format.h>

#include <exception>
#include <functional>

#include "app/inspect/engine_file.h"
#include "app/json_writer.h"
#include "app/inspect/file_check.h"
#include "app/inspect/output_file.h"
#include "app/inspect/sqlite_export.h"
#include "app/inspect/table_schema.h"
#include "app/inspect/text_export.h"
#include "engine/platform/abs_exception.h"
#include "engine/components/dataset.h"
#include "engine/platform/os_file.h"

namespace kestrel::app::inspect {

namespace {

// Engine exceptions are caught before std::exception so their messages pass through FromFileText;
// the last handler prints what() unchanged.
int Guarded(std::ostream& err, const std::function<int()>& body) {
  try {
    return body();
  } catch (const engine::EABSException& e) {
    // The engine's messages carry names as the file keeps them.
    err << "kestrel-cli: " << FromFileText(e.what()) << '\n';
    return kExitFailure;
  } catch (const engine::EDatabaseError& e) {
    err << "kestrel-cli: " << FromFileText(e.what()) << '\n';
    return kExitFailure;
  } catch (const std::exception& e) {
    err << "kestrel-cli: " << e.what() << '\n';
    return kExitFailure;
  }
}

// Runs before any open, so a missing file gets this plain message rather than an engine error.
bool CheckFileExists(const std::string& file, std::ostream& err) {
  if (engine::platform::FileExists(file)) return true;
  err << "kestrel-cli: " << file << ": no such file\n";
  return false;
}

// Holds the same data as PrintCheck. A table that never opened (Records -1) gets records null and
// opened false, and an empty Fault becomes null.
std::string CheckJson(const FileCheckResult& result, const std::string& path) {
  JsonWriter json;
  json.BeginObject();
  json.Field("file", path);
  json.Field("ok", result.Ok());
  json.Key("tables").BeginArray();
  for (const TableCheck& t : result.Tables) {
    json.BeginObject();
    json.Field("name", t.Name);
    json.Key("records");
    if (t.Records >= 0) {
      json.Int(t.Records);
    } else {
      json.Null();
    }
    json.Field("opened", t.Records >= 0);
    json.Key("fault");
    if (t.Fault.empty()) {
      json.Null();
    } else {
      json.String(t.Fault);
    }
    json.EndObject();
  }
  json.EndArray();
  const FreeSpaceSummary& m = result.Maps;
  json.Key("pages").BeginObject();
  json.Field("in_file", m.TotalPages);
  json.Field("free_space_maps", m.MapPages);
  json.Field("marked_in_use", m.MarkedUsed);
  json.Field("reached", m.Reached);
  json.EndObject();
  json.Key("errors").BeginArray();
  for (const std::string& e : result.Report.Errors) json.String(e);
  json.EndArray();
  json.Key("warnings").BeginArray();
  for (const std::string& w : result.Report.Warnings) json.String(w);
  json.EndArray();
  json.EndObject();
  return json.Text();
}

}  // namespace

// Both outputs are built in memory and written only at the end, so a table that fails to open
// aborts through Guarded with nothing on out.
int RunTables(const std::string& file, std::ostream& out, std::ostream& err, bool json) {
  if (!CheckFileExists(file, err)) return kExitFailure;
  return Guarded(err, [&] {
    InspectedDatabase db(file);
    std::string text = fmt::format("{:<32} {:>12}\n", "table", "records");
    JsonWriter document;
    document.BeginObject().Field("file", file).Key("tables").BeginArray();
    for (const std::string& name : db.TableNames()) {
      auto table = db.OpenTable(name);
      const int64_t records = table->RecordCount();
      text += fmt::format("{:<32} {:>12}\n", name, records);
      document.BeginObject().Field("name", name).Field("records", records).EndObject();
    }
    document.EndArray().EndObject();
    out << (json ? document.Text() : text);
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

// Format and output are checked before the file is touched, so bad usage returns 2 even for a
// missing file. Row counts go to err, keeping out for data only.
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
    // When writing to out, the exit status follows the stream state after the flush.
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

// Uses the default options, so the full check runs with no progress reports. Found damage gives
// exit 1 through Ok().
int RunCheck(const std::string& file, std::ostream& out, std::ostream& err, bool json) {
  if (!CheckFileExists(file, err)) return kExitFailure;
  return Guarded(err, [&] {
    const FileCheckResult result = CheckDatabaseFile(file);
    if (json) {
      out << CheckJson(result, file);
    } else {
      PrintCheck(result, file, out);
    }
    return result.Ok() ? kExitOk : kExitFailure;
  });
}

}  // namespace kestrel::app::inspect
