/*
 * Turns engine dates and times into text and back using the engine's format settings, and matches
 * fixed digit layouts. Formatting decodes a value into fields and expands a settings pattern token
 * by token. Locale parsing runs a TScanner over the text through ScanDate and ScanTime, whose
 * numbers are range-checked by TryEncodeABSDate and TryEncodeABSTime. The fixed forms accept exact
 * digit groups separated by single non-digits and tell a wrong shape apart from out-of-range
 * values.
 */
#include "engine/records/date_time_text.h"

#include <chrono>
#include <initializer_list>
#include <vector>

#include "engine/platform/format_settings.h"
#include "engine/platform/ascii_case.h"

namespace kestrel::engine {
namespace {

using platform::EngineFormatSettings;
using platform::TFormatSettings;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

void AppendNumber(std::u16string& out, int value, int minDigits) {
  std::u16string digits;
  // Negating through unsigned lets the smallest int still yield its digits; the sign goes before
  // the padding, so -5 with two digits is "-05".
  unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v != 0);
  while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), u'0');
  if (value < 0) out.push_back(u'-');
  out += digits;
}

int CurrentYear() {
  using namespace std::chrono;
  // Year of today's date on the system clock, used by ScanDate for a missing year and for the
  // two-digit window.
  return static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
}

// Cursor over text being parsed in the data layer's manner: blanks are
// skipped before numbers and separators.
class TScanner {
 public:
  explicit TScanner(std::u16string_view text) : FText(text) {}

  void SkipBlanks() {
    while (FPos < FText.size() && (FText[FPos] == u' ' || FText[FPos] == u'\t')) ++FPos;
  }
  // Trailing blanks are skipped, so text that ends in spaces still counts as fully read.
  bool AtEnd() {
    SkipBlanks();
    return FPos >= FText.size();
  }
  // Up to four digits.
  bool Number(int& value, int& digits) {
    SkipBlanks();
    value = 0;
    digits = 0;
    // Stops after four digits, so "12345" reads 1234 and leaves 5 behind for the caller's next
    // separator or end check.
    while (FPos < FText.size() && IsDigit(FText[FPos]) && digits < 4) {
      value = value * 10 + (FText[FPos] - u'0');
      ++digits;
      ++FPos;
    }
    return digits > 0;
  }
  bool Char(char16_t c) {
    // A miss restores the position, so an optional part can be tried without consuming the blanks
    // before it.
    size_t save = FPos;
    SkipBlanks();
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    FPos = save;
    return false;
  }
  // Case-insensitive ASCII match of a non-empty word.
  bool Word(std::u16string_view word) {
    // An empty word is refused so an empty AM or PM string in the settings cannot match
    // everywhere.
    if (word.empty()) return false;
    size_t save = FPos;
    SkipBlanks();
    // FPos never passes the end of the text, so this subtraction cannot wrap.
    if (FText.size() - FPos < word.size()) {
      FPos = save;
      return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
      if (platform::AsciiUpper(FText[FPos + i]) != platform::AsciiUpper(word[i])) {
        FPos = save;
        return false;
      }
    }
    FPos += word.size();
    return true;
  }
  size_t Position() const { return FPos; }
  void SetPosition(size_t p) { FPos = p; }

 private:
  std::u16string_view FText;
  size_t FPos = 0;
};

enum class TDateOrder { DMY, MDY, YMD };

// The first D, M or Y in the short date format decides the order; a format with none is read as
// day-month-year.
TDateOrder GetDateOrder(std::u16string_view format) {
  for (char16_t c : format) {
    switch (platform::AsciiUpper(c)) {
      case u'D': return TDateOrder::DMY;
      case u'M': return TDateOrder::MDY;
      case u'Y': return TDateOrder::YMD;
      default: break;
    }
  }
  return TDateOrder::DMY;
}

bool ScanDate(TScanner& s, const TFormatSettings& fs, int32_t& date) {
  int n1, n2, n3 = 0, l1, l2, l3 = 0;
  // Two numbers are required; a third one after another separator becomes the year.
  if (!s.Number(n1, l1) || !s.Char(fs.DateSeparator) || !s.Number(n2, l2)) return false;
  bool three = false;
  if (s.Char(fs.DateSeparator)) {
    if (!s.Number(n3, l3)) return false;
    three = true;
  }
  TDateOrder order = GetDateOrder(fs.ShortDateFormat);
  int y, m, d, yearDigits;
  if (!three) {
    // With only two numbers the year is the current one; YMD order takes the month-day branch
    // here.
    y = CurrentYear();
    yearDigits = 4;
    if (order == TDateOrder::DMY) {
      d = n1;
      m = n2;
    } else {
      m = n1;
      d = n2;
    }
  } else {
    switch (order) {
      case TDateOrder::MDY: m = n1; d = n2; y = n3; yearDigits = l3; break;
      case TDateOrder::YMD: y = n1; m = n2; d = n3; yearDigits = l1; break;
      default: d = n1; m = n2; y = n3; yearDigits = l3; break;
    }
  }
  // A year of one or two typed digits lands in the 100 years starting TwoDigitYearCenturyWindow
  // years before now: window 50 in 2030 gives base 1980, so 5 becomes 1905, then 2005. With window
  // 0 it stays in the current century.
  if (y <= 99 && yearDigits <= 2) {
    int centuryBase = CurrentYear() - fs.TwoDigitYearCenturyWindow;
    y += centuryBase / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && y < centuryBase) y += 100;
  }
  return TryEncodeABSDate(y, m, d, date);
}

