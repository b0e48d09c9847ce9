// TABSVariant: the engine's holder of one value of a storage type, or null.
// It carries default values, constraint bounds, search keys and field values
// read and written through a cursor. The value image uses the record-buffer
// encoding of its type (engine/tables/field_types.h); text images include
// their terminator and a blob-typed image ends in one extra zero byte.
//
// The image is either owned or linked: a linked variant points into memory
// it does not own (a record buffer) and never frees or resizes it; the owner
// of that memory must outlive the link. Copying a variant always copies the
// data.
//
// Setting a typed value (SetAsXxx) keeps the variant's type: the value is
// converted to it (an Int32 variant given a 64-bit value truncates it), and
// an untyped variant takes the accessor's type. Assigning empty text makes
// the value null. Reading (GetAsXxx) converts to the accessor's type; a null
// value reads as empty text, or raises 30016 "Value is Null" for other types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/records/date_time.h"
#include "engine/records/field_types.h"
#include "engine/records/value_compare.h"
#include "engine/records/variant_value.h"

namespace kestrel::engine {

class TABSStream;

class TABSVariant {
 public:
  explicit TABSVariant(TABSBaseFieldType dataType = bftUnknown);
  ~TABSVariant();
  TABSVariant(const TABSVariant& other);
  TABSVariant& operator=(const TABSVariant& other);
  TABSVariant(TABSVariant&& other) noexcept;
  TABSVariant& operator=(TABSVariant&& other) noexcept;

  // Releases owned data, sets the type, size 0, not linked, null.
  void Clear(TABSBaseFieldType dataType);
  void Clear() { Clear(FDataType); }
  // Only marks the value null; the data stays (the argument is not used).
  void SetNull(TABSBaseFieldType dataType = bftUnknown);
  bool GetIsNull() const { return FIsNull || FPData == nullptr || FDataSize <= 0; }
  bool IsNull() const { return GetIsNull(); }

  // With copyDataFlag, copies size bytes into owned memory; without it,
  // links to buffer. Sets type and size and clears the null mark.
  void SetData(const void* buffer, int32_t size, TABSBaseFieldType dataType, bool copyDataFlag = true);
  // Takes type, size and null state of source; copies or links its data.
  void Assign(const TABSVariant& source, bool copyDataFlag = true);
  // False for a null value and for empty text (an image of at most one byte);
  // raises 20056 "Buffer size exceeded" when maxSize is not -1 and smaller
  // than the data; else copies the data and returns true.
  bool CopyDataToAddress(void* buffer, int32_t maxSize = -1) const;

  TABSBaseFieldType GetDataType() const { return FDataType; }
  // Casts a non-null value; a value that does not convert becomes null of
  // the new type instead of failing.
  void SetDataType(TABSBaseFieldType newDataType);
  int32_t GetDataSize() const { return FDataSize; }
  const uint8_t* GetDataBuffer() const { return FPData; }
  bool IsDataLinked() const { return FIsDataLinked; }

  // Typed accessors.
  int8_t GetAsShortint() const;
  void SetAsShortint(int8_t value);
  int16_t GetAsSmallint() const;
  void SetAsSmallint(int16_t value);
  int32_t GetAsInteger() const;
  void SetAsInteger(int32_t value);
  int64_t GetAsInt64() const;
  void SetAsInt64(int64_t value);
  uint8_t GetAsByte() const;
  void SetAsByte(uint8_t value);
  uint16_t GetAsWord() const;
  void SetAsWord(uint16_t value);
  uint32_t GetAsCardinal() const;
  void SetAsCardinal(uint32_t value);
  void SetAsLongWord(uint32_t value) { SetAsCardinal(value); }
  float GetAsSingle() const;
  void SetAsSingle(float value);
  double GetAsDouble() const;
  void SetAsDouble(double value);
  long double GetAsExtended() const;
  void SetAsExtended(long double value);
  // 8-bit text in the system ANSI code page.
  std::string GetAsAnsiString() const;
  void SetAsAnsiString(const std::string& value);
  std::u16string GetAsWideString() const;
  void SetAsWideString(const std::u16string& value);
  int32_t GetAsABSDate() const;
  void SetAsABSDate(int32_t value);
  int32_t GetAsABSTime() const;
  void SetAsABSTime(int32_t value);
  TABSDateTime GetAsABSDateTime() const;
  void SetAsABSDateTime(const TABSDateTime& value);
  TDateTime GetAsTDate() const;
  void SetAsTDate(TDateTime value);
  TDateTime GetAsTTime() const;
  void SetAsTTime(TDateTime value);
  TDateTime GetAsTDateTime() const;
  void SetAsTDateTime(TDateTime value);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool value);
  void SetAsLogical(bool value) { SetAsBoolean(value); }
  // A currency amount held as a double.
  double GetAsCurrency() const;
  void SetAsCurrency(double value);
  // Null reads as TVariantNull; 30114 for types with no dynamic kind.
  TVariantValue GetAsVariant() const;
  // Empty and Null make the value null; 30113 for kinds not taken.
  void SetAsVariant(const TVariantValue& value);

  void Cast(TABSBaseFieldType newDataType);
  // -1 for null or non-text values, else the characters the image can hold.
  int32_t StrLen() const;
  // Wide text that survives the ANSI code page unchanged becomes bftVarchar.
  void TryToReduceWideStringToAnsiString();

  // Arithmetic of expressions: the left value (this) becomes the result.
  void InvertValue();
  void Add(const TABSVariant& value);
  void Sub(const TABSVariant& value);
  void Mul(const TABSVariant& value);
  void Division(const TABSVariant& value);

  // Compares this (left) with value (right). Without trueFalseNullLogic a
  // null sorts first and equals null; with partialKey only the first
  // value.StrLen() characters of text count.
  TABSCompareResult Compare(const TABSVariant& value, bool trueFalseNullLogic = false,
                            bool caseInsensitive = false, bool partialKey = false) const;

  // Stream form: type byte, null byte (0x00 or 0xFF), and for a value the
  // signed 32-bit size and the data. Short reads raise 10183..10186, short
  // writes 10179..10182.
  void LoadFromStream(TABSStream& stream);
  void SaveToStream(TABSStream& stream) const;
  // The same form in a byte buffer; LoadFromBuffer reads from data[pos..size)
  // and advances pos.
  void SaveToBuffer(std::vector<uint8_t>& buffer) const;
  void LoadFromBuffer(const uint8_t* data, size_t size, size_t& pos);

 private:
  enum class TArithOp { Add, Sub, Mul, Div };

  void ReleaseData();
  void TakeImage(std::vector<uint8_t>&& image, TABSBaseFieldType dataType);
  // Setting and reading by the rules in the header comment.
  void SetTypedImage(TABSBaseFieldType type, const uint8_t* image, int32_t size,
                     bool emptyText = false);
  std::vector<uint8_t> ReadTypedImage(TABSBaseFieldType type) const;
  void Arithmetic(const TABSVariant& value, TArithOp op);

  TABSBaseFieldType FDataType = bftUnknown;
  int32_t FDataSize = 0;
  const uint8_t* FPData = nullptr;
  bool FIsDataLinked = false;
  bool FIsNull = true;
  // Storage of owned data; FPData points into it unless linked.
  std::vector<uint8_t> FOwnedData;
};

}  // namespace kestrel::engine
