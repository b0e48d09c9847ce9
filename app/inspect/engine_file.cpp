#include "app/inspect/engine_file.h"

#include <atomic>

#include "engine/platform/abs_exception.h"
#include "engine/platform/code_page.h"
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

}  // namespace

std::string FromFileText(const std::string& ansi) { return engine::platform::AnsiStringToUtf8(ansi); }
std::string ToFileText(const std::string& utf8) { return engine::platform::Utf8ToAnsiString(utf8); }

InspectedDatabase::InspectedDatabase(const std::string& path) : FPath(path) {
  FDatabase.SetDatabaseName(NextDatabaseName());
  FDatabase.SetDatabaseFileName(path);
  FDatabase.ReadOnly = true;
  FDatabase.SilentMode = true;
  FDatabase.Open();
  // Other processes use the file: as a multi-user session the reads wait for
  // their commits instead of meeting them half written. A file held
  // single-user, or with every session slot taken, is read as before.
  engine::TABSDiskDatabaseData* data = FDatabase.Handle()->DatabaseData();
  if (data && !data->MultiUser() && !data->SingleUserConnected()) {
    FDatabase.Close();
    FDatabase.MultiUser = true;
    try {
      FDatabase.Open();
    } catch (const engine::EABSException&) {
      FDatabase.MultiUser = false;
      FDatabase.Open();
    }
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

engine::TABSDiskPageManager& InspectedDatabase::PageManager() {
  return *FDatabase.Handle()->DatabaseData()->DiskPageManager();
}

int32_t InspectedDatabase::SessionID() const { return FDatabase.Handle()->SessionID; }

}  // namespace kestrel::app::inspect