bool ScanAmPm(TScanner& s, const TFormatSettings& fs, int& baseHour) {
  if (s.Word(fs.TimeAMString) || s.Word(u"AM")) {
    baseHour = 0;
    return true;
  }
  if (s.Word(fs.TimePMString) || s.Word(u"PM")) {
    baseHour = 12;
    return true;
  }
  return false;
}

bool ScanTime(TScanner& s, const TFormatSettings& fs, int32_t& time) {
  int baseHour = -1;
  // AM or PM may come before or after the numbers; the second try at 883 runs only if this one
  // found nothing.
  ScanAmPm(s, fs, baseHour);
  int hour, minute = 0, second = 0, msec = 0, digits;
  if (!s.Number(hour, digits)) return false;
  if (s.Char(fs.TimeSeparator)) {
    if (!s.Number(minute, digits)) return false;
    if (s.Char(fs.TimeSeparator)) {
      if (!s.Number(second, digits)) return false;
      // Milliseconds are read only after seconds; Number accepts four digits, and TryEncodeABSTime
      // then refuses values over 999.
      if (s.Char(fs.DecimalSeparator) && !s.Number(msec, digits)) return false;
    }
  }
  if (baseHour < 0) ScanAmPm(s, fs, baseHour);
  if (baseHour >= 0) {
    // With AM or PM, hours run 1 to 12 and 12 counts as 0 before the base is added: "12 AM" gives
    // 0, "3 PM" gives 15.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  return TryEncodeABSTime(hour, minute, second, msec, time);
}

// Matches digit groups of the given lengths, each but the last followed by
// exactly one non-digit character.
TFixedFormMatch MatchGroups(std::string_view text, std::initializer_list<int> lengths,
                            std::vector<int>& values) {
  size_t pos = 0;
  size_t index = 0;
  values.clear();
  // Lengths {4, 2, 2} accept "1234-05-06" or "1234/05/06" but not "1234-5-06", nor any text after
  // the last group.
  for (int len : lengths) {
    if (index++ > 0) {
      if (pos >= text.size() || (text[pos] >= '0' && text[pos] <= '9')) {
        return TFixedFormMatch::NoMatch;
      }
      ++pos;
    }
    int v = 0;
    for (int i = 0; i < len; ++i, ++pos) {
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return TFixedFormMatch::NoMatch;
      v = v * 10 + (text[pos] - '0');
    }
    values.push_back(v);
  }
  return pos == text.size() ? TFixedFormMatch::Ok : TFixedFormMatch::NoMatch;
}

}  // namespace

