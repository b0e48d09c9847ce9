/*
 * Holds one table that ties each type name to its declared type, storage type and dataset field
 * type. Every mapping and name lookup is a linear scan that takes the first matching row. Because
 * several rows share a type, row order decides results: the first row for a type supplies both its
 * name and its counterpart. The file also gives slot widths for storage types and range tests that
 * rely on the declaration order of the type enums.
 */
#include "engine/records/field_types.h"

#include <cstdint>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"

namespace kestrel::engine {
namespace {

// Row order matters: bftSignedInt32 maps back to aftInteger because INTEGER precedes AUTOINC,
// bftChar maps to aftChar rather than aftGuid, and ftBCD maps to aftDouble through the second
// FLOAT row.
constexpr TABSFieldTypeRow kRows[kFieldTypeRowCount] = {
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
};

// Returns the first row that satisfies pred, or nullptr when none does; each lookup costs one pass
// over the table.
template <typename Pred>
const TABSFieldTypeRow* FindRow(Pred pred) {
  for (const TABSFieldTypeRow& row : kRows) {
    if (pred(row)) return &row;
  }
  return nullptr;
}

}  // namespace

// The returned array holds kFieldTypeRowCount rows.
const TABSFieldTypeRow* FieldTypeTable() { return kRows; }

TABSBaseFieldType AdvancedToBaseFieldType(TABSAdvancedFieldType advancedType) {
  const auto* row = FindRow([&](const TABSFieldTypeRow& r) { return r.AdvancedType == advancedType; });
  return row ? row->BaseType : bftUnknown;
}

TABSAdvancedFieldType BaseToAdvancedFieldType(TABSBaseFieldType baseType) {
  // Several declared types share a storage type, so only the first is returned; for example,
  // bftSignedInt8 gives aftShortint, not aftAutoIncShortint.
  const auto* row = FindRow([&](const TABSFieldTypeRow& r) { return r.BaseType == baseType; });
  return row ? row->AdvancedType : aftUnknown;
}

TABSAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType fieldType) {
  // Unlike the other lookups, this one raises 30289 with the numeric type code instead of
  // returning an unknown value.
  const auto* row = FindRow([&](const TABSFieldTypeRow& r) { return r.FieldType == fieldType; });
  if (!row) {
    throw EABSException(30289, msg::UnknownDataType, std::to_string(static_cast<int>(fieldType)));
  }
  return row->AdvancedType;
}

TFieldType AdvancedToFieldType(TABSAdvancedFieldType advancedType) {
  const auto* row = FindRow([&](const TABSFieldTypeRow& r) { return r.AdvancedType == advancedType; });
  return row ? row->FieldType : ftUnknown;
}

std::string GetAdvancedFieldTypeName(TABSAdvancedFieldType advancedType) {
  const auto* row = FindRow([&](const TABSFieldTypeRow& r) { return r.AdvancedType == advancedType; });
  // Names come from the first matching row, so aftString is named STRING and aftDouble FLOAT.
  return row ? row->Name : "Unknown";
}

std::string GetBaseFieldTypeName(TABSBaseFieldType baseType) {
  const auto* row = FindRow([&](const TABSFieldTypeRow& r) { return r.BaseType == baseType; });
  // Likewise, bftDouble is named FLOAT and bftVarchar STRING.
  return row ? row->Name : "Unknown";
}

int32_t CalcDataSize(TABSBaseFieldType baseType, int32_t size) {
  // Declared sizes come from stored definitions; a size whose slot width
  // does not fit in 32 bits is damage, not a field.
  auto checkedSize = [&](int64_t width) {
    if (size < 0 || width > INT32_MAX) {
      throw EABSException(30053, msg::InvalidDataSize, size, GetBaseFieldTypeName(baseType));
    }
    return static_cast<int32_t>(width);
  };
  switch (baseType) {
    case bftChar:
    case bftVarchar:
    case bftBytes:
    case bftVarBytes:
      // One byte past the declared size, so CHAR(20) takes 21 bytes. A size of INT32_MAX gives a
      // width past 32 bits and raises 30053.
      return checkedSize(int64_t{size} + 1);
    case bftWideChar:
    case bftWideVarchar:
      // Two bytes for each of size + 1 characters, so WIDECHAR(20) takes 42 bytes.
      return checkedSize(2 * (int64_t{size} + 1));
    case bftBlob:
    case bftClob:
    case bftWideClob:
      // Blob slots have a fixed memory width, and their declared size is neither used nor checked.
      return kBlobMemoryDataSize;
    default: {
      // Fixed-width types ignore size. FixedValueSize returns 0 for bftUnknown and any type it
      // does not list, which raises 30050.
      int32_t fixed = FixedValueSize(baseType);
      if (fixed > 0) return fixed;
      throw EABSException(30050, msg::UnknownDataType, GetBaseFieldTypeName(baseType));
    }
  }
}

int32_t CalcDiskDataSize(TABSBaseFieldType baseType, int32_t size) {
  // Blob types get the fixed disk width; every other type has the same width on disk as in memory.
  if (IsBlobBaseType(baseType)) return kBlobDiskDataSize;
  return CalcDataSize(baseType, size);
}

// These range tests depend on the declaration order of the type enums; a value inserted between
// the bounds changes what they accept.
bool IsStringBaseType(TABSBaseFieldType t) { return t >= bftChar && t <= bftWideVarchar; }
bool IsWideBaseType(TABSBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }
bool IsBlobBaseType(TABSBaseFieldType t) { return t >= bftBlob && t <= bftWideClob; }
bool IsNumericBaseType(TABSBaseFieldType t) {
  // Currency needs its own test because it lies outside the integer-to-float range.
  return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency;
}
bool IsDateTimeBaseType(TABSBaseFieldType t) { return t >= bftDate && t <= bftDateTime; }
bool IsAutoincAdvancedType(TABSAdvancedFieldType t) {
  return t >= aftAutoInc && t <= aftAutoIncCardinal;
}
bool IsBlobAdvancedType(TABSAdvancedFieldType t) { return t >= aftBlob && t <= aftWideMemo; }
bool IsStringAdvancedType(TABSAdvancedFieldType t) {
  // GUID counts as a string declared type, in line with its bftChar storage.
  return (t >= aftChar && t <= aftWideString) || t == aftGuid;
}
bool IsIntegerBaseType(TABSBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
bool IsFloatBaseType(TABSBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }

// Byte widths of the fixed-size storage types; bftLogical takes 2 bytes and bftExtended the 10 of
// the extended image.
int32_t FixedValueSize(TABSBaseFieldType t) {
  switch (t) {
    case bftSignedInt8:
    case bftUnsignedInt8:
      return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical:
      return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime:
      return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
    case bftCurrency:
      return 8;
    case bftExtended:
      return 10;
    // 0 marks a type with no fixed width, which CalcDataSize tests for.
    default:
      return 0;
  }
}

}  // namespace kestrel::engine
