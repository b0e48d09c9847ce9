/*
 * Exercises TABSVariant, a typed nullable value. A value keeps its base field type when set
 * through any accessor, takes the accessor's type only when it is untyped, and either converts the
 * input or throws and stays unchanged. The tests cover conversions and their error codes, linked
 * versus owned data buffers, comparison with null folding, dynamic variant values, arithmetic by
 * type family, negation, and the binary image written by SaveToStream and SaveToBuffer and read
 * back by the loaders. TVectorStream, a stream over a byte vector with a byte budget, stands in
 * for full or truncated media. Failures are checked by the native code NativeCode extracts from
 * the thrown exception.
 */
#include "engine/records/abs_variant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/platform/abs_exception.h"
#include "engine/io/abs_stream.h"
#include "engine/platform/code_page.h"
#include "engine/platform/format_settings.h"
#include "tests/support/native_code.h"

namespace kestrel::engine {
namespace {

using kestrel::test::NativeCode;

TEST(TABSVariant, NewValueIsNullOfItsType) {
  // Construction with a type gives a null value of that type with no data; numeric, boolean and
  // date getters throw on null, while the text getters return empty text.
  TABSVariant v(bftSignedInt32);
  EXPECT_TRUE(v.GetIsNull());
  EXPECT_EQ(v.GetDataType(), bftSignedInt32);
  EXPECT_EQ(v.GetDataSize(), 0);
  EXPECT_EQ(v.GetAsAnsiString(), "");
  EXPECT_EQ(v.GetAsWideString(), u"");
  EXPECT_EQ(NativeCode([&] { v.GetAsInteger(); }), 30016);
  EXPECT_EQ(NativeCode([&] { v.GetAsBoolean(); }), 30016);
  EXPECT_EQ(NativeCode([&] { v.GetAsTDateTime(); }), 30016);
}

TEST(TABSVariant, EmptyTextMakesTheValueNull) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    TABSVariant v;
    // The integer is set first, so the empty text arrives in a value already typed as int32.
    v.SetAsInteger(5);
    if (wide) {
      v.SetAsWideString(u"");
    } else {
      v.SetAsAnsiString("");
    }
    EXPECT_TRUE(v.GetIsNull());
    EXPECT_EQ(v.GetDataType(), bftSignedInt32);  // the type stays
    EXPECT_EQ(v.GetAsAnsiString(), "");
    EXPECT_EQ(NativeCode([&] { v.GetAsInteger(); }), 30016);

    TABSVariant untyped;
    if (wide) {
      untyped.SetAsWideString(u"");
    } else {
      untyped.SetAsAnsiString("");
    }
    EXPECT_TRUE(untyped.GetIsNull());
    // An untyped value given empty text becomes null, typed as the text type that setter implies.
    EXPECT_EQ(untyped.GetDataType(), wide ? bftWideVarchar : bftVarchar);
  }
}

TEST(TABSVariant, TypedValueKeepsItsTypeAndConverts) {
  TABSVariant v(bftSignedInt32);
  // 0x100000005 stored into an int32 keeps its low 32 bits: 5.
  v.SetAsInt64(0x100000005LL);
  EXPECT_EQ(v.GetDataType(), bftSignedInt32);
  EXPECT_EQ(v.GetAsInteger(), 5);
  EXPECT_EQ(v.GetAsInt64(), 5);

  TABSVariant date(bftDate);
  date.SetAsAnsiString("2024-01-02");
  EXPECT_EQ(date.GetDataType(), bftDate);
  // The text "2024-01-02" parses to day number 738887, and reading it back as text gives day,
  // month and year separated by dots.
  EXPECT_EQ(date.GetAsABSDate(), 738887);
  EXPECT_EQ(date.GetAsAnsiString(), "02.01.2024");

  TABSVariant text(bftVarchar);
  text.SetAsDouble(12.5);
  // The double 12.5 is written with a comma, which the reader below then refuses.
  EXPECT_EQ(text.GetAsAnsiString(), "12,5");
  // Floats are written with the locale's separator but read with ".".
  EXPECT_EQ(NativeCode([&] { text.GetAsDouble(); }), 30051);

  TABSVariant logical(bftLogical);
  logical.SetAsInteger(7);
  EXPECT_TRUE(logical.GetAsBoolean());
  // Any nonzero integer makes the logical true, and it reads back as 1.
  EXPECT_EQ(logical.GetAsInteger(), 1);
}

