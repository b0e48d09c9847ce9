// A table copied into a new SQLite file: the table created from the stored
// definition (see table_schema.h), every row inserted through one prepared
// statement with bound values inside one transaction, then the indexes.
// The target must not exist yet; a failed export removes what it created.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::engine {
class TABSTable;
}

namespace kestrel::app::inspect {

// Answers the number of rows copied; raises std::runtime_error with SQLite's
// message when SQLite refuses something (the file then does not remain).
int64_t ExportSqlite(engine::TABSTable& table, const std::string& targetPath);

}  // namespace kestrel::app::inspect
