#include "engine/io/ppm_suballocator.h"

#include <new>

namespace kestrel::engine {

namespace {

// Offset 0 means "none", so the units start one unit into the buffer.
constexpr uint32_t kHeapStart = kPpmUnitSize;
constexpr uint32_t kReserveUnits = 128 * 128;
constexpr uint32_t kReserveBlock = 128 * kPpmUnitSize;

}  // namespace

TABSPpmSubAllocator::TABSPpmSubAllocator() {
  // Block sizes 1,2,3,4, 6,8,10,12, 15,18,21,24, then every 4 units up to 128.
  int k = 0;
  for (int i = 0; i < kPpmNumIndexes; ++i) {
    int step = i >= 12 ? 4 : (i >> 2) + 1;
    do {
      units2Indx_[k++] = static_cast<uint8_t>(i);
    } while (--step);
    indx2Units_[i] = static_cast<uint8_t>(k);
  }
}

bool TABSPpmSubAllocator::Start(uint32_t size) {
  if (base_ && size_ == size) return true;
  Stop();
  // The reserve, the root context and its 256 states must fit.
  if (size / kPpmUnitSize < kReserveUnits + 256) return false;
  base_.reset(new (std::nothrow) uint8_t[kHeapStart + size]);
  if (!base_) return false;
  size_ = size;
  return true;
}

void TABSPpmSubAllocator::Stop() {
  base_.reset();
  size_ = 0;
}

void TABSPpmSubAllocator::Init() {
  std::memset(freeList_, 0, sizeof(freeList_));
  loUnit_ = kHeapStart + kReserveUnits * kPpmUnitSize;
  hiUnit_ = kHeapStart + size_ / kPpmUnitSize * kPpmUnitSize;
  reserveHeld_ = true;
}

void TABSPpmSubAllocator::InsertNode(uint32_t p, int indx) {
  std::memcpy(base_.get() + p, &freeList_[indx], 4);
  freeList_[indx] = p;
}

uint32_t TABSPpmSubAllocator::RemoveNode(int indx) {
  const uint32_t p = freeList_[indx];
  std::memcpy(&freeList_[indx], base_.get() + p, 4);
  return p;
}

void TABSPpmSubAllocator::SplitBlock(uint32_t ptr, int oldIndx, int newIndx) {
  uint32_t p = ptr + U2B(newIndx);
  int diff = indx2Units_[oldIndx] - indx2Units_[newIndx];
  const int i = units2Indx_[diff - 1];
  if (indx2Units_[i] != diff) {
    InsertNode(p, i - 1);
    p += U2B(i - 1);
    diff -= indx2Units_[i - 1];
  }
  InsertNode(p, units2Indx_[diff - 1]);
}

uint32_t TABSPpmSubAllocator::AllocUnits(int nu) {
  const int indx = units2Indx_[nu - 1];
  if (freeList_[indx] != 0) return RemoveNode(indx);
  const uint32_t numBytes = U2B(indx);
  if (hiUnit_ - loUnit_ >= numBytes) {
    const uint32_t p = loUnit_;
    loUnit_ += numBytes;
    return p;
  }
  if (reserveHeld_) {
    reserveHeld_ = false;
    for (uint32_t i = 0, p = kHeapStart; i < 128; ++i, p += kReserveBlock) InsertNode(p, kPpmNumIndexes - 1);
  }
  // Only larger blocks are looked at, even when the reserve just went to the
  // list of this size.
  for (int i = indx + 1; i < kPpmNumIndexes; ++i) {
    if (freeList_[i] != 0) {
      const uint32_t p = RemoveNode(i);
      SplitBlock(p, i, indx);
      return p;
    }
  }
  return 0;
}

uint32_t TABSPpmSubAllocator::AllocContext() {
  if (hiUnit_ != loUnit_) return hiUnit_ -= kPpmUnitSize;
  return AllocUnits(1);
}

uint32_t TABSPpmSubAllocator::ExpandUnits(uint32_t oldPtr, int oldNU) {
  const int i0 = units2Indx_[oldNU - 1];
  const int i1 = units2Indx_[oldNU];
  if (i0 == i1) return oldPtr;
  const uint32_t p = AllocUnits(oldNU + 1);
  if (p != 0) {
    std::memmove(base_.get() + p, base_.get() + oldPtr, U2B(i0));
    InsertNode(oldPtr, i0);
  }
  return p;
}

uint32_t TABSPpmSubAllocator::ShrinkUnits(uint32_t oldPtr, int oldNU, int newNU) {
  const int i0 = units2Indx_[oldNU - 1];
  const int i1 = units2Indx_[newNU - 1];
  if (i0 == i1) return oldPtr;
  if (freeList_[i1] != 0) {
    const uint32_t p = RemoveNode(i1);
    std::memmove(base_.get() + p, base_.get() + oldPtr, U2B(i1));
    InsertNode(oldPtr, i0);
    return p;
  }
  SplitBlock(oldPtr, i0, i1);
  return oldPtr;
}

}  // namespace kestrel::engine
