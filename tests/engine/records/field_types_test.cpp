/*
 * Tests the tables that map between three field type enums: data-access ft types, stored bft base
 * types and declared aft advanced types. It also covers their names, the memory and disk slot
 * widths computed from a type and declared size, and predicates over enum ordinal ranges. Failures
 * throw EABSException, which carries a native error code that also appears in its message.
 */
#include "engine/records/field_types.h"

#include <gtest/gtest.h>

#include "engine/platform/abs_exception.h"

namespace kestrel::engine {
namespace {

// A data-access type that appears in several rows maps to the declared type of the first row that
// matches it.
TEST(FieldTypeTable, FirstMatchDecidesEveryLookup) {
  // Data-access types that appear in several rows.
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWideString), aftWideChar);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftFloat), aftDouble);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftBCD), aftDouble);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftFixedChar), aftChar);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftString), aftString);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftSmallint), aftSmallint);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWord), aftWord);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftLargeint), aftLargeint);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftAutoInc), aftAutoInc);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftOraClob), aftBlob);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftGuid), aftGuid);
  // Storage types back to declared types.
  EXPECT_EQ(BaseToAdvancedFieldType(bftSignedInt32), aftInteger);
  EXPECT_EQ(BaseToAdvancedFieldType(bftClob), aftMemo);
  EXPECT_EQ(BaseToAdvancedFieldType(bftChar), aftChar);
  EXPECT_EQ(BaseToAdvancedFieldType(bftDateTime), aftDateTime);
  EXPECT_EQ(BaseToAdvancedFieldType(bftBlob), aftBlob);
  // bftBFile has no declared type and maps to aftUnknown.
  EXPECT_EQ(BaseToAdvancedFieldType(bftBFile), aftUnknown);
  // Names.
  EXPECT_EQ(GetBaseFieldTypeName(bftDouble), "FLOAT");
  EXPECT_EQ(GetBaseFieldTypeName(bftVarchar), "STRING");
  EXPECT_EQ(GetBaseFieldTypeName(bftClob), "MEMO");
  EXPECT_EQ(GetBaseFieldTypeName(bftLogical), "LOGICAL");
  EXPECT_EQ(GetBaseFieldTypeName(bftSignedInt32), "INTEGER");
  EXPECT_EQ(GetBaseFieldTypeName(bftUnknown), "Unknown");
  // Types without a row share the name "Unknown".
  EXPECT_EQ(GetBaseFieldTypeName(bftBFile), "Unknown");
  EXPECT_EQ(GetAdvancedFieldTypeName(aftTimeStamp), "TIMESTAMP");
  EXPECT_EQ(GetAdvancedFieldTypeName(aftAutoInc), "AUTOINC");
  EXPECT_EQ(GetAdvancedFieldTypeName(aftUnknown), "Unknown");
  // Declared to storage and data-access types.
  EXPECT_EQ(AdvancedToBaseFieldType(aftGuid), bftChar);
  EXPECT_EQ(AdvancedToBaseFieldType(aftTimeStamp), bftDateTime);
  EXPECT_EQ(AdvancedToBaseFieldType(aftAutoIncCardinal), bftUnsignedInt32);
  EXPECT_EQ(AdvancedToBaseFieldType(aftUnknown), bftUnknown);
  // aftCardinal and aftAutoIncLargeint both map to ftLargeint, and aftByte maps to ftWord.
  EXPECT_EQ(AdvancedToFieldType(aftCardinal), ftLargeint);
  EXPECT_EQ(AdvancedToFieldType(aftAutoIncLargeint), ftLargeint);
  EXPECT_EQ(AdvancedToFieldType(aftByte), ftWord);
  EXPECT_EQ(AdvancedToFieldType(aftBlob), ftBlob);
  EXPECT_EQ(AdvancedToFieldType(aftUnknown), ftUnknown);
}

TEST(FieldTypeTable, EveryDeclaredTypeHasARow) {
  // Ordinal 0 is skipped. Every ordinal from 1 to kLastAdvancedFieldType must map to a known
  // storage type, a known data-access type and a name.
  for (int a = 1; a <= kLastAdvancedFieldType; ++a) {
    auto t = static_cast<TABSAdvancedFieldType>(a);
    SCOPED_TRACE(a);
    EXPECT_NE(AdvancedToBaseFieldType(t), bftUnknown);
    EXPECT_NE(AdvancedToFieldType(t), ftUnknown);
    EXPECT_NE(GetAdvancedFieldTypeName(t), "Unknown");
  }
}

