/*
 * Converts a value image of one storage type into a fresh image of another. ConvertValueData
 * checks the type pair and the image size, and copies an image whose type does not change.
 * Otherwise it decodes the source by its kind and passes the decoded value to the TConverter
 * method for that kind. Each method either encodes for the destination or hands off to another
 * method (Date to DateTime, Date and Logical to Integer, Integer to Logical), so a conversion ends
 * in an encoder or an exception. TConverter holds only the source and destination types, and its
 * methods branch on both.
 */
#include "engine/records/value_convert.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/code_page.h"
#include "engine/platform/collation.h"
#include "engine/platform/coding.h"
#include "engine/platform/format_settings.h"
#include "engine/records/date_time_text.h"
#include "engine/records/number_text.h"
#include "engine/records/value_image.h"

namespace kestrel::engine {
namespace {

// Groups storage types by how a source image is decoded; Other has no decoder, so ConvertValueData
// ends with NoRule for it.
enum class TKind { Text, Integer, Float, Currency, Date, Time, DateTime, Logical, Other };

TKind KindOf(TABSBaseFieldType t) {
  // The string and blob checks run first, so blob types are decoded as text, never as any other
  // kind.
  if (IsStringBaseType(t) || IsBlobBaseType(t)) return TKind::Text;
  if (IsIntegerBaseType(t)) return TKind::Integer;
  if (IsFloatBaseType(t)) return TKind::Float;
  switch (t) {
    case bftCurrency: return TKind::Currency;
    case bftDate: return TKind::Date;
    case bftTime: return TKind::Time;
    case bftDateTime: return TKind::DateTime;
    case bftLogical: return TKind::Logical;
    default: return TKind::Other;
  }
}

// These sources are read byte by byte as ANSI text; every other text kind is read as UTF-16 units.
bool IsAnsiTextSource(TABSBaseFieldType t) {
  return t == bftChar || t == bftVarchar || t == bftBlob || t == bftClob;
}

// Float-like targets: the binary floats and currency (stored as a double).
bool IsFloatTarget(TABSBaseFieldType t) { return IsFloatBaseType(t) || t == bftCurrency; }

class TConverter {
 public:
  TConverter(TABSBaseFieldType src, TABSBaseFieldType dst) : FSrc(src), FDst(dst) {}

  [[noreturn]] void CastFailed() const {
    throw EABSException(30051, msg::CannotCast, GetBaseFieldTypeName(FSrc), GetBaseFieldTypeName(FDst));
  }
  [[noreturn]] void NoRule() const {
    throw EABSException(30052, msg::CannotCast, GetBaseFieldTypeName(FSrc), GetBaseFieldTypeName(FDst));
  }

  std::vector<uint8_t> Text(std::u16string_view text) const {
    // A string target that is not wide gets the text converted to the system ANSI code page.
    if (IsWideBaseType(FDst)) return WideTextImage(text);
    return AnsiTextImage(platform::WideToAnsi(text));
  }

  std::vector<uint8_t> Integer(int64_t v) const {
    // A string target gets the decimal text from FormatInteger, not a numeric image.
    if (IsStringBaseType(FDst)) return Text(FormatInteger(v));
    std::vector<uint8_t> image = FixedImage(FDst);
    if (IsIntegerBaseType(FDst)) {
      // The value is cut to the destination width, so 300 stored into bftUnsignedInt8 becomes 44.
      EncodeIntegerImage(image.data(), FDst, v);
    } else if (IsFloatTarget(FDst)) {
      EncodeFloatImage(image.data(), FDst, static_cast<long double>(v));
    } else if (FDst == bftDate || FDst == bftTime) {
      // Only the low 32 bits are kept, with no range check: 4294967303 becomes 7.
      EncodeInt32(image.data(), static_cast<int32_t>(static_cast<uint32_t>(v)));
    } else if (FDst == bftDateTime) {
      EncodeDateTimeImage(image.data(), {static_cast<int32_t>(static_cast<uint32_t>(v)), 0});
    } else if (FDst == bftLogical) {
      // Any nonzero integer is true.
      return Logical(v != 0);
    } else {
      NoRule();
    }
    return image;
  }

  static std::vector<uint8_t> LogicalImage(bool b) {
    // A logical image is 2 bytes: 0xFFFF for true, 0 for false.
    std::vector<uint8_t> image(2, 0);
    EncodeFixed16(image.data(), b ? 0xFFFF : 0);
    return image;
  }

