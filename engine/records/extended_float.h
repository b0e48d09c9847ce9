// The 10-byte x87 extended-precision image of bftExtended values: a 64-bit
// mantissa with an explicit integer bit, then a 15-bit biased exponent and the
// sign, little-endian. Values travel inside the engine as long double.
#pragma once

#include <cstdint>

namespace kestrel::engine {

inline constexpr int32_t kExtendedSize = 10;

void EncodeExtended(uint8_t* dst, long double value);
long double DecodeExtended(const uint8_t* src);

}  // namespace kestrel::engine
