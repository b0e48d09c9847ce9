// The engine's type vocabulary: storage types (what a value image looks like
// and how it compares), declared types (what the user declared), the data
// layer's field types, and the one constant table that ties them together.
//
// Every lookup scans the table from its first row and takes the first match,
// so row order is behaviour: ftWideString maps to aftWideChar, bftClob maps
// back to aftMemo, the name of bftDouble is "FLOAT", and so on. The codes of
// both engine enumerations are stored as single bytes in table definitions.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::engine {

// Storage type; one byte in stored definitions and in stored values.
enum TABSBaseFieldType : uint8_t {
  bftUnknown = 0,
  bftChar = 1,
  bftWideChar = 2,
  bftVarchar = 3,
  bftWideVarchar = 4,
  bftSignedInt8 = 5,
  bftSignedInt16 = 6,
  bftSignedInt32 = 7,
  bftSignedInt64 = 8,
  bftUnsignedInt8 = 9,
  bftUnsignedInt16 = 10,
  bftUnsignedInt32 = 11,
  bftSingle = 12,
  bftDouble = 13,
  bftExtended = 14,
  bftDate = 15,
  bftTime = 16,
  bftDateTime = 17,
  bftBlob = 18,
  bftClob = 19,
  bftWideClob = 20,
  bftLogical = 21,
  bftCurrency = 22,
  bftBytes = 23,
  bftVarBytes = 24,
  bftBFile = 25,
};
inline constexpr int kLastBaseFieldType = bftBFile;

// Declared type; one byte in stored definitions.
enum TABSAdvancedFieldType : uint8_t {
  aftUnknown = 0,
  aftChar = 1,
  aftString = 2,
  aftWideChar = 3,
  aftWideString = 4,
  aftShortint = 5,
  aftSmallint = 6,
  aftInteger = 7,
  aftLargeint = 8,
  aftByte = 9,
  aftWord = 10,
  aftCardinal = 11,
  aftAutoInc = 12,
  aftAutoIncShortint = 13,
  aftAutoIncSmallint = 14,
  aftAutoIncInteger = 15,
  aftAutoIncLargeint = 16,
  aftAutoIncByte = 17,
  aftAutoIncWord = 18,
  aftAutoIncCardinal = 19,
  aftSingle = 20,
  aftDouble = 21,
  aftExtended = 22,
  aftBoolean = 23,
  aftCurrency = 24,
  aftDate = 25,
  aftTime = 26,
  aftDateTime = 27,
  aftTimeStamp = 28,
  aftBytes = 29,
  aftVarBytes = 30,
  aftBlob = 31,
  aftGraphic = 32,
  aftMemo = 33,
  aftFormattedMemo = 34,
  aftWideMemo = 35,
  aftGuid = 36,
};
inline constexpr int kLastAdvancedFieldType = aftGuid;

// The data layer's field type (the generic record set's field kinds). The
// ordinals are those of the platform's data-access library, because error
// messages show them in decimal.
enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
  ftFixedWideChar = 38,
  ftWideMemo = 39,
  ftOraTimeStamp = 40,
  ftOraInterval = 41,
  ftLongWord = 42,
  ftShortint = 43,
  ftByte = 44,
  ftExtended = 45,
  ftConnection = 46,
  ftParams = 47,
  ftStream = 48,
  ftTimeStampOffset = 49,
  ftObject = 50,
  ftSingle = 51,
};

// One row of the field type table.
struct TABSFieldTypeRow {
  const char* Name;
  TABSAdvancedFieldType AdvancedType;
  TABSBaseFieldType BaseType;
  TFieldType FieldType;
};

inline constexpr int kFieldTypeRowCount = 62;
// The table itself, rows in lookup order.
const TABSFieldTypeRow* FieldTypeTable();

// Table lookups (first matching row wins).
TABSBaseFieldType AdvancedToBaseFieldType(TABSAdvancedFieldType advancedType);
TABSAdvancedFieldType BaseToAdvancedFieldType(TABSBaseFieldType baseType);
// Raises 30289 "Unknown DataType: '%s'" (the decimal ordinal) when no row has it.
TABSAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType fieldType);
TFieldType AdvancedToFieldType(TABSAdvancedFieldType advancedType);
// "Unknown" when no row has the type.
std::string GetAdvancedFieldTypeName(TABSAdvancedFieldType advancedType);
std::string GetBaseFieldTypeName(TABSBaseFieldType baseType);

// Width of a field's slot in an in-memory record buffer for a declared size
// (characters or bytes). Raises 30050 "Unknown DataType: '%s'" for bftUnknown,
// bftBFile and codes outside the enumeration.
int32_t CalcDataSize(TABSBaseFieldType baseType, int32_t size);
// Width in a stored record: the same as CalcDataSize except that a blob slot
// keeps only its 6-byte reference on disk.
int32_t CalcDiskDataSize(TABSBaseFieldType baseType, int32_t size);

// Sizes of the blob slot: a TABSPageItemID (page number, item number) on
// disk, followed in memory by a 32-bit handle of the blob's cache.
inline constexpr int32_t kBlobDiskDataSize = 6;
inline constexpr int32_t kBlobMemoryDataSize = 10;

// Predicates over type codes.
bool IsStringBaseType(TABSBaseFieldType t);        // 1..4
bool IsWideBaseType(TABSBaseFieldType t);          // 2, 4
bool IsBlobBaseType(TABSBaseFieldType t);          // 18..20
bool IsNumericBaseType(TABSBaseFieldType t);       // 5..14, 22
bool IsDateTimeBaseType(TABSBaseFieldType t);      // 15..17
bool IsAutoincAdvancedType(TABSAdvancedFieldType t);  // 12..19
bool IsBlobAdvancedType(TABSAdvancedFieldType t);     // 31..35
bool IsStringAdvancedType(TABSAdvancedFieldType t);   // 1..4, 36

// Integer storage types (signed and unsigned, 8 to 64 bits): 5..11.
bool IsIntegerBaseType(TABSBaseFieldType t);
// Binary floating-point storage types: 12..14.
bool IsFloatBaseType(TABSBaseFieldType t);

// Width of a fixed-size value image (numbers, dates, logical, currency);
// 0 for types whose width depends on the value (text, bytes, blobs) or that
// are invalid.
int32_t FixedValueSize(TABSBaseFieldType t);

}  // namespace kestrel::engine
