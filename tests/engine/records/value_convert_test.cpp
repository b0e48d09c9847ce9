/*
 * Checks ConvertValueData, which turns a typed value image into an image of another base field
 * type. It runs a table of source/target pairs with expected renderings. Each case builds its
 * source with the builders from value_test_images.h and converts it through the fixture's Convert.
 * The result is compared as Render output, so expectations read as "A:", "W:", "D:", "T:", "DT:",
 * "B:" or plain numbers. Further tests cover locale-dependent forms, the codes for values that do
 * not convert and for pairs without a rule, and same-type and short images.
 */
#include "engine/records/value_convert.h"

#include <gtest/gtest.h>

#include "engine/platform/abs_exception.h"
#include "engine/platform/format_settings.h"
#include "tests/engine/records/value_test_images.h"

namespace kestrel::engine {
namespace {

using namespace testing;

constexpr int32_t k20240102 = 738887;  // day number of 2024-01-02
// 13 × 3600000 + 45 × 60000 + 7 × 1000 = 46800000 + 2700000 + 7000 = 49507000.
constexpr int32_t k134507 = 49507000;  // 13:45:07 in milliseconds

class ConvertValueDataTest : public ::testing::Test {
 protected:
  // Conversions read the engine-wide format settings, so resetting them in both SetUp and TearDown
  // keeps one test's changes from reaching another in any run order.
  void SetUp() override { platform::ResetEngineFormatSettings(); }
  void TearDown() override { platform::ResetEngineFormatSettings(); }

