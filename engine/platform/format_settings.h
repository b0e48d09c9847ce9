// The engine-wide locale formats used when values turn into text and back:
// dates, times, decimal numbers and boolean words. The defaults are those of
// a Russian system, the one the program was made for. The object is
// process-wide and meant to be set up before the engine runs; conversions
// read it without locking.
//
// Date and time formats use the usual pattern letters: d/dd day, m/mm (or
// M/MM) month, yy/yyyy year, h/hh hour, n/nn or m/mm right after an hour
// minutes, s/ss seconds, z/zzz milliseconds, "/" the date separator, ":" the
// time separator, text in quotes literally.
#pragma once

#include <string>
#include <vector>

namespace kestrel::engine::platform {

struct TFormatSettings {
  char16_t DateSeparator = u'.';
  char16_t TimeSeparator = u':';
  std::u16string ShortDateFormat = u"dd.MM.yyyy";
  std::u16string LongTimeFormat = u"hh:mm:ss";
  std::u16string ShortTimeFormat = u"hh:mm";
  // Morning and afternoon markers; a Russian system uses none.
  std::u16string TimeAMString;
  std::u16string TimePMString;
  char16_t DecimalSeparator = u',';
  char16_t ThousandSeparator = u'\u00A0';
  std::u16string CurrencyString = u"\u20BD";
  // Boolean words; the first of each list is the one written.
  std::vector<std::u16string> TrueBoolStrs = {u"True"};
  std::vector<std::u16string> FalseBoolStrs = {u"False"};
  // Two-digit years fall within this many years before the current one.
  int TwoDigitYearCenturyWindow = 50;
};

// The engine's settings object.
TFormatSettings& EngineFormatSettings();
// Back to the Russian defaults.
void ResetEngineFormatSettings();

}  // namespace kestrel::engine::platform
