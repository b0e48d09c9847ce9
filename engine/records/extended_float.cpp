/*
 * Converts between long double and the 10-byte extended image. EncodeExtended splits the value
 * with frexp into a 64-bit mantissa, whose top bit is the integer bit, and a biased exponent. It
 * handles NaN, infinity, zero, denormals and exponent overflow separately. DecodeExtended rebuilds
 * the value as mantissa times a power of two and applies the sign last.
 */
#include "engine/records/extended_float.h"

#include <cmath>

#include "engine/platform/coding.h"

namespace kestrel::engine {
namespace {

constexpr int kBias = 16383;

}  // namespace

void EncodeExtended(uint8_t* dst, long double value) {
  uint16_t signBit = std::signbit(value) ? 0x8000 : 0;
  uint64_t mantissa = 0;
  int exponent = 0;
  if (std::isnan(value)) {
    exponent = 0x7FFF;
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(value)) {
    exponent = 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (value != 0) {
    int e;
    long double m = std::frexp(std::fabs(value), &e);  // m in [0.5, 1)
    // frexp gives m x 2^e with m in [0.5, 1), while the stored form is 1.xxx x 2^(e - 1), hence e
    // - 1 plus the bias.
    exponent = e - 1 + kBias;
    if (exponent <= 0) {
      // Denormal: the exponent field is 0 and the value is m x 2^(1 - bias - 63).
      mantissa = static_cast<uint64_t>(std::ldexp(m, 64 + exponent - 1));
      exponent = 0;
    } else if (exponent >= 0x7FFF) {
      exponent = 0x7FFF;
      mantissa = 0x8000000000000000ull;
    } else {
      mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    }
  }
  EncodeFixed64(dst, mantissa);
  EncodeFixed16(dst + 8, static_cast<uint16_t>(signBit | exponent));
}

long double DecodeExtended(const uint8_t* src) {
  uint64_t mantissa = DecodeFixed64(src);
  uint16_t top = DecodeFixed16(src + 8);
  bool negative = (top & 0x8000) != 0;
  int exponent = top & 0x7FFF;
  long double value;
  if (exponent == 0x7FFF) {
    // The integer bit is shifted out, so an all-zero fraction means infinity and anything else
    // means NaN.
    value = (mantissa << 1) == 0 ? HUGE_VALL : NAN;
  } else {
    // The value is mantissa x 2^(exponent - bias - 63); exponent 0 uses 1 - bias - 63 instead,
    // matching the encoder's denormal scaling.
    int e = exponent == 0 ? 1 - kBias - 63 : exponent - kBias - 63;
    value = std::ldexp(static_cast<long double>(mantissa), e);
  }
  return negative ? -value : value;
}

}  // namespace kestrel::engine