TEST(TABSVariant, UntypedValueTakesTheAccessorsType) {
  struct Case {
    std::function<void(TABSVariant&)> set;
    TABSBaseFieldType type;
  };
  const Case cases[] = {
      {[](TABSVariant& v) { v.SetAsShortint(-1); }, bftSignedInt8},
      {[](TABSVariant& v) { v.SetAsSmallint(-1); }, bftSignedInt16},
      {[](TABSVariant& v) { v.SetAsInteger(-1); }, bftSignedInt32},
      {[](TABSVariant& v) { v.SetAsInt64(-1); }, bftSignedInt64},
      {[](TABSVariant& v) { v.SetAsByte(1); }, bftUnsignedInt8},
      {[](TABSVariant& v) { v.SetAsWord(1); }, bftUnsignedInt16},
      {[](TABSVariant& v) { v.SetAsLongWord(1); }, bftUnsignedInt32},
      {[](TABSVariant& v) { v.SetAsSingle(1); }, bftSingle},
      {[](TABSVariant& v) { v.SetAsDouble(1); }, bftDouble},
      {[](TABSVariant& v) { v.SetAsExtended(1); }, bftExtended},
      {[](TABSVariant& v) { v.SetAsAnsiString("x"); }, bftVarchar},
      {[](TABSVariant& v) { v.SetAsWideString(u"x"); }, bftWideVarchar},
      {[](TABSVariant& v) { v.SetAsABSDate(1); }, bftDate},
      {[](TABSVariant& v) { v.SetAsTTime(0.5); }, bftTime},
      {[](TABSVariant& v) { v.SetAsABSDateTime({1, 2}); }, bftDateTime},
      {[](TABSVariant& v) { v.SetAsLogical(true); }, bftLogical},
      {[](TABSVariant& v) { v.SetAsCurrency(1.5); }, bftCurrency},
  };
  for (const Case& c : cases) {
    TABSVariant v;
    c.set(v);
    EXPECT_EQ(v.GetDataType(), c.type);
    EXPECT_FALSE(v.GetIsNull());
    EXPECT_EQ(v.GetDataSize(), CalcDataSize(c.type, 1));  // one character for text
  }
}

TEST(TABSVariant, AccessorsRoundTripTheirValues) {
  TABSVariant v;
  v.SetAsShortint(-128);
  EXPECT_EQ(v.GetAsShortint(), -128);
  v.Clear(bftUnknown);
  // 4294967295 is the largest uint32, and GetAsInt64 widens it without a sign.
  v.SetAsCardinal(4294967295u);
  EXPECT_EQ(v.GetAsCardinal(), 4294967295u);
  EXPECT_EQ(v.GetAsInt64(), 4294967295LL);
  v.Clear(bftUnknown);
  v.SetAsExtended(1.0L / 3);
  EXPECT_EQ(v.GetAsExtended(), 1.0L / 3);
  v.Clear(bftUnknown);
  v.SetAsTDateTime(45293.5);
  // 0.5 day is 0.5 × 86400000 = 43200000 ms, so the TDateTime 45293.5 is day 738887 at noon; its
  // date part reads 45293.0 and its time part 0.5.
  EXPECT_EQ(v.GetAsABSDateTime(), (TABSDateTime{738887, 43200000}));
  EXPECT_DOUBLE_EQ(v.GetAsTDateTime(), 45293.5);
  EXPECT_DOUBLE_EQ(v.GetAsTDate(), 45293.0);
  EXPECT_DOUBLE_EQ(v.GetAsTTime(), 0.5);
  v.Clear(bftUnknown);
  v.SetAsWideString(u"Ход конём");
  EXPECT_EQ(v.GetAsWideString(), u"Ход конём");
  // The ANSI reading converts the text through the current code page.
  EXPECT_EQ(v.GetAsAnsiString(), platform::WideToAnsi(u"Ход конём"));
  v.Clear(bftUnknown);
  v.SetAsBoolean(true);
  EXPECT_EQ(v.GetAsAnsiString(), "True");
  EXPECT_EQ(v.GetAsWideString(), u"True");
}

TEST(TABSVariant, SameTypeIsOverwrittenInPlace) {
  TABSVariant v;
  v.SetAsInteger(1);
  const uint8_t* data = v.GetDataBuffer();
  v.SetAsInteger(2);
  // Setting a value of the same type rewrites the existing buffer, so the data pointer stays the
  // same.
  EXPECT_EQ(v.GetDataBuffer(), data);
  EXPECT_EQ(v.GetAsInteger(), 2);
  v.SetNull();
  EXPECT_TRUE(v.GetIsNull());
  v.SetAsInteger(3);  // a null value with its data still there
  EXPECT_FALSE(v.GetIsNull());
  EXPECT_EQ(v.GetAsInteger(), 3);
}

TEST(TABSVariant, FailedConversionLeavesTheValueAsItWas) {
  TABSVariant v;
  v.SetAsInteger(5);
  // "five" does not parse as an int32, so the setter throws and the old value survives.
  EXPECT_EQ(NativeCode([&] { v.SetAsAnsiString("five"); }), 30051);
  EXPECT_EQ(v.GetDataType(), bftSignedInt32);
  EXPECT_EQ(v.GetAsInteger(), 5);
}

