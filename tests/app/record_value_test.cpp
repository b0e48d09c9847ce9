/*
 * Tests the free conversion functions for record values. TextToInt64 must accept only signed
 * decimal integers within the int64 range. The Var* functions convert between Variant kinds and
 * raise EDatabaseError when a blob is asked to become a number or text.
 */
#include "app/record_value.h"

#include <gtest/gtest.h>

#include "engine/platform/abs_exception.h"

namespace kestrel::app {
namespace {

TEST(RecordValue, TextToIntegerAcceptsDecimalNumbersOnly) {
  struct Case {
    const char* Text;
    int64_t Value;
  } good[] = {{"0", 0}, {"17", 17}, {"  -5", -5}, {"+8", 8}, {"007", 7},
              {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
  for (const Case& c : good) EXPECT_EQ(TextToInt64(c.Text), c.Value) << c.Text;
  // Trailing blanks, exponents, hex, values one past either limit, a lone sign and non-ASCII
  // digits all throw. Leading blanks and a plus sign are accepted.
  for (const char* bad : {"", " ", "-", "12 ", "1e3", "0x10", "9223372036854775808",
                          "-9223372036854775809", "99999999999999999999", "١٢"}) {
    EXPECT_THROW(TextToInt64(bad), engine::EDatabaseError) << bad;
  }
}

TEST(RecordValue, ConversionsBetweenKinds) {
  EXPECT_EQ(VarToInt64(Variant{}), 0);
  EXPECT_EQ(VarToInt64(std::string("42")), 42);
  EXPECT_EQ(VarToUnicode(int64_t{-3}), "-3");
  EXPECT_EQ(VarToUnicode(AnsiText{"\xCF\xF0\xE8\xE2\xE5\xF2"}), "Привет");
  // The same byte sequence and Cyrillic string are paired in both directions, so the two
  // conversions must be exact inverses for this text.
  EXPECT_EQ(VarToAnsi(std::string("Привет")), "\xCF\xF0\xE8\xE2\xE5\xF2");
  EXPECT_EQ(VarToDisplayText(Bytes{1, 2}), "(BLOB)");
  EXPECT_EQ(VarToDisplayText(Variant{}), "");
  EXPECT_THROW(VarToInt64(Bytes{1}), engine::EDatabaseError);
  EXPECT_THROW(VarToUnicode(Bytes{1}), engine::EDatabaseError);
}

}  // namespace
}  // namespace kestrel::app
