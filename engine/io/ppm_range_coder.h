// The carry-less range coder of PPMd variant G.
//
// 32-bit low/range; a byte leaves the coder when the top byte of low can no
// longer change (TOP) or, when the range has become too small (BOT), after the
// range is cut back to the next BOT boundary. Binary contexts code with a
// 14-bit total by shifting the range instead of dividing. The encoder writes
// into a caller's fixed buffer and only notes an overflow; the decoder reads
// zero bytes past the end of its input and notes that, so corrupt input can
// never read or write out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::engine {

inline constexpr uint32_t kPpmRangeTop = 1u << 24;
inline constexpr uint32_t kPpmRangeBot = 1u << 15;

class TABSPpmRangeEncoder {
 public:
  TABSPpmRangeEncoder(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

  void Encode(uint32_t lowCount, uint32_t freq, uint32_t total) {
    range_ /= total;
    low_ += lowCount * range_;
    range_ *= freq;
  }
  void EncodeShift(uint32_t lowCount, uint32_t freq, int bits) {
    range_ >>= bits;
    low_ += lowCount * range_;
    range_ *= freq;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kPpmRangeTop) {
        if (range_ >= kPpmRangeBot) return;
        range_ = (0u - low_) & (kPpmRangeBot - 1);
      }
      Put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
      range_ <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }
  size_t Written() const { return pos_; }
  bool Overflowed() const { return overflow_; }

 private:
  void Put(uint8_t b) {
    if (pos_ < capacity_) {
      out_[pos_++] = b;
    } else {
      overflow_ = true;
    }
  }

  uint8_t* out_;
  size_t capacity_;
  size_t pos_ = 0;
  bool overflow_ = false;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

class TABSPpmRangeDecoder {
 public:
  TABSPpmRangeDecoder(const uint8_t* in, size_t size) : in_(in), size_(size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Get();
  }

  // A total larger than the range only comes from damaged input; the range is
  // kept non-zero so the division stays defined and the damage is noted.
  uint32_t GetCount(uint32_t total) {
    range_ /= total;
    if (range_ == 0) {
      overrun_ = true;
      range_ = 1;
    }
    return (code_ - low_) / range_;
  }
  uint32_t GetCountShift(int bits) {
    range_ >>= bits;
    if (range_ == 0) {
      overrun_ = true;
      range_ = 1;
    }
    return (code_ - low_) / range_;
  }
  void Remove(uint32_t lowCount, uint32_t freq) {
    low_ += range_ * lowCount;
    range_ *= freq;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kPpmRangeTop) {
        if (range_ >= kPpmRangeBot) return;
        range_ = (0u - low_) & (kPpmRangeBot - 1);
      }
      code_ = (code_ << 8) | Get();
      low_ <<= 8;
      range_ <<= 8;
    }
  }
  // True once the coder has asked for bytes the input does not hold, or met a
  // range no valid block can produce.
  bool Damaged() const { return overrun_; }
  size_t Consumed() const { return pos_; }

 private:
  uint8_t Get() {
    if (pos_ < size_) return in_[pos_++];
    overrun_ = true;
    return 0;
  }

  const uint8_t* in_;
  size_t size_;
  size_t pos_ = 0;
  bool overrun_ = false;
  uint32_t low_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

}  // namespace kestrel::engine