TEST(FieldTypeTable, UnknownDataAccessTypeNamesItsOrdinal) {
  try {
    FieldTypeToAdvancedFieldType(ftVariant);
    FAIL();
  } catch (const EABSException& e) {
    // The message shows the ordinal 32 of ftVariant together with native error 30289.
    EXPECT_EQ(e.NativeError(), 30289);
    EXPECT_STREQ(e.what(), "Unknown DataType: '32' - Native error: 30289");
  }
}

TEST(CalcDataSize, MemoryAndDiskWidths) {
  struct Case {
    TABSBaseFieldType type;
    int32_t size;
    int32_t memory;
    int32_t disk;
  };
  // Character and byte types add one byte (20 becomes 21), and wide types double and add two (150
  // becomes 302). Fixed-width types ignore the size, so Int8 with 99 is 1. Blob types take 10
  // bytes in memory and 6 on disk whatever the size.
  const Case cases[] = {
      {bftChar, 20, 21, 21},          {bftWideChar, 150, 302, 302}, {bftVarchar, 0, 1, 1},
      {bftWideVarchar, 10, 22, 22},   {bftSignedInt8, 99, 1, 1},    {bftSignedInt16, 0, 2, 2},
      {bftSignedInt32, 0, 4, 4},      {bftSignedInt64, 0, 8, 8},    {bftUnsignedInt8, 0, 1, 1},
      {bftUnsignedInt16, 0, 2, 2},    {bftUnsignedInt32, 0, 4, 4},  {bftSingle, 0, 4, 4},
      {bftDouble, 0, 8, 8},           {bftExtended, 0, 10, 10},     {bftDate, 0, 4, 4},
      {bftTime, 0, 4, 4},             {bftDateTime, 0, 8, 8},       {bftBlob, 0, 10, 6},
      {bftClob, 100, 10, 6},          {bftWideClob, 0, 10, 6},      {bftLogical, 0, 2, 2},
      {bftCurrency, 0, 8, 8},         {bftBytes, 16, 17, 17},       {bftVarBytes, 255, 256, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(GetBaseFieldTypeName(c.type));
    EXPECT_EQ(CalcDataSize(c.type, c.size), c.memory);
    EXPECT_EQ(CalcDiskDataSize(c.type, c.size), c.disk);
  }
}

TEST(CalcDataSize, InvalidTypesAndSizesFail) {
  // The out-of-range ordinal 200 fails the same way as bftUnknown and bftBFile, with the name
  // 'Unknown' and error 30050.
  for (auto t : {bftUnknown, bftBFile, static_cast<TABSBaseFieldType>(200)}) {
    try {
      CalcDataSize(t, 1);
      FAIL();
    } catch (const EABSException& e) {
      EXPECT_EQ(e.NativeError(), 30050);
      EXPECT_STREQ(e.what(), "Unknown DataType: 'Unknown' - Native error: 30050");
    }
  }
  // Sizes out of a stored definition that cannot describe a slot.
  EXPECT_THROW(CalcDataSize(bftChar, -5), EABSException);
  EXPECT_THROW(CalcDataSize(bftChar, INT32_MAX), EABSException);
  EXPECT_THROW(CalcDataSize(bftWideChar, INT32_MAX / 2), EABSException);
}

TEST(TypePredicates, CoverTheirCodeRanges) {
  auto in = [](int v, std::initializer_list<int> set) {
    for (int s : set) if (s == v) return true;
    return false;
  };
  // Each predicate is compared with the exact ordinal set it must accept, across every base
  // ordinal from 0 up.
  for (int c = 0; c <= kLastBaseFieldType; ++c) {
    auto t = static_cast<TABSBaseFieldType>(c);
    SCOPED_TRACE(c);
    EXPECT_EQ(IsStringBaseType(t), c >= 1 && c <= 4);
    EXPECT_EQ(IsWideBaseType(t), in(c, {2, 4}));
    EXPECT_EQ(IsBlobBaseType(t), c >= 18 && c <= 20);
    EXPECT_EQ(IsNumericBaseType(t), (c >= 5 && c <= 14) || c == 22);
    EXPECT_EQ(IsDateTimeBaseType(t), c >= 15 && c <= 17);
  }
  // The advanced predicates are checked the same way across every advanced ordinal, with 0
  // included.
  for (int c = 0; c <= kLastAdvancedFieldType; ++c) {
    auto t = static_cast<TABSAdvancedFieldType>(c);
    SCOPED_TRACE(c);
    EXPECT_EQ(IsAutoincAdvancedType(t), c >= 12 && c <= 19);
    EXPECT_EQ(IsBlobAdvancedType(t), c >= 31 && c <= 35);
    EXPECT_EQ(IsStringAdvancedType(t), (c >= 1 && c <= 4) || c == 36);
  }
}

}  // namespace
}  // namespace kestrel::engine
