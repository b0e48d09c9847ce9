/*
 * Hands out blocks of fixed-size units from one byte arena as 32-bit offsets, 0 meaning none or
 * failure. Text grows up from pText; multi-unit blocks come from loUnit_ up and contexts from
 * hiUnit_ down, and freed blocks wait on per-size lists linked through their first four bytes.
 * When these give out, AllocUnitsRare glues adjacent free blocks, splits a larger one, or takes
 * units from the text area.
 */
#include "engine/io/ppm_suballocator.h"

#include <new>

namespace kestrel::engine {

namespace {

constexpr uint32_t U2B(uint32_t nu) { return nu * kPpmUnitSize; }

// A free block while blocks are glued together: stamp, unit count and the two
// links of a list, in one unit.
constexpr uint32_t kNodeStamp = 0;
constexpr uint32_t kNodeNU = 2;
constexpr uint32_t kNodeNext = 4;
constexpr uint32_t kNodePrev = 8;

}  // namespace

TABSPpmSubAllocator::TABSPpmSubAllocator() {
  // Block sizes 1,2,3,4, 6,8,10,12, 15,18,21,24, then every 4 units up to 128.
  int k = 0;
  // indx2Units_[i] is the size of class i and units2Indx_[n - 1] the smallest class holding n
  // units: n = 5 gives class 4 of 6 units.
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
  // Offset 0 means "none", so the arena starts a little in; one spare unit
  // past the end is the sentinel of the gluing list.
  alignOffset_ = 4 - (size & 3);
  base_.reset(new (std::nothrow) uint8_t[alignOffset_ + size + kPpmUnitSize]);
  if (!base_) return false;
  std::memset(base_.get() + alignOffset_ + size, 0, kPpmUnitSize);
  size_ = size;
  return true;
}

void TABSPpmSubAllocator::Stop() {
  base_.reset();
  size_ = 0;
}

void TABSPpmSubAllocator::Init() {
  std::memset(freeList_, 0, sizeof(freeList_));
  pText = alignOffset_;
  hiUnit_ = pText + size_;
  // The units area is seven eighths of size rounded down to whole units, at the top; the text area
  // lies below it.
  loUnit_ = UnitsStart = hiUnit_ - size_ / 8 / kPpmUnitSize * 7 * kPpmUnitSize;
  glueCount_ = 0;
}

void TABSPpmSubAllocator::InsertNode(uint32_t p, int indx) {
  Put32(p, freeList_[indx]);
  freeList_[indx] = p;
}

uint32_t TABSPpmSubAllocator::RemoveNode(int indx) {
  uint32_t p = freeList_[indx];
  freeList_[indx] = Get32(p);
  return p;
}

// The units left after the newIndx part are freed as one class, or as the largest smaller class
// plus a piece of 1 to 4 units: splitting 28 units for 1 leaves 27, freed as 24 and 3.
void TABSPpmSubAllocator::SplitBlock(uint32_t ptr, int oldIndx, int newIndx) {
  uint32_t nu = indx2Units_[oldIndx] - indx2Units_[newIndx];
  ptr += U2B(indx2Units_[newIndx]);
  int i = units2Indx_[nu - 1];
  if (indx2Units_[i] != nu) {
    uint32_t k = indx2Units_[--i];
    InsertNode(ptr + U2B(k), static_cast<int>(nu - k - 1));
  }
  InsertNode(ptr, i);
}

void TABSPpmSubAllocator::GlueFreeBlocks() {
  const uint32_t head = alignOffset_ + size_;
  uint32_t n = head;
  glueCount_ = 255;

  // One list of every free block, each stamped free with its size.
  for (int i = 0; i < kPpmNumIndexes; ++i) {
    const uint16_t nu = indx2Units_[i];
    uint32_t next = freeList_[i];
    freeList_[i] = 0;
    while (next != 0) {
      const uint32_t node = next;
      next = Get32(node);
      Put32(node + kNodeNext, n);
      Put32(n + kNodePrev, node);
      n = node;
      Put16(node + kNodeStamp, 0);
      Put16(node + kNodeNU, nu);
    }
  }
  // Stamp 1 marks what merging may not cross: the sentinel unit past the end and, when not empty,
  // the start of the loUnit_ to hiUnit_ gap.
  Put16(head + kNodeStamp, 1);
  Put32(head + kNodeNext, n);
  Put32(n + kNodePrev, head);
  if (loUnit_ != hiUnit_) Put16(loUnit_ + kNodeStamp, 1);

  // Merge each block with the free blocks that follow it in memory.
  while (n != head) {
    uint32_t nu = Get16(n + kNodeNU);
    for (;;) {
      const uint32_t node2 = n + nu * kPpmUnitSize;
      nu += Get16(node2 + kNodeNU);
      if (Get16(node2 + kNodeStamp) != 0 || nu >= 0x10000) break;
      const uint32_t prev = Get32(node2 + kNodePrev);
      const uint32_t next = Get32(node2 + kNodeNext);
      Put32(prev + kNodeNext, next);
      Put32(next + kNodePrev, prev);
      Put16(n + kNodeNU, static_cast<uint16_t>(nu));
    }
    n = Get32(n + kNodeNext);
  }

  // Back into the per-size lists, cut into sizes the lists hold.
  for (n = Get32(head + kNodeNext); n != head;) {
    uint32_t node = n;
    const uint32_t next = Get32(node + kNodeNext);
    uint32_t nu = Get16(node + kNodeNU);
    for (; nu > 128; nu -= 128, node += U2B(128)) InsertNode(node, kPpmNumIndexes - 1);
    int i = units2Indx_[nu - 1];
    if (indx2Units_[i] != nu) {
      uint32_t k = indx2Units_[--i];
      InsertNode(node + U2B(k), static_cast<int>(nu - k - 1));
    }
    InsertNode(node, i);
    n = next;
  }
}

// Glues when glueCount_ is 0 and retries the exact list; otherwise splits a larger free block, and
// last takes units off the top of the text area while it stays above pText.
uint32_t TABSPpmSubAllocator::AllocUnitsRare(int indx) {
  if (glueCount_ == 0) {
    GlueFreeBlocks();
    if (freeList_[indx] != 0) return RemoveNode(indx);
  }
  int i = indx;
  do {
    if (++i == kPpmNumIndexes) {
      const uint32_t numBytes = U2B(indx2Units_[indx]);
      --glueCount_;
      if (UnitsStart - pText > numBytes) {
        UnitsStart -= numBytes;
        return UnitsStart;
      }
      return 0;
    }
  } while (freeList_[i] == 0);
  const uint32_t p = RemoveNode(i);
  SplitBlock(p, i, indx);
  return p;
}

uint32_t TABSPpmSubAllocator::AllocUnitsIndex(int indx) {
  if (freeList_[indx] != 0) return RemoveNode(indx);
  const uint32_t numBytes = U2B(indx2Units_[indx]);
  if (numBytes <= hiUnit_ - loUnit_) {
    const uint32_t p = loUnit_;
    loUnit_ += numBytes;
    return p;
  }
  return AllocUnitsRare(indx);
}

uint32_t TABSPpmSubAllocator::AllocContext() {
  // Contexts come from the top of the gap, multi-unit blocks from its bottom.
  if (hiUnit_ != loUnit_) return hiUnit_ -= kPpmUnitSize;
  if (freeList_[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
}

// Grows a block by one unit; when both sizes share a class (5 and 6 units) the block stays, else
// it moves and the old one is freed. Returns 0, the old block kept, when nothing is free.
uint32_t TABSPpmSubAllocator::ExpandUnits(uint32_t oldPtr, int oldNU) {
  const int i0 = units2Indx_[oldNU - 1];
  const int i1 = units2Indx_[oldNU];
  if (i0 == i1) return oldPtr;
  const uint32_t p = AllocUnitsIndex(i1);
  if (p != 0) {
    std::memmove(base_.get() + p, base_.get() + oldPtr, U2B(oldNU));
    InsertNode(oldPtr, i0);
  }
  return p;
}

// Never fails: it moves to a ready block of the smaller class or splits off the tail in place.
uint32_t TABSPpmSubAllocator::ShrinkUnits(uint32_t oldPtr, int oldNU, int newNU) {
  const int i0 = units2Indx_[oldNU - 1];
  const int i1 = units2Indx_[newNU - 1];
  if (i0 == i1) return oldPtr;
  if (freeList_[i1] != 0) {
    const uint32_t p = RemoveNode(i1);
    std::memmove(base_.get() + p, base_.get() + oldPtr, U2B(newNU));
    InsertNode(oldPtr, i0);
    return p;
  }
  SplitBlock(oldPtr, i0, i1);
  return oldPtr;
}

}  // namespace kestrel::engine