  std::vector<uint8_t> Logical(bool b) const {
    // Integer calls here only for a logical destination, so the later branches are reached only
    // when the source itself is logical.
    if (FDst == bftLogical) return LogicalImage(b);
    if (FSrc != bftLogical) NoRule();
    if (IsWideBaseType(FDst)) {
      const auto& fs = platform::EngineFormatSettings();
      const auto& words = b ? fs.TrueBoolStrs : fs.FalseBoolStrs;
      // Wide targets use the first locale word, with fixed English words when the list is empty;
      // ANSI targets below always get the fixed words.
      return WideTextImage(words.empty() ? (b ? u"True" : u"False") : words.front());
    }
    if (IsStringBaseType(FDst)) return AnsiTextImage(b ? "True" : "False");
    // Integer(1 or 0) then encodes for the integer, float or currency destination.
    if (IsIntegerBaseType(FDst) || IsFloatTarget(FDst)) return Integer(b ? 1 : 0);
    NoRule();
  }

  int64_t TruncToInt64(long double f) const {
    long double t = std::trunc(f);
    // [-2^63, 2^63): anything else (or NaN) has no integer value.
    if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) CastFailed();
    return static_cast<int64_t>(t);
  }

  int32_t TruncToInt32(long double f) const {
    long double t = std::trunc(f);
    // The range is inclusive on both ends, so 3e9 raises 30051.
    if (!(t >= INT32_MIN && t <= INT32_MAX)) CastFailed();
    return static_cast<int32_t>(t);
  }

  std::vector<uint8_t> Float(long double f) const {
    if (IsStringBaseType(FDst)) {
      // A currency source is formatted with FormatCurrency; the other float types use the general
      // float format.
      return Text(FSrc == bftCurrency ? FormatCurrency(static_cast<double>(f)) : FormatFloatGeneral(f));
    }
    std::vector<uint8_t> image = FixedImage(FDst);
    if (IsIntegerBaseType(FDst)) {
      // The fraction is dropped toward zero (2.9 gives 2, -2.9 gives -2). Values outside int64
      // raise 30051, and the result is then cut to the target width.
      EncodeIntegerImage(image.data(), FDst, TruncToInt64(f));
    } else if (IsFloatTarget(FDst)) {
      EncodeFloatImage(image.data(), FDst, f);
    } else if (FDst == bftDate) {
      EncodeInt32(image.data(), TruncToInt32(f));
    } else if (FDst == bftTime) {
      if (!std::isfinite(f)) CastFailed();
      // The number is taken as milliseconds and reduced modulo kMSecsPerDay, keeping the sign of
      // f: kMSecsPerDay + 5.7 gives 5.
      EncodeInt32(image.data(), static_cast<int32_t>(std::fmod(std::trunc(f), static_cast<long double>(kMSecsPerDay))));
    } else if (FDst == bftDateTime) {
      // The whole part becomes the date and the fraction of a day the time: 2.25 gives date 2 and
      // time trunc(0.25 × kMSecsPerDay). Only the date part is range-checked.
      int32_t date = TruncToInt32(f);
      long double whole;
      long double frac = std::modf(f, &whole);
      EncodeDateTimeImage(image.data(), {date, static_cast<int32_t>(std::trunc(frac * kMSecsPerDay))});
    } else if (FDst == bftLogical) {
      // NaN also counts as true, since it compares unequal to 0.
      return LogicalImage(f != 0);
    } else {
      NoRule();
    }
    return image;
  }

  std::vector<uint8_t> Date(int32_t d) const {
    if (IsStringBaseType(FDst)) {
      // The null date becomes empty text; any other date that TryFormatABSDate rejects raises
      // 30051.
      if (d == NullABSDate) return Text(u"");
      std::u16string text;
      if (!TryFormatABSDate(d, text)) CastFailed();
      return Text(text);
    }
    // A date becomes a date-time with time 0.
    if (FDst == bftDateTime) return DateTime({d, 0});
    if (FDst == bftLogical) return LogicalImage(d != NullABSDate);
    // Numeric targets get the day number itself.
    if (IsIntegerBaseType(FDst) || IsFloatTarget(FDst)) return Integer(d);
    NoRule();
  }

  std::vector<uint8_t> Time(int32_t t) const {
    // Time 0 becomes empty text.
    if (IsStringBaseType(FDst)) return Text(t == 0 ? std::u16string() : FormatABSTime(t));
    // A time alone becomes a date-time whose date part is NullABSDate.
    if (FDst == bftDateTime) return DateTime({NullABSDate, t});
    if (FDst == bftLogical) return LogicalImage(t != 0);
    if (IsIntegerBaseType(FDst) || IsFloatTarget(FDst)) return Integer(t);
    NoRule();
  }

