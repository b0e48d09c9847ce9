// The table data of one open table, shared by every cursor of that table in
// the process and owned by its database data. It owns the table's managers
// and system files and performs every record change in a fixed order:
// blobs, record, indexes, counters, commit.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::engine {

class TABSDatabaseData;
class TABSDiskDatabaseData;

class TABSTableData {
 public:
  TABSTableData(const std::string& TableName, TABSDatabaseData* DatabaseData);
  virtual ~TABSTableData();

  const std::string& TableName() const { return FTableName; }
  TABSDatabaseData* DatabaseData() const { return FDatabaseData; }
  // Drops what a session cached of the table when its transaction rolls back.
  virtual void Rollback(int32_t SessionID) {}

 protected:
  TABSDatabaseData* FDatabaseData;
  std::string FTableName;
};

class TABSDiskTableData : public TABSTableData {
 public:
  TABSDiskTableData(const std::string& TableName, TABSDiskDatabaseData* DatabaseData);
  ~TABSDiskTableData() override;
};

}  // namespace kestrel::engine
