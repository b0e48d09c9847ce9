/*
 * A resizable array of bits, packed eight to a byte with the lowest bit first, that also keeps a
 * count of its set bits. SetSize, SetBit and SetAllBits keep FNonZeroBitCount exact. Rank
 * (GetNonZeroBitCountUpTo) and select (GetNonZeroBitNo) use that count to return at once when
 * every bit is set. ClearTailBits keeps the unused high bits of the last byte at zero, so counting
 * and searching a whole byte never see them. The stream form is the bit count, the set-bit count,
 * then the bytes.
 */
#include "engine/records/bits_array.h"

#include <array>
#include <bit>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/io/abs_stream.h"
#include "engine/records/def_stream.h"

namespace kestrel::engine {

namespace {

// Error codes for each stream item, on write and on read.
enum : int32_t {
  kWriteBitCount = 30310,
  kWriteNonZero = 30311,
  kWriteBits = 30312,
  kReadBitCount = 30313,
  kReadNonZero = 30314,
  kReadBits = 30315,
};

// Built at compile time: the number of set bits for each byte value.
constexpr std::array<uint8_t, 256> MakeBitCounts() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(i)));
  return t;
}
constexpr std::array<uint8_t, 256> kBitCounts = MakeBitCounts();

// Rounds up to whole bytes, so 9 bits need 2 bytes.
size_t BytesFor(int32_t bits) { return (static_cast<size_t>(bits) + 7) / 8; }

}  // namespace

TABSBitsArray::TABSBitsArray(int32_t BitCount) { SetSize(BitCount); }

// With 10 bits, 2 bits are used in the last byte and the mask is 0b11.
void TABSBitsArray::ClearTailBits() {
  if (FBitCount % 8 != 0) FBits.back() &= static_cast<uint8_t>((1u << (FBitCount % 8)) - 1);
}

void TABSBitsArray::SetSize(int32_t BitCount) {
  if (BitCount < 0) throw EABSException(10395, msg::InvalidBitNo, BitCount, FBitCount);
  if (BitCount < FBitCount) {
    // Count what is dropped so the set-bit count stays exact.
    for (int32_t i = BitCount; i < FBitCount && i % 8 != 0; ++i) {
      if (GetBit(i)) --FNonZeroBitCount;
    }
    for (size_t b = BytesFor(BitCount); b < FBits.size(); ++b) FNonZeroBitCount -= kBitCounts[FBits[b]];
  }
  // New bytes start at zero, so growing adds no set bits.
  FBits.resize(BytesFor(BitCount), 0);
  FBitCount = BitCount;
  ClearTailBits();
}

bool TABSBitsArray::GetBit(int32_t BitNo) const {
  if (BitNo < 0 || BitNo >= FBitCount) throw EABSException(10394, msg::InvalidBitNo, BitNo, FBitCount);
  return (FBits[BitNo / 8] >> (BitNo % 8)) & 1;
}

void TABSBitsArray::SetBit(int32_t BitNo, bool Value) {
  if (BitNo < 0 || BitNo >= FBitCount) throw EABSException(10395, msg::InvalidBitNo, BitNo, FBitCount);
  uint8_t& byte = FBits[BitNo / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (BitNo % 8));
  const bool was = byte & mask;
  // Returning early on no change keeps the count from drifting.
  if (was == Value) return;
  if (Value) {
    byte |= mask;
    ++FNonZeroBitCount;
  } else {
    byte &= static_cast<uint8_t>(~mask);
    --FNonZeroBitCount;
  }
}

void TABSBitsArray::SetAllBits() {
  std::fill(FBits.begin(), FBits.end(), 0xFF);
  ClearTailBits();
  FNonZeroBitCount = FBitCount;
}

int32_t TABSBitsArray::GetNonZeroBitCountUpTo(int32_t BitNo) const {
  if (BitNo < 0 || BitNo >= FBitCount) throw EABSException(10428, msg::InvalidBitNo, BitNo, FBitCount);
  if (FNonZeroBitCount == FBitCount) return BitNo + 1;
  int32_t count = 0;
  const size_t whole = static_cast<size_t>(BitNo / 8);
  for (size_t b = 0; b < whole; ++b) count += kBitCounts[FBits[b]];
  // The mask keeps bits 0..BitNo%8 inclusive. For BitNo 10, whole is 1 and the mask is 0b111, so
  // bits 8 to 10 are counted.
  const uint8_t mask = static_cast<uint8_t>((2u << (BitNo % 8)) - 1);
  return count + kBitCounts[FBits[whole] & mask];
}

