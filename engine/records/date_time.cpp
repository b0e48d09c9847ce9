/*
 * Converts between the dataset layer's double date-times and engine day numbers and millisecond
 * times, and encodes and decodes calendar dates and clock times. Conversions to engine values
 * round the fraction through FractionToMSecs, which can reach a full day: a bare time then wraps
 * to 0, while a date-time carries it into the next date.
 */
#include "engine/records/date_time.h"

#include <cmath>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/records/field_types.h"

namespace kestrel::engine {
namespace {

constexpr int kDaysInMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// Rounded milliseconds of the time-of-day fraction of x, 0..86400000.
int32_t FractionToMSecs(TDateTime x) {
  double whole;
  // modf keeps the sign of x in the fraction; fabs turns the -0.25 of -1.25 into 0.25, giving
  // 21600000 ms, that is 06:00.
  double frac = std::fabs(std::modf(x, &whole));
  // The default rounding mode rounds halves to even.
  return static_cast<int32_t>(std::nearbyint(frac * kMSecsPerDay));
}

}  // namespace

int32_t TDateTimeToABSDate(TDateTime x) {
  double day = std::trunc(x) + kDateDelta;
  // The negated range test also rejects NaN, which fails every comparison, as well as infinities
  // and day numbers beyond 32 bits.
  if (!(day >= static_cast<double>(INT32_MIN) && day <= static_cast<double>(INT32_MAX))) {
    throw EABSException(30051, msg::CannotCast, GetBaseFieldTypeName(bftDouble),
                        GetBaseFieldTypeName(bftDate));
  }
  return static_cast<int32_t>(day);
}

TDateTime ABSDateToTDateTime(int32_t date) {
  return static_cast<double>(date) - kDateDelta;
}

int32_t TDateTimeToABSTime(TDateTime x) {
  if (!std::isfinite(x)) {
    throw EABSException(30051, msg::CannotCast, GetBaseFieldTypeName(bftDouble),
                        GetBaseFieldTypeName(bftTime));
  }
  int32_t ms = FractionToMSecs(x);
  // Only a fraction within half a millisecond of 1 rounds to 86400000; a bare time has no date to
  // carry into, so it becomes midnight.
  return ms == kMSecsPerDay ? 0 : ms;
}

TDateTime ABSTimeToTDateTime(int32_t time) {
  double whole;
  // A time outside one day keeps only its fraction, and a negative time yields a negative
  // fraction.
  return std::modf(static_cast<double>(time) / kMSecsPerDay, &whole);
}

TABSDateTime TDateTimeToABSDateTime(TDateTime x) {
  TABSDateTime result;
  result.Date = TDateTimeToABSDate(x);
  int32_t ms = FractionToMSecs(x);
  if (ms == kMSecsPerDay) {
    // 23:59:59.9996 rounds to the next midnight: carry it into the date
    // (the next day whatever the sign, as the time of day runs forward).
    ms = 0;
    if (result.Date == INT32_MAX) {
      throw EABSException(30051, msg::CannotCast, GetBaseFieldTypeName(bftDouble),
                          GetBaseFieldTypeName(bftDateTime));
    }
    ++result.Date;
  }
  result.Time = ms;
  return result;
}

TDateTime ABSDateTimeToTDateTime(const TABSDateTime& value) {
  double date = value.Date == NullABSDate ? 0.0 : ABSDateToTDateTime(value.Date);
  // fabs and the sign test rebuild the data layer's negative form: date 693593 with 06:00 gives -1
  // - 0.25 = -1.25, what TDateTimeToABSDateTime took apart.
  double time = std::fabs(ABSTimeToTDateTime(value.Time));
  return date < 0 ? date - time : date + time;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

bool TryEncodeABSDate(int year, int month, int day, int32_t& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const int* days = kDaysInMonth[IsLeapYear(year) ? 1 : 0];
  if (day > days[month - 1]) return false;
  // Adds the days of the earlier months, turning day into the day of the year.
  for (int m = 0; m < month - 1; ++m) day += days[m];
  int y = year - 1;
  // Days in the y whole years before this one, leap days included, plus the day of the year; year
  // 1, month 1, day 1 gives 1.
  date = y * 365 + y / 4 - y / 100 + y / 400 + day;
  return true;
}

bool TryDecodeABSDate(int32_t date, int& year, int& month, int& day) {
  if (date < kMinCalendarDay || date > kMaxCalendarDay) return false;
  // Days since 0001-01-01, split into 400-, 100-, 4- and 1-year periods.
  int32_t t = date - 1;
  constexpr int32_t kD1 = 365, kD4 = kD1 * 4 + 1, kD100 = kD4 * 25 - 1, kD400 = kD100 * 4 + 1;
  int y = 1;
  y += 400 * (t / kD400);
  t %= kD400;
  int32_t i = t / kD100;
  int32_t d = t % kD100;
  // The last day of a 400-year period (t = 146096) gives i = 4, past the last century, so it is
  // folded back into century 3 as its day 36524.
  if (i == 4) {
    --i;
    d += kD100;
  }
  y += i * 100;
  y += 4 * (d / kD4);
  d %= kD4;
  i = d / kD1;
  d %= kD1;
  // Likewise the 366th day of a 4-year cycle's leap year gives i = 4. Tracing day 146097: i
  // becomes 3 with d = 365, y reaches 400, a leap year, and the month loop ends at month 12, day
  // 31.
  if (i == 4) {
    --i;
    d += kD1;
  }
  y += i;
  const int* days = kDaysInMonth[IsLeapYear(y) ? 1 : 0];
  int m = 0;
  while (d >= days[m]) {
    d -= days[m];
    ++m;
  }
  year = y;
  month = m + 1;
  day = d + 1;
  return true;
}

bool TryEncodeABSTime(int hour, int minute, int second, int msec, int32_t& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      msec < 0 || msec > 999) {
    return false;
  }
  time = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  return true;
}

void DecodeABSTime(int32_t time, int& hour, int& minute, int& second, int& msec) {
  // A negative time counts back from midnight: -1 gives 86399999, that is 23:59:59.999.
  int64_t t = time % kMSecsPerDay;
  if (t < 0) t += kMSecsPerDay;
  msec = static_cast<int>(t % 1000);
  t /= 1000;
  second = static_cast<int>(t % 60);
  t /= 60;
  minute = static_cast<int>(t % 60);
  hour = static_cast<int>(t / 60);
}

}  // namespace kestrel::engine
