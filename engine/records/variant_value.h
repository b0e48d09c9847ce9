// The data layer's dynamic value: what a field hands out and takes in when
// read or written "as a variant". Empty and Null are both "no value"; text
// comes as 8-bit text in the system ANSI code page or as UTF-16; currency and
// date-time are doubles tagged with their kind (a date-time counts days since
// 1899-12-30, the time of day in the fraction).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kestrel::engine {

struct TVariantNull {
  friend bool operator==(TVariantNull, TVariantNull) { return true; }
};
struct TVariantCurrency {
  double Value = 0;
  friend bool operator==(TVariantCurrency, TVariantCurrency) = default;
};
struct TVariantDateTime {
  double Value = 0;
  friend bool operator==(TVariantDateTime, TVariantDateTime) = default;
};

using TVariantValue = std::variant<std::monostate,  // Empty
                                   TVariantNull,    // Null
                                   bool,
                                   int8_t, int16_t, int32_t, int64_t,
                                   uint8_t, uint16_t, uint32_t, uint64_t,
                                   float, double, TVariantCurrency, TVariantDateTime,
                                   std::string,      // ANSI text
                                   std::u16string>;  // wide text

inline bool VarIsNullOrEmpty(const TVariantValue& v) {
  return std::holds_alternative<std::monostate>(v) || std::holds_alternative<TVariantNull>(v);
}

}  // namespace kestrel::engine
