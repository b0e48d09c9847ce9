#include "app/convert_command.h"

#include <exception>
#include <memory>

#include "app/app_error.h"
#include "app/json_writer.h"
#include "app/record_value.h"
#include "app/repair_command.h"
#include "app/run_tally.h"
#include "app/target_name.h"
#include "engine/platform/os_file.h"

namespace kestrel::app {
namespace {

constexpr std::string_view kProgram = "kestrel-cli: ";

}  // namespace

std::optional<bool> ConvertDirection(const ConvertOptions& options, std::string& error) {
  if (options.To == "android") return true;
  if (options.To == "windows") return false;
  if (!options.To.empty()) {
    error = "--to must be windows or android, not \"" + options.To + "\"";
    return std::nullopt;
  }
  if (std::optional<bool> byName = DirectionFromName(options.Source)) return byName;
  error = "cannot tell the direction from the name \"" + options.Source +
          "\" (expected .rbp or .rbpn); give --to windows or --to android";
  return std::nullopt;
}

namespace {

std::string SourceKindText(engine::platform::FileKind kind) {
  using engine::platform::FileKind;
  switch (kind) {
    case FileKind::Missing: return "no such file";
    case FileKind::Directory: return "a directory, not a database file";
    case FileKind::Fifo: return "a pipe (FIFO), not a database file";
    case FileKind::Device: return "a device, not a database file";
    case FileKind::Socket: return "a socket, not a database file";
    default: return "not a regular file";
  }
}

// The run's objects with every target table watched by the tally: the
// Android tables when converting to Android, the Windows ones otherwise.
struct WatchedObjects {
  AndroidObjects Android;
  WindowsObjects Windows;
};

WatchedObjects Watched(RunTally& tally, AndroidObjects a, WindowsObjects w, bool toAndroid) {
  if (toAndroid) {
    AndroidObjects watched{tally.WatchConnection(a.Connection),
                           tally.Watch(GameTable::Games, "BParty", a.Games, w.Games),
                           tally.Watch(GameTable::Players, "P_name", a.Players, w.Players),
                           tally.Watch(GameTable::Tournaments, "Event", a.Tournaments, w.Tournaments),
                           tally.Watch(GameTable::Places, "Site", a.Places, w.Places),
                           a.Query};
    return {watched, w};
  }
  WindowsObjects watched{tally.WatchConnection(w.Connection),
                         tally.Watch(GameTable::Games, "BParty", w.Games, a.Query),
                         tally.Watch(GameTable::Players, "p_name", w.Players, a.Players),
                         tally.Watch(GameTable::Tournaments, "Event", w.Tournaments, a.Tournaments),
                         tally.Watch(GameTable::Places, "Site", w.Places, a.Places)};
  return {a, watched};
}

// "17 Ivanov", as the run reports a player left out, as code and name.
void LeftOutPlayer(JsonWriter& json, const std::string& message) {
  const size_t blank = message.find(' ');
  json.BeginObject();
  try {
    json.Field("code", TextToInt64(message.substr(0, blank)));
  } catch (const std::exception&) {
    json.Key("code").Null();
  }
  json.Field("name", blank == std::string::npos ? std::string() : message.substr(blank + 1));
  json.EndObject();
}

struct RunOutcome {
  bool Completed = false;
  bool Declined = false;
  std::string Error;
  std::optional<StoppingRecord> Stopped;
};

std::string ConvertJson(const ConvertOptions& options, bool toAndroid, const std::string& target,
                        const RunTally& tally, const TerminalWindow& window, const RunOutcome& outcome) {
  JsonWriter json;
  json.BeginObject();
  json.Field("source", options.Source);
  json.Field("target", target);
  json.Field("direction", toAndroid ? "windows-to-android" : "android-to-windows");
  json.Field("completed", outcome.Completed);
  json.Field("target_kept", outcome.Declined);
  json.Key("tables").BeginArray();
  for (const TableTally& t : tally.Tables()) {
    json.BeginObject();
    json.Field("table", GameTablePlural(t.Table));
    json.Field("name", t.Name);
    json.Field("reached", t.Started);
    json.Field("copied", t.Copied);
    json.Field("left_out", t.LeftOut);
    json.EndObject();
  }
  json.EndArray();
  json.Key("players_left_out").BeginArray();
  for (const std::string& message : window.LeftOut()) LeftOutPlayer(json, message);
  json.EndArray();
  json.Key("stopped_at");
  if (outcome.Stopped) {
    const StoppingRecord& r = *outcome.Stopped;
    json.BeginObject();
    json.Field("table", GameTablePlural(r.Table));
    json.Field("name", r.TableName);
    json.Key("code");
    if (r.Code) {
      json.Int(*r.Code);
    } else {
      json.Null();
    }
    json.Field("record_name", r.Name);
    json.Field("reason", r.Reason);
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("error");
  if (outcome.Error.empty()) {
    json.Null();
  } else {
    json.String(outcome.Error);
  }
  json.EndObject();
  return json.Text();
}

}  // namespace

int RunConvertCommand(const ConvertOptions& options, ITerminal& terminal, AndroidObjects android,
                      IWindowsSideFactory& windowsSide, const ResourceRegistry& resources) {
  std::string error;
  const std::optional<bool> toAndroid = ConvertDirection(options, error);
  if (!toAndroid) {
    terminal.Err(std::string(kProgram) + error + "\n");
    return kExitUsage;
  }
  // An empty path would make the run do nothing at all, and a missing
  // Android source would be created empty by SQLite: both are refused here.
  using engine::platform::FileKind;
  const FileKind kind = options.Source.empty() ? FileKind::Missing : engine::platform::FileKindOf(options.Source);
  if (kind != FileKind::Regular) {
    terminal.Err(std::string(kProgram) + SourceKindText(kind) + ": \"" + options.Source + "\"\n");
    return kExitUsage;
  }
  // Removing the last character of a one-letter name, or of a name ending
  // in a slash, leaves no file name to write to.
  const std::string target = TargetPath(options.Source, *toAndroid);
  if (target.empty() || target.back() == '/') {
    terminal.Err(std::string(kProgram) + "no target name can be made from the source name \"" + options.Source +
                 "\"\n");
    return kExitUsage;
  }

  // A conversion never changes its source, so a Windows source that needs
  // repair is refused before anything is written, the target included.
  if (*toAndroid) {
    bool needsRepair = false;
    try {
      needsRepair = DatabaseNeedsRepair(options.Source);
    } catch (const std::exception&) {
      // Not a database the engine can open: the run reports why.
    }
    if (needsRepair) {
      terminal.Err(std::string(kProgram) + NeedsRepairMessage(options.Source) + "\n");
      return kExitConversionError;
    }
  }

  TerminalWindow window(terminal, options.Source, *toAndroid, options.AssumeYes);
  if (options.Json) window.KeepMessagesQuiet();
  RunTally tally;
  RunOutcome outcome;
  try {
    StartWindowsEngine();
    std::unique_ptr<IWindowsSide> windows = windowsSide.CreateWindowsSide();
    if (options.PasswordPrompt) windows->Objects().Connection.SetPasswordPrompt(options.PasswordPrompt);
    const WatchedObjects objects = Watched(tally, android, windows->Objects(), *toAndroid);
    ConversionRun run(window, objects.Android, objects.Windows, resources);
    try {
      run.Run();
    } catch (...) {
      // The source still stands on the record that failed: read it before
      // the files are let go.
      const AppError error = CurrentError();
      outcome.Stopped = tally.Stopped(error.Message.empty() ? "the conversion failed" : error.Message);
      // A failed run leaves both sides connected until the next run resets
      // them; a command has no next run, so it lets go of the files here.
      window.EndProgress();
      try {
        android.Connection.Disconnect();
        windows->Objects().Connection.Disconnect();
      } catch (const std::exception&) {
      }
      throw;
    }
  } catch (...) {
    const AppError error = CurrentError();
    outcome.Error = error.Message.empty() ? "the conversion failed" : error.Message;
  }

  outcome.Declined = window.Declined();
  outcome.Completed = outcome.Error.empty() && !outcome.Declined && window.Finished();
  if (options.Json) terminal.Out(ConvertJson(options, *toAndroid, target, tally, window, outcome));

  if (!outcome.Error.empty()) {
    window.EndProgress();
    terminal.Err(std::string(kProgram) + outcome.Error + "\n");
    const std::string account = FailureAccount(target, tally.Tables(), outcome.Stopped);
    if (window.Kept().empty()) {
      // Records were posted, but no commit made any of them durable: the run
      // removed its new file and the target's name holds what it held.
      if (!account.empty()) {
        terminal.Err("Nothing was kept: no copied record was committed, and \"" + target +
                     "\" is as it was before the run.\n");
      }
    } else {
      terminal.Err(account);
      if (window.Kept().find("needs repair first") != std::string::npos) terminal.Err("  " + window.Kept() + "\n");
    }
    return kExitConversionError;
  }
  if (outcome.Declined) {
    terminal.Err(std::string(kProgram) + "nothing converted: \"" + target +
                 "\" exists and was kept (--yes replaces it)\n");
    return kExitConversionError;
  }
  if (!outcome.Completed) {
    terminal.Err(std::string(kProgram) + "the conversion did not complete\n");
    return kExitConversionError;
  }
  if (options.Json) return kExitSuccess;
  terminal.Out("New file: " + window.TargetPath() + "\n");
  if (!window.LeftOut().empty()) {
    terminal.Out("Players not stored: " + std::to_string(window.LeftOut().size()) + "\n");
  }
  return kExitSuccess;
}

}  // namespace kestrel::app
