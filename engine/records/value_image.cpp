/*
 * Reads and writes single value images in their record-buffer form. The text readers are bounded
 * by the size they are given. The fixed-width decoders read their full width unchecked, so callers
 * first check the size with CheckValueImageSize.
 */
#include "engine/records/value_image.h"

#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/records/extended_float.h"

namespace kestrel::engine {

void CheckValueImageSize(TABSBaseFieldType type, int32_t size) {
  // For a type whose FixedValueSize is not positive, only a negative size fails.
  if (size < 0 || size < FixedValueSize(type)) {
    throw EABSException(30055, msg::InvalidDataSize, size, GetBaseFieldTypeName(type));
  }
}

std::string AnsiTextOfImage(const uint8_t* data, int32_t size, TABSBaseFieldType type) {
  if (!data || size <= 0) return {};
  const char* chars = reinterpret_cast<const char*>(data);
  if (type == bftBlob || type == bftClob) {
    // Only one trailing zero is dropped, and inner zeros stay: bytes a,0,b,0 give "a\0b".
    int32_t n = data[size - 1] == 0 ? size - 1 : size;
    return std::string(chars, static_cast<size_t>(n));
  }
  const void* zero = std::memchr(data, 0, static_cast<size_t>(size));
  // With no terminator the whole image is text, so the read never passes size.
  size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data)
                  : static_cast<size_t>(size);
  return std::string(chars, n);
}

std::u16string WideTextOfImage(const uint8_t* data, int32_t size, TABSBaseFieldType type) {
  std::u16string text;
  if (!data || size <= 1) return text;
  // An odd last byte is ignored: size 5 gives 2 units.
  int32_t units = size / 2;
  text.reserve(static_cast<size_t>(units));
  for (int32_t i = 0; i < units; ++i) {
    char16_t c = static_cast<char16_t>(DecodeFixed16(data + 2 * i));
    // Wide clob text keeps zero units; the other wide types stop at the first one.
    if (c == 0 && type != bftWideClob) break;
    text.push_back(c);
  }
  return text;
}

std::vector<uint8_t> AnsiTextImage(std::string_view text) {
  std::vector<uint8_t> image(text.size() + 1, 0);
  std::memcpy(image.data(), text.data(), text.size());
  return image;
}

std::vector<uint8_t> WideTextImage(std::u16string_view text) {
  // The terminator is two zero bytes.
  std::vector<uint8_t> image(2 * (text.size() + 1), 0);
  for (size_t i = 0; i < text.size(); ++i) EncodeFixed16(image.data() + 2 * i, text[i]);
  return image;
}

int64_t DecodeIntegerImage(const uint8_t* data, TABSBaseFieldType type) {
  switch (type) {
    case bftSignedInt8: return static_cast<int8_t>(data[0]);
    case bftSignedInt16: return DecodeInt16(data);
    case bftSignedInt32:
    case bftDate:
    case bftTime: return DecodeInt32(data);
    case bftSignedInt64: return DecodeInt64(data);
    case bftUnsignedInt8: return data[0];
    case bftUnsignedInt16: return DecodeFixed16(data);
    // Zero-extended, so bytes FF FF FF FF give 4294967295; any type not listed decodes as 0.
    case bftUnsignedInt32: return DecodeFixed32(data);
    default: return 0;
  }
}

void EncodeIntegerImage(uint8_t* data, TABSBaseFieldType type, int64_t value) {
  // The value is cut to the type's width: -1 into bftUnsignedInt16 gives 65535.
  uint64_t bits = static_cast<uint64_t>(value);
  switch (type) {
    case bftSignedInt8:
    case bftUnsignedInt8: data[0] = static_cast<uint8_t>(bits); break;
    case bftSignedInt16:
    case bftUnsignedInt16: EncodeFixed16(data, static_cast<uint16_t>(bits)); break;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftDate:
    case bftTime: EncodeFixed32(data, static_cast<uint32_t>(bits)); break;
    case bftSignedInt64: EncodeFixed64(data, bits); break;
    default: break;
  }
}

long double DecodeFloatImage(const uint8_t* data, TABSBaseFieldType type) {
  switch (type) {
    case bftSingle: {
      uint32_t bits = DecodeFixed32(data);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    case bftDouble:
    case bftCurrency: return DecodeDouble(data);
    case bftExtended: return DecodeExtended(data);
    default: return 0;
  }
}

void EncodeFloatImage(uint8_t* data, TABSBaseFieldType type, long double value) {
  switch (type) {
    case bftSingle: {
      float f = static_cast<float>(value);
      uint32_t bits;
      // The float's bits are copied, not converted, into the 32-bit word.
      std::memcpy(&bits, &f, sizeof bits);
      EncodeFixed32(data, bits);
      break;
    }
    case bftDouble:
    // Currency is stored as a double, so long double precision beyond it is lost.
    case bftCurrency: EncodeDouble(data, static_cast<double>(value)); break;
    case bftExtended: EncodeExtended(data, value); break;
    default: break;
  }
}

TABSDateTime DecodeDateTimeImage(const uint8_t* data) {
  // Date at offset 0 and time at offset 4, 8 bytes in all.
  return TABSDateTime{DecodeInt32(data), DecodeInt32(data + 4)};
}

void EncodeDateTimeImage(uint8_t* data, const TABSDateTime& value) {
  EncodeInt32(data, value.Date);
  EncodeInt32(data + 4, value.Time);
}

std::vector<uint8_t> FixedImage(TABSBaseFieldType type) {
  return std::vector<uint8_t>(static_cast<size_t>(FixedValueSize(type)), 0);
}

}  // namespace kestrel::engine
