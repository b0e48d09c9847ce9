#include "engine/index/blob_cache.h"

#include <atomic>
#include <cstring>

#include "engine/io/memory_manager.h"
#include "engine/platform/coding.h"

namespace kestrel::engine {

TABSBlobImage& TABSBlobImage::operator=(TABSBlobImage&& o) noexcept {
  if (this != &o) {
    Clear();
    FData = o.FData;
    o.FData = nullptr;
  }
  return *this;
}

void TABSBlobImage::Allocate(int64_t Size) {
  Clear();
  if (Size > 0) FData = static_cast<uint8_t*>(MemoryManager().GetMem(Size));
}

void TABSBlobImage::Assign(const uint8_t* Source, int64_t Size) {
  Allocate(Size);
  if (Size > 0) std::memcpy(FData, Source, static_cast<size_t>(Size));
}

void TABSBlobImage::Clear() noexcept {
  if (!FData) return;
  try {
    MemoryManager().FreeMem(FData);
  } catch (...) {
    // A damaged guard word is reported by the memory manager's own checks;
    // a release must not throw.
  }
  FData = nullptr;
}

int64_t TABSBlobImage::Size() const { return FData ? MemoryManager().GetMemoryBufferSize(FData) : 0; }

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
    h = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (h == 0);
  return h;
}

}  // namespace kestrel::engine