TEST(TABSVariant, LinkedDataIsReadButNeverWrittenOrFreed) {
  uint8_t record[8] = {0x2A, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
  TABSVariant v;
  // With false as the last argument, the variant points into record instead of copying it; the
  // first 4 bytes, 0x2A little-endian, read as 42.
  v.SetData(record, 4, bftSignedInt32, false);
  EXPECT_TRUE(v.IsDataLinked());
  EXPECT_EQ(v.GetDataBuffer(), record);
  EXPECT_EQ(v.GetAsInteger(), 42);
  v.SetAsInteger(7);  // takes owned memory instead of writing through the link
  EXPECT_FALSE(v.IsDataLinked());
  EXPECT_EQ(v.GetAsInteger(), 7);
  // The later write went to owned memory, so record keeps its 0x2A.
  EXPECT_EQ(record[0], 0x2A);

  TABSVariant copy;
  v.SetData(record, 4, bftSignedInt32, false);
  copy = v;  // copies always own their data
  EXPECT_FALSE(copy.IsDataLinked());
  EXPECT_NE(copy.GetDataBuffer(), record);
  EXPECT_EQ(copy.GetAsInteger(), 42);

  TABSVariant linked;
  // Assign with false keeps the link, and clearing a linked value never touches record.
  linked.Assign(v, false);
  EXPECT_TRUE(linked.IsDataLinked());
  linked.Clear(bftUnknown);
  EXPECT_EQ(record[0], 0x2A);
}

TEST(TABSVariant, SetDataAndAssignCarryTypeSizeAndNullState) {
  const char text[] = "abc";
  TABSVariant v;
  // Size 4 includes the trailing zero, while StrLen counts only the 3 characters.
  v.SetData(text, 4, bftVarchar, true);
  EXPECT_EQ(v.GetAsAnsiString(), "abc");
  EXPECT_EQ(v.StrLen(), 3);
  TABSVariant w(bftSignedInt16);
  // Assign replaces the type as well: the int16 value becomes varchar.
  w.Assign(v);
  EXPECT_EQ(w.GetDataType(), bftVarchar);
  EXPECT_EQ(w.GetAsAnsiString(), "abc");
  v.SetNull();
  w.Assign(v);
  EXPECT_TRUE(w.GetIsNull());
  TABSVariant moved(std::move(w));
  EXPECT_TRUE(moved.GetIsNull());
  EXPECT_EQ(moved.GetDataType(), bftVarchar);
  // A null data pointer with a nonzero size throws.
  EXPECT_EQ(NativeCode([&] { v.SetData(nullptr, 4, bftVarchar, true); }), 30055);
}

TEST(TABSVariant, CopyDataToAddress) {
  uint8_t out[8] = {};
  TABSVariant v(bftVarchar);
  // Null values and empty text make CopyDataToAddress return false.
  EXPECT_FALSE(v.CopyDataToAddress(out, 8));  // null
  v.SetData("", 1, bftVarchar, true);
  EXPECT_FALSE(v.CopyDataToAddress(out, 8));  // empty text
  v.SetAsAnsiString("abcdef");
  // "abcdef" needs 7 bytes with its zero: a 6-byte target throws and a 7-byte one succeeds.
  EXPECT_EQ(NativeCode([&] { v.CopyDataToAddress(out, 6); }), 20056);
  EXPECT_TRUE(v.CopyDataToAddress(out, 7));
  EXPECT_STREQ(reinterpret_cast<char*>(out), "abcdef");
  TABSVariant i;
  i.SetAsWord(0x1234);
  EXPECT_TRUE(i.CopyDataToAddress(out));
  // The word 0x1234 is copied little-endian: 0x34, then 0x12.
  EXPECT_EQ(out[0], 0x34);
  EXPECT_EQ(out[1], 0x12);
}

TEST(TABSVariant, BlobValuesReadAsTextWithoutTheirTrailingZero) {
  const uint8_t image[] = {'a', 0, 'b', 0};
  TABSVariant v;
  v.SetData(image, 4, bftBlob, true);
  // A 4-byte blob reads as 3 characters: the trailing zero is dropped and the inner zero is kept.
  EXPECT_EQ(v.GetAsAnsiString(), std::string("a\0b", 3));
  EXPECT_EQ(std::get<std::string>(v.GetAsVariant()), std::string("a\0b", 3));
  TABSVariant memo(bftClob);
  memo.SetAsAnsiString("memo");
  EXPECT_EQ(memo.GetDataType(), bftClob);
  // "memo" is stored as 5 bytes, including its zero.
  EXPECT_EQ(memo.GetDataSize(), 5);
  EXPECT_EQ(memo.GetAsAnsiString(), "memo");
}

TEST(TABSVariant, CastAndSetDataType) {
  TABSVariant v;
  v.SetAsInteger(42);
  v.Cast(bftVarchar);
  EXPECT_EQ(v.GetDataType(), bftVarchar);
  EXPECT_EQ(v.GetAsAnsiString(), "42");
  v.Cast(bftWideChar);
  EXPECT_EQ(v.GetAsWideString(), u"42");

  TABSVariant null(bftSignedInt32);
  null.Cast(bftDate);
  EXPECT_TRUE(null.GetIsNull());
  EXPECT_EQ(null.GetDataType(), bftDate);

  // A memo cast to text keeps its bytes and gains one more zero.
  const uint8_t memo[] = {'h', 'i', 0};
  TABSVariant clob;
  clob.SetData(memo, 3, bftClob, true);
  clob.Cast(bftVarchar);
  // The clob's 3 bytes ('h', 'i', 0) become a 4-byte varchar.
  EXPECT_EQ(clob.GetDataSize(), 4);
  EXPECT_EQ(clob.GetAsAnsiString(), "hi");

  TABSVariant text;
  text.SetAsAnsiString("abc");
  EXPECT_EQ(NativeCode([&] { text.Cast(bftSignedInt32); }), 30051);
  EXPECT_EQ(text.GetAsAnsiString(), "abc");
  // Unlike Cast, SetDataType does not throw; a value it cannot convert becomes null of the new
  // type.
  text.SetDataType(bftSignedInt32);  // fails quietly into null
  EXPECT_TRUE(text.GetIsNull());
  EXPECT_EQ(text.GetDataType(), bftSignedInt32);
}

TEST(TABSVariant, StrLenAndReductionToAnsi) {
  TABSVariant v;
  // StrLen is -1 for values that are not text, and for untyped empty values.
  EXPECT_EQ(v.StrLen(), -1);
  v.SetAsInteger(1);
  EXPECT_EQ(v.StrLen(), -1);
  v.Clear(bftUnknown);
  v.SetAsWideString(u"Шахматы");
  EXPECT_EQ(v.StrLen(), 7);
  // Reduction to ANSI succeeds only when the current code page holds every character; the Chinese
  // text stays wide.
  v.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(v.GetDataType(), bftVarchar);
  EXPECT_EQ(v.StrLen(), 7);
  EXPECT_EQ(v.GetAsWideString(), u"Шахматы");

  TABSVariant chinese;
  chinese.SetAsWideString(u"象棋");
  chinese.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(chinese.GetDataType(), bftWideVarchar);
  EXPECT_EQ(chinese.GetAsWideString(), u"象棋");
}

TEST(TABSVariant, CompareFoldsNullsUnlessAskedNotTo) {
  TABSVariant null(bftSignedInt32), one, two;
  one.SetAsInteger(1);
  two.SetAsInteger(2);
  EXPECT_EQ(null.Compare(one), cmprLower);
  EXPECT_EQ(one.Compare(null), cmprGreater);
  EXPECT_EQ(null.Compare(null), cmprEqual);
  // A true second argument reports which side is null instead of ordering null as lower.
  EXPECT_EQ(null.Compare(one, true), cmprLeftNull);
  EXPECT_EQ(one.Compare(null, true), cmprRightNull);
  EXPECT_EQ(null.Compare(null, true), cmprBothNull);
  EXPECT_EQ(one.Compare(two), cmprLower);

  TABSVariant name, prefix;
  name.SetAsWideString(u"Алехин");
  prefix.SetAsWideString(u"АЛЕ");
  // With both trailing flags set, the upper-case prefix matches the name; clearing the last flag
  // makes the longer name compare greater, and clearing the other makes it compare lower.
  EXPECT_EQ(name.Compare(prefix, false, true, true), cmprEqual);
  EXPECT_EQ(name.Compare(prefix, false, true, false), cmprGreater);
  EXPECT_EQ(name.Compare(prefix, false, false, true), cmprLower);
}

TEST(TABSVariant, DynamicValuesBothWays) {
  struct ReadCase {
    std::function<void(TABSVariant&)> set;
    TVariantValue expected;
  };
  const ReadCase reads[] = {
      {[](TABSVariant& v) { v.SetAsAnsiString("x"); }, std::string("x")},
      {[](TABSVariant& v) { v.SetAsWideString(u"ж"); }, std::u16string(u"ж")},
      {[](TABSVariant& v) { v.SetAsShortint(-2); }, int8_t{-2}},
      {[](TABSVariant& v) { v.SetAsSmallint(-3); }, int16_t{-3}},
      {[](TABSVariant& v) { v.SetAsInteger(-4); }, int32_t{-4}},
      {[](TABSVariant& v) { v.SetAsInt64(-5); }, int64_t{-5}},
      {[](TABSVariant& v) { v.SetAsByte(6); }, uint8_t{6}},
      {[](TABSVariant& v) { v.SetAsWord(7); }, uint16_t{7}},
      {[](TABSVariant& v) { v.SetAsCardinal(8); }, uint32_t{8}},
      {[](TABSVariant& v) { v.SetAsSingle(0.5f); }, 0.5},
      {[](TABSVariant& v) { v.SetAsExtended(0.25L); }, 0.25},
      {[](TABSVariant& v) { v.SetAsCurrency(1.5); }, 1.5},
      {[](TABSVariant& v) { v.SetAsABSDate(738887); }, TVariantDateTime{45293.0}},
      {[](TABSVariant& v) { v.SetAsABSTime(43200000); }, TVariantDateTime{0.5}},
      {[](TABSVariant& v) { v.SetAsTDateTime(45293.25); }, TVariantDateTime{45293.25}},
      {[](TABSVariant& v) { v.SetAsBoolean(true); }, true},
      {[](TABSVariant& v) { v.SetNull(); }, TVariantNull{}},
  };
  for (const ReadCase& c : reads) {
    TABSVariant v;
    c.set(v);
    SCOPED_TRACE(GetBaseFieldTypeName(v.GetDataType()));
    // Single and extended widen to double, and dates and times become TVariantDateTime day values:
    // date 738887 gives 45293.0, and 43200000 ms gives 0.5.
    EXPECT_EQ(v.GetAsVariant(), c.expected);
    // Writing the dynamic value back into an untyped variant gives the value again.
    if (!VarIsNullOrEmpty(c.expected)) {
      TABSVariant w;
      w.SetAsVariant(c.expected);
      EXPECT_EQ(w.GetAsVariant(), c.expected);
    }
  }
  TABSVariant bytes;
  const uint8_t raw[] = {1, 2, 0};
  bytes.SetData(raw, 3, bftBytes, true);
  // A bytes value has no dynamic form, so reading it as one throws.
  EXPECT_EQ(NativeCode([&] { bytes.GetAsVariant(); }), 30114);

  TABSVariant typed(bftSignedInt16);
  // A typed variant converts the incoming text "123" into its own int16.
  typed.SetAsVariant(std::u16string(u"123"));
  EXPECT_EQ(typed.GetDataType(), bftSignedInt16);
  EXPECT_EQ(typed.GetAsSmallint(), 123);
  typed.SetAsVariant(TVariantCurrency{4.0});
  EXPECT_EQ(typed.GetAsSmallint(), 4);
  // Both monostate and TVariantNull make the value null while keeping its type.
  typed.SetAsVariant(std::monostate{});
  EXPECT_TRUE(typed.GetIsNull());
  typed.SetAsVariant(int8_t{9});
  typed.SetAsVariant(TVariantNull{});
  EXPECT_TRUE(typed.GetIsNull());
  // uint64 is not among the accepted dynamic types.
  EXPECT_EQ(NativeCode([&] { typed.SetAsVariant(uint64_t{1}); }), 30113);
}

TEST(TABSVariant, Arithmetic) {
  TABSVariant a, b;
  a.SetAsInteger(40);
  b.SetAsSmallint(2);
  // int32 plus int16 stays int32: 40 + 2 = 42, then (42 - 2) × 2 = 80 and 80 / 2 = 40.
  a.Add(b);
  EXPECT_EQ(a.GetDataType(), bftSignedInt32);
  EXPECT_EQ(a.GetAsInteger(), 42);
  a.Sub(b);
  a.Mul(b);
  EXPECT_EQ(a.GetAsInteger(), 80);
  a.Division(b);
  EXPECT_EQ(a.GetAsInteger(), 40);
  TABSVariant zero;
  zero.SetAsInteger(0);
  EXPECT_EQ(NativeCode([&] { a.Division(zero); }), 30128);
  // Division by zero throws and leaves the 40 in place.
  EXPECT_EQ(a.GetAsInteger(), 40);

  TABSVariant d;
  d.SetAsDouble(1.5);
  a.Add(d);  // int32 meets double as double
  EXPECT_EQ(a.GetDataType(), bftDouble);
  EXPECT_DOUBLE_EQ(a.GetAsDouble(), 41.5);

  TABSVariant s, t;
  s.SetAsAnsiString("e2");
  t.SetAsWideString(u"-e4");
  s.Add(t);
  // ANSI text plus wide text gives wide text.
  EXPECT_EQ(s.GetDataType(), bftWideVarchar);
  EXPECT_EQ(s.GetAsWideString(), u"e2-e4");
  EXPECT_EQ(NativeCode([&] { s.Sub(t); }), 30125);

  // Nulls: text survives adding a null, other values become null.
  TABSVariant null(bftSignedInt32);
  s.Add(null);
  EXPECT_EQ(s.GetAsWideString(), u"e2-e4");
  TABSVariant n;
  n.SetAsInteger(1);
  n.Add(null);
  EXPECT_TRUE(n.GetIsNull());
  TABSVariant emptyText(bftVarchar);
  // A null text value acts as empty text, so null + "-e4" gives "-e4".
  emptyText.Add(t);
  EXPECT_EQ(emptyText.GetAsWideString(), u"-e4");
  TABSVariant m;
  m.SetAsInteger(3);
  m.Mul(null);
  EXPECT_TRUE(m.GetIsNull());

  // Dates add days; date-times carry whole days out of the time.
  TABSVariant date, days;
  date.SetAsABSDate(738887);
  days.SetAsInteger(30);
  // Adding an integer to a date adds whole days: 738887 + 30 = 738917.
  date.Add(days);
  EXPECT_EQ(date.GetDataType(), bftDate);
  EXPECT_EQ(date.GetAsABSDate(), 738917);
  TABSVariant dt, later;
  dt.SetAsABSDateTime({738887, 80000000});
  later.SetAsABSDateTime({0, 10000000});
  dt.Add(later);
  // 80000000 + 10000000 = 90000000 ms, which is over the 86400000 in a day, so one day carries:
  // day 738888 at 3600000 ms; the Sub reverses it.
  EXPECT_EQ(dt.GetAsABSDateTime(), (TABSDateTime{738888, 3600000}));
  dt.Sub(later);
  EXPECT_EQ(dt.GetAsABSDateTime(), (TABSDateTime{738887, 80000000}));
  TABSVariant day, time;
  day.SetAsABSDate(738887);
  time.SetAsABSTime(49507000);
  day.Add(time);  // date and time meet as date-times; the time has no date
  EXPECT_EQ(day.GetDataType(), bftDateTime);
  EXPECT_EQ(day.GetAsABSDateTime(), (TABSDateTime{738887, 49507000}));

  TABSVariant yes, no;
  yes.SetAsBoolean(true);
  no.SetAsBoolean(false);
  // false plus true on logicals gives true.
  no.Add(yes);
  EXPECT_TRUE(no.GetAsBoolean());

  TABSVariant blob;
  const uint8_t raw[] = {1, 0};
  blob.SetData(raw, 2, bftBlob, true);
  // A blob has no addition and throws.
  EXPECT_EQ(NativeCode([&] { blob.Add(yes); }), 30124);

  TABSVariant big, minusOne;
  big.SetAsInt64(INT64_MIN);
  minusOne.SetAsInt64(-1);
  big.Division(minusOne);  // wraps instead of trapping
  EXPECT_EQ(big.GetAsInt64(), INT64_MIN);
}

// Which operators each family of common types has: one row per family and
// operator, the result's type, or the error that refuses the operator.
TEST(TABSVariant, ArithmeticTableByFamily) {
  using Set = void (*)(TABSVariant&);
  enum Op { kAdd, kSub, kMul, kDiv };
  struct Row {
    const char* Family;
    Set Left, Right;
    Op Operator;
    TABSBaseFieldType Type;  // bftUnknown: refused
    // The expected native code, or 0 when the operator is accepted.
    int32_t Code;
  };
  const Set text = [](TABSVariant& v) { v.SetAsAnsiString("ab"); };
  const Set integer = [](TABSVariant& v) { v.SetAsInteger(6); };
  const Set real = [](TABSVariant& v) { v.SetAsDouble(1.5); };
  const Set money = [](TABSVariant& v) { v.SetAsCurrency(2.5); };
  const Set date = [](TABSVariant& v) { v.SetAsABSDate(1000); };
  const Set stamp = [](TABSVariant& v) { v.SetAsABSDateTime({1000, 5}); };
  const Set logical = [](TABSVariant& v) { v.SetAsBoolean(true); };
  const Set blob = [](TABSVariant& v) {
    const uint8_t raw[] = {1, 0};
    v.SetData(raw, 2, bftBlob, true);
  };
  const Row rows[] = {
      {"text", text, text, kAdd, bftVarchar, 0},
      {"text", text, text, kSub, bftUnknown, 30125},
      {"text", text, text, kMul, bftUnknown, 30126},
      {"text", text, text, kDiv, bftUnknown, 30127},
      {"integer", integer, integer, kAdd, bftSignedInt32, 0},
      {"integer", integer, integer, kSub, bftSignedInt32, 0},
      {"integer", integer, integer, kMul, bftSignedInt32, 0},
      {"integer", integer, integer, kDiv, bftSignedInt32, 0},
      {"float", real, integer, kAdd, bftDouble, 0},
      {"float", real, integer, kSub, bftDouble, 0},
      {"float", real, integer, kMul, bftDouble, 0},
      {"float", real, integer, kDiv, bftDouble, 0},
      {"currency", money, integer, kMul, bftCurrency, 0},
      {"currency", money, integer, kDiv, bftCurrency, 0},
      {"date", date, date, kAdd, bftDate, 0},
      {"date", date, date, kSub, bftDate, 0},
      {"date", date, date, kMul, bftUnknown, 30126},
      {"date", date, date, kDiv, bftUnknown, 30127},
      {"date-time", stamp, stamp, kAdd, bftDateTime, 0},
      {"date-time", stamp, stamp, kSub, bftDateTime, 0},
      {"date-time", stamp, stamp, kMul, bftUnknown, 30126},
      {"date-time", stamp, stamp, kDiv, bftUnknown, 30127},
      {"logical", logical, logical, kAdd, bftLogical, 0},
      {"logical", logical, logical, kSub, bftUnknown, 30125},
      {"logical", logical, logical, kMul, bftLogical, 0},
      {"logical", logical, logical, kDiv, bftUnknown, 30127},
      {"none", blob, blob, kAdd, bftUnknown, 30124},
      {"none", blob, blob, kSub, bftUnknown, 30125},
  };
  for (const Row& row : rows) {
    TABSVariant left, right;
    row.Left(left);
    row.Right(right);
    const TABSBaseFieldType before = left.GetDataType();
    // NativeCode returns 0 when the call throws nothing.
    const int32_t code = NativeCode([&] {
      switch (row.Operator) {
        case kAdd: left.Add(right); break;
        case kSub: left.Sub(right); break;
        case kMul: left.Mul(right); break;
        case kDiv: left.Division(right); break;
      }
    });
    EXPECT_EQ(code, row.Code) << row.Family << " operator " << row.Operator;
    // A refused operator leaves the left value's type as it was.
    EXPECT_EQ(left.GetDataType(), row.Code == 0 ? row.Type : before) << row.Family << " operator " << row.Operator;
  }
}

TEST(TABSVariant, InvertValue) {
  TABSVariant b;
  b.SetAsByte(200);
  b.InvertValue();
  EXPECT_EQ(b.GetDataType(), bftSignedInt8);
  // The unsigned byte becomes a signed byte of the same width: -200 wraps to 56.
  EXPECT_EQ(b.GetAsShortint(), static_cast<int8_t>(-200));
  TABSVariant w;
  w.SetAsWord(40000);
  w.InvertValue();
  EXPECT_EQ(w.GetDataType(), bftSignedInt16);
  // -40000 wraps in 16 bits to 25536.
  EXPECT_EQ(w.GetAsSmallint(), static_cast<int16_t>(-40000));
  TABSVariant c;
  c.SetAsCardinal(5);
  c.InvertValue();
  EXPECT_EQ(c.GetDataType(), bftSignedInt32);
  EXPECT_EQ(c.GetAsInteger(), -5);
  TABSVariant d;
  d.SetAsDouble(2.5);
  d.InvertValue();
  EXPECT_DOUBLE_EQ(d.GetAsDouble(), -2.5);
  TABSVariant date;
  date.SetAsABSDate(10);
  date.InvertValue();
  EXPECT_EQ(date.GetAsABSDate(), -10);
  TABSVariant l;
  l.SetAsBoolean(true);
  l.InvertValue();
  EXPECT_FALSE(l.GetAsBoolean());
  TABSVariant s;
  s.SetAsAnsiString("x");
  EXPECT_EQ(NativeCode([&] { s.InvertValue(); }), 30123);
  TABSVariant min;
  min.SetAsInt64(INT64_MIN);
  min.InvertValue();
  // Negating INT64_MIN wraps back to INT64_MIN.
  EXPECT_EQ(min.GetAsInt64(), INT64_MIN);
}

// A stream over a byte vector that can refuse to move more than a given
// number of bytes in total, to play a full disk or a cut-off file.
class TVectorStream : public TABSStream {
 public:
  // The stream's whole content; Seek can leave Position past its end.
  std::vector<uint8_t> Data;
  int64_t Position = 0;
  // Caps the total bytes moved across all reads and writes; each transfer spends from it, and once
  // it is spent, Read and Write return 0.
  int64_t Budget = std::numeric_limits<int64_t>::max();

  int64_t GetSize() override { return static_cast<int64_t>(Data.size()); }
  void SetSize(int64_t n) override { Data.resize(static_cast<size_t>(n)); }
  int32_t Read(void* buffer, int32_t count) override {
    // Moves the smallest of count, the bytes left after Position, and the remaining budget.
    int64_t n = std::min<int64_t>({count, GetSize() - Position, Budget});
    if (n <= 0) return 0;
    std::memcpy(buffer, Data.data() + Position, static_cast<size_t>(n));
    Position += n;
    Budget -= n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    int64_t n = std::min<int64_t>(count, Budget);
    if (n <= 0) return 0;
    // A write past the end grows Data first.
    if (Position + n > GetSize()) Data.resize(static_cast<size_t>(Position + n));
    std::memcpy(Data.data() + Position, buffer, static_cast<size_t>(n));
    Position += n;
    Budget -= n;
    return static_cast<int32_t>(n);
  }
  int64_t Seek(int64_t offset, TABSSeekOrigin origin) override {
    // Seek does no range check and accepts any resulting position.
    Position = origin == soBeginning ? offset : origin == soCurrent ? Position + offset : GetSize() + offset;
    return Position;
  }
};

TEST(TABSVariantStream, RoundTripsValuesAndNulls) {
  std::vector<TABSVariant> values(5);
  values[0].SetAsWideString(u"Ботвинник");
  values[1].SetAsInt64(-7);
  values[2] = TABSVariant(bftDate);  // null keeps its type
  values[3].SetAsABSDateTime({738887, 1});
  const uint8_t blob[] = {0, 1, 2, 0};
  values[4].SetData(blob, 4, bftBlob, true);

  TVectorStream stream;
  // SaveToStream and SaveToBuffer must produce identical bytes.
  for (const auto& v : values) v.SaveToStream(stream);
  std::vector<uint8_t> buffer;
  for (const auto& v : values) v.SaveToBuffer(buffer);
  // Ботвинник has 9 UTF-16 units, and with its terminator that makes 20 bytes, so the size field
  // reads 20, 0, 0, 0.
  EXPECT_EQ(buffer, stream.Data);
  // Type, null byte, size, data.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 6),
            (std::vector<uint8_t>{bftWideVarchar, 0x00, 20, 0, 0, 0}));

  stream.Seek(0, soBeginning);
  size_t pos = 0;
  for (const auto& original : values) {
    TABSVariant fromStream, fromBuffer;
    fromStream.SetAsInteger(99);  // loading replaces whatever was there
    fromStream.LoadFromStream(stream);
    // LoadFromBuffer advances pos past each value it reads, so successive calls walk the buffer
    // and pos ends at its size.
    fromBuffer.LoadFromBuffer(buffer.data(), buffer.size(), pos);
    for (const TABSVariant* v : {&fromStream, &fromBuffer}) {
      EXPECT_EQ(v->GetDataType(), original.GetDataType());
      EXPECT_EQ(v->GetIsNull(), original.GetIsNull());
      EXPECT_EQ(v->GetDataSize(), original.GetDataSize());
      if (!original.GetIsNull()) {
        EXPECT_EQ(0, std::memcmp(v->GetDataBuffer(), original.GetDataBuffer(),
                                 static_cast<size_t>(original.GetDataSize())));
      }
    }
  }
  EXPECT_EQ(pos, buffer.size());
  // Any nonzero null byte means null.
  const uint8_t stored[] = {bftSignedInt32, 0x01};
  TABSVariant v;
  pos = 0;
  v.LoadFromBuffer(stored, 2, pos);
  EXPECT_TRUE(v.GetIsNull());
  EXPECT_EQ(v.GetDataType(), bftSignedInt32);
}

