// Numbers as text, the way the engine's conversions write and read them:
// integers in decimal; floating-point values in general format with 15
// significant digits and the locale's decimal separator; floating-point text
// read with "." as the decimal separator whatever the locale (stored
// definitions and SQL text use it), currency text with the locale's one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::engine {

std::u16string FormatInteger(int64_t value);
// Shortest of fixed and scientific notation with up to `precision`
// significant digits ("12,5", "1E20", "1,5E-7", "INF", "NAN").
std::u16string FormatFloatGeneral(long double value, int precision = 15);
// Rounded to four decimal places, then general format.
std::u16string FormatCurrency(double value);

// Optional blanks, sign, decimal digits or a hexadecimal number ("$1F",
// "0x1F"), nothing after. Fails outside [minValue, maxValue].
bool TryParseInteger(std::u16string_view text, int64_t minValue, int64_t maxValue, int64_t& value);
// Blanks around, sign, digits with "." as the decimal separator, optional
// exponent; nothing else.
bool TryParseDotFloat(std::u16string_view text, long double& value);
// As TryParseDotFloat with the locale's decimal separator; the result is
// rounded to four decimal places.
bool TryParseLocaleCurrency(std::u16string_view text, double& value);

}  // namespace kestrel::engine