  std::vector<uint8_t> DateTime(const TABSDateTime& v) const {
    std::vector<uint8_t> image = FixedImage(FDst);
    // These four destinations accept any source, which lets Date, Time and the text parser pick
    // the part they need. Only the null date together with time 0 counts as false.
    switch (FDst) {
      case bftDateTime: EncodeDateTimeImage(image.data(), v); return image;
      case bftDate: EncodeInt32(image.data(), v.Date); return image;
      case bftTime: EncodeInt32(image.data(), v.Time); return image;
      case bftLogical: return LogicalImage(!(v.Date == NullABSDate && v.Time == 0));
      default: break;
    }
    // The destinations below are reached only from a date-time source.
    if (FSrc != bftDateTime) NoRule();
    if (IsStringBaseType(FDst)) {
      if (v.Date == NullABSDate && v.Time == 0) return Text(u"");
      std::u16string text;
      if (!TryFormatABSDateTime(v, text)) CastFailed();
      return Text(text);
    }
    // An integer target gets the day number, and the time is dropped.
    if (IsIntegerBaseType(FDst)) return Integer(v.Date);
    if (IsFloatTarget(FDst)) {
      // The null date counts as day 0. Date 3 with half a day of Time gives 3.5.
      long double days = v.Date == NullABSDate ? 0 : v.Date;
      EncodeFloatImage(image.data(), FDst, days + static_cast<long double>(v.Time) / kMSecsPerDay);
      return image;
    }
    NoRule();
  }

  std::vector<uint8_t> FromText(const uint8_t* data, int32_t size) const {
    const bool ansi = IsAnsiTextSource(FSrc);
    std::string ansiText;
    std::u16string wideText;
    if (ansi) {
      ansiText = AnsiTextOfImage(data, size, FSrc);
    } else {
      wideText = WideTextOfImage(data, size, FSrc);
    }
    if (IsStringBaseType(FDst)) {
      // A string-to-string conversion re-encodes only when the ANSI and wide widths differ.
      if (IsWideBaseType(FDst)) return WideTextImage(ansi ? platform::AnsiToWide(ansiText) : wideText);
      return AnsiTextImage(ansi ? ansiText : platform::WideToAnsi(wideText));
    }
    if (IsBlobBaseType(FDst)) {
      // Text stored into a blob-typed value: its bytes and one zero byte.
      if (FDst == bftWideClob) {
        std::vector<uint8_t> image = WideTextImage(ansi ? platform::AnsiToWide(ansiText) : wideText);
        // WideTextImage ends with two zero bytes, and dropping one leaves the UTF-16 bytes plus
        // one zero byte: "ab" gives 5 bytes.
        image.pop_back();
        return image;
      }
      return AnsiTextImage(ansi ? ansiText : platform::WideToAnsi(wideText));
    }
    // Numbers, logicals and dates are parsed from wide text, so ANSI text is widened once here.
    if (ansi) wideText = platform::AnsiToWide(ansiText);

    if (IsIntegerBaseType(FDst)) {
      // Narrower integer targets are parsed against the 32-bit range, and Integer then cuts them
      // to width: "300" into bftSignedInt8 gives 44.
      int64_t lo = INT32_MIN, hi = INT32_MAX;
      if (FDst == bftSignedInt64) {
        lo = INT64_MIN;
        hi = INT64_MAX;
      } else if (FDst == bftUnsignedInt32) {
        hi = UINT32_MAX;  // the whole unsigned range, not only its signed half
      }
      int64_t v;
      // Raises 30051 when TryParseInteger rejects the text for the given bounds.
      if (!TryParseInteger(wideText, lo, hi, v)) CastFailed();
      return Integer(v);
    }
    if (IsFloatBaseType(FDst)) {
      long double f;
      // Binary floats go through TryParseDotFloat, while currency below uses the locale parser.
      if (!TryParseDotFloat(wideText, f)) CastFailed();
      std::vector<uint8_t> image = FixedImage(FDst);
      EncodeFloatImage(image.data(), FDst, f);
      return image;
    }
    if (FDst == bftCurrency) {
      double c;
      if (!TryParseLocaleCurrency(wideText, c)) CastFailed();
      std::vector<uint8_t> image = FixedImage(FDst);
      EncodeDouble(image.data(), c);
      return image;
    }
    if (FDst == bftLogical) {
      std::u16string upper = platform::WideUpperCase(wideText);
      // The match ignores case, and only "1" or "true" gives true. Any other text, including empty
      // text, gives false without an error.
      return LogicalImage(upper == u"1" || upper == u"TRUE");
    }
    if (FDst == bftDate || FDst == bftDateTime || FDst == bftTime) {
      // Fixed forms are tried only for bftChar and bftVarchar sources; blob, clob and wide sources
      // go straight to the locale parsers.
      return DateTime(ParseDateTimeText(ansi && (FSrc == bftChar || FSrc == bftVarchar), ansiText,
                                        wideText));
    }
    NoRule();
  }