TEST(TABSVariantStream, ShortTransfersFailWithTheItemsCode) {
  TABSVariant v;
  v.SetAsInteger(0x01020304);
  // Full form: 1 + 1 + 4 + 4 bytes; cut after each item.
  const std::pair<int64_t, int32_t> writes[] = {{0, 10179}, {1, 10180}, {2, 10181}, {6, 10182}, {9, 10182}};
  for (auto [budget, code] : writes) {
    TVectorStream s;
    s.Budget = budget;
    EXPECT_EQ(NativeCode([&] { v.SaveToStream(s); }), code) << budget;
  }
  std::vector<uint8_t> full;
  v.SaveToBuffer(full);
  // Length 0 lacks the type, 1 the null byte, 2 and 5 part of the size, and 6 and 9 part of the
  // data.
  const std::pair<size_t, int32_t> reads[] = {{0, 10183}, {1, 10184}, {2, 10185}, {5, 10185}, {6, 10186}, {9, 10186}};
  for (auto [length, code] : reads) {
    TVectorStream s;
    s.Data.assign(full.begin(), full.begin() + static_cast<long>(length));
    TABSVariant loaded;
    loaded.SetAsAnsiString("kept");
    EXPECT_EQ(NativeCode([&] { loaded.LoadFromStream(s); }), code) << length;
    // A failed load leaves the previous value in place, and a failed buffer load leaves pos at 0.
    EXPECT_EQ(loaded.GetAsAnsiString(), "kept");
    size_t pos = 0;
    EXPECT_EQ(NativeCode([&] { loaded.LoadFromBuffer(full.data(), length, pos); }), code) << length;
    EXPECT_EQ(pos, 0u);
  }
}

