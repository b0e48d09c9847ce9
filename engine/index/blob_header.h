// The stored records of blob pages: the 22-byte blob header written in front
// of every stored image, and the 10-byte page-list locator of an image with
// pages of its own. Both are little-endian with no padding.
//
// Which form an image takes depends only on its size and the page data size:
// shared when DataSize + 24 < page data size (with 4,016 bytes of page data up
// to 3,991 bytes), pages of its own otherwise.
#pragma once

#include <cstdint>

namespace kestrel::engine {

inline constexpr int32_t kBlobHeaderSize = 22;
inline constexpr int32_t kBlobPageListLocatorSize = 10;
// Page data offsets of a head page: header, locator, first image byte.
inline constexpr int32_t kLargeBlobLocatorOffset = kBlobHeaderSize;
inline constexpr int32_t kLargeBlobDataOffset = kBlobHeaderSize + kBlobPageListLocatorSize;
// Offset of the first entry of a shared page (after BlobCount).
inline constexpr int32_t kSmallBlobEntriesOffset = 2;

// PageItemNo of a reference to an image with pages of its own.
inline constexpr uint16_t kLargeBlobItemNo = 0xFFFF;
// A PageItemNo that may name either form; see TABSDiskBlobManager.
inline constexpr uint16_t kAmbiguousBlobItemNo = 255;

struct TABSBlobHeader {
  int16_t ItemNo = 0;
  int32_t NumBlocks = 0;
  int64_t DataSize = 0;
  int64_t UncompressedSize = 0;

  static TABSBlobHeader Decode(const uint8_t* Src);
  void Encode(uint8_t* Dst) const;
};

struct TABSBlobPageListLocator {
  int32_t ListPageNo = -1;
  uint16_t ListOffset = 0;
  int32_t PageCount = 0;

  static TABSBlobPageListLocator Decode(const uint8_t* Src);
  void Encode(uint8_t* Dst) const;
};

// True when an image of DataSize bytes goes to a shared page.
inline bool BlobFitsSharedPage(int64_t DataSize, int32_t PageDataSize) {
  return DataSize + 24 < PageDataSize;
}

}  // namespace kestrel::engine