  // Passes the image's bytes, length and both types to ConvertValueData and renders the result as
  // the target type, so one string comparison checks both the bytes and how the target type reads
  // them.
  static std::string Convert(const TImage& src, TABSBaseFieldType dst) {
    auto out = ConvertValueData(src.Bytes.data(), static_cast<int32_t>(src.Bytes.size()), src.Type, dst);
    return Render(dst, out);
  }
  // Returns the native code of the EABSException a conversion throws, or 0 when it converts, so a
  // pair that wrongly succeeds shows up as 0 in the failed expectation.
  static int32_t FailureCode(const TImage& src, TABSBaseFieldType dst) {
    try {
      Convert(src, dst);
    } catch (const EABSException& e) {
      return e.NativeError();
    }
    return 0;
  }
};

// One row of the rule table: a label for the trace, the source image, the target type and the
// expected Render text of the converted image.
struct TCase {
  const char* what;
  TImage src;
  TABSBaseFieldType dst;
  std::string expected;
};

TEST_F(ConvertValueDataTest, RuleTable) {
  // Expectations assume the reset defaults: ',' when writing floats and for currency, dd.MM.yyyy
  // dates and HH:mm:ss times. Narrowing keeps the low bits: "300" to a byte is 300 - 256 = 44,
  // 70000 to 16 bits is 70000 - 65536 = 4464. Float to time truncates 90000000.5 to 90000000, then
  // 90000000 - 86400000 = 3600000. Float 2.5 to date-time splits into day 2 and 0.5 × 86400000 =
  // 43200000 ms. DateTime(10, 43200000) comes back as 10.5. The 0.1f case is the single widened
  // and shown to 15 significant digits.
  const TCase cases[] = {
      // text -> text, through the ANSI code page where needed
      {"ansi to wide", Ansi("Шахматы"), bftWideVarchar, "W:Шахматы"},
      {"wide to ansi", Wide(u"Шахматы"), bftChar, "A:Шахматы"},
      {"wide to ansi, unmappable", Wide(u"e2-e4 ♔"), bftVarchar, "A:e2-e4 ?"},
      {"char to varchar", Ansi("abc", bftChar), bftVarchar, "A:abc"},
      {"blob to ansi keeps its bytes", BlobOf("x\x01y"), bftVarchar, "A:x\x01y"},
      {"clob to wide", BlobOf("\xD8", bftClob), bftWideChar, "W:Ш"},
      {"wide clob to ansi", {bftWideClob, {0x28, 0x04, 0x30, 0x04, 0}}, bftVarchar, "A:Ша"},
      {"text into a clob", Ansi("memo"), bftClob, "B:memo"},
      // text -> integers: whole-text decimal, then the target width
      {"int32", Ansi("123"), bftSignedInt32, "123"},
      {"leading blanks and sign", Ansi("  -5"), bftSignedInt8, "-5"},
      {"truncated to a byte", Ansi("300"), bftUnsignedInt8, "44"},
      {"hexadecimal", Ansi("$FF"), bftSignedInt16, "255"},
      {"int64 range", Ansi("-9223372036854775808"), bftSignedInt64, "-9223372036854775808"},
      {"cardinal range", Wide(u"4000000000"), bftUnsignedInt32, "4000000000"},
      // text -> floats: "." whatever the locale says
      {"dot separator", Ansi("12.5"), bftDouble, "12.5"},
      {"exponent", Wide(u" -1.5e3 "), bftSingle, "-1500"},
      {"extended", Ansi("0.1"), bftExtended, "0.1"},
      // text -> currency: the locale's separator
      {"currency", Ansi("12,34567"), bftCurrency, "12.3457"},
      // text -> logical
      {"TRUE", Ansi("true"), bftLogical, "true"},
      {"1", Wide(u"1"), bftLogical, "true"},
      {"anything else", Ansi("yes"), bftLogical, "false"},
      {"no trimming", Ansi(" 1"), bftLogical, "false"},
      // ANSI text -> dates: fixed forms first, then the locale
      {"fixed date-time to date", Ansi("2024-01-02 13:45:07"), bftDate, "D:738887"},
      {"fixed date", Ansi("2024/01/02"), bftDate, "D:738887"},
      {"locale date", Ansi("02.01.2024"), bftDate, "D:738887"},
      {"fixed date-time", Ansi("2024-01-02 13:45:07"), bftDateTime, "DT:738887,49507000"},
      {"fixed date to date-time", Ansi("2024-01-02"), bftDateTime, "DT:738887,0"},
      {"locale date-time", Ansi("02.01.2024 13:45:07"), bftDateTime, "DT:738887,49507000"},
      {"fixed time", Ansi("13:45:07", bftChar), bftTime, "T:49507000"},
      {"locale time", Ansi("13:45"), bftTime, "T:49500000"},
      // other text: the locale only
      {"wide locale date", Wide(u"02.01.2024"), bftDate, "D:738887"},
      {"wide locale time", Wide(u"13:45:07"), bftTime, "T:49507000"},
      {"clob locale date", BlobOf("02.01.2024", bftClob), bftDate, "D:738887"},
      // integers
      {"int to text", Int(bftSignedInt32, -42), bftVarchar, "A:-42"},
      {"int64 to wide text", Int(bftSignedInt64, INT64_MAX), bftWideChar, "W:9223372036854775807"},
      {"int to double", Int(bftUnsignedInt32, 4294967295u), bftDouble, "4294967295"},
      {"int to currency", Int(bftSignedInt16, -7), bftCurrency, "-7"},
      {"int32 to int16", Int(bftSignedInt32, 70000), bftSignedInt16, "4464"},
      {"-1 to word", Int(bftSignedInt32, -1), bftUnsignedInt16, "65535"},
      {"cardinal to int64", Int(bftUnsignedInt32, 4294967295u), bftSignedInt64, "4294967295"},
      {"int to date", Int(bftSignedInt32, 738887), bftDate, "D:738887"},
      {"int to time", Int(bftUnsignedInt8, 200), bftTime, "T:200"},
      {"int to date-time", Int(bftSignedInt64, 5), bftDateTime, "DT:5,0"},
      {"zero is false", Int(bftSignedInt8, 0), bftLogical, "false"},
      {"nonzero is true", Int(bftSignedInt8, -3), bftLogical, "true"},
      // floats: 15 significant digits, the locale's separator
      {"float to text", Float(bftDouble, 12.5), bftVarchar, "A:12,5"},
      {"no binary noise", Float(bftDouble, 0.1 + 0.2), bftVarchar, "A:0,3"},
      {"large", Float(bftDouble, 1e20), bftWideVarchar, "W:1E20"},
      {"small", Float(bftDouble, 1.5e-7), bftVarchar, "A:1,5E-7"},
      {"fixed up to 15 digits", Float(bftDouble, 123456789012345.0), bftVarchar, "A:123456789012345"},
      {"rounded to 15 digits", Float(bftDouble, 1234567890123456789.0), bftVarchar, "A:1,23456789012346E18"},
      {"single widened", Float(bftSingle, 0.1f), bftVarchar, "A:0,100000001490116"},
      {"negative", Float(bftExtended, -0.0001L), bftVarchar, "A:-0,0001"},
      {"truncated toward zero", Float(bftDouble, -3.9), bftSignedInt32, "-3"},
      {"truncated then narrowed", Float(bftDouble, 300.7), bftUnsignedInt8, "44"},
      {"float to date", Float(bftDouble, 738887.9), bftDate, "D:738887"},
      {"float to time", Float(bftDouble, 90000000.5), bftTime, "T:3600000"},
      {"float to date-time", Float(bftDouble, 2.5), bftDateTime, "DT:2,43200000"},
      {"float to single", Float(bftDouble, 0.5), bftSingle, "0.5"},
      {"zero float false", Float(bftDouble, 0.0), bftLogical, "false"},
      {"currency false", Float(bftCurrency, 0.0), bftLogical, "false"},
      {"currency true", Float(bftCurrency, 0.01), bftLogical, "true"},
      // currency: four decimal places
      {"currency to text", Float(bftCurrency, 12.34567), bftVarchar, "A:12,3457"},
      {"currency to double", Float(bftCurrency, 2.25), bftDouble, "2.25"},
      // dates and times to text: the locale's forms, empty for "none"
      {"date to text", Date(k20240102), bftVarchar, "A:02.01.2024"},
      {"no date", Date(NullABSDate), bftVarchar, "A:"},
      {"time to text", Time(k134507), bftWideVarchar, "W:13:45:07"},
      {"midnight", Time(0), bftVarchar, "A:"},
      {"date-time", DateTime(k20240102, k134507), bftVarchar, "A:02.01.2024 13:45:07"},
      {"date-time at midnight", DateTime(k20240102, 0), bftWideChar, "W:02.01.2024"},
      {"empty date-time", DateTime(NullABSDate, 0), bftWideVarchar, "W:"},
      {"time only", DateTime(NullABSDate, k134507), bftVarchar, "A:30.12.1899 13:45:07"},
      // dates and times to numbers and to each other
      {"date to int", Date(k20240102), bftSignedInt32, "738887"},
      {"time to double", Time(k134507), bftDouble, "49507000"},
      {"date to date-time", Date(k20240102), bftDateTime, "DT:738887,0"},
      {"time to date-time", Time(k134507), bftDateTime, "DT:-2147483648,49507000"},
      {"date part", DateTime(k20240102, k134507), bftDate, "D:738887"},
      {"time part", DateTime(k20240102, k134507), bftTime, "T:49507000"},
      {"date-time to double", DateTime(10, 43200000), bftDouble, "10.5"},
      {"no date counts as 0", DateTime(NullABSDate, 43200000), bftCurrency, "0.5"},
      {"date-time to int", DateTime(k20240102, k134507), bftSignedInt32, "738887"},
      {"date true", Date(1), bftLogical, "true"},
      {"no date false", Date(NullABSDate), bftLogical, "false"},
      {"time false", Time(0), bftLogical, "false"},
      {"empty date-time false", DateTime(NullABSDate, 0), bftLogical, "false"},
      {"time-only date-time true", DateTime(NullABSDate, 1), bftLogical, "true"},
      // logical
      {"true to ansi", Logical(true), bftVarchar, "A:True"},
      {"false to ansi", Logical(false), bftChar, "A:False"},
      {"true to wide", Logical(true), bftWideVarchar, "W:True"},
      {"true to int", Logical(true), bftSignedInt64, "1"},
      {"false to double", Logical(false), bftDouble, "0"},
      {"0x0001 is true", {bftLogical, {1, 0}}, bftLogical, "true"},
  };
  for (const TCase& c : cases) {
    // All cases share one test, so the trace attaches each case's label to any failure raised
    // inside the loop.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Convert(c.src, c.dst), c.expected);
  }
}

// Changes the locale and shows which conversions follow it: float text is written with '.', and
// dates are written and parsed as MM/dd/yyyy. Wide logical text uses the locale's true string,
// while ANSI logical text and the fixed date-time form do not change.
TEST_F(ConvertValueDataTest, LocaleSettingsDecideWrittenAndLocaleParsedText) {
  auto& fs = platform::EngineFormatSettings();
  fs.DecimalSeparator = u'.';
  fs.TrueBoolStrs = {u"Истина", u"Да"};
  fs.ShortDateFormat = u"MM/dd/yyyy";
  fs.DateSeparator = u'/';
  EXPECT_EQ(Convert(Float(bftDouble, 12.5), bftVarchar), "A:12.5");
  // Text-to-float parses '.' under any locale, so this line would pass with the default ',' as
  // well.
  EXPECT_EQ(Convert(Ansi("12.5"), bftDouble), "12.5");
  // Wide text takes the first entry of TrueBoolStrs, here the first of the two given.
  EXPECT_EQ(Convert(Logical(true), bftWideVarchar), "W:Истина");
  EXPECT_EQ(Convert(Logical(true), bftVarchar), "A:True");  // ANSI text keeps the fixed word
  EXPECT_EQ(Convert(Date(k20240102), bftVarchar), "A:01/02/2024");
  // Read as month/day/year, 01/02/2024 is 2024-01-02, the same day 738887 that 02.01.2024 gives
  // under the defaults.
  EXPECT_EQ(Convert(Wide(u"01/02/2024"), bftDate), "D:738887");
  // The fixed forms do not depend on the locale.
  EXPECT_EQ(Convert(Ansi("2024-01-02 13:45:07"), bftDateTime), "DT:738887,49507000");
}

// These pairs have a conversion rule but their values do not convert, so they give 30051, not the
// no-rule 30052. For example, 4000000000 is above the int32 maximum 2147483647,
// 9223372036854775808 is one past the int64 maximum, and 1e30 lies beyond both integer widths and
// the date range.
TEST_F(ConvertValueDataTest, ValuesThatDoNotConvertFailWith30051) {
  const std::pair<TImage, TABSBaseFieldType> cases[] = {
      {Ansi("12a"), bftSignedInt32},
      {Ansi(""), bftSignedInt32},
      {Ansi("4000000000"), bftSignedInt32},
      {Ansi("9223372036854775808"), bftSignedInt64},
      {Ansi("12,5"), bftDouble},       // "," is not the decimal separator for floats
      {Ansi("1.5e"), bftDouble},
      {Ansi("12.5"), bftCurrency},     // but it is the one for currency
      {Ansi("2024-13-02"), bftDate},   // fixed form matched, no such month
      {Ansi("2024-02-30 10:00:00"), bftDateTime},
      {Ansi("25:00:00"), bftTime},     // fixed form matched, no such hour
      {Ansi("2024-1-02"), bftDate},    // no fixed form, and not a locale date
      {Wide(u"2024-01-02"), bftDate},  // wide text: the locale only
      {Wide(u"2024-01-02 13:45:07"), bftDateTime},
      {Float(bftDouble, 1e30), bftSignedInt32},
      {Float(bftDouble, 1e30), bftSignedInt64},
      {Float(bftDouble, 1e30), bftDate},
      {Date(0), bftVarchar},           // before 0001-01-01
      {Date(kMaxCalendarDay + 1), bftVarchar},
  };
  for (const auto& [src, dst] : cases) {
    // These cases carry no labels, so the trace is built from the rendered source and the target
    // type name.
    SCOPED_TRACE(Render(src.Type, src.Bytes) + " -> " + GetBaseFieldTypeName(dst));
    EXPECT_EQ(FailureCode(src, dst), 30051);
  }
}

// Pairs the converter has no rule for fail with 30052 whatever the value: date and time in either
// direction, logical to date, bytes and blob pairs, bftUnknown, and integers into blob or BFile.
TEST_F(ConvertValueDataTest, PairsWithoutARuleFailWith30052) {
  const std::pair<TImage, TABSBaseFieldType> cases[] = {
      {Date(1), bftTime},
      {Time(1), bftDate},
      {Logical(true), bftDate},
      {Int(bftSignedInt32, 1), bftBlob},
      {{bftBytes, {1, 2, 0}}, bftSignedInt32},
      {BlobOf("x"), bftBytes},
      {{bftUnknown, {}}, bftSignedInt32},
      {Int(bftSignedInt32, 1), bftBFile},
  };
  for (const auto& [src, dst] : cases) {
    SCOPED_TRACE(std::string(GetBaseFieldTypeName(src.Type)) + " -> " + GetBaseFieldTypeName(dst));
    EXPECT_EQ(FailureCode(src, dst), 30052);
  }
  try {
    Convert(Date(1), bftTime);
  } catch (const EABSException& e) {
    // The message names both types in upper case and ends with the native code.
    EXPECT_STREQ(e.what(), "Cannot cast from 'DATE' to 'TIME' - Native error: 30052");
  }
}

TEST_F(ConvertValueDataTest, SameTypeIsCopiedAndShortImagesAreRejected) {
  TImage bytes{bftVarBytes, {0, 1, 2, 3}};
  // An image converted to its own type comes back byte for byte.
  EXPECT_EQ(ConvertValueData(bytes.Bytes.data(), 4, bftVarBytes, bftVarBytes), bytes.Bytes);
  // A fixed-size image cut short (damaged data) must not be read past its end.
  TImage shortInt{bftSignedInt32, {1, 2}};
  EXPECT_EQ(FailureCode(shortInt, bftVarchar), 30055);
  // The length check still applies when source and target types match, so the same-type copy does
  // not bypass it.
  EXPECT_EQ(FailureCode(shortInt, bftSignedInt32), 30055);
  // Text without its terminator stops at the end of the image.
  TImage unterminated{bftVarchar, {'4', '2'}};
  EXPECT_EQ(Convert(unterminated, bftSignedInt32), "42");
}

}  // namespace
}  // namespace kestrel::engine
