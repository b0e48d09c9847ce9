// TABSIndexedTable: what the index and constraint managers of a table need
// of the table data that owns them. The table data implements it; the
// managers keep a reference and ask on every use, because the record manager
// and the field definitions may come into being after the managers do.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::engine {

class TABSFieldDefs;
class TABSBaseRecordManager;

class TABSIndexedTable {
 public:
  virtual ~TABSIndexedTable() = default;

  // The table's field definitions with their offsets computed; the record
  // buffers handed to the managers follow this layout.
  virtual const TABSFieldDefs& GetFieldDefs() const = 0;
  // Reads records for full keys and navigation, and keeps the table state.
  virtual TABSBaseRecordManager& GetRecordManager() = 0;
  // A new object id of the database, for new index and constraint
  // definitions.
  virtual int32_t GetNewObjectId() = 0;
  virtual std::string GetTableName() const = 0;
};

}  // namespace kestrel::engine
