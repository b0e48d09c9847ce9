/*
 * Tests GetCommonDataType against a full table of expected results, and CompareValueData on byte
 * images of values. The table is checked one row per parameterized test, once for comparison and
 * once for other use, where only the cells between codes 1..4 and 15..17 differ. Comparison cases
 * build images with the image helpers and compare them through Cmp without null flags. They check
 * ordering, null handling, text collation and case, the partial key length, and the native codes
 * and messages for pairs that cannot be compared or images too short for their type.
 */
#include "engine/records/value_compare.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <random>

#include "engine/platform/abs_exception.h"
#include "tests/engine/records/value_test_images.h"

namespace kestrel::engine {
namespace {

using namespace testing;

// The common type of A (row) and B (column) for comparison, codes 0..25.
constexpr int kCommonForComparison[26][26] = {
      /*  0 */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      /*  1 */ {0, 1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 15, 16, 17, 0, 1, 2, 1, 1, 0, 0, 0},
      /*  2 */ {0, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 15, 16, 17, 0, 2, 2, 2, 2, 0, 0, 0},
      /*  3 */ {0, 3, 2, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 15, 16, 17, 0, 3, 4, 3, 3, 0, 0, 0},
      /*  4 */ {0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 15, 16, 17, 0, 4, 4, 4, 4, 0, 0, 0},
      /*  5 */ {0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 5, 22, 0, 0, 0},
      /*  6 */ {0, 1, 2, 3, 4, 6, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 6, 22, 0, 0, 0},
      /*  7 */ {0, 1, 2, 3, 4, 7, 7, 7, 8, 7, 7, 8, 12, 13, 14, 15, 16, 17, 0, 0, 0, 7, 22, 0, 0, 0},
      /*  8 */ {0, 1, 2, 3, 4, 8, 8, 8, 8, 8, 8, 8, 12, 13, 14, 15, 16, 17, 0, 0, 0, 8, 22, 0, 0, 0},
      /*  9 */ {0, 1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 9, 22, 0, 0, 0},
      /* 10 */ {0, 1, 2, 3, 4, 7, 7, 7, 8, 10, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 10, 22, 0, 0, 0},
      /* 11 */ {0, 1, 2, 3, 4, 8, 8, 8, 8, 11, 11, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 11, 22, 0, 0, 0},
      /* 12 */ {0, 1, 2, 3, 4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17, 0, 0, 0, 12, 22, 0, 0, 0},
      /* 13 */ {0, 1, 2, 3, 4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, 0, 0, 0, 13, 22, 0, 0, 0},
      /* 14 */ {0, 1, 2, 3, 4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, 0, 0, 0, 14, 22, 0, 0, 0},
      /* 15 */ {0, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 17, 0, 0, 0, 0, 0, 0, 0, 0},
      /* 16 */ {0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 0, 0, 0, 0, 0, 0, 0, 0},
      /* 17 */ {0, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 0, 0, 0, 0, 0, 0, 0, 0},
      /* 18 */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      /* 19 */ {0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0},
      /* 20 */ {0, 2, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0},
      /* 21 */ {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 0, 21, 0, 0, 0, 0},
      /* 22 */ {0, 1, 2, 3, 4, 22, 22, 22, 22, 22, 22, 22, 12, 13, 14, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0, 0},
      /* 23 */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      /* 24 */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      /* 25 */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// One test per row (type A), named after the type, so that a wrong entry
// shows which row it is in.
class CommonDataTypeRow : public ::testing::TestWithParam<int> {};

// For each column B, the comparison result must equal the table cell. The other result starts from
// the same cell and changes only where one side is in 1..4 and the other in 15..17: then the side
// in 1..4 wins. For example, a = 2 and b = 16 expect 16 for comparison and 2 otherwise.
TEST_P(CommonDataTypeRow, MatchesTheTable) {
  const int a = GetParam();
  const auto typeA = static_cast<TABSBaseFieldType>(a);
  for (int b = 0; b < 26; ++b) {
    const auto typeB = static_cast<TABSBaseFieldType>(b);
    EXPECT_EQ(GetCommonDataType(typeA, typeB, true), kCommonForComparison[a][b]) << "for comparison, B=" << b;
    // Without comparison, text wins over dates and times.
    int expected = kCommonForComparison[a][b];
    if (a >= 1 && a <= 4 && b >= 15 && b <= 17) expected = a;
    if (a >= 15 && a <= 17 && b >= 1 && b <= 4) expected = b;
    EXPECT_EQ(GetCommonDataType(typeA, typeB, false), expected) << "otherwise, B=" << b;
  }
}

// Range(0, 26) makes one instance per row. The name generator turns each character that is not a
// letter or digit into '_', since gtest names accept only those.
INSTANTIATE_TEST_SUITE_P(GetCommonDataType, CommonDataTypeRow, ::testing::Range(0, 26),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = GetBaseFieldTypeName(static_cast<TABSBaseFieldType>(info.param));
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return "A" + std::to_string(info.param) + "_" + name;
                         });

TEST(GetCommonDataType, OutsideTheTableIsUnknown) {
  // Codes beyond the table yield bftUnknown for either side and either use.
  EXPECT_EQ(GetCommonDataType(static_cast<TABSBaseFieldType>(26), bftChar, true), bftUnknown);
  EXPECT_EQ(GetCommonDataType(bftChar, static_cast<TABSBaseFieldType>(200), false), bftUnknown);
}

TEST(GetCommonDataType, IsNotSymmetric) {
  // Swapping the arguments reads a different cell, so the common type depends on which type is A.
  EXPECT_EQ(GetCommonDataType(bftSignedInt8, bftUnsignedInt16, true), bftUnsignedInt16);
  EXPECT_EQ(GetCommonDataType(bftUnsignedInt16, bftSignedInt8, true), bftSignedInt32);
}

// Passes each image with its own size, never sets the null flags, compares case-sensitively unless
// asked, and uses length -1 for no limit.
TABSCompareResult Cmp(const TImage& l, const TImage& r, bool ci = false, int32_t length = -1) {
  return CompareValueData(l.Bytes.data(), static_cast<int32_t>(l.Bytes.size()), r.Bytes.data(),
                          static_cast<int32_t>(r.Bytes.size()), l.Type, r.Type, false, false, ci, length);
}

// Returns the native code of the EABSException that Cmp throws, or 0 when the comparison succeeds.
int32_t FailureCode(const TImage& l, const TImage& r) {
  try {
    Cmp(l, r);
  } catch (const EABSException& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(CompareValueData, NullsComeFirst) {
  TImage v = Int(bftSignedInt32, 1);
  // The same value is on both sides, so only the two null flags decide the result.
  auto cmp = [&](bool ln, bool rn) {
    return CompareValueData(v.Bytes.data(), 4, v.Bytes.data(), 4, bftSignedInt32, bftSignedInt32, ln, rn, false, -1);
  };
  EXPECT_EQ(cmp(true, true), cmprBothNull);
  EXPECT_EQ(cmp(true, false), cmprLeftNull);
  EXPECT_EQ(cmp(false, true), cmprRightNull);
  EXPECT_EQ(cmp(false, false), cmprEqual);
  // Nulls are decided before the types are looked at.
  EXPECT_EQ(CompareValueData(nullptr, 0, nullptr, 0, bftBlob, bftDate, true, false, false, -1), cmprLeftNull);
  // CompareResultSign maps the null results so that nulls sort first: left null as lower, right
  // null as greater, both null as equal.
  EXPECT_EQ(CompareResultSign(cmprLeftNull), -1);
  EXPECT_EQ(CompareResultSign(cmprRightNull), 1);
  EXPECT_EQ(CompareResultSign(cmprBothNull), 0);
}

struct TOrderCase {
  const char* what;
  TImage left, right;
  TABSCompareResult expected;
};

TEST(CompareValueData, OrderByCommonType) {
  // Each case names itself for SCOPED_TRACE. The order follows the common type of the two sides,
  // so swapping sides can change it, as the int8 and word pair shows.
  const TOrderCase cases[] = {
      {"signed int8", Int(bftSignedInt8, -1), Int(bftSignedInt8, 1), cmprLower},
      {"unsigned int32", Int(bftUnsignedInt32, 0xFFFFFFFFu), Int(bftUnsignedInt32, 1), cmprGreater},
      {"unsigned int8", Int(bftUnsignedInt8, 200), Int(bftUnsignedInt8, 100), cmprGreater},
      // -1 as int8 meets a word as a word: 65535.
      {"int8 vs word", Int(bftSignedInt8, -1), Int(bftUnsignedInt16, 1), cmprGreater},
      // ... but a word meets an int8 as Int32: -1 stays -1.
      {"word vs int8", Int(bftUnsignedInt16, 1), Int(bftSignedInt8, -1), cmprGreater},
      {"cardinal vs int32 as int64", Int(bftUnsignedInt32, 0xFFFFFFFFu), Int(bftSignedInt32, -1), cmprGreater},
      {"int64 high words signed", Int(bftSignedInt64, -1), Int(bftSignedInt64, 1), cmprLower},
      {"int64 low words unsigned", Int(bftSignedInt64, 0x100000000LL), Int(bftSignedInt64, 0xFFFFFFFFLL), cmprGreater},
      {"int64 low words unsigned 2", Int(bftSignedInt64, 0x80000000LL), Int(bftSignedInt64, 0x7FFFFFFFLL), cmprGreater},
      {"int64 extremes", Int(bftSignedInt64, INT64_MIN), Int(bftSignedInt64, INT64_MAX), cmprLower},
      {"int vs double", Int(bftSignedInt32, 2), Float(bftDouble, 2.5), cmprLower},
      {"doubles", Float(bftDouble, -0.5), Float(bftDouble, 0.25), cmprLower},
      {"extended", Float(bftExtended, 1e-4000L), Float(bftExtended, 0), cmprGreater},
      {"single vs double", Float(bftSingle, 0.5f), Float(bftDouble, 0.5), cmprEqual},
      {"currency", Float(bftCurrency, 10.01), Float(bftCurrency, 10.0), cmprGreater},
      {"currency vs int", Float(bftCurrency, 3.0), Int(bftSignedInt16, 3), cmprEqual},
      {"dates signed", Date(NullABSDate), Date(1), cmprLower},
      {"times", Time(1000), Time(999), cmprGreater},
      {"date-time by date", DateTime(2, 0), DateTime(1, 86399999), cmprGreater},
      {"date-time by time", DateTime(2, 5), DateTime(2, 6), cmprLower},
      {"date vs date-time", Date(738887), DateTime(738887, 1), cmprLower},
      {"logical", Logical(false), Logical(true), cmprLower},
      {"all true values equal", {bftLogical, {1, 0}}, Logical(true), cmprEqual},
      // Text against a date: the text is read as a date.
      {"text vs date", Ansi("2024-01-02"), Date(738887), cmprEqual},
      {"date vs locale text", Date(738888), Ansi("02.01.2024"), cmprGreater},
      {"text vs int compares text", Ansi("10"), Int(bftSignedInt32, 9), cmprLower},
  };
  for (const TOrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Cmp(c.left, c.right), c.expected);
  }
}

// Cases with i % 4 == 1 keep the high word and change only low bits, and i % 4 == 2 compares equal
// values. So both word halves and equality are covered; the fixed seed makes any failure repeat.
TEST(CompareValueData, Int64MatchesSignedOrder) {
  std::mt19937_64 rng(20240102);
  for (int i = 0; i < 20000; ++i) {
    int64_t a = static_cast<int64_t>(rng()), b = static_cast<int64_t>(rng());
    if (i % 4 == 1) b = a ^ static_cast<int64_t>(rng() & 0xFFFFFFFF);  // same high word
    if (i % 4 == 2) b = a;
    TABSCompareResult expected = a < b ? cmprLower : (a > b ? cmprGreater : cmprEqual);
    ASSERT_EQ(Cmp(Int(bftSignedInt64, a), Int(bftSignedInt64, b)), expected) << a << " " << b;
  }
}

TEST(CompareValueData, TextUsesRussianCollation) {
  // Cases cover Cyrillic order, lower case before upper, Latin before Cyrillic, a hyphen that
  // counts, ANSI against wide text, text in clobs and bytes, and empty text first.
  const TOrderCase cases[] = {
      {"cyrillic order", Ansi("Алехин"), Ansi("Ботвинник"), cmprLower},
      {"case counts", Ansi("таль"), Ansi("Таль"), cmprLower},
      {"latin before cyrillic", Ansi("Tal"), Ansi("Таль"), cmprLower},
      {"wide", Wide(u"Спасский"), Wide(u"Петросян"), cmprGreater},
      {"ansi vs wide", Ansi("Карпов", bftChar), Wide(u"Каспаров"), cmprLower},
      {"hyphen takes part", Ansi("Тер-Петросян"), Ansi("ТерПетросян"), cmprLower},
      {"clobs compare as text", BlobOf("\xC0", bftClob), BlobOf("\xC1", bftClob), cmprLower},
      {"wide clobs", {bftWideClob, {0x11, 0x04, 0}}, {bftWideClob, {0x10, 0x04, 0}}, cmprGreater},
      {"clob vs varchar", BlobOf("abc", bftClob), Ansi("abc"), cmprEqual},
      {"bytes by collation", {bftBytes, {'b', 0, 'z'}}, {bftBytes, {'b', 0, 'a'}}, cmprEqual},
      {"empty first", Ansi(""), Ansi("a"), cmprLower},
  };
  for (const TOrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Cmp(c.left, c.right), c.expected);
  }
  // With case insensitivity on, both ANSI and wide text ignore case; with it off, the upper-case
  // wide text sorts after the lower-case one.
  EXPECT_EQ(Cmp(Ansi("ТАЛЬ"), Ansi("таль"), true), cmprEqual);
  EXPECT_EQ(Cmp(Wide(u"ТАЛЬ"), Wide(u"таль"), true), cmprEqual);
  EXPECT_EQ(Cmp(Wide(u"ТАЛЬ"), Wide(u"таль"), false), cmprGreater);
}

TEST(CompareValueData, PartialKeysCompareOnlyTheFirstCharacters) {
  // A length of 2 compares only two characters, so "Алехин" equals "Ал", while -1 compares
  // everything and the longer text is greater. A length of 0 makes any texts equal, and a text
  // shorter than the limit still compares lower.
  EXPECT_EQ(Cmp(Ansi("Алехин"), Ansi("Ал"), false, 2), cmprEqual);
  EXPECT_EQ(Cmp(Ansi("Алехин"), Ansi("Ал"), false, -1), cmprGreater);
  EXPECT_EQ(Cmp(Wide(u"Алехин"), Wide(u"АЛ"), true, 2), cmprEqual);
  EXPECT_EQ(Cmp(Wide(u"Алехин"), Wide(u"Ам"), false, 2), cmprLower);
  EXPECT_EQ(Cmp(Ansi("А"), Ansi("Алехин"), false, 3), cmprLower);  // shorter than the limit
  EXPECT_EQ(Cmp(Ansi("abc"), Ansi("xyz"), false, 0), cmprEqual);
  // The limit is for text only.
  EXPECT_EQ(Cmp(Int(bftSignedInt32, 12), Int(bftSignedInt32, 13), false, 1), cmprLower);
}

TEST(CompareValueData, FailuresNameTheirTypes) {
  // The messages checked below show that 30044 means no common type and 30047 an unknown type. Per
  // its comment, 30051 is text that cannot be read as a date.
  EXPECT_EQ(FailureCode(Int(bftSignedInt32, 1), BlobOf("x")), 30044);
  EXPECT_EQ(FailureCode(Date(1), Logical(true)), 30044);
  EXPECT_EQ(FailureCode(Ansi("x"), {bftBytes, {0}}), 30044);
  EXPECT_EQ(FailureCode(BlobOf("x"), BlobOf("x")), 30047);
  EXPECT_EQ(FailureCode({bftVarBytes, {1}}, {bftVarBytes, {1}}), 30047);
  EXPECT_EQ(FailureCode({bftUnknown, {}}, {bftUnknown, {}}), 30047);
  EXPECT_EQ(FailureCode(Ansi("abc"), Date(1)), 30051);  // the text is no date
  // The message names both types in upper case and ends with the native code.
  try {
    Cmp(Int(bftSignedInt32, 1), BlobOf("x"));
  } catch (const EABSException& e) {
    EXPECT_STREQ(e.what(), "Cannot compare Incompatible DataTypes: 'INTEGER' and 'BLOB' - Native error: 30044");
  }
  try {
    Cmp(BlobOf("x"), BlobOf("y"));
  } catch (const EABSException& e) {
    EXPECT_STREQ(e.what(), "Unknown DataType: 'BLOB' - Native error: 30047");
  }
}

TEST(CompareValueData, DamagedImagesAreNotReadPastTheirEnd) {
  // Short fixed-size images are refused; text without a terminator stops at
  // the end of its image (the sanitizer build checks the reads).
  EXPECT_EQ(FailureCode({bftSignedInt64, {1, 2, 3}}, Int(bftSignedInt64, 1)), 30055);
  EXPECT_EQ(FailureCode({bftDateTime, {1, 2, 3, 4}}, DateTime(1, 1)), 30055);
  EXPECT_EQ(Cmp({bftVarchar, {'a', 'b'}}, Ansi("ab")), cmprEqual);
  // The three-byte wide image equals u"a", so its trailing odd byte takes no part in the
  // comparison.
  EXPECT_EQ(Cmp({bftWideVarchar, {'a', 0, 'b'}}, Wide(u"a")), cmprEqual);
}

}  // namespace
}  // namespace kestrel::engine
