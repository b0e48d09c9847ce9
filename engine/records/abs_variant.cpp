/*
 * TABSVariant holds one typed value as a byte image tagged with a TABSBaseFieldType and a separate
 * null flag; the image is either owned in FOwnedData or linked, with FPData pointing at a caller's
 * buffer. Typed setters build an image of their own type and pass it to SetTypedImage, which keeps
 * the variant's type when it has one and converts into it through ConvertValueData. Typed getters
 * go through ReadTypedImage, which copies the image when the types match and converts otherwise,
 * then decode the copy. Conversions fill a fresh vector before ReleaseData and TakeImage replace
 * the old image, so a conversion that throws leaves the value unchanged.
 */
#include "engine/records/abs_variant.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/code_page.h"
#include "engine/platform/coding.h"
#include "engine/records/value_convert.h"
#include "engine/records/value_image.h"

namespace kestrel::engine {

TABSVariant::TABSVariant(TABSBaseFieldType dataType) : FDataType(dataType) {}

TABSVariant::~TABSVariant() = default;

TABSVariant::TABSVariant(const TABSVariant& other) { Assign(other, true); }

TABSVariant& TABSVariant::operator=(const TABSVariant& other) {
  if (this != &other) Assign(other, true);
  return *this;
}

// The source is left as a null value with no data, keeping its type.
TABSVariant::TABSVariant(TABSVariant&& other) noexcept
    : FDataType(other.FDataType),
      FDataSize(other.FDataSize),
      FPData(other.FPData),
      FIsDataLinked(other.FIsDataLinked),
      FIsNull(other.FIsNull),
      FOwnedData(std::move(other.FOwnedData)) {
  other.FDataSize = 0;
  other.FPData = nullptr;
  other.FIsDataLinked = false;
  other.FIsNull = true;
}

TABSVariant& TABSVariant::operator=(TABSVariant&& other) noexcept {
  if (this != &other) {
    FDataType = other.FDataType;
    FDataSize = other.FDataSize;
    FPData = other.FPData;
    FIsDataLinked = other.FIsDataLinked;
    FIsNull = other.FIsNull;
    // A moved vector keeps its block, so FPData stays valid.
    FOwnedData = std::move(other.FOwnedData);
    other.FDataSize = 0;
    other.FPData = nullptr;
    other.FIsDataLinked = false;
    other.FIsNull = true;
    other.FOwnedData.clear();
  }
  return *this;
}

// Swapping with an empty vector frees the capacity, which clear would keep; type and null flag are
// left to the caller.
void TABSVariant::ReleaseData() {
  std::vector<uint8_t>().swap(FOwnedData);
  FPData = nullptr;
  FDataSize = 0;
  FIsDataLinked = false;
}

// An empty image leaves FPData null while the value still counts as not null.
void TABSVariant::TakeImage(std::vector<uint8_t>&& image, TABSBaseFieldType dataType) {
  FOwnedData = std::move(image);
  FDataType = dataType;
  FDataSize = static_cast<int32_t>(FOwnedData.size());
  FPData = FOwnedData.empty() ? nullptr : FOwnedData.data();
  FIsDataLinked = false;
  FIsNull = false;
}

void TABSVariant::Clear(TABSBaseFieldType dataType) {
  ReleaseData();
  FDataType = dataType;
  FIsNull = true;
}

// Only the flag changes: data, size and type are kept, and the argument is ignored.
void TABSVariant::SetNull(TABSBaseFieldType) { FIsNull = true; }

// With copyDataFlag false the variant links to buffer without copying, so the caller must keep
// that buffer alive and unchanged while the variant uses it.
void TABSVariant::SetData(const void* buffer, int32_t size, TABSBaseFieldType dataType,
                          bool copyDataFlag) {
  if (size < 0 || (size > 0 && !buffer)) {
    throw EABSException(30055, msg::InvalidDataSize, size, GetBaseFieldTypeName(dataType));
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (copyDataFlag) {
    // Reuses the owned block when the size is unchanged; memmove tolerates the source being this
    // same block.
    if (!FIsDataLinked && FPData && FDataSize == size) {
      std::memmove(FOwnedData.data(), bytes, static_cast<size_t>(size));
    } else {
      // Copy first: the source may be this variant's own block.
      std::vector<uint8_t> copy(bytes, bytes + size);
      TakeImage(std::move(copy), dataType);
    }
    FIsDataLinked = false;
  } else {
    std::vector<uint8_t>().swap(FOwnedData);
    FPData = bytes;
    FDataSize = size;
    FIsDataLinked = true;
  }
  FDataType = dataType;
  FIsNull = false;
}

// An empty source clears this variant, and the null flag is then recomputed, so a source of size 0
// not flagged null still gives a null copy. Copy construction and assignment pass copyDataFlag
// true, so copies own their data.
void TABSVariant::Assign(const TABSVariant& source, bool copyDataFlag) {
  if (this == &source) return;
  if (!source.FPData || source.FDataSize <= 0) {
    Clear(source.FDataType);
  } else {
    SetData(source.FPData, source.FDataSize, source.FDataType, copyDataFlag);
  }
  FIsNull = source.FIsNull || !source.FPData || source.FDataSize <= 0;
}

// maxSize -1 skips the size check; any other value smaller than the image throws 20056 rather than
// truncating.
bool TABSVariant::CopyDataToAddress(void* buffer, int32_t maxSize) const {
  if (GetIsNull()) return false;
  // A string image of one byte or less, which StrLen counts as zero characters or fewer, is
  // treated like null.
  if (IsStringBaseType(FDataType) && FDataSize <= 1) return false;
  if (maxSize != -1 && maxSize < FDataSize) throw EABSException(20056, msg::BufferSizeExceeded);
  std::memcpy(buffer, FPData, static_cast<size_t>(FDataSize));
  return true;
}

// Example: a bftDouble variant given SetAsInteger(3) keeps bftDouble as target, finds the types
// differ, and stores the 32-bit image converted to a double image; a bftUnknown variant would take
// bftSignedInt32 instead.
void TABSVariant::SetTypedImage(TABSBaseFieldType type, const uint8_t* image, int32_t size,
                                bool emptyText) {
  TABSBaseFieldType target = FDataType == bftUnknown ? type : FDataType;
  // String types and linked data are always rebuilt, so the in-place path only runs for a matching
  // fixed-size type over owned data of the same length.
  bool release = FDataType != type || !FPData || IsStringBaseType(FDataType) || FIsDataLinked;
  if (!release && FDataSize == size) {
    // Same fixed-size type over owned data: overwrite in place.
    std::memcpy(FOwnedData.data(), image, static_cast<size_t>(size));
    FIsNull = false;
    return;
  }
  // Empty text makes the variant null of the target type rather than holding an empty string.
  if (emptyText) {
    Clear(target);
    return;
  }
  // Convert before releasing, so a failed conversion leaves the value as it was.
  std::vector<uint8_t> data = target == type ? std::vector<uint8_t>(image, image + size)
                                             : ConvertValueData(image, size, type, target);
  ReleaseData();
  TakeImage(std::move(data), target);
}

// Unlike the text getters, a null value throws 30016 here, so the numeric, date, time and boolean
// getters all throw on null.
std::vector<uint8_t> TABSVariant::ReadTypedImage(TABSBaseFieldType type) const {
  if (GetIsNull()) throw EABSException(30016, msg::ValueIsNull);
  if (FDataType == type) {
    CheckValueImageSize(type, FDataSize);
    return std::vector<uint8_t>(FPData, FPData + FDataSize);
  }
  return ConvertValueData(FPData, FDataSize, FDataType, type);
}

namespace {

// Widens every integer to int64 for the encoder, which fills the buffer FixedImage returns for
// type.
template <typename T>
std::vector<uint8_t> IntegerImage(TABSBaseFieldType type, T value) {
  std::vector<uint8_t> image = FixedImage(type);
  EncodeIntegerImage(image.data(), type, static_cast<int64_t>(value));
  return image;
}

std::vector<uint8_t> FloatImage(TABSBaseFieldType type, long double value) {
  std::vector<uint8_t> image = FixedImage(type);
  EncodeFloatImage(image.data(), type, value);
  return image;
}

}  // namespace

// Each expansion defines a getter, which reads the value as Type, converting from the stored type
// if needed, and narrows the decoded integer to CType, and a setter, which stores an image of Type
// through SetTypedImage.
#define KESTREL_INTEGER_ACCESSOR(Name, CType, Type)                       \
  CType TABSVariant::GetAs##Name() const {                                \
    return static_cast<CType>(DecodeIntegerImage(ReadTypedImage(Type).data(), Type)); \
  }                                                                       \
  void TABSVariant::SetAs##Name(CType value) {                             \
    auto image = IntegerImage(Type, value);                               \
    SetTypedImage(Type, image.data(), static_cast<int32_t>(image.size())); \
  }

