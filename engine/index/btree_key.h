// Key descriptions of B-trees. A tree stores, per entry, a short key of a
// fixed size followed by a reference; the key description (TABSBTreeKeyRef)
// says how large both are and how two keys compare. Page indexes use
// TABSPageKeyRef (a signed 32-bit page number mapped to a 16-bit value);
// record indexes use TABSRecordKeyRef (record_key_ref.h).
//
// Comparisons return a negative number, 0 or a positive number. Ties between
// equal keys are broken on the references, so that every entry of a tree has
// one place in key order.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/records/field_types.h"

namespace kestrel::engine {

// The relation a search asks for: entry key <op> search key.
enum TABSSearchCondition : uint8_t {
  scNone = 0,
  scEqual = 1,
  scLower = 2,
  scGreater = 3,
  scLowerEqual = 4,
  scGreaterEqual = 5,
};

struct TABSKeyPart {
  int32_t OffsetInShortKeyBuffer = 0;
  int32_t OffsetInFullKeyBuffer = 0;
  int32_t OffsetInRecordBuffer = 0;
  int32_t FieldNo = 0;
  int32_t ShortSize = 0;
  int32_t FullSize = 0;
  int32_t AddedSize = 0;  // 2 for a part cut to its maximum indexed size
  TABSBaseFieldType DataType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TABSBTreeKeyRef {
 public:
  virtual ~TABSBTreeKeyRef() = default;

  virtual void SetPartCount(int32_t Count);
  // Reference1/Reference2 may be null; record keys use them to build full
  // keys from the records when the short keys cannot decide.
  virtual int CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool MayUseFullKeys,
                               int32_t SessionID, const uint8_t* Reference1, const uint8_t* Reference2) = 0;
  virtual int CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) = 0;

  std::vector<uint8_t> AllocShortKeyBuffer() const;
  std::vector<uint8_t> AllocFullKeyBuffer() const;
  // Size 6: record IDs, by PageNo (signed) then PageItemNo (unsigned); any
  // other size: the bytes as unsigned numbers from the first byte on.
  static int CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2, int32_t Size);

  int32_t ShortKeySize() const { return FShortKeySize; }
  int32_t FullKeySize() const { return FFullKeySize; }
  uint16_t ReferenceSize() const { return FReferenceSize; }
  void SetCompareFieldCount(int32_t Count);
  int32_t PartCount() const { return static_cast<int32_t>(FParts.size()); }
  const TABSKeyPart& Part(int32_t i) const { return FParts[static_cast<size_t>(i)]; }
  // Short keys hold whole values, so they alone order the entries.
  bool KeysAreNeverTruncated() const { return FShortKeySize == FFullKeySize; }

 protected:
  int32_t FShortKeySize = 0;
  int32_t FFullKeySize = 0;
  uint16_t FReferenceSize = 0;
  int32_t FCompareFieldCount = 0;
  std::vector<TABSKeyPart> FParts;
};

// Keys that are page numbers: one signed 32-bit part, 2-byte values.
class TABSPageKeyRef : public TABSBTreeKeyRef {
 public:
  TABSPageKeyRef();

  int CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool MayUseFullKeys,
                       int32_t SessionID, const uint8_t* Reference1, const uint8_t* Reference2) override;
  int CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override;
};

}  // namespace kestrel::engine
