/*
 * Converts numbers to and from UTF-16 text. Formatting goes through std::to_chars, rewrites the
 * exponent, and replaces "." with the decimal separator from EngineFormatSettings. Float and
 * currency parsing first narrow the text to ASCII with "." (ToAsciiNumber), then pass it to
 * std::from_chars. Integer parsing is a hand-written digit loop with its own overflow check.
 * Currency values are rounded to four decimal places both when formatted and when parsed.
 */
#include "engine/records/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

#include "engine/platform/format_settings.h"

namespace kestrel::engine {
namespace {

// Copies each char into one char16_t, which is exact only for ASCII input such as std::to_string
// output.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Narrows a float text to ASCII with "." as its separator; false for any
// character that cannot be part of a decimal number.
bool ToAsciiNumber(std::u16string_view text, char16_t separator, std::string& out) {
  out.clear();
  bool seenSeparator = false;
  for (char16_t c : text) {
    // Only the first separator becomes "."; a second one falls through to the character check and
    // fails unless it is itself a digit, sign or exponent letter.
    if (c == separator && !seenSeparator) {
      out.push_back('.');
      seenSeparator = true;
    } else if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'e' || c == u'E') {
      out.push_back(static_cast<char>(c));
    } else {
      return false;
    }
  }
  return true;
}

bool ParseFloatWithSeparator(std::u16string_view text, char16_t separator, long double& value) {
  std::string ascii;
  // Blanks are trimmed before narrowing, so " 1.5 " is accepted, while empty or all-blank text
  // fails.
  if (!ToAsciiNumber(Trim(text), separator, ascii) || ascii.empty()) return false;
  const char* first = ascii.data();
  const char* last = ascii.data() + ascii.size();
  bool negative = false;
  // from_chars accepts a leading "-" but not "+", so both signs are stripped here and the sign is
  // applied after parsing.
  if (*first == '+' || *first == '-') {
    negative = *first == '-';
    ++first;
  }
  // A digit must lead (from_chars would take "e5" or "-" alone as garbage anyway).
  if (first == last || !((*first >= '0' && *first <= '9') || *first == '.')) return false;
  long double v = 0;
  auto r = std::from_chars(first, last, v, std::chars_format::general);
  // Any unread character fails the parse, so "1.5x" is rejected, and "1e" stops before the "e" and
  // is rejected too; out-of-range values report an error code and fail as well.
  if (r.ec != std::errc() || r.ptr != last) return false;
  value = negative ? -v : v;
  return true;
}

}  // namespace

std::u16string FormatInteger(int64_t value) { return Widen(std::to_string(value)); }

std::u16string FormatFloatGeneral(long double value, int precision) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  // Also catches -0, which would otherwise print as "-0".
  if (value == 0) return u"0";
  char buf[64];
  // Gives up to precision significant digits with trailing zeros dropped; scientific form is
  // chosen when the exponent is below -4 or not below precision, so 1e20 at precision 15 gives
  // "1e+20".
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
  std::string text(buf, r.ptr);
  std::string mantissa = text, exponent;
  size_t e = text.find('e');
  if (e != std::string::npos) {
    mantissa = text.substr(0, e);
    // "e+20" -> "E20", "e-07" -> "E-7".
    std::string digits = text.substr(e + 1);
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.erase(0, 1);
    size_t nz = digits.find_first_not_of('0');
    digits = nz == std::string::npos ? "0" : digits.substr(nz);
    exponent = std::string("E") + (negative ? "-" : "") + digits;
  }
  std::u16string out = Widen(mantissa + exponent);
  char16_t separator = platform::EngineFormatSettings().DecimalSeparator;
  for (char16_t& c : out) {
    if (c == u'.') c = separator;
  }
  return out;
}

std::u16string FormatCurrency(double value) {
  if (std::isfinite(value)) {
    // nearbyint uses the current rounding mode, by default to nearest with ties to even: 1.23456
    // scales to 12345.6, rounds to 12346 and becomes 1.2346. INF and NAN skip rounding and format
    // as "INF" or "NAN".
    double scaled = std::nearbyint(value * 10000.0);
    value = scaled / 10000.0;
  }
  return FormatFloatGeneral(value, 15);
}

bool TryParseInteger(std::u16string_view text, int64_t minValue, int64_t maxValue, int64_t& value) {
  // Only leading blanks are skipped; a trailing blank is not a digit and fails the parse.
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  unsigned base = 10;
  // A "$" or "0x" prefix selects hex after the sign, so "-$1F" gives -31. A lone "0" stays decimal
  // because the 0x test needs a second character. "0x" with nothing after selects hex and then
  // fails on the empty digit run.
  if (i < text.size() && text[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  // Magnitude limit: |INT64_MIN| for negatives.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else return false;
    // Rejects before multiplying: with the limit 2^63, "-9223372036854775808" passes on its last
    // digit, while any larger magnitude fails.
    if (magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  // 0 - magnitude wraps in unsigned arithmetic, so a magnitude of 2^63 becomes INT64_MIN without
  // signed overflow.
  int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  if (v < minValue || v > maxValue) return false;
  value = v;
  return true;
}

bool TryParseDotFloat(std::u16string_view text, long double& value) {
  return ParseFloatWithSeparator(text, u'.', value);
}

bool TryParseLocaleCurrency(std::u16string_view text, double& value) {
  long double v;
  if (!ParseFloatWithSeparator(text, platform::EngineFormatSettings().DecimalSeparator, v)) {
    return false;
  }
  double d = static_cast<double>(v);
  // A long double beyond the double range turns into infinity in the cast and is rejected here.
  if (!std::isfinite(d)) return false;
  value = std::nearbyint(d * 10000.0) / 10000.0;
  return true;
}

}  // namespace kestrel::engine
