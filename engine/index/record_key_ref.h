// TABSRecordKeyRef: the key description of a record index. A key has one
// part per index column; each part is a null byte (1: the field is null and
// the value bytes are zero) followed by the field's value as a memory record
// buffer holds it. In the short key, stored in the tree, a value longer than
// the column's maximum indexed size is cut to that size and followed by two
// zero bytes (a truncated part); the full key always holds whole values and
// is built from the record when two cut values cannot be told apart.
// References are 6-byte record IDs (TABSPageItemID).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/index/btree_key.h"
#include "engine/storage/page.h"

namespace kestrel::engine {

class TABSRecordKeyRef : public TABSBTreeKeyRef {
 public:
  // Reads the record RecordID into RecordBuffer (a memory record buffer);
  // false when the record cannot be read. The table's record manager
  // provides it.
  using TABSRecordLoader =
      std::function<bool(int32_t SessionID, const TABSPageItemID& RecordID, std::vector<uint8_t>& RecordBuffer)>;

  TABSRecordKeyRef();

  void SetPartCount(int32_t Count) override;
  // Appends the part of one record field. Offsets accumulate in part order;
  // MaxIndexedSize below the field's memory size (and not negative) makes the
  // part truncated: MaxIndexedSize + 3 bytes in the short key.
  void AddPart(int32_t FieldNo, int32_t OffsetInRecordBuffer, int32_t FieldMemorySize, TABSBaseFieldType DataType,
               bool Descending, bool CaseInsensitive, int32_t MaxIndexedSize = -1);
  void SetRecordLoader(TABSRecordLoader Loader) { FRecordLoader = std::move(Loader); }

  // KeyBuffer holds ShortKeySize (FullKeySize) bytes. The short key's record
  // buffer is remembered: a search key has no record ID to load its full key
  // by, so that buffer stands in for it.
  void MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer);
  void MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const;
  // With PartialCompare, string parts that are not null in RecordBuffer are
  // compared on the length of its value only (prefix searches).
  void SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare);

  int CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool MayUseFullKeys, int32_t SessionID,
                       const uint8_t* Reference1, const uint8_t* Reference2) override;
  int CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override;

  const std::vector<int32_t>& CompareLengths() const { return FCompareLengths; }
  const uint8_t* LastRecordBuffer() const { return LRecordBuffer; }

 private:
  int ComparePart(const TABSKeyPart& Part, const uint8_t* Value1, const uint8_t* Value2, int32_t Size,
                  int32_t Length, bool IsNull1, bool IsNull2) const;
  // Full key of the record a reference names; raises 20170 when it cannot
  // be read.
  void LoadFullKey(int32_t SessionID, const uint8_t* Reference, std::vector<uint8_t>& FullKey) const;

  const uint8_t* LRecordBuffer = nullptr;
  std::vector<int32_t> FCompareLengths;
  TABSRecordLoader FRecordLoader;
  int32_t FRecordBufferExtent = 0;
};

}  // namespace kestrel::engine
