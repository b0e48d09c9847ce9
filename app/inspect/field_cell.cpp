/*
 * Turns one field of the current record into a Cell, and formats the engine's date-time values as
 * ISO 8601 text. ReadCell checks for null first, then for blob kinds, and otherwise branches on
 * the alternative held by the field's variant value. Date-time values go through FormatDateTime,
 * which uses CivilFromDays for the calendar date.
 */
#include "app/inspect/field_cell.h"

#include <fmt/format.h>

#include <cmath>
#include <type_traits>

#include "engine/components/dataset.h"
#include "engine/platform/code_page.h"
#include "engine/records/field_types.h"

namespace kestrel::app::inspect {

namespace {

using namespace kestrel::engine;

// Civil date of a day count from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Worked case: z = 0 becomes 719468, giving era 4, doe 135080, yoe 369, doy 306 and mp 10, so d
  // = 1 and m = 1 in year 1969, which the m <= 2 step raises to 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kDateTimeEpochShift = -25569;

bool IsDateOnly(TABSAdvancedFieldType t) { return t == aftDate; }
bool IsTimeOnly(TABSAdvancedFieldType t) { return t == aftTime; }

}  // namespace

std::string FormatDateTime(double value, bool withDate, bool withTime) {
  // Non-finite values and values beyond 1e8 days are printed as the plain number, not as a date.
  if (!std::isfinite(value) || std::fabs(value) > 1e8) return fmt::format("{}", value);
  // The whole part counts days; the fraction is the time of day whatever
  // the sign, as the platform's date-time values work.
  double whole = std::trunc(value);
  // 1.5 gives whole 1 and 43200000 ms, which prints as 1899-12-31 12:00:00.000; -1.25 gives whole
  // -1 and 6 hours, which prints as 1899-12-29 06:00:00.000.
  int64_t ms = std::llround(std::fabs(value - whole) * 86400000.0);
  // Rounding can reach a full day: 0.9999999999 rounds to 86400000 ms, so the day moves one step
  // away from zero and the time becomes 00:00:00.000.
  if (ms >= 86400000) {
    ms -= 86400000;
    whole += value < 0 ? -1 : 1;
  }
  std::string out;
  if (withDate) {
    int64_t y;
    unsigned m, d;
    CivilFromDays(static_cast<int64_t>(whole) + kDateTimeEpochShift, y, m, d);
    out = fmt::format("{:04}-{:02}-{:02}", y, m, d);
  }
  if (withTime) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  }
  return out;
}

Cell ReadCell(const TABSField& field) {
  if (field.IsNull()) return CellNull{};
  const TABSAdvancedFieldType type = field.AdvancedFieldType();
  if (field.IsBlob()) {
    // A wide memo's value is expected to hold a UTF-16 string; any other alternative gives no
    // value.
    if (type == aftWideMemo) {
      const TVariantValue v = field.GetValue();
      if (const auto* w = std::get_if<std::u16string>(&v)) return platform::WideToUtf8(*w);
      return CellNull{};
    }
    std::vector<uint8_t> bytes = field.GetBlob();
    if (type == aftMemo || type == aftFormattedMemo) {
      return platform::AnsiStringToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    return CellBytes{std::move(bytes)};
  }
  const TVariantValue v = field.GetValue();
  return std::visit(
      [&](const auto& x) -> Cell {
        using T = std::decay_t<decltype(x)>;
        // Bool is tested before the integer branches because it is an unsigned integral type and
        // would otherwise become a uint64_t.
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, TVariantNull>) {
          return CellNull{};
        } else if constexpr (std::is_same_v<T, bool>) {
          return x;
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
          return static_cast<int64_t>(x);
        } else if constexpr (std::is_integral_v<T>) {
          return static_cast<uint64_t>(x);
        } else if constexpr (std::is_floating_point_v<T>) {
          return static_cast<double>(x);
        } else if constexpr (std::is_same_v<T, TVariantCurrency>) {
          return x.Value;
        } else if constexpr (std::is_same_v<T, TVariantDateTime>) {
          // A date-only field drops the time and a time-only field drops the date; every other
          // date-time type keeps both parts.
          return FormatDateTime(x.Value, !IsTimeOnly(type), !IsDateOnly(type));
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Byte fields keep their raw contents, and other 8-bit strings are read as system code
          // page text.
          if (type == aftBytes || type == aftVarBytes) return CellBytes{std::vector<uint8_t>(x.begin(), x.end())};
          return platform::AnsiStringToUtf8(x);
        } else {
          return platform::WideToUtf8(x);
        }
      },
      v);
}

}  // namespace kestrel::app::inspect