KESTREL_INTEGER_ACCESSOR(Shortint, int8_t, bftSignedInt8)
KESTREL_INTEGER_ACCESSOR(Smallint, int16_t, bftSignedInt16)
KESTREL_INTEGER_ACCESSOR(Integer, int32_t, bftSignedInt32)
KESTREL_INTEGER_ACCESSOR(Int64, int64_t, bftSignedInt64)
KESTREL_INTEGER_ACCESSOR(Byte, uint8_t, bftUnsignedInt8)
KESTREL_INTEGER_ACCESSOR(Word, uint16_t, bftUnsignedInt16)
KESTREL_INTEGER_ACCESSOR(Cardinal, uint32_t, bftUnsignedInt32)
KESTREL_INTEGER_ACCESSOR(ABSDate, int32_t, bftDate)
KESTREL_INTEGER_ACCESSOR(ABSTime, int32_t, bftTime)

#undef KESTREL_INTEGER_ACCESSOR

float TABSVariant::GetAsSingle() const {
  return static_cast<float>(DecodeFloatImage(ReadTypedImage(bftSingle).data(), bftSingle));
}
void TABSVariant::SetAsSingle(float value) {
  auto image = FloatImage(bftSingle, value);
  SetTypedImage(bftSingle, image.data(), static_cast<int32_t>(image.size()));
}
double TABSVariant::GetAsDouble() const {
  return static_cast<double>(DecodeFloatImage(ReadTypedImage(bftDouble).data(), bftDouble));
}
void TABSVariant::SetAsDouble(double value) {
  auto image = FloatImage(bftDouble, value);
  SetTypedImage(bftDouble, image.data(), static_cast<int32_t>(image.size()));
}
long double TABSVariant::GetAsExtended() const {
  return DecodeFloatImage(ReadTypedImage(bftExtended).data(), bftExtended);
}
void TABSVariant::SetAsExtended(long double value) {
  auto image = FloatImage(bftExtended, value);
  SetTypedImage(bftExtended, image.data(), static_cast<int32_t>(image.size()));
}
double TABSVariant::GetAsCurrency() const {
  return static_cast<double>(DecodeFloatImage(ReadTypedImage(bftCurrency).data(), bftCurrency));
}
void TABSVariant::SetAsCurrency(double value) {
  auto image = FloatImage(bftCurrency, value);
  SetTypedImage(bftCurrency, image.data(), static_cast<int32_t>(image.size()));
}

