#include "app/inspect/engine_file.h"

#include <atomic>

#include "engine/platform/code_page.h"
#include "engine/storage/cipher.h"
#include "engine/tables/base_session.h"
#include "engine/tables/database_data.h"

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
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

std::function<std::optional<std::string>(const std::string&)>& InspectPasswordPrompt() {
  static std::function<std::optional<std::string>(const std::string&)> prompt;
  return prompt;
}

}  // namespace

void SetInspectPasswordPrompt(std::function<std::optional<std::string>(const std::string& path)> prompt) {
  InspectPasswordPrompt() = std::move(prompt);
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
  FDatabase.Open();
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

engine::TABSDiskPageManager& InspectedDatabase::PageManager() {
  return *FDatabase.Handle()->DatabaseData()->DiskPageManager();
}

int32_t InspectedDatabase::SessionID() const { return FDatabase.Handle()->SessionID; }

}  // namespace kestrel::app::inspect
