/*
 * Implements the blob image buffer and the accessors of a memory record's blob slot. The slot
 * holds a signed 32-bit PageNo and a 16-bit PageItemNo, followed by the 4-byte cache handle at
 * offset kBlobReferenceSize.
 */
#include "engine/index/blob_cache.h"

#include <atomic>
#include <cstring>
#include <new>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"

namespace kestrel::engine {

void TABSBlobImage::Allocate(int64_t Size) {
  Clear();
  // A zero or negative size leaves the image empty with no block.
  if (Size <= 0) return;
  try {
    FData = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Size));
  } catch (const std::bad_alloc&) {
    throw EABSException(30015, msg::GetMemError, "Out of memory");
  }
  FSize = Size;
}

void TABSBlobImage::Assign(const uint8_t* Source, int64_t Size) {
  Allocate(Size);
  // Source is read only when Size is positive, so a null Source with size 0 is allowed.
  if (Size > 0) std::memcpy(FData.get(), Source, static_cast<size_t>(Size));
}

TABSPageItemID ReadBlobReference(const uint8_t* Slot) {
  return {DecodeInt32(Slot), DecodeFixed16(Slot + 4)};
}

void WriteBlobReference(uint8_t* Slot, const TABSPageItemID& Reference) {
  EncodeInt32(Slot, Reference.PageNo);
  EncodeFixed16(Slot + 4, Reference.PageItemNo);
}

uint32_t ReadBlobCacheHandle(const uint8_t* Slot) { return DecodeFixed32(Slot + kBlobReferenceSize); }

void WriteBlobCacheHandle(uint8_t* Slot, uint32_t Handle) { EncodeFixed32(Slot + kBlobReferenceSize, Handle); }

uint32_t NewBlobCacheHandle() {
  static std::atomic<uint32_t> counter{0};
  uint32_t h;
  do {
    // Skips 0 when the counter wraps, so a slot's zero handle never matches a cache.
    h = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (h == 0);
  return h;
}

}  // namespace kestrel::engine
