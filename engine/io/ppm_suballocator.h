// The memory of a PPMd variant G model: one arena carved into 12-byte units.
//
// Everything in the model is addressed by 32-bit offsets into the arena, so a
// context takes 12 bytes and a symbol state 6 on every platform; how soon the
// arena fills (and the model restarts) depends on exactly that accounting.
// The arena holds the text area (the history that successors of not yet
// created contexts point into), growing up from the start, and the units
// area above it. Units come from per-size free lists, from the gap between
// LoUnit and HiUnit, and last from the top of the text area.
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
  // memory is not available.
  bool Start(uint32_t size);
  void Stop();
  uint32_t Size() const { return size_; }

  // Back to an empty arena: all units free, text empty.
  void Init();

  uint8_t* Base() const { return base_.get(); }
  template <typename T>
  T* At(uint32_t offset) const {
    return reinterpret_cast<T*>(base_.get() + offset);
  }

  uint32_t AllocUnits(int nu) { return AllocUnitsIndex(units2Indx_[nu - 1]); }
  uint32_t AllocContext();
  // Grows a block of oldNU units by one unit; 0 when memory has run out (the
  // old block is then left as it was).
  uint32_t ExpandUnits(uint32_t oldPtr, int oldNU);
  uint32_t ShrinkUnits(uint32_t oldPtr, int oldNU, int newNU);
  void FreeUnits(uint32_t ptr, int nu) { InsertNode(ptr, units2Indx_[nu - 1]); }

  // The text area.
  uint32_t pText = 0;
  uint32_t UnitsStart = 0;

 private:
  uint32_t AllocUnitsIndex(int indx);
  uint32_t AllocUnitsRare(int indx);
  void InsertNode(uint32_t p, int indx);
  uint32_t RemoveNode(int indx);
  void SplitBlock(uint32_t ptr, int oldIndx, int newIndx);
  void GlueFreeBlocks();

  uint32_t Get32(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, base_.get() + off, 4);
    return v;
  }
  void Put32(uint32_t off, uint32_t v) { std::memcpy(base_.get() + off, &v, 4); }
  uint16_t Get16(uint32_t off) const {
    uint16_t v;
    std::memcpy(&v, base_.get() + off, 2);
    return v;
  }
  void Put16(uint32_t off, uint16_t v) { std::memcpy(base_.get() + off, &v, 2); }

  std::unique_ptr<uint8_t[]> base_;
  uint32_t size_ = 0;
  uint32_t alignOffset_ = 0;
  uint32_t loUnit_ = 0;
  uint32_t hiUnit_ = 0;
  uint32_t glueCount_ = 0;
  uint32_t freeList_[kPpmNumIndexes] = {};
  uint8_t indx2Units_[kPpmNumIndexes];
  uint8_t units2Indx_[128];
};

}  // namespace kestrel::engine