// Null gives an empty string instead of throwing; the four text and blob types are read from the
// stored image directly, and any other type is first converted to bftVarchar.
std::string TABSVariant::GetAsAnsiString() const {
  if (GetIsNull()) return {};
  if (FDataType == bftBlob || FDataType == bftClob || FDataType == bftChar || FDataType == bftVarchar) {
    return AnsiTextOfImage(FPData, FDataSize, FDataType);
  }
  std::vector<uint8_t> image = ReadTypedImage(bftVarchar);
  return AnsiTextOfImage(image.data(), static_cast<int32_t>(image.size()), bftVarchar);
}

void TABSVariant::SetAsAnsiString(const std::string& value) {
  std::vector<uint8_t> image = AnsiTextImage(value);
  SetTypedImage(bftVarchar, image.data(), static_cast<int32_t>(image.size()), value.empty());
}

// Follows GetAsAnsiString, with the wide types read directly and others converted to
// bftWideVarchar.
std::u16string TABSVariant::GetAsWideString() const {
  if (GetIsNull()) return {};
  if (FDataType == bftWideClob || IsWideBaseType(FDataType)) {
    return WideTextOfImage(FPData, FDataSize, FDataType);
  }
  std::vector<uint8_t> image = ReadTypedImage(bftWideVarchar);
  return WideTextOfImage(image.data(), static_cast<int32_t>(image.size()), bftWideVarchar);
}

