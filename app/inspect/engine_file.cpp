#include "app/inspect/engine_file.h"

#include <fmt/format.h>

#include <atomic>
#include <stdexcept>

#include "engine/platform/abs_exception.h"
#include "engine/platform/code_page.h"
#include "engine/storage/cipher.h"
#include "engine/tables/base_session.h"
#include "engine/tables/database_data.h"
#include "engine/platform/ascii_case.h"

namespace kestrel::app::inspect {

namespace {

// Database components are found by name within their session, so every
// inspection gets a name no other component uses.
std::string NextDatabaseName() {
  static std::atomic<int> counter{0};
  return "kestrel_inspect_" + std::to_string(counter++);
}

// Table names match with ASCII letters folded to upper case.
bool SameTableName(const std::string& a, const std::string& b) {
  return engine::platform::SameTextIgnoringAsciiCase(a, b);
}

constexpr int32_t kNoSessionSlot = 20094;
constexpr int32_t kSingleUserHere = 20235;

std::function<std::optional<std::string>(const std::string&)>& InspectPasswordPrompt() {
  static std::function<std::optional<std::string>(const std::string&)> prompt;
  return prompt;
}

bool& SharedInspectionSetting() {
  static bool shared = false;
  return shared;
}

}  // namespace

void SetSharedInspection(bool shared) { SharedInspectionSetting() = shared; }
bool SharedInspection() { return SharedInspectionSetting(); }

void SetInspectPasswordPrompt(std::function<std::optional<std::string>(const std::string& path)> prompt) {
  InspectPasswordPrompt() = std::move(prompt);
}

std::optional<std::string> AskInspectPassword(const std::string& path) {
  if (!InspectPasswordPrompt()) return std::nullopt;
  return InspectPasswordPrompt()(path);
}

std::string FromFileText(const std::string& ansi) { return engine::platform::AnsiStringToUtf8(ansi); }
std::string ToFileText(const std::string& utf8) { return engine::platform::Utf8ToAnsiString(utf8); }

InspectedDatabase::InspectedDatabase(const std::string& path) : FPath(path) {
  FDatabase.SetDatabaseName(NextDatabaseName());
  FDatabase.SetDatabaseFileName(path);
  FDatabase.ReadOnly = true;
  FDatabase.SilentMode = true;
  if (InspectPasswordPrompt()) {
    // Only the password question may reach the user; repairs stay silent
    // because nothing is answered by the repair callback here.
    FDatabase.SilentMode = false;
    FDatabase.OnPassword = [path](engine::TABSDatabase& db) {
      std::optional<std::string> typed = InspectPasswordPrompt()(path);
      if (!typed) return false;
      db.Password = *typed;
      engine::SecureWipe(*typed);
      return true;
    };
  }
  if (SharedInspection()) {
    // Multi-user, so that writers who come while the file is being read can
    // still connect (a single-user connection holds every session slot), and
    // the reads wait for their commits instead of meeting them half written.
    FDatabase.MultiUser = true;
    try {
      FDatabase.Open();
      return;
    } catch (const engine::EABSException& e) {
      // No slot left: the file is held single-user, or every connection is
      // taken; 20235: this process has it open single-user already.
      if (e.NativeError() != kNoSessionSlot && e.NativeError() != kSingleUserHere) throw;
    }
  }
  // Single-user by default: every read of a shared file checks the file for
  // other writers' commits, which makes a walk of a large table many times
  // slower.
  FDatabase.MultiUser = false;
  FDatabase.Open();
  // Another process has the file. Used multi-user, the reads wait for its
  // commits instead of meeting them half written; held single-user (it is
  // being written), what is read now may be half a commit and would be
  // reported as damage, so say what it is instead.
  engine::TABSDiskDatabaseData* data = FDatabase.Handle()->DatabaseData();
  if (data && !data->MultiUser() && !data->SingleUserConnected()) {
    try {
      FDatabase.Close();
    } catch (...) {
      // Nothing was changed; what follows is what matters.
    }
    FDatabase.MultiUser = true;
    try {
      FDatabase.Open();
      return;
    } catch (const engine::EABSException&) {
      FDatabase.MultiUser = false;
    }
    throw FileInUseError(path + ": in use by another program; try again when it has finished with the file");
  }
}

InspectedDatabase::~InspectedDatabase() {
  try {
    FDatabase.Close();
  } catch (...) {
    // Nothing was changed; a failing close leaves nothing to save.
  }
}

std::vector<std::string> InspectedDatabase::TableNames() {
  std::vector<std::string> names;
  FDatabase.GetTablesList(names);
  for (std::string& n : names) n = FromFileText(n);
  return names;
}

std::unique_ptr<engine::TABSTable> InspectedDatabase::OpenTable(const std::string& utf8Name) {
  return OpenStoredTable(ToFileText(utf8Name));
}

std::unique_ptr<engine::TABSTable> InspectedDatabase::OpenStoredTable(const std::string& ansiName) {
  // The name as the file spells it, so that what is shown and exported
  // carries the stored spelling; the engine matches names the same way.
  std::string stored = ansiName;
  std::vector<std::string> names;
  FDatabase.GetTablesList(names);
  for (const std::string& n : names) {
    if (SameTableName(n, ansiName)) {
      stored = n;
      break;
    }
  }
  auto table = std::make_unique<engine::TABSTable>();
  table->SetDatabaseName(FDatabase.DatabaseName());
  table->SetTableName(stored);
  table->ReadOnly = true;
  table->Open();
  return table;
}

void RequireWholeTable(engine::TABSTable& table, int64_t walked) {
  const int64_t stored = table.RecordCount();
  if (walked == stored) return;
  throw std::runtime_error(fmt::format(
      "table {}: {} records read, but the table's stored count is {}; the file is damaged (see kestrel-cli check)",
      FromFileText(table.TableName()), walked, stored));
}

engine::TABSDiskPageManager& InspectedDatabase::PageManager() {
  return *FDatabase.Handle()->DatabaseData()->DiskPageManager();
}

int32_t InspectedDatabase::SessionID() const { return FDatabase.Handle()->SessionID; }

}  // namespace kestrel::app::inspect