  // The destination part is what counts; the rest is filled so that the
  // date-time rules above pick the right piece.
  TABSDateTime ParseDateTimeText(bool fixedForms, const std::string& ansiText,
                                 const std::u16string& wideText) const {
    // v starts zeroed, so a date-only match leaves Time 0 and a time-only parse leaves Date 0 for
    // DateTime to ignore.
    TABSDateTime v{};
    if (FDst == bftTime) {
      if (fixedForms) {
        switch (MatchFixedTime(ansiText, v.Time)) {
          case TFixedFormMatch::Ok: return v;
          // An Invalid match raises at once with no locale fallback; CastFailed never returns, so
          // no case falls through.
          case TFixedFormMatch::Invalid: CastFailed();
          case TFixedFormMatch::NoMatch: break;
        }
      }
      if (!TryParseLocaleTime(wideText, v.Time)) CastFailed();
      return v;
    }
    // For date and date-time targets, the fixed date-time form is tried before the fixed date
    // form, then the locale parser for the target.
    if (fixedForms) {
      switch (MatchFixedDateTime(ansiText, v)) {
        case TFixedFormMatch::Ok: return v;
        case TFixedFormMatch::Invalid: CastFailed();
        case TFixedFormMatch::NoMatch: break;
      }
      switch (MatchFixedDate(ansiText, v.Date)) {
        case TFixedFormMatch::Ok: return v;
        case TFixedFormMatch::Invalid: CastFailed();
        case TFixedFormMatch::NoMatch: break;
      }
    }
    if (FDst == bftDate) {
      if (!TryParseLocaleDate(wideText, v.Date)) CastFailed();
      return v;
    }
    if (!TryParseLocaleDateTime(wideText, v)) CastFailed();
    return v;
  }

 private:
  TABSBaseFieldType FSrc;
  TABSBaseFieldType FDst;
};

}  // namespace

std::vector<uint8_t> ConvertValueData(const uint8_t* srcData, int32_t srcSize,
                                      TABSBaseFieldType srcType, TABSBaseFieldType dstType) {
  // Built before the checks so that NoRule can name both types.
  TConverter c(srcType, dstType);
  // Unknown types and codes past bftVarBytes raise 30052.
  if (srcType == bftUnknown || srcType > bftVarBytes || dstType == bftUnknown || dstType > bftVarBytes) {
    c.NoRule();
  }
  CheckValueImageSize(srcType, srcSize);
  // A positive size with no data is checked again with size -1, which always raises 30055.
  if (srcSize > 0 && !srcData) CheckValueImageSize(srcType, -1);
  if (srcType == dstType) {
    int32_t fixed = FixedValueSize(srcType);
    // Fixed-size types copy just their width, so any extra bytes are dropped; variable-size images
    // are copied whole.
    int32_t n = fixed > 0 ? fixed : srcSize;
    return std::vector<uint8_t>(srcData, srcData + n);
  }
  switch (KindOf(srcType)) {
    case TKind::Text: return c.FromText(srcData, srcSize);
    case TKind::Integer: return c.Integer(DecodeIntegerImage(srcData, srcType));
    case TKind::Float:
    case TKind::Currency: return c.Float(DecodeFloatImage(srcData, srcType));
    case TKind::Date: return c.Date(DecodeInt32(srcData));
    case TKind::Time: return c.Time(DecodeInt32(srcData));
    case TKind::DateTime: return c.DateTime(DecodeDateTimeImage(srcData));
    case TKind::Logical: return c.Logical(DecodeFixed16(srcData) != 0);
    case TKind::Other: break;
  }
  // The Other kind has no rule and raises 30052.
  c.NoRule();
}

}  // namespace kestrel::engine
