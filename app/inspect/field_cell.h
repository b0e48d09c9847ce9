// One field value of the current record in a form every export writes the
// same way: no value, a signed or unsigned integer, a real, a truth value,
// UTF-8 text, or bytes. Memo text is converted from the system code page,
// wide memos from UTF-16; dates and times become ISO 8601 text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kestrel::engine {
class TABSField;
}

namespace kestrel::app::inspect {

struct CellNull {
  bool operator==(const CellNull&) const = default;
};
struct CellBytes {
  std::vector<uint8_t> Bytes;
  bool operator==(const CellBytes&) const = default;
};

using Cell = std::variant<CellNull, int64_t, uint64_t, double, bool, std::string, CellBytes>;

Cell ReadCell(const engine::TABSField& field);

// Days since 1899-12-30 with the time of day in the fraction, as ISO 8601:
// "YYYY-MM-DD", "HH:MM:SS.mmm" or "YYYY-MM-DD HH:MM:SS.mmm".
std::string FormatDateTime(double value, bool withDate, bool withTime);

}  // namespace kestrel::app::inspect