TEST(TABSVariantStream, DamagedInputIsRefusedBeforeAllocation) {
  TABSVariant v;
  size_t pos = 0;
  // A size far beyond the input: no 2 GB allocation, just the read error.
  const uint8_t huge[] = {bftBlob, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2};
  EXPECT_EQ(NativeCode([&] { v.LoadFromBuffer(huge, sizeof huge, pos); }), 10186);
  TVectorStream s;
  s.Data.assign(huge, huge + sizeof huge);
  EXPECT_EQ(NativeCode([&] { v.LoadFromStream(s); }), 10186);
  // A size of 0xFFFFFFFF is refused with the size field's code rather than the data's.
  const uint8_t negative[] = {bftBlob, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  pos = 0;
  EXPECT_EQ(NativeCode([&] { v.LoadFromBuffer(negative, sizeof negative, pos); }), 10185);
  // Type byte 200 is not a known field type.
  const uint8_t badType[] = {200, 0xFF};
  pos = 0;
  EXPECT_EQ(NativeCode([&] { v.LoadFromBuffer(badType, sizeof badType, pos); }), 30050);
  // A stored integer whose image is too short is read safely, and refused.
  const uint8_t shortInt[] = {bftSignedInt32, 0, 2, 0, 0, 0, 1, 2};
  pos = 0;
  // The load itself succeeds, but a 2-byte image for an int32 makes both getters throw.
  v.LoadFromBuffer(shortInt, sizeof shortInt, pos);
  EXPECT_EQ(NativeCode([&] { v.GetAsInteger(); }), 30055);
  EXPECT_EQ(NativeCode([&] { v.GetAsAnsiString(); }), 30055);
}

}  // namespace
}  // namespace kestrel::engine
