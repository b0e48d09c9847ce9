/*
 * Builds and compares the keys of a record index from memory record buffers. AddPart lays each
 * part out at running offsets in the short and the full key, the Make methods fill key buffers
 * from a record, and CompareShortKeys and CompareFullKeys walk the parts in order. When a
 * truncated short-key part compares equal and both values fill its stored prefix, the comparison
 * moves to full keys. The stored side's full key is loaded through the record loader by its
 * reference, and a search key without a reference uses the buffer remembered by the last
 * MakeShortKeyFromRecordBuffer. The limits set by SetPartialCompare apply to both comparisons
 * until it is called again.
 */
#include "engine/index/record_key_ref.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/records/value_compare.h"

namespace kestrel::engine {

namespace {

// Null flags are one bit per field at the start of the buffer, so field 10 is bit 2 of byte 1.
bool FieldIsNull(const uint8_t* recordBuffer, int32_t fieldNo) {
  return (recordBuffer[fieldNo / 8] >> (fieldNo % 8)) & 1;
}

// Characters of a terminated string held in at most `size` bytes.
int32_t StringLength(const uint8_t* data, int32_t size, bool wide) {
  int32_t n = 0;
  // Wide strings count 2-byte units, so a 7-byte area holds at most 3 wide characters; the count
  // stops at a zero unit or at the size, whichever comes first.
  if (wide) {
    while ((n + 1) * 2 <= size && DecodeFixed16(data + n * 2) != 0) ++n;
  } else {
    while (n < size && data[n] != 0) ++n;
  }
  return n;
}

}  // namespace

// A reference is 4 bytes of page number and 2 of item number, as LoadFullKey decodes it.
TABSRecordKeyRef::TABSRecordKeyRef() { FReferenceSize = 6; }

void TABSRecordKeyRef::SetPartCount(int32_t Count) {
  TABSBTreeKeyRef::SetPartCount(Count);
  // Keeps one compare length per part; any part gained here starts with -1, which means no limit.
  FCompareLengths.resize(FParts.size(), -1);
}

void TABSRecordKeyRef::AddPart(int32_t FieldNo, int32_t OffsetInRecordBuffer, int32_t FieldMemorySize,
                               TABSBaseFieldType DataType, bool Descending, bool CaseInsensitive,
                               int32_t MaxIndexedSize) {
  TABSKeyPart part;
  part.FieldNo = FieldNo;
  part.OffsetInRecordBuffer = OffsetInRecordBuffer;
  // Offsets start at the running totals, so parts lie back to back in the order they are added.
  part.OffsetInShortKeyBuffer = FShortKeySize;
  part.OffsetInFullKeyBuffer = FFullKeySize;
  // One extra byte for the null flag.
  part.FullSize = FieldMemorySize + 1;
  // A truncated part holds the null byte, MaxIndexedSize value bytes and two added bytes: a
  // 40-byte field with MaxIndexedSize 10 gets ShortSize 13, AddedSize 2 and FullSize 41.
  if (MaxIndexedSize >= 0 && MaxIndexedSize < FieldMemorySize) {
    part.ShortSize = MaxIndexedSize + 3;
    part.AddedSize = 2;
  } else {
    part.ShortSize = FieldMemorySize + 1;
  }
  part.DataType = DataType;
  part.Descending = Descending;
  part.CaseInsensitive = CaseInsensitive;
  FParts.push_back(part);
  FShortKeySize += part.ShortSize;
  FFullKeySize += part.FullSize;
  FCompareFieldCount = PartCount();
  FCompareLengths.push_back(-1);
  // The smallest size a loaded record must have: it must cover this field's value and the byte
  // that holds its null bit. LoadFullKey refuses anything shorter.
  FRecordBufferExtent = std::max({FRecordBufferExtent, OffsetInRecordBuffer + FieldMemorySize, FieldNo / 8 + 1});
}

void TABSRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) {
  for (const TABSKeyPart& part : FParts) {
    uint8_t* out = KeyBuffer + part.OffsetInShortKeyBuffer;
    // Zeroing first leaves a null part's value bytes and a truncated part's added bytes at zero.
    std::memset(out, 0, static_cast<size_t>(part.ShortSize));
    if (FieldIsNull(RecordBuffer, part.FieldNo)) {
      out[0] = 1;
    } else {
      // For a truncated part this copies MaxIndexedSize bytes (10 in the example above); otherwise
      // it copies the whole field.
      std::memcpy(out + 1, RecordBuffer + part.OffsetInRecordBuffer,
                  static_cast<size_t>(part.ShortSize - part.AddedSize - 1));
    }
  }
  // Only the pointer is kept, and CompareShortKeys reads it when Reference1 is null.
  LRecordBuffer = RecordBuffer;
}

void TABSRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const {
  for (const TABSKeyPart& part : FParts) {
    uint8_t* out = KeyBuffer + part.OffsetInFullKeyBuffer;
    std::memset(out, 0, static_cast<size_t>(part.FullSize));
    if (FieldIsNull(RecordBuffer, part.FieldNo)) {
      out[0] = 1;
    } else {
      std::memcpy(out + 1, RecordBuffer + part.OffsetInRecordBuffer, static_cast<size_t>(part.FullSize - 1));
    }
  }
}

