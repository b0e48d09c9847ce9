/*
 * Tests the engine's date and time conversions: day numbers that count 0001-01-01 as day 1,
 * conversion between the floating TDateTime and the split date-plus-milliseconds TABSDateTime,
 * text formatting and parsing driven by the engine format settings, and fixed-form matching. In a
 * TDateTime, the whole part counts days from 1899-12-30 (day 693594) and the fraction is the time
 * of day. The text tests share one global settings object, so their fixture resets it before and
 * after each test. Without that, a test that rewrites the date format would leak its changes into
 * the others.
 */
#include "engine/records/date_time.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/platform/abs_exception.h"
#include "engine/platform/format_settings.h"
#include "engine/records/date_time_text.h"

namespace kestrel::engine {
namespace {

TEST(DayNumbers, CountFromTheFirstOfJanuaryOfYearOne) {
  struct Case {
    int y, m, d;
    int32_t day;
  };
  // The rows cover the first day, a year end, leap days, 1899-12-30 (the TDateTime zero day,
  // 693594) and the last supported day, 9999-12-31.
  const Case cases[] = {
      {1, 1, 1, 1},          {1, 12, 31, 365},          {4, 3, 1, 1156},
      {1899, 12, 30, 693594}, {1900, 3, 1, 693655},      {2000, 2, 29, 730179},
      {2024, 1, 2, 738887},  {9999, 12, 31, 3652059},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    int32_t day = 0;
    ASSERT_TRUE(TryEncodeABSDate(c.y, c.m, c.d, day));
    EXPECT_EQ(day, c.day);
    int y, m, d;
    ASSERT_TRUE(TryDecodeABSDate(c.day, y, m, d));
    // Packing into yyyymmdd checks all three parts in one assertion; 2024-01-02 packs to 20240102.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
  int32_t day;
  // 1900 is divisible by 100 but not by 400, so it has no February 29.
  EXPECT_FALSE(TryEncodeABSDate(1900, 2, 29, day));  // not a leap year
  EXPECT_FALSE(TryEncodeABSDate(2023, 13, 1, day));
  EXPECT_FALSE(TryEncodeABSDate(0, 1, 1, day));
  EXPECT_FALSE(TryEncodeABSDate(2023, 4, 31, day));
  int y, m, d;
  // Decoding rejects day 0, NullABSDate and 3652060, one past 9999-12-31.
  EXPECT_FALSE(TryDecodeABSDate(0, y, m, d));
  EXPECT_FALSE(TryDecodeABSDate(NullABSDate, y, m, d));
  EXPECT_FALSE(TryDecodeABSDate(3652060, y, m, d));
}

TEST(DayNumbers, EveryCalendarDayRoundTrips) {
  int y = 1, m = 1, d = 1;
  // An independent year/month/day counter walks alongside every day number in the range, so the
  // encode and decode results are checked against a plain calendar.
  for (int32_t day = kMinCalendarDay; day <= kMaxCalendarDay; ++day) {
    int dy, dm, dd;
    ASSERT_TRUE(TryDecodeABSDate(day, dy, dm, dd)) << day;
    ASSERT_TRUE(dy == y && dm == m && dd == d) << day;
    int32_t back;
    ASSERT_TRUE(TryEncodeABSDate(y, m, d, back));
    ASSERT_EQ(back, day);
    // Next calendar day.
    if (!TryEncodeABSDate(y, m, d + 1, back)) {
      // Encoding d + 1 failed, so d was the month's last day; the counter moves to the 1st of the
      // next month or year. This relies on encoding rejecting impossible days, as tested above.
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    } else {
      ++d;
    }
  }
}

TEST(TDateTimeConversion, DatePartUsesTheOffset693594) {
  // TDateTime 0.0 is 1899-12-30, which is day 693594.
  EXPECT_EQ(TDateTimeToABSDate(0.0), 693594);
  EXPECT_EQ(TDateTimeToABSDate(45293.75), 738887);  // 2024-01-02 18:00
  // The date part is truncated toward zero: -0.5 gives 0, so day 693594, where floor would give
  // 693593.
  EXPECT_EQ(TDateTimeToABSDate(-0.5), 693594);      // trunc, not floor
  EXPECT_EQ(TDateTimeToABSDate(-1.25), 693593);
  EXPECT_DOUBLE_EQ(ABSDateToTDateTime(738887), 45293.0);
  // Values outside the day range, and NaN, throw EABSException instead of returning a day.
  EXPECT_THROW(TDateTimeToABSDate(1e10), EABSException);
  EXPECT_THROW(TDateTimeToABSDate(NAN), EABSException);
}

TEST(TDateTimeConversion, MillisecondsRoundHalfToEven) {
  // 1/2048 of a day is exactly 42187.5 ms, 3/2048 exactly 126562.5 ms.
  EXPECT_EQ(TDateTimeToABSTime(1.0 / 2048), 42188);
  // Ties round to even: 42187.5 goes up to 42188, while 126562.5 goes down to 126562.
  EXPECT_EQ(TDateTimeToABSTime(3.0 / 2048), 126562);
  // Only the fraction counts: half a day is 43,200,000 ms.
  EXPECT_EQ(TDateTimeToABSTime(45293.5), 43200000);
  EXPECT_EQ(TDateTimeToABSTime(0.0), 0);
  // A time that rounds up to a whole day is midnight.
  EXPECT_EQ(TDateTimeToABSTime(0.9999999999999), 0);
  EXPECT_DOUBLE_EQ(ABSTimeToTDateTime(43200000), 0.5);
  // Whole days in the millisecond count are dropped: 108,000,000 ms yields 0.25.
  EXPECT_DOUBLE_EQ(ABSTimeToTDateTime(86400000 + 21600000), 0.25);
}

TEST(TDateTimeConversion, DateTimesRoundTripIncludingDaysBefore1899) {
  struct Case {
    double x;
    int32_t date, time;
  };
  const Case cases[] = {
      {45293.5, 738887, 43200000},
      {0.25, 693594, 21600000},
      // The data layer counts a negative date-time's fraction forward from
      // its day: -1.25 is 1899-12-29 06:00.
      {-1.25, 693593, 21600000},
      {-693593.0, 1, 0},  // 0001-01-01
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    TABSDateTime v = TDateTimeToABSDateTime(c.x);
    EXPECT_EQ(v.Date, c.date);
    EXPECT_EQ(v.Time, c.time);
    // Converting back must give the same double, including negative values whose fraction counts
    // forward from the truncated day.
    EXPECT_DOUBLE_EQ(ABSDateTimeToTDateTime(v), c.x);
  }
  // Rounding up to midnight carries into the next day.
  TABSDateTime carried = TDateTimeToABSDateTime(45293.9999999999999);
  EXPECT_EQ(carried, (TABSDateTime{738888, 0}));
  // Truncation gives day 693593, and the fraction of almost one day rounds to midnight, which
  // carries to day 693594 at 0 ms.
  TABSDateTime negative = TDateTimeToABSDateTime(-1.99999999999999);
  EXPECT_EQ(negative, (TABSDateTime{693594, 0}));
  // No date counts as day 0 of the data layer.
  EXPECT_DOUBLE_EQ(ABSDateTimeToTDateTime({NullABSDate, 43200000}), 0.5);
}

// Resets the global format settings around each test, because
// DayMonthOrderComesFromTheShortDateFormat changes the date format and the separator.
class DateTimeTextTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetEngineFormatSettings(); }
  void TearDown() override { platform::ResetEngineFormatSettings(); }
};

TEST_F(DateTimeTextTest, PatternsFollowTheDataLayerLetters) {
  EXPECT_EQ(FormatDateTimePattern(u"dd.MM.yyyy", 2024, 1, 2, 0, 0, 0, 0), u"02.01.2024");
  // Single d and m print without padding and yy prints two year digits; here m means the month
  // because no hour comes before it.
  EXPECT_EQ(FormatDateTimePattern(u"d/m/yy", 2024, 1, 2, 0, 0, 0, 0), u"2.1.24");
  // m right after an hour is minutes; n always is.
  EXPECT_EQ(FormatDateTimePattern(u"hh:mm:ss", 1, 1, 1, 9, 5, 7, 0), u"09:05:07");
  EXPECT_EQ(FormatDateTimePattern(u"h:n:s.zzz", 1, 1, 1, 9, 5, 7, 42), u"9:5:7.042");
  // Text in single or double quotes is copied as it stands.
  EXPECT_EQ(FormatDateTimePattern(u"'at' hh \"h\"", 1, 1, 1, 9, 0, 0, 0), u"at 09 h");
}

TEST_F(DateTimeTextTest, LocaleTextBothWays) {
  std::u16string text;
  ASSERT_TRUE(TryFormatABSDate(738887, text));
  EXPECT_EQ(text, u"02.01.2024");
  EXPECT_EQ(FormatABSTime(49507000), u"13:45:07");
  // A negative millisecond count wraps into the previous day, so -1000 prints as 23:59:59.
  EXPECT_EQ(FormatABSTime(-1000), u"23:59:59");
  ASSERT_TRUE(TryFormatABSDateTime({738887, 49507000}, text));
  EXPECT_EQ(text, u"02.01.2024 13:45:07");
  // A time of 0 ms is left out, and only the date is printed.
  ASSERT_TRUE(TryFormatABSDateTime({738887, 0}, text));
  EXPECT_EQ(text, u"02.01.2024");
  // Day 0 is not a calendar day, so formatting fails.
  EXPECT_FALSE(TryFormatABSDate(0, text));

  struct DateCase {
    const char16_t* text;
    bool ok;
    int32_t day;
  };
  // Spaces around the fields and single-digit fields are accepted. Impossible days, trailing text,
  // a wrong separator and empty text are rejected.
  const DateCase dates[] = {
      {u"02.01.2024", true, 738887}, {u"2.1.2024", true, 738887},
      {u" 02 . 01 . 2024 ", true, 738887}, {u"31.02.2024", false, 0},
      {u"02.01.2024x", false, 0},    {u"02-01-2024", false, 0},
      {u"", false, 0},
  };
  for (const DateCase& c : dates) {
    int32_t day = 0;
    EXPECT_EQ(TryParseLocaleDate(c.text, day), c.ok);
    if (c.ok) {
      EXPECT_EQ(day, c.day);
    }
  }
  int32_t day;
  ASSERT_TRUE(TryParseLocaleDate(u"02.01.24", day));  // within the century window
  // The two-digit year 24 resolves to 2024.
  EXPECT_EQ(day, 738887);

  struct TimeCase {
    const char16_t* text;
    bool ok;
    int32_t ms;
  };
  // Minutes and seconds are optional and milliseconds follow a comma. With PM, 1:05:07 becomes
  // 13:05:07, which is 47,107,000 ms, and 12 AM is 0. An hour of 24 and a minute of 60 are
  // rejected.
  const TimeCase times[] = {
      {u"13:45:07", true, 49507000}, {u"13:45", true, 49500000},
      {u"13", true, 46800000},       {u"13:45:07,250", true, 49507250},
      {u"1:05:07 PM", true, 47107000}, {u"12:00 AM", true, 0},
      {u"24:00", false, 0},          {u"13:60", false, 0},
      {u"13:45:07 x", false, 0},
  };
  for (const TimeCase& c : times) {
    int32_t ms = 0;
    EXPECT_EQ(TryParseLocaleTime(c.text, ms), c.ok);
    if (c.ok) {
      EXPECT_EQ(ms, c.ms);
    }
  }

  TABSDateTime v;
  ASSERT_TRUE(TryParseLocaleDateTime(u"02.01.2024 13:45:07", v));
  EXPECT_EQ(v, (TABSDateTime{738887, 49507000}));
  ASSERT_TRUE(TryParseLocaleDateTime(u"02.01.2024", v));
  EXPECT_EQ(v, (TABSDateTime{738887, 0}));
  ASSERT_TRUE(TryParseLocaleDateTime(u"13:45:07", v));
  // Text with only a time gets day 693594, the TDateTime zero day.
  EXPECT_EQ(v, (TABSDateTime{693594, 49507000}));
  EXPECT_FALSE(TryParseLocaleDateTime(u"02.01.2024 25:00", v));
}

TEST_F(DateTimeTextTest, DayMonthOrderComesFromTheShortDateFormat) {
  auto& fs = platform::EngineFormatSettings();
  // The parser takes the day, month and year order from ShortDateFormat, while DateSeparator is
  // set on its own.
  fs.ShortDateFormat = u"MM/dd/yyyy";
  fs.DateSeparator = u'/';
  int32_t day;
  ASSERT_TRUE(TryParseLocaleDate(u"01/02/2024", day));
  EXPECT_EQ(day, 738887);
  fs.ShortDateFormat = u"yyyy-MM-dd";
  fs.DateSeparator = u'-';
  ASSERT_TRUE(TryParseLocaleDate(u"2024-01-02", day));
  EXPECT_EQ(day, 738887);
  std::u16string text;
  ASSERT_TRUE(TryFormatABSDate(738887, text));
  // Formatting follows the changed settings as well.
  EXPECT_EQ(text, u"2024-01-02");
}

TEST(FixedForms, ExactDigitGroupsWithOneSeparatorEach) {
  struct Case {
    const char* text;
    TFixedFormMatch dateTime, date, time;
  };
  using M = TFixedFormMatch;
  // Each text is tried against all three matchers. NoMatch means the text does not have the exact
  // digit groups and single separators; Invalid means it has that shape but a value is out of
  // range. The date-time form allows a T between the date and the time.
  const Case cases[] = {
      {"2024-01-02 13:45:07", M::Ok, M::NoMatch, M::NoMatch},
      {"2024/01/02T13.45.07", M::Ok, M::NoMatch, M::NoMatch},
      {"2024-01-02", M::NoMatch, M::Ok, M::NoMatch},
      {"13:45:07", M::NoMatch, M::NoMatch, M::Ok},
      {"2024-13-02", M::NoMatch, M::Invalid, M::NoMatch},
      {"2024-01-02 24:00:00", M::Invalid, M::NoMatch, M::NoMatch},
      {"13:60:00", M::NoMatch, M::NoMatch, M::Invalid},
      {"2024-1-02", M::NoMatch, M::NoMatch, M::NoMatch},
      {"2024-01-02 ", M::NoMatch, M::NoMatch, M::NoMatch},
      {"2024--01-02", M::NoMatch, M::NoMatch, M::NoMatch},
      {"20240102", M::NoMatch, M::NoMatch, M::NoMatch},
      {"13:45", M::NoMatch, M::NoMatch, M::NoMatch},
      {"", M::NoMatch, M::NoMatch, M::NoMatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TABSDateTime dt;
    int32_t date, time;
    EXPECT_EQ(MatchFixedDateTime(c.text, dt), c.dateTime);
    EXPECT_EQ(MatchFixedDate(c.text, date), c.date);
    EXPECT_EQ(MatchFixedTime(c.text, time), c.time);
  }
  TABSDateTime dt;
  ASSERT_EQ(MatchFixedDateTime("2024-01-02 13:45:07", dt), TFixedFormMatch::Ok);
  EXPECT_EQ(dt, (TABSDateTime{738887, 49507000}));
}

}  // namespace
}  // namespace kestrel::engine
