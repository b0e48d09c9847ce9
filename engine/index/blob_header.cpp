/*
 * Encodes and decodes the blob header and the page-list locator at fixed byte offsets using the
 * platform coding helpers.
 */
#include "engine/index/blob_header.h"

#include "engine/platform/coding.h"

namespace kestrel::engine {

TABSBlobHeader TABSBlobHeader::Decode(const uint8_t* Src) {
  TABSBlobHeader h;
  h.ItemNo = DecodeInt16(Src + 0);
  h.NumBlocks = DecodeInt32(Src + 2);
  // The header fields are ItemNo at 0 (2 bytes), NumBlocks at 2 (4), DataSize at 6 (8) and
  // UncompressedSize at 14 (8), ending at byte 22.
  h.DataSize = DecodeInt64(Src + 6);
  h.UncompressedSize = DecodeInt64(Src + 14);
  return h;
}

void TABSBlobHeader::Encode(uint8_t* Dst) const {
  EncodeInt16(Dst + 0, ItemNo);
  EncodeInt32(Dst + 2, NumBlocks);
  EncodeInt64(Dst + 6, DataSize);
  EncodeInt64(Dst + 14, UncompressedSize);
}

TABSBlobPageListLocator TABSBlobPageListLocator::Decode(const uint8_t* Src) {
  TABSBlobPageListLocator l;
  l.ListPageNo = DecodeInt32(Src + 0);
  // ListOffset is unsigned, unlike the two signed 32-bit fields around it.
  l.ListOffset = DecodeFixed16(Src + 4);
  l.PageCount = DecodeInt32(Src + 6);
  return l;
}

void TABSBlobPageListLocator::Encode(uint8_t* Dst) const {
  EncodeInt32(Dst + 0, ListPageNo);
  EncodeFixed16(Dst + 4, ListOffset);
  EncodeInt32(Dst + 6, PageCount);
}

}  // namespace kestrel::engine
