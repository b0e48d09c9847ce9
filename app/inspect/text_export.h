// Table rows as text: CSV (RFC 4180: comma separated, CRLF line ends, a
// header row of field names, a field quoted when it holds a comma, a double
// quote, CR or LF, inner quotes doubled) and JSON (one array of objects).
// Text is UTF-8. Bytes are written in base64. In CSV a missing value is an
// empty field and an empty text a quoted empty field, so the two stay
// apart; JSON writes null.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "app/inspect/field_cell.h"

namespace kestrel::engine {
class TABSTable;
}

namespace kestrel::app::inspect {

std::string Base64Encode(std::span<const uint8_t> bytes);

// One CSV field / one JSON value as written.
std::string CsvField(const Cell& cell);
std::string CsvQuote(const std::string& text);
std::string JsonValue(const Cell& cell);

void WriteCsvHeader(std::ostream& out, const std::vector<std::string>& names);
void WriteCsvRow(std::ostream& out, const std::vector<Cell>& row);

// Walks the open table from its first record and writes every row;
// answers the number of rows written.
int64_t ExportCsv(engine::TABSTable& table, std::ostream& out);
int64_t ExportJson(engine::TABSTable& table, std::ostream& out);

// The table's field names (UTF-8) and the current record's cells.
std::vector<std::string> FieldNames(const engine::TABSTable& table);
std::vector<Cell> CurrentRow(const engine::TABSTable& table);

}  // namespace kestrel::app::inspect
