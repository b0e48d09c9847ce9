// Record IDs (page number and slot, packed in 48 bits) mapped to small
// values, in one open-addressed array. The check keeps several entries per
// record of the largest table; node-based maps spent most of its time on
// cache misses and most of its memory on their nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel::app::inspect {

class RecordIdMap {
 public:
  // Room for n keys without growing.
  void Reserve(size_t n);
  // The value stored under key: the one given when the key is new (second
  // true), else the one already there (second false).
  struct Placed {
    uint64_t* Value;
    bool Added;
  };
  Placed Emplace(uint64_t key, uint64_t value);
  // The value under key, or null.
  const uint64_t* Find(uint64_t key) const;
  size_t Size() const { return FSize; }

 private:
  // Packed record IDs use 48 bits, so no key is all ones.
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  struct Slot {
    uint64_t Key = kEmpty;
    uint64_t Value = 0;
  };
  size_t SlotOf(uint64_t key) const;
  void Rehash(size_t capacity);

  std::vector<Slot> FSlots;
  size_t FSize = 0;
};

}  // namespace kestrel::app::inspect
