// Reading and writing single value images in the record-buffer encoding of
// their storage type (little-endian numbers, zero-terminated ANSI or UTF-16LE
// text, blob images with one trailing zero byte). Images may come straight
// from a file, so every reader checks the size it was given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records/date_time.h"
#include "engine/records/field_types.h"

namespace kestrel::engine {

// Raises 30055 "Invalid data size" when a fixed-size type's image is shorter
// than its width, or the size is negative.
void CheckValueImageSize(TABSBaseFieldType type, int32_t size);

// Text of an ANSI image: up to the first zero byte for bftChar/bftVarchar
// (and the byte types), all bytes but the trailing zero for bftBlob/bftClob.
std::string AnsiTextOfImage(const uint8_t* data, int32_t size, TABSBaseFieldType type);
// Text of a UTF-16LE image: up to the first zero unit for bftWideChar and
// bftWideVarchar, all whole units for bftWideClob.
std::u16string WideTextOfImage(const uint8_t* data, int32_t size, TABSBaseFieldType type);

// Images of text with its terminator.
std::vector<uint8_t> AnsiTextImage(std::string_view text);
std::vector<uint8_t> WideTextImage(std::u16string_view text);

// Integer types 5..11 (and bftDate/bftTime, signed 32-bit): the value,
// sign-extended or zero-extended.
int64_t DecodeIntegerImage(const uint8_t* data, TABSBaseFieldType type);
// Writes the value truncated to the type's width.
void EncodeIntegerImage(uint8_t* data, TABSBaseFieldType type, int64_t value);
// Float types 12..14 and bftCurrency.
long double DecodeFloatImage(const uint8_t* data, TABSBaseFieldType type);
void EncodeFloatImage(uint8_t* data, TABSBaseFieldType type, long double value);

TABSDateTime DecodeDateTimeImage(const uint8_t* data);
void EncodeDateTimeImage(uint8_t* data, const TABSDateTime& value);

// A fresh zero-filled image of a fixed-size type.
std::vector<uint8_t> FixedImage(TABSBaseFieldType type);

}  // namespace kestrel::engine