void TABSVariant::SetAsWideString(const std::u16string& value) {
  std::vector<uint8_t> image = WideTextImage(value);
  SetTypedImage(bftWideVarchar, image.data(), static_cast<int32_t>(image.size()), value.empty());
}

TABSDateTime TABSVariant::GetAsABSDateTime() const {
  return DecodeDateTimeImage(ReadTypedImage(bftDateTime).data());
}

void TABSVariant::SetAsABSDateTime(const TABSDateTime& value) {
  std::vector<uint8_t> image = FixedImage(bftDateTime);
  EncodeDateTimeImage(image.data(), value);
  SetTypedImage(bftDateTime, image.data(), static_cast<int32_t>(image.size()));
}

// The TDateTime forms go through the ABS date and time integers, so they convert and store exactly
// as those forms do.
TDateTime TABSVariant::GetAsTDate() const { return ABSDateToTDateTime(GetAsABSDate()); }
void TABSVariant::SetAsTDate(TDateTime value) { SetAsABSDate(TDateTimeToABSDate(value)); }
TDateTime TABSVariant::GetAsTTime() const { return ABSTimeToTDateTime(GetAsABSTime()); }
void TABSVariant::SetAsTTime(TDateTime value) { SetAsABSTime(TDateTimeToABSTime(value)); }
TDateTime TABSVariant::GetAsTDateTime() const { return ABSDateTimeToTDateTime(GetAsABSDateTime()); }
void TABSVariant::SetAsTDateTime(TDateTime value) { SetAsABSDateTime(TDateTimeToABSDateTime(value)); }

// Any nonzero 16-bit value reads as true; SetAsBoolean writes true as 0xFFFF and false as 0.
bool TABSVariant::GetAsBoolean() const {
  return DecodeFixed16(ReadTypedImage(bftLogical).data()) != 0;
}

void TABSVariant::SetAsBoolean(bool value) {
  uint8_t image[2];
  EncodeFixed16(image, value ? 0xFFFF : 0);
  SetTypedImage(bftLogical, image, 2);
}

// All four floating kinds come back as double, so an extended value is narrowed; types outside the
// list throw 30114.
TVariantValue TABSVariant::GetAsVariant() const {
  if (GetIsNull()) return TVariantNull{};
  switch (FDataType) {
    case bftChar:
    case bftVarchar:
    case bftBlob:
    case bftClob: return GetAsAnsiString();
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: return GetAsWideString();
    case bftSignedInt8: return GetAsShortint();
    case bftSignedInt16: return GetAsSmallint();
    case bftSignedInt32: return GetAsInteger();
    case bftSignedInt64: return GetAsInt64();
    case bftUnsignedInt8: return GetAsByte();
    case bftUnsignedInt16: return GetAsWord();
    case bftUnsignedInt32: return GetAsCardinal();
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: return GetAsDouble();
    case bftDate: return TVariantDateTime{GetAsTDate()};
    case bftTime: return TVariantDateTime{GetAsTTime()};
    case bftDateTime: return TVariantDateTime{GetAsTDateTime()};
    case bftLogical: return GetAsBoolean();
    default: throw EABSException(30114, msg::UnsupportedVariantType, GetBaseFieldTypeName(FDataType));
  }
}

