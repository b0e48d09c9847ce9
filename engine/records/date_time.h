// Engine dates and times. A date is a signed 32-bit day number counting from
// 0001-01-01 (day 1) in the proleptic Gregorian calendar; a time is signed
// 32-bit milliseconds since midnight; a date-time is the pair, date first.
// NullABSDate (the smallest 32-bit integer) stands for "no date".
//
// The dataset layer's date-time (TDateTime) is a double counting days since
// 1899-12-30 with the time of day in the fraction; day numbers are offset
// from it by 693594. As in the data layer, a negative date-time keeps its
// time of day as a positive fraction: -1.25 is 1899-12-29 06:00.
#pragma once

#include <cstdint>

namespace kestrel::engine {

using TDateTime = double;

struct TABSDateTime {
  int32_t Date = 0;
  int32_t Time = 0;
  friend bool operator==(const TABSDateTime&, const TABSDateTime&) = default;
};

inline constexpr int32_t NullABSDate = INT32_MIN;
// Day number of 1899-12-30, the zero of TDateTime.
inline constexpr int32_t kDateDelta = 693594;
inline constexpr int32_t kMSecsPerDay = 86400000;
// Day numbers of 0001-01-01 and 9999-12-31: the calendar range.
inline constexpr int32_t kMinCalendarDay = 1;
inline constexpr int32_t kMaxCalendarDay = 3652059;

// trunc(x) + 693594. Raises 30051 when x is not a number or the day number
// leaves the 32-bit range.
int32_t TDateTimeToABSDate(TDateTime x);
TDateTime ABSDateToTDateTime(int32_t date);
// |frac(x)| x 86400000 rounded to the nearest millisecond, halves to even;
// a time that rounds up to a whole day is 0.
int32_t TDateTimeToABSTime(TDateTime x);
// frac(t / 86400000).
TDateTime ABSTimeToTDateTime(int32_t time);
// Both parts; a time that rounds up to a whole day moves to the next day.
TABSDateTime TDateTimeToABSDateTime(TDateTime x);
// The date part (0 for NullABSDate) with the time of day added away from zero.
TDateTime ABSDateTimeToTDateTime(const TABSDateTime& value);

// Calendar. Years 1 to 9999; false for anything that is not a real date.
bool IsLeapYear(int year);
bool TryEncodeABSDate(int year, int month, int day, int32_t& date);
bool TryDecodeABSDate(int32_t date, int& year, int& month, int& day);
bool TryEncodeABSTime(int hour, int minute, int second, int msec, int32_t& time);
// Any time is decoded modulo one day (a negative one from the day's end).
void DecodeABSTime(int32_t time, int& hour, int& minute, int& second, int& msec);

}  // namespace kestrel::engine
