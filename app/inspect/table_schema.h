// A table's stored definition made readable: its fields, indexes and
// constraints as text, and the SQLite statements that recreate the table
// (CREATE TABLE with SQLite type names, then CREATE [UNIQUE] INDEX).
// Identifiers are always quoted, so any stored name is safe in the SQL.
#pragma once

#include <string>
#include <vector>

#include "engine/records/field_types.h"

namespace kestrel::engine {
class TABSTable;
}

namespace kestrel::app::inspect {

// The definition of an open table as lines of text, names in UTF-8.
std::string DescribeTableSchema(const engine::TABSTable& table);

// CREATE TABLE first, then one statement per stored index, each without a
// trailing semicolon. Temporary indexes are left out.
std::vector<std::string> SqliteTableDdl(const engine::TABSTable& table);
// CREATE TABLE alone (exports create the indexes after the rows).
std::string SqliteCreateTable(const engine::TABSTable& table);
std::vector<std::string> SqliteCreateIndexes(const engine::TABSTable& table);

// INTEGER, REAL, TEXT or BLOB: the storage class the engine type's values
// take in SQLite.
const char* SqliteTypeName(engine::TABSAdvancedFieldType type);
// "name" with inner double quotes doubled; a name holding a NUL character
// cannot be written as SQL and raises std::invalid_argument.
std::string QuoteSqlIdentifier(const std::string& utf8Name);

}  // namespace kestrel::app::inspect
