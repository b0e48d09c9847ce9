/*
 * Manages the key descriptions that B-trees compare with. The base class sizes key buffers and
 * orders references; TABSPageKeyRef describes one 4-byte signed page-number key with a 2-byte
 * reference. Page-number keys are never cut short, so comparing short keys and comparing full keys
 * give the same result.
 */
#include "engine/index/btree_key.h"

#include <algorithm>

#include "engine/platform/coding.h"

namespace kestrel::engine {

// A negative Count leaves no parts. The compare count is lowered to fit the new part count but is
// never raised.
void TABSBTreeKeyRef::SetPartCount(int32_t Count) {
  FParts.resize(static_cast<size_t>(std::max(0, Count)));
  FCompareFieldCount = std::min(FCompareFieldCount, PartCount());
}

// Out-of-range counts are pinned to the range from 0 to PartCount().
void TABSBTreeKeyRef::SetCompareFieldCount(int32_t Count) {
  FCompareFieldCount = std::clamp(Count, 0, PartCount());
}

// Buffers start zero-filled. A negative configured size gives an empty buffer.
std::vector<uint8_t> TABSBTreeKeyRef::AllocShortKeyBuffer() const {
  return std::vector<uint8_t>(static_cast<size_t>(std::max(0, FShortKeySize)), 0);
}

std::vector<uint8_t> TABSBTreeKeyRef::AllocFullKeyBuffer() const {
  return std::vector<uint8_t>(static_cast<size_t>(std::max(0, FFullKeySize)), 0);
}

int TABSBTreeKeyRef::CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2, int32_t Size) {
  // Six-byte references compare as a signed page number first. Only on equal pages does the
  // unsigned item number decide, so page -1 orders before page 0.
  if (Size == 6) {
    const int32_t page1 = DecodeInt32(Reference1);
    const int32_t page2 = DecodeInt32(Reference2);
    if (page1 != page2) return page1 < page2 ? -1 : 1;
    const uint16_t item1 = DecodeFixed16(Reference1 + 4);
    const uint16_t item2 = DecodeFixed16(Reference2 + 4);
    if (item1 != item2) return item1 < item2 ? -1 : 1;
    return 0;
  }
  for (int32_t i = 0; i < Size; ++i) {
    if (Reference1[i] != Reference2[i]) return Reference1[i] < Reference2[i] ? -1 : 1;
  }
  return 0;
}

// ---- page-number keys ----------------------------------------------------------

TABSPageKeyRef::TABSPageKeyRef() {
  // A single 4-byte part, equal in short and full size, so KeysAreNeverTruncated() holds.
  TABSKeyPart part;
  part.ShortSize = 4;
  part.FullSize = 4;
  part.DataType = bftSignedInt32;
  FParts.push_back(part);
  FShortKeySize = 4;
  FFullKeySize = 4;
  FReferenceSize = 2;
  FCompareFieldCount = 1;
}

// The full-key and reference arguments are ignored because a 4-byte short key already holds the
// whole page number.
int TABSPageKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool, int32_t,
                                     const uint8_t*, const uint8_t*) {
  return CompareFullKeys(KeyBuffer1, KeyBuffer2);
}

int TABSPageKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  const int32_t a = DecodeInt32(KeyBuffer1);
  const int32_t b = DecodeInt32(KeyBuffer2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace kestrel::engine
