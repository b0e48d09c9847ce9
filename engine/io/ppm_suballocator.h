// The memory of a PPMd variant G model: one arena carved into 12-byte units.
//
// Everything in the model is addressed by 32-bit offsets into the arena, so a
// context takes one unit and a symbol state half of one on every platform;
// how soon the arena fills (and the model restarts) depends on exactly that
// accounting. Contexts are taken from the top of the arena downwards, blocks
// of states from the bottom upwards, and freed blocks go to per-size lists.
// The lowest 128 x 128 units are held back as a reserve: they are handed to
// the lists of 128-unit blocks the first time the free space between the two
// ends runs out, so that a model close to full can grow a little further
// before it has to start again.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace kestrel::engine {

inline constexpr uint32_t kPpmUnitSize = 12;
inline constexpr int kPpmNumIndexes = 38;

class TABSPpmSubAllocator {
 public:
  TABSPpmSubAllocator();

  // Makes the arena size bytes long (kept when it already is); false when the
  // memory is not available or too small to hold the reserve and a root.
  bool Start(uint32_t size);
  void Stop();
  uint32_t Size() const { return size_; }

  // Back to an empty arena: all units free, the reserve held back again.
  void Init();

  uint8_t* Base() const { return base_.get(); }
  template <typename T>
  T* At(uint32_t offset) const {
    return reinterpret_cast<T*>(base_.get() + offset);
  }

  // Each returns the offset of the block, 0 when memory has run out.
  uint32_t AllocUnits(int nu);
  uint32_t AllocContext();
  // Grows a block of oldNU units by one unit (the old block is left as it
  // was when memory has run out).
  uint32_t ExpandUnits(uint32_t oldPtr, int oldNU);
  uint32_t ShrinkUnits(uint32_t oldPtr, int oldNU, int newNU);
  void FreeUnits(uint32_t ptr, int nu) { InsertNode(ptr, units2Indx_[nu - 1]); }

 private:
  void InsertNode(uint32_t p, int indx);
  uint32_t RemoveNode(int indx);
  void SplitBlock(uint32_t ptr, int oldIndx, int newIndx);
  uint32_t U2B(int indx) const { return indx2Units_[indx] * kPpmUnitSize; }

  std::unique_ptr<uint8_t[]> base_;
  uint32_t size_ = 0;
  uint32_t loUnit_ = 0;
  uint32_t hiUnit_ = 0;
  bool reserveHeld_ = false;
  uint32_t freeList_[kPpmNumIndexes] = {};
  uint8_t indx2Units_[kPpmNumIndexes];
  uint8_t units2Indx_[128];
};

}  // namespace kestrel::engine
