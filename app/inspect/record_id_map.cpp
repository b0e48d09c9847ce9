/*
 * Keeps keys and values in one power-of-two array of slots searched by linear probing. Emplace
 * grows the array before it passes two thirds full, so every probe loop in Emplace and Find meets
 * an empty slot and ends.
 */
#include "app/inspect/record_id_map.h"

#include <utility>

namespace kestrel::app::inspect {

// The mask works only because every capacity Reserve picks is 16 doubled some number of times.
size_t RecordIdMap::SlotOf(uint64_t key) const {
  // Fibonacci hashing spreads consecutive slots of one page over the table.
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (FSlots.size() - 1);
}

void RecordIdMap::Rehash(size_t capacity) {
  std::vector<Slot> old = std::move(FSlots);
  FSlots.assign(capacity, Slot{});
  FSize = 0;
  for (const Slot& s : old) {
    if (s.Key != kEmpty) Emplace(s.Key, s.Value);
  }
}

// Example: n = 16 needs 16 + 8 + 1 = 25 slots, so capacity doubles from 16 to 32.
void RecordIdMap::Reserve(size_t n) {
  size_t capacity = 16;
  while (capacity < n + n / 2 + 1) capacity *= 2;  // at most two thirds full
  if (capacity > FSlots.size()) Rehash(capacity);
}

RecordIdMap::Placed RecordIdMap::Emplace(uint64_t key, uint64_t value) {
  // Growth moves every slot, so a Value pointer returned by an earlier Emplace is no longer valid
  // afterwards.
  if ((FSize + 1) * 3 > FSlots.size() * 2) Reserve(FSize + 1 > 16 ? (FSize + 1) * 2 : 16);
  const size_t mask = FSlots.size() - 1;
  for (size_t i = SlotOf(key);; i = (i + 1) & mask) {
    Slot& s = FSlots[i];
    if (s.Key == key) return {&s.Value, false};
    if (s.Key == kEmpty) {
      s.Key = key;
      s.Value = value;
      ++FSize;
      return {&s.Value, true};
    }
  }
}

const uint64_t* RecordIdMap::Find(uint64_t key) const {
  if (FSlots.empty()) return nullptr;
  const size_t mask = FSlots.size() - 1;
  for (size_t i = SlotOf(key);; i = (i + 1) & mask) {
    const Slot& s = FSlots[i];
    if (s.Key == key) return &s.Value;
    if (s.Key == kEmpty) return nullptr;
  }
}

}  // namespace kestrel::app::inspect
