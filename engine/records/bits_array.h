// TABSBitsArray: a resizable array of bits (bit i is bit i mod 8 of byte
// i div 8, least significant first) that keeps the number of set bits up to
// date, with rank (set bits up to a bit) and select (the k-th set bit)
// queries for record numbers in a restricted view.
//
// Invariant: bits at and beyond FBitCount in the last byte are zero, so
// whole-byte counting is exact.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel::engine {

class TABSStream;

class TABSBitsArray {
 public:
  explicit TABSBitsArray(int32_t BitCount = 0);

  int32_t Size() const { return FBitCount; }
  // Grows with clear bits or drops bits at the end.
  void SetSize(int32_t BitCount);
  int32_t NonZeroBitCount() const { return FNonZeroBitCount; }

  // 10394 / 10395 for a bit outside the array.
  bool GetBit(int32_t BitNo) const;
  void SetBit(int32_t BitNo, bool Value);
  void SetAllBits();

  // Set bits among 0 .. BitNo (10428 outside the array).
  int32_t GetNonZeroBitCountUpTo(int32_t BitNo) const;
  // The bit number of the k-th set bit, k from 0 (10429 when there are not
  // that many).
  int32_t GetNonZeroBitNo(int32_t k) const;
  // The next set bit after From (From = -1 starts at bit 0), or the previous
  // one before From (From = Size() starts at the last bit); -1 when none.
  int32_t FindNextSetBit(int32_t From) const;
  int32_t FindPriorSetBit(int32_t From) const;

  // FBitCount (int32), FNonZeroBitCount (int32), ceil(FBitCount / 8) bytes.
  void SaveToStream(TABSStream& Stream) const;
  // Untrusted input: the bit count must fit in the stream; the set-bit count
  // is recounted rather than believed.
  void LoadFromStream(TABSStream& Stream);


 private:
  void ClearTailBits();

  std::vector<uint8_t> FBits;
  int32_t FBitCount = 0;
  int32_t FNonZeroBitCount = 0;
};

}  // namespace kestrel::engine