// The static_assert in the last branch makes any new alternative of TVariantValue a compile error
// until it gets its own branch; uint64_t is the only type allowed there, and it throws 30113 at
// run time.
void TABSVariant::SetAsVariant(const TVariantValue& value) {
  std::visit(
      [this](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate> || std::is_same_v<V, TVariantNull>) {
          SetNull();
        } else if constexpr (std::is_same_v<V, bool>) {
          SetAsBoolean(v);
        } else if constexpr (std::is_same_v<V, int8_t>) {
          SetAsShortint(v);
        } else if constexpr (std::is_same_v<V, int16_t>) {
          SetAsSmallint(v);
        } else if constexpr (std::is_same_v<V, int32_t>) {
          SetAsInteger(v);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          SetAsInt64(v);
        } else if constexpr (std::is_same_v<V, uint8_t>) {
          SetAsByte(v);
        } else if constexpr (std::is_same_v<V, uint16_t>) {
          SetAsWord(v);
        } else if constexpr (std::is_same_v<V, uint32_t>) {
          SetAsCardinal(v);
        } else if constexpr (std::is_same_v<V, float>) {
          SetAsSingle(v);
        } else if constexpr (std::is_same_v<V, double>) {
          SetAsDouble(v);
        } else if constexpr (std::is_same_v<V, TVariantCurrency>) {
          SetAsCurrency(v.Value);
        } else if constexpr (std::is_same_v<V, TVariantDateTime>) {
          SetAsTDateTime(v.Value);
        } else if constexpr (std::is_same_v<V, std::string>) {
          SetAsAnsiString(v);
        } else if constexpr (std::is_same_v<V, std::u16string>) {
          SetAsWideString(v);
        } else {
          static_assert(std::is_same_v<V, uint64_t>, "every kind is handled");
          throw EABSException(30113, msg::UnsupportedVariantType, std::string("UInt64"));
        }
      },
      value);
}

// A null value only changes type. Clob to Varchar copies the bytes and appends one zero byte
// without ConvertValueData; other pairs convert, and a throwing conversion leaves the value as it
// was.
void TABSVariant::Cast(TABSBaseFieldType newDataType) {
  if (FDataType == newDataType) return;
  if (GetIsNull()) {
    Clear(newDataType);
    return;
  }
  std::vector<uint8_t> data;
  if (FDataType == bftClob && newDataType == bftVarchar) {
    data.assign(FPData, FPData + FDataSize);
    data.push_back(0);
  } else {
    data = ConvertValueData(FPData, FDataSize, FDataType, newDataType);
  }
  ReleaseData();
  TakeImage(std::move(data), newDataType);
}

// Unlike Cast, a failed conversion is not reported: the value becomes null of the new type.
void TABSVariant::SetDataType(TABSBaseFieldType newDataType) {
  try {
    Cast(newDataType);
  } catch (const EABSException&) {
    Clear(newDataType);
  }
}

// The size counts one trailing unit beyond the text: a 10-byte wide image gives 4 and a 6-byte
// ANSI image gives 5; null or non-string values give -1.
int32_t TABSVariant::StrLen() const {
  if (GetIsNull() || !IsStringBaseType(FDataType)) return -1;
  return IsWideBaseType(FDataType) ? FDataSize / 2 - 1 : FDataSize - 1;
}

// Reduces only when the ANSI text converts back to exactly the same wide text, so characters the
// code page cannot hold keep the value wide.
void TABSVariant::TryToReduceWideStringToAnsiString() {
  if (GetIsNull() || !IsWideBaseType(FDataType)) return;
  std::u16string wide = GetAsWideString();
  std::string ansi = platform::WideToAnsi(wide);
  if (platform::AnsiToWide(ansi) != wide) return;
  ReleaseData();
  TakeImage(AnsiTextImage(ansi), bftVarchar);
}

TABSCompareResult TABSVariant::Compare(const TABSVariant& value, bool trueFalseNullLogic,
                                       bool caseInsensitive, bool partialKey) const {
  // With partialKey, the other value's string length bounds the comparison; it is -1 when that
  // value is null or not a string.
  int32_t length = partialKey ? value.StrLen() : -1;
  TABSCompareResult r = CompareValueData(FPData, FDataSize, value.FPData, value.FDataSize, FDataType,
                                         value.FDataType, GetIsNull(), value.GetIsNull(),
                                         caseInsensitive, length);
  // Without three-valued null logic, null sorts below everything and two nulls compare equal.
  if (!trueFalseNullLogic) {
    switch (r) {
      case cmprLeftNull: return cmprLower;
      case cmprRightNull: return cmprGreater;
      case cmprBothNull: return cmprEqual;
      default: break;
    }
  }
  return r;
}

}  // namespace kestrel::engine