// Finds the position of the k-th set bit, counting from 0. Bytes whose popcount is not above the
// number still to skip are passed over whole.
int32_t TABSBitsArray::GetNonZeroBitNo(int32_t k) const {
  if (k < 0 || k >= FNonZeroBitCount) throw EABSException(10429, msg::InvalidBitNo, k, FBitCount);
  if (FNonZeroBitCount == FBitCount) return k;
  int32_t left = k;
  for (size_t b = 0; b < FBits.size(); ++b) {
    const int32_t inByte = kBitCounts[FBits[b]];
    if (left >= inByte) {
      left -= inByte;
      continue;
    }
    for (int bit = 0; bit < 8; ++bit) {
      if ((FBits[b] >> bit) & 1) {
        if (left == 0) return static_cast<int32_t>(b * 8 + bit);
        --left;
      }
    }
  }
  throw EABSException(10429, msg::InvalidBitNo, k, FBitCount);
}

// From itself is excluded, and From = -1 starts the search at bit 0. The shift drops the bits
// below i. A zero result jumps to the next byte boundary.
int32_t TABSBitsArray::FindNextSetBit(int32_t From) const {
  int64_t i = static_cast<int64_t>(From) + 1;
  if (i < 0) i = 0;
  while (i < FBitCount) {
    const uint8_t byte = static_cast<uint8_t>(FBits[i / 8] >> (i % 8));
    if (byte == 0) {
      i = (i / 8 + 1) * 8;
      continue;
    }
    return static_cast<int32_t>(i + std::countr_zero(byte));
  }
  return -1;
}

int32_t TABSBitsArray::FindPriorSetBit(int32_t From) const {
  // A From beyond the array is clamped to the last bit.
  int64_t i = std::min<int64_t>(static_cast<int64_t>(From) - 1, static_cast<int64_t>(FBitCount) - 1);
  while (i >= 0) {
    // The shift moves bit i to bit 7, so countl_zero counts down from i. For i = 10, bit 2 of byte
    // 1 lands in bit 7.
    const uint8_t byte = static_cast<uint8_t>(FBits[i / 8] << (7 - i % 8));
    if (byte == 0) {
      i = (i / 8) * 8 - 1;
      continue;
    }
    return static_cast<int32_t>(i - std::countl_zero(byte));
  }
  return -1;
}

void TABSBitsArray::SaveToStream(TABSStream& Stream) const {
  defstream::WriteInt32(Stream, FBitCount, kWriteBitCount);
  defstream::WriteInt32(Stream, FNonZeroBitCount, kWriteNonZero);
  if (FBitCount > 0) {
    defstream::WriteBytes(Stream, FBits.data(), static_cast<int32_t>(FBits.size()), kWriteBits);
  }
}

void TABSBitsArray::LoadFromStream(TABSStream& Stream) {
  const int32_t bitCount = defstream::ReadInt32(Stream, kReadBitCount);
  // The stored set-bit count is read only to move past it. It is recounted from the bytes below.
  defstream::ReadInt32(Stream, kReadNonZero);
  if (bitCount < 0) {
    throw EABSException(kReadBitCount, msg::InvalidBitNo, bitCount, FBitCount);
  }
  const size_t bytes = BytesFor(bitCount);
  // The byte count is checked against the remaining input before anything is allocated.
  if (static_cast<int64_t>(bytes) > defstream::Remaining(Stream)) {
    throw EABSException(kReadBits, msg::CannotReadFromStream, Stream.GetPosition(),
                        Stream.GetSize(), static_cast<int64_t>(bytes), defstream::Remaining(Stream));
  }
  std::vector<uint8_t> bits(bytes);
  if (bytes > 0) defstream::ReadBytes(Stream, bits.data(), static_cast<int32_t>(bytes), kReadBits);
  FBits = std::move(bits);
  FBitCount = bitCount;
  ClearTailBits();
  FNonZeroBitCount = 0;
  for (uint8_t b : FBits) FNonZeroBitCount += kBitCounts[b];
}

}  // namespace kestrel::engine