std::u16string FormatDateTimePattern(std::u16string_view pattern, int year, int month, int day,
                                     int hour, int minute, int second, int msec) {
  const TFormatSettings& fs = EngineFormatSettings();
  std::u16string out;
  char16_t lastToken = 0;
  size_t i = 0;
  while (i < pattern.size()) {
    char16_t c = pattern[i];
    // Text in double or single quotes is copied without its quotes; an unclosed quote copies the
    // rest of the pattern.
    if (c == u'"' || c == u'\'') {
      size_t end = pattern.find(c, i + 1);
      if (end == std::u16string_view::npos) end = pattern.size();
      out.append(pattern.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    char16_t token = platform::AsciiUpper(c);
    size_t run = 1;
    while (i + run < pattern.size() && platform::AsciiUpper(pattern[i + run]) == token) ++run;
    if (token >= u'A' && token <= u'Z') {
      // An m right after an hour means minutes.
      if (token == u'M' && lastToken == u'H') token = u'N';
      lastToken = token;
    }
    switch (token) {
      case u'D': AppendNumber(out, day, run >= 2 ? 2 : 1); break;
      case u'M': AppendNumber(out, month, run >= 2 ? 2 : 1); break;
      case u'Y':
        // One or two Y's give the year modulo 100 in two digits; three or more give the year
        // padded to at least four digits.
        if (run <= 2) AppendNumber(out, year % 100, 2);
        else AppendNumber(out, year, 4);
        break;
      case u'H': AppendNumber(out, hour, run >= 2 ? 2 : 1); break;
      case u'N': AppendNumber(out, minute, run >= 2 ? 2 : 1); break;
      case u'S': AppendNumber(out, second, run >= 2 ? 2 : 1); break;
      case u'Z': AppendNumber(out, msec, run >= 3 ? 3 : 1); break;
      // '/' and ':' become the settings' date and time separators, once per repeat.
      case u'/': out.append(run, fs.DateSeparator); break;
      case u':': out.append(run, fs.TimeSeparator); break;
      default: out.append(pattern.substr(i, run)); break;
    }
    i += run;
  }
  return out;
}

bool TryFormatABSDate(int32_t date, std::u16string& text) {
  int y, m, d;
  if (!TryDecodeABSDate(date, y, m, d)) return false;
  text = FormatDateTimePattern(EngineFormatSettings().ShortDateFormat, y, m, d, 0, 0, 0, 0);
  return true;
}

std::u16string FormatABSTime(int32_t time) {
  int h, n, s, z;
  DecodeABSTime(time, h, n, s, z);
  // Year, month and day 1 are placeholders so that date tokens in the time format still expand.
  return FormatDateTimePattern(EngineFormatSettings().LongTimeFormat, 1, 1, 1, h, n, s, z);
}

bool TryFormatABSDateTime(const TABSDateTime& value, std::u16string& text) {
  // A missing date is formatted as day zero of TDateTime; a zero time, midnight, is left out of
  // the text.
  int32_t date = value.Date == NullABSDate ? kDateDelta : value.Date;
  if (!TryFormatABSDate(date, text)) return false;
  if (value.Time != 0) {
    text.push_back(u' ');
    text += FormatABSTime(value.Time);
  }
  return true;
}

bool TryParseLocaleDate(std::u16string_view text, int32_t& date) {
  TScanner s(text);
  return ScanDate(s, EngineFormatSettings(), date) && s.AtEnd();
}

bool TryParseLocaleTime(std::u16string_view text, int32_t& time) {
  TScanner s(text);
  return ScanTime(s, EngineFormatSettings(), time) && s.AtEnd();
}

bool TryParseLocaleDateTime(std::u16string_view text, TABSDateTime& value) {
  const TFormatSettings& fs = EngineFormatSettings();
  TScanner s(text);
  int32_t date = 0, time = 0;
  // A date may be followed by a time. If no date parses, the scan restarts at 0, the whole text
  // must be a time, and it gets the TDateTime zero day.
  if (ScanDate(s, fs, date)) {
    if (!s.AtEnd() && !ScanTime(s, fs, time)) return false;
  } else {
    s.SetPosition(0);
    if (!ScanTime(s, fs, time)) return false;
    date = kDateDelta;
  }
  if (!s.AtEnd()) return false;
  value.Date = date;
  value.Time = time;
  return true;
}

TFixedFormMatch MatchFixedDateTime(std::string_view text, TABSDateTime& value) {
  std::vector<int> v;
  if (MatchGroups(text, {4, 2, 2, 2, 2, 2}, v) != TFixedFormMatch::Ok) {
    return TFixedFormMatch::NoMatch;
  }
  TABSDateTime result;
  // NoMatch means a wrong shape; Invalid means the shape fits but a field is out of range, such as
  // month 13 or hour 24. value changes only on Ok.
  if (!TryEncodeABSDate(v[0], v[1], v[2], result.Date) ||
      !TryEncodeABSTime(v[3], v[4], v[5], 0, result.Time)) {
    return TFixedFormMatch::Invalid;
  }
  value = result;
  return TFixedFormMatch::Ok;
}

TFixedFormMatch MatchFixedDate(std::string_view text, int32_t& date) {
  std::vector<int> v;
  if (MatchGroups(text, {4, 2, 2}, v) != TFixedFormMatch::Ok) return TFixedFormMatch::NoMatch;
  return TryEncodeABSDate(v[0], v[1], v[2], date) ? TFixedFormMatch::Ok : TFixedFormMatch::Invalid;
}

TFixedFormMatch MatchFixedTime(std::string_view text, int32_t& time) {
  std::vector<int> v;
  if (MatchGroups(text, {2, 2, 2}, v) != TFixedFormMatch::Ok) return TFixedFormMatch::NoMatch;
  return TryEncodeABSTime(v[0], v[1], v[2], 0, time) ? TFixedFormMatch::Ok
                                                      : TFixedFormMatch::Invalid;
}

}  // namespace kestrel::engine
