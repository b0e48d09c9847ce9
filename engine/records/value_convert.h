// Conversion of a value image from one storage type to another: the single
// routine behind casts, typed accessors, comparisons of mixed types and
// storing a value into a field of another type.
//
// "Text" is bftChar/bftVarchar/bftWideChar/bftWideVarchar as a target and
// also bftBlob/bftClob/bftWideClob as a source; ANSI and wide text meet
// through the system ANSI code page. Text also converts into the blob types
// (its bytes and one zero byte), so a blob-typed value can be set from text. Dates, times and numbers turn into text
// with the engine's locale formats. Failures:
//   30051 "Cannot cast from '%s' to '%s'"  the value does not convert
//                                          (text that does not parse, a
//                                          number out of range, no calendar date)
//   30052 (same text)                      the pair of types has no rule
//   30055 "Invalid data size ..."          a fixed-size image shorter than its type
#pragma once

#include <cstdint>
#include <vector>

#include "engine/records/field_types.h"

namespace kestrel::engine {

// Returns a new image of the destination type. A source of the destination
// type is copied unchanged.
std::vector<uint8_t> ConvertValueData(const uint8_t* srcData, int32_t srcSize,
                                      TABSBaseFieldType srcType, TABSBaseFieldType dstType);

}  // namespace kestrel::engine
