// TABSDiskBLOBCache: the in-memory copy of one blob field's stored image while
// a record is read or edited, and the blob slot of a memory record buffer
// that refers to it.
//
// A blob slot is 10 bytes: the 6-byte reference (PageNo, PageItemNo) that is
// stored with the record, then a 4-byte cache handle that never is. Handles
// are process-wide numbers, never 0, so a handle copied with a record buffer
// (or into another table's buffer) can never name somebody else's live cache;
// the blob manager trusts a handle only while the cache it names is listed.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/storage/page.h"

namespace kestrel::engine {

// The bytes of a stored image (no block for an empty one). A moved-from
// image is empty.
class TABSBlobImage {
 public:
  TABSBlobImage() = default;
  TABSBlobImage(TABSBlobImage&& o) noexcept : FData(std::move(o.FData)), FSize(std::exchange(o.FSize, 0)) {}
  TABSBlobImage& operator=(TABSBlobImage&& o) noexcept {
    FData = std::move(o.FData);
    FSize = std::exchange(o.FSize, 0);
    return *this;
  }

  // Replaces the content with Size uninitialised bytes (30015 when they
  // cannot be had).
  void Allocate(int64_t Size);
  void Assign(const uint8_t* Source, int64_t Size);
  void Clear() noexcept {
    FData.reset();
    FSize = 0;
  }

  uint8_t* Data() { return FData.get(); }
  const uint8_t* Data() const { return FData.get(); }
  int64_t Size() const { return FSize; }

 private:
  std::unique_ptr<uint8_t[]> FData;
  int64_t FSize = 0;
};

struct TABSDiskBLOBCache {
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  bool Modified = false;
  TABSBlobImage BlobData;
  // The slot the cache belongs to (not stored).
  uint32_t Handle = 0;
  int32_t FieldNo = -1;
};

inline constexpr int32_t kBlobReferenceSize = 6;
inline constexpr int32_t kBlobSlotMemorySize = 10;

// Slot access; Slot points at the field's slot in a memory record buffer.
TABSPageItemID ReadBlobReference(const uint8_t* Slot);
void WriteBlobReference(uint8_t* Slot, const TABSPageItemID& Reference);
uint32_t ReadBlobCacheHandle(const uint8_t* Slot);
void WriteBlobCacheHandle(uint8_t* Slot, uint32_t Handle);

// The reference of a slot with no stored image.
inline constexpr TABSPageItemID kNoBlobReference{-1, 0xFFFF};
// PageNo 0 (a fresh record buffer) and -1 both mean that nothing is stored.
inline bool IsBlobReferenceStored(const TABSPageItemID& Reference) {
  return Reference.PageNo != 0 && Reference.PageNo != -1;
}

// A fresh handle, unique in the process until the counter wraps.
uint32_t NewBlobCacheHandle();

}  // namespace kestrel::engine
