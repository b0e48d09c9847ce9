// A database made from the Windows template, connected through a database
// component, with helpers to open its tables.
#pragma once

#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "tests/support/temp_dir.h"

namespace kestrel::test {

class TemplateDatabase {
 public:
  // Writes the Windows template to a scratch file and connects to it.
  TemplateDatabase();
  ~TemplateDatabase();

  const std::string& Path() const { return FPath; }
  engine::TABSDatabase& Database() { return *FDatabase; }
  // A table component on this database, opened on the given index.
  std::unique_ptr<engine::TABSTable> OpenTable(const std::string& name, const std::string& index = {});
  void Reconnect();

 private:
  TempDir FDir;
  std::string FPath;
  std::string FDatabaseName;
  std::unique_ptr<engine::TABSDatabase> FDatabase;
};

}  // namespace kestrel::test