void TABSRecordKeyRef::SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare) {
  // Every call clears all limits, so without PartialCompare whole values compare again.
  FCompareLengths.assign(FParts.size(), -1);
  if (!PartialCompare) return;
  for (size_t i = 0; i < FParts.size(); ++i) {
    const TABSKeyPart& part = FParts[i];
    if (!IsStringBaseType(part.DataType) || FieldIsNull(RecordBuffer, part.FieldNo)) continue;
    // The limit is the given value's length in characters: "AB" in a 20-byte field sets 2.
    FCompareLengths[i] = StringLength(RecordBuffer + part.OffsetInRecordBuffer, part.FullSize - 1,
                                      IsWideBaseType(part.DataType));
  }
}

int TABSRecordKeyRef::ComparePart(const TABSKeyPart& Part, const uint8_t* Value1, const uint8_t* Value2,
                                  int32_t Size, int32_t Length, bool IsNull1, bool IsNull2) const {
  return CompareResultSign(CompareValueData(Value1, Size, Value2, Size, Part.DataType, Part.DataType, IsNull1,
                                            IsNull2, Part.CaseInsensitive, Length));
}

void TABSRecordKeyRef::LoadFullKey(int32_t SessionID, const uint8_t* Reference, std::vector<uint8_t>& FullKey) const {
  std::vector<uint8_t> record;
  const TABSPageItemID id{DecodeInt32(Reference), DecodeFixed16(Reference + 4)};
  if (!FRecordLoader || !FRecordLoader(SessionID, id, record) ||
      static_cast<int64_t>(record.size()) < FRecordBufferExtent) {
    throw EABSException(20170, msg::CannotRetrieveRecordForIndex);
  }
  FullKey.assign(static_cast<size_t>(FFullKeySize), 0);
  MakeFullKeyFromRecordBuffer(record.data(), FullKey.data());
}

int TABSRecordKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool MayUseFullKeys,
                                       int32_t SessionID, const uint8_t* Reference1, const uint8_t* Reference2) {
  const int32_t parts = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < parts; ++i) {
    const TABSKeyPart& part = FParts[static_cast<size_t>(i)];
    const uint8_t* p1 = KeyBuffer1 + part.OffsetInShortKeyBuffer;
    const uint8_t* p2 = KeyBuffer2 + part.OffsetInShortKeyBuffer;
    const int32_t limit = FCompareLengths[static_cast<size_t>(i)];
    // A limit above the stored size is cut to ShortSize - AddedSize, so a limit of 20 becomes 11
    // when ShortSize is 13.
    const int32_t length = limit < 0 ? -1 : std::min(limit, part.ShortSize - part.AddedSize);
    // The size includes the added bytes, so they take part in the byte comparison.
    const int32_t size = part.ShortSize - 1;
    int c = ComparePart(part, p1 + 1, p2 + 1, size, length, p1[0] != 0, p2[0] != 0);
    if (c == 0 && part.AddedSize > 0) {
      // Without full keys, an equal truncated part ends the comparison as equal, and later parts
      // are not looked at.
      if (!MayUseFullKeys) return 0;
      // Full keys need the stored side's reference; without one, the part simply counts as equal.
      if (Reference2) {
        // Only values that both fill the stored prefix can differ further on.
        // (Making one side a character longer and comparing again would tell
        // the same with a plain byte order, but collation ignores control
        // characters, so the prefix is looked at directly.)
        const int32_t prefix = part.ShortSize - part.AddedSize - 1;
        const bool wide = IsWideBaseType(part.DataType);
        // For example, a 10-byte wide prefix holds 5 characters.
        const int32_t prefixChars = wide ? prefix / 2 : prefix;
        // A value shorter than the prefix is whole in the short key, so the equal result already
        // decides it.
        const bool bothFull = p1[0] == 0 && p2[0] == 0 && StringLength(p1 + 1, prefix, wide) == prefixChars &&
                              StringLength(p2 + 1, prefix, wide) == prefixChars;
        if (bothFull) {
          std::vector<uint8_t> full1, full2;
          if (Reference1) {
            LoadFullKey(SessionID, Reference1, full1);
          } else {
            if (!LRecordBuffer) throw EABSException(20170, msg::CannotRetrieveRecordForIndex);
            full1.assign(static_cast<size_t>(FFullKeySize), 0);
            MakeFullKeyFromRecordBuffer(LRecordBuffer, full1.data());
          }
          LoadFullKey(SessionID, Reference2, full2);
          // The full-key result covers every compared part from the first one, and it applies its
          // own descending handling.
          return CompareFullKeys(full1.data(), full2.data());
        }
      }
      continue;
    }
    // Negation comes after the truncated-part path, which has already returned or continued.
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

int TABSRecordKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  const int32_t parts = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < parts; ++i) {
    const TABSKeyPart& part = FParts[static_cast<size_t>(i)];
    const uint8_t* p1 = KeyBuffer1 + part.OffsetInFullKeyBuffer;
    const uint8_t* p2 = KeyBuffer2 + part.OffsetInFullKeyBuffer;
    // Whole values compare here, still bound by any partial-compare limits.
    int c = ComparePart(part, p1 + 1, p2 + 1, part.FullSize - 1, FCompareLengths[static_cast<size_t>(i)],
                        p1[0] != 0, p2[0] != 0);
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace kestrel::engine
