// Little-endian encoding of the integers and doubles that make up every file
// structure. All reads and writes of stored records go through these helpers,
// so nothing depends on host byte order or struct packing.
#pragma once

#include <cstdint>
#include <cstring>

namespace kestrel::engine {

inline void EncodeFixed8(uint8_t* dst, uint8_t v) { dst[0] = v; }

// Lowest byte first: EncodeFixed16(0x1234) writes 34 12.
inline void EncodeFixed16(uint8_t* dst, uint16_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
}

// EncodeFixed32(0x12345678) writes 78 56 34 12, whatever the host byte order.
inline void EncodeFixed32(uint8_t* dst, uint32_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
  dst[2] = static_cast<uint8_t>(v >> 16);
  dst[3] = static_cast<uint8_t>(v >> 24);
}

// The low 32-bit half goes first, so the eight bytes stay little-endian as a whole.
inline void EncodeFixed64(uint8_t* dst, uint64_t v) {
  EncodeFixed32(dst, static_cast<uint32_t>(v));
  EncodeFixed32(dst + 4, static_cast<uint32_t>(v >> 32));
}

inline uint16_t DecodeFixed16(const uint8_t* p) {
  // The bytes promote to int before the shift; the cast then keeps the low 16 bits.
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t DecodeFixed32(const uint8_t* p) {
  // Each byte is widened to uint32_t before shifting, so p[3] << 24 cannot overflow a signed int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t DecodeFixed64(const uint8_t* p) {
  return static_cast<uint64_t>(DecodeFixed32(p)) |
         (static_cast<uint64_t>(DecodeFixed32(p + 4)) << 32);
}

// The signed forms reinterpret the same bits as two's complement: bytes FF FF decode to -1.
inline int16_t DecodeInt16(const uint8_t* p) { return static_cast<int16_t>(DecodeFixed16(p)); }
inline int32_t DecodeInt32(const uint8_t* p) { return static_cast<int32_t>(DecodeFixed32(p)); }
inline int64_t DecodeInt64(const uint8_t* p) { return static_cast<int64_t>(DecodeFixed64(p)); }
inline void EncodeInt16(uint8_t* d, int16_t v) { EncodeFixed16(d, static_cast<uint16_t>(v)); }
inline void EncodeInt32(uint8_t* d, int32_t v) { EncodeFixed32(d, static_cast<uint32_t>(v)); }
inline void EncodeInt64(uint8_t* d, int64_t v) { EncodeFixed64(d, static_cast<uint64_t>(v)); }

inline double DecodeDouble(const uint8_t* p) {
  // The IEEE bit pattern travels as a 64-bit integer; memcpy moves the bits without aliasing the
  // two types.
  uint64_t bits = DecodeFixed64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline void EncodeDouble(uint8_t* dst, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  EncodeFixed64(dst, bits);
}

}  // namespace kestrel::engine
