/*
 * Turns table rows into CSV or JSON. CurrentRow reads the current record's cells in field order,
 * and Scalar renders each kind of cell to text, handing text and base64 bytes to a format-specific
 * quoter. The Export functions walk the table from First to Eof and write one row per record.
 * FieldNames and CurrentRow use the same field order, which ExportJson relies on when it pairs
 * keys[i] with row[i].
 */
#include "app/inspect/text_export.h"

#include <fmt/format.h>

#include <cmath>

#include "app/inspect/engine_file.h"
#include "app/json_writer.h"
#include "engine/components/dataset.h"

namespace kestrel::app::inspect {

namespace {

std::string RealText(double v) {
  // Shortest text that reads back as the same double.
  return fmt::format("{}", v);
}

// Missing values become empty text, booleans true or false, and integers and reals bare numbers;
// only text and base64 bytes pass through text, so each format applies its own quoting to them.
template <typename Fn>
std::string Scalar(const Cell& cell, Fn&& text) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, CellNull>) {
          return {};
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return RealText(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return text(x);
        } else {
          return text(Base64Encode(x.Bytes));
        }
      },
      cell);
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes, e.g. 5 bytes reserve (5 + 2) / 3 * 4 =
  // 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One leftover byte yields two characters and ==, two leftover bytes yield three characters and
  // =; 5 bytes thus give 4 + 3 + 1 = 8 characters.
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string CsvQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CsvField(const Cell& cell) {
  if (const auto* s = std::get_if<std::string>(&cell)) {
    // Only text needs the check: numbers, true/false and base64 never hold a comma, quote, CR or
    // LF.
    if (s->empty() || s->find_first_of(",\"\r\n") != std::string::npos) return CsvQuote(*s);
    return *s;
  }
  return Scalar(cell, [](const std::string& s) { return s; });
}

std::string JsonValue(const Cell& cell) {
  if (std::holds_alternative<CellNull>(cell)) return "null";
  // JSON has no NaN or infinity.
  if (const auto* d = std::get_if<double>(&cell); d && !std::isfinite(*d)) return "null";
  return Scalar(cell, [](const std::string& s) { return JsonQuoted(s); });
}

void WriteCsvHeader(std::ostream& out, const std::vector<std::string>& names) {
  // Names become text cells, so they are quoted by the same rules as values.
  std::vector<Cell> row(names.begin(), names.end());
  WriteCsvRow(out, row);
}

void WriteCsvRow(std::ostream& out, const std::vector<Cell>& row) {
  // The row is assembled first and written with one stream insertion.
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) line += ',';
    line += CsvField(row[i]);
  }
  line += "\r\n";
  out << line;
}

std::vector<std::string> FieldNames(const engine::TABSTable& table) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < table.FieldCount(); ++i) names.push_back(FromFileText(table.Fields(i)->FieldName()));
  return names;
}

std::vector<Cell> CurrentRow(const engine::TABSTable& table) {
  std::vector<Cell> row;
  row.reserve(static_cast<size_t>(table.FieldCount()));
  for (int32_t i = 0; i < table.FieldCount(); ++i) row.push_back(ReadCell(*table.Fields(i)));
  return row;
}

int64_t ExportCsv(engine::TABSTable& table, std::ostream& out) {
  WriteCsvHeader(out, FieldNames(table));
  int64_t rows = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    WriteCsvRow(out, CurrentRow(table));
    ++rows;
  }
  RequireWholeTable(table, rows);
  return rows;
}

int64_t ExportJson(engine::TABSTable& table, std::ostream& out) {
  std::vector<std::string> keys;
  for (const std::string& n : FieldNames(table)) keys.push_back(JsonQuoted(n));
  out << '[';
  int64_t rows = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    const std::vector<Cell> row = CurrentRow(table);
    // A comma goes before every object but the first, and each object sits on its own indented
    // line.
    std::string line = rows ? ",\n  {" : "\n  {";
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) line += ", ";
      line += keys[i] + ": " + JsonValue(row[i]);
    }
    line += '}';
    out << line;
    ++rows;
  }
  // An empty table yields [].
  out << (rows ? "\n]\n" : "]\n");
  RequireWholeTable(table, rows);
  return rows;
}

}  // namespace kestrel::app::inspect
