// Dates and times as text: the locale forms taken from the engine format
// settings (short date, long time) and the fixed numeric forms that ANSI
// text is tried against first when it turns into a date or time:
//   date-time  yyyy?mm?dd?hh?nn?ss   (each ? any one non-digit character)
//   date       yyyy?mm?dd
//   time       hh?nn?ss
// A fixed form matches only with the exact digit counts and nothing after
// the last group; a match that is not a real date or time fails the
// conversion rather than falling through to the locale forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/records/date_time.h"

namespace kestrel::engine {

// Pattern formatting (letters as described in engine/platform/format_settings.h).
std::u16string FormatDateTimePattern(std::u16string_view pattern, int year, int month, int day,
                                     int hour, int minute, int second, int msec);

// Short date text; false for a day number outside the calendar.
bool TryFormatABSDate(int32_t date, std::u16string& text);
// Long time text of a time taken modulo one day.
std::u16string FormatABSTime(int32_t time);
// Short date, then a blank and the long time unless the time is 0. A
// NullABSDate date part is shown as the zero day of TDateTime (1899-12-30).
bool TryFormatABSDateTime(const TABSDateTime& value, std::u16string& text);

// Locale parsing, in the order of the short date format's day, month and
// year. Two numbers mean the current year; a year of one or two digits lands
// within the format settings' century window.
bool TryParseLocaleDate(std::u16string_view text, int32_t& date);
bool TryParseLocaleTime(std::u16string_view text, int32_t& time);
// A date optionally followed by a time, or a time alone (on 1899-12-30).
bool TryParseLocaleDateTime(std::u16string_view text, TABSDateTime& value);

enum class TFixedFormMatch { NoMatch, Invalid, Ok };
TFixedFormMatch MatchFixedDateTime(std::string_view text, TABSDateTime& value);
TFixedFormMatch MatchFixedDate(std::string_view text, int32_t& date);
TFixedFormMatch MatchFixedTime(std::string_view text, int32_t& time);

}  // namespace kestrel::engine
