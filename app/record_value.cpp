/*
 * Implements the Variant conversions a field applies on assignment. Each checks the alternatives
 * in a fixed order and crosses between Unicode and 8-bit text only through the platform's code
 * page functions. Each raises EDatabaseError naming the source type when no conversion exists.
 * Integer parsing goes through TextToInt64, which takes the whole text or raises.
 */
#include "app/record_value.h"

#include <limits>

#include "engine/platform/abs_exception.h"
#include "engine/platform/code_page.h"

namespace kestrel::app {

using engine::EDatabaseError;

int64_t TextToInt64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // Only one sign is taken, so "--5" stops at the second '-' and raises.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  size_t digitsStart = i;
  // Accumulated as a negative number so that INT64_MIN fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    // Checks before multiplying that value*10 - digit stays at or above INT64_MIN. (kMin + digit)
    // / 10 truncates toward zero to the smallest value that can still take this digit.
    if (value < (kMin + digit) / 10) {
      // Negative accumulation never yields a positive value, so 1 fails the value <= 0 test below.
      value = 1;  // overflow marker
      break;
    }
    value = value * 10 - digit;
  }
  // Raises on trailing characters, including trailing blanks, on no digits, or on overflow. E.g. "
  // -12" gives -12, while "12 " and "+" raise.
  bool ok = i == text.size() && i > digitsStart && value <= 0;
  // The accumulated INT64_MIN is valid only with a minus sign; it has no positive counterpart.
  if (ok && !negative && value == kMin) ok = false;
  if (!ok) {
    throw EDatabaseError("'" + std::string(text) + "' is not a valid integer value");
  }
  return negative ? value : -value;
}

int64_t VarToInt64(const Variant& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* s = std::get_if<std::string>(&v)) return TextToInt64(*s);
  if (auto* a = std::get_if<AnsiText>(&v)) return TextToInt64(a->Text);
  if (VarIsNull(v)) return 0;
  throw EDatabaseError(std::string("Could not convert variant of type (") + VarTypeName(v) +
                       ") into type (Int64)");
}

std::string VarToUnicode(const Variant& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* a = std::get_if<AnsiText>(&v)) return engine::platform::AnsiStringToUtf8(a->Text);
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (VarIsNull(v)) return {};
  throw EDatabaseError(std::string("Could not convert variant of type (") + VarTypeName(v) +
                       ") into type (String)");
}

std::string VarToAnsi(const Variant& v) {
  if (auto* a = std::get_if<AnsiText>(&v)) return a->Text;
  if (auto* s = std::get_if<std::string>(&v)) return engine::platform::Utf8ToAnsiString(*s);
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (VarIsNull(v)) return {};
  throw EDatabaseError(std::string("Could not convert variant of type (") + VarTypeName(v) +
                       ") into type (AnsiString)");
}

std::string VarToDisplayText(const Variant& v) {
  // Bytes must be caught here because VarToUnicode raises for them.
  if (std::holds_alternative<Bytes>(v)) return "(BLOB)";
  return VarToUnicode(v);
}

const char* VarTypeName(const Variant& v) {
  // Relies on the alternative order in Variant: monostate, int64_t, string, AnsiText, Bytes.
  switch (v.index()) {
    case 0: return "Null";
    case 1: return "Int64";
    case 2: return "String";
    case 3: return "AnsiString";
    default: return "Bytes";
  }
}

}  // namespace kestrel::app
