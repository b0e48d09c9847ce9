/*
 * Builds a scratch database from the program's template resource and keeps one database component
 * connected to it. Reconnect closes the current component and opens a new one on the same file and
 * name, and table components reach it through that shared database name.
 */
#include "tests/support/engine_fixture.h"

#include <atomic>

#include "app/resource_registry.h"
#include "app/template_file.h"

namespace kestrel::test {

TemplateDatabase::TemplateDatabase() {
  // Shared by every fixture in the process, so each instance gets a different database name from
  // the one before it.
  static std::atomic<int> counter{0};
  FPath = FDir.File("base.rbp");
  app::SaveTemplateToFile(app::ResourceRegistry::Program(), "BASA", "BASE_W", FPath);
  FDatabaseName = "test_db_" + std::to_string(counter++);
  Reconnect();
}

TemplateDatabase::~TemplateDatabase() {
  // Closing the component before the members are destroyed keeps the file from staying open while
  // the scratch directory is removed.
  if (FDatabase) FDatabase->Close();
}

void TemplateDatabase::Reconnect() {
  if (FDatabase) FDatabase->Close();
  FDatabase = std::make_unique<engine::TABSDatabase>();
  FDatabase->SetDatabaseName(FDatabaseName);
  FDatabase->SetDatabaseFileName(FPath);
  FDatabase->Open();
}

std::unique_ptr<engine::TABSTable> TemplateDatabase::OpenTable(const std::string& name, const std::string& index) {
  auto t = std::make_unique<engine::TABSTable>();
  t->SetDatabaseName(FDatabaseName);
  t->SetTableName(name);
  t->SetIndexName(index);
  t->Open();
  return t;
}

}  // namespace kestrel::test
