// The dynamic value that a conversion run moves from one field to another:
// null, an integer, a Unicode text, an 8-bit text or a byte string. Each side
// converts it to and from its own column types; the run never looks inside.
//
// On the Windows side a value changes type twice more before it reaches a
// record: EngineField turns this Variant into the data layer's TVariantValue
// (engine/records/variant_value.h), and the dataset field turns that into a
// TABSVariant (TABSVariant::SetAsVariant), the engine's holder of one storage
// type's value image. Each type belongs to one layer: Variant is all the two
// sides have in common (five kinds, and no engine types in the run);
// TVariantValue is what an engine field takes and gives as a variant, every
// width and kind the engine's fields hold; TABSVariant is what comparison,
// conversion and the record buffer work on. One type for all three would make
// the run know the engine's types or the engine know the run's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrel::app {

using Bytes = std::vector<uint8_t>;

// 8-bit text in the system's ANSI code page (memo fields). Kept apart from
// Unicode text so that a side converts it exactly once, at its own boundary.
struct AnsiText {
  std::string Text;
  bool operator==(const AnsiText&) const = default;
};

// std::string alternatives hold UTF-8.
using Variant = std::variant<std::monostate, int64_t, std::string, AnsiText, Bytes>;

inline bool VarIsNull(const Variant& v) { return std::holds_alternative<std::monostate>(v); }

// Conversions a field applies when it is given a value of another kind. They
// raise EDatabaseError for what cannot be converted (a text that is no
// integer, bytes given to a text); null is the caller's business.

// Decimal text to integer: optional leading blanks, an optional sign, digits.
int64_t TextToInt64(std::string_view text);
// Integer, Unicode or 8-bit text to integer; null gives 0.
int64_t VarToInt64(const Variant& v);
// Integer (decimal), Unicode or 8-bit text to UTF-8; null gives "".
std::string VarToUnicode(const Variant& v);
// Integer (decimal), Unicode or 8-bit text to 8-bit text; null gives "".
std::string VarToAnsi(const Variant& v);
// What a field shows: null "", integers in decimal, texts as UTF-8,
// byte strings "(BLOB)".
std::string VarToDisplayText(const Variant& v);
// A name for messages: "Null", "Int64", "String", "AnsiString", "Bytes".
const char* VarTypeName(const Variant& v);

}  // namespace kestrel::app
