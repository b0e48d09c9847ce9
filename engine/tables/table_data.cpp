#include "engine/tables/table_data.h"

#include "engine/tables/database_data.h"

namespace kestrel::engine {

TABSTableData::TABSTableData(const std::string& TableName, TABSDatabaseData* DatabaseData)
    : FDatabaseData(DatabaseData), FTableName(TableName) {}

TABSTableData::~TABSTableData() = default;

TABSDiskTableData::TABSDiskTableData(const std::string& TableName, TABSDiskDatabaseData* DatabaseData)
    : TABSTableData(TableName, DatabaseData) {}

TABSDiskTableData::~TABSDiskTableData() = default;

}  // namespace kestrel::engine
