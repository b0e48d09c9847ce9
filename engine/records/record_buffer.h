// Record buffers, record identifiers and navigation requests.
//
// A record buffer is a null bitmap of ceil(F / 8) bytes (bit i, least
// significant first, set when field i is NULL) followed by every field's
// slot at its offset. The memory form (cursors, the dataset) and the disk
// form (a slot on a record page) differ only in blob slots: 10 bytes in
// memory (the 6-byte blob reference and a 4-byte cache handle), 6 on disk.
//
// TABSRecordLayout is the layout of one table, computed once from its field
// definitions, so that converting a record is a handful of block copies.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/page.h"

namespace kestrel::engine {

class TABSFieldDefs;

// 1, 0 or -1 ordering two record identifiers by page, then slot.
int CompareRecordID(const TABSPageItemID& RecordID1, const TABSPageItemID& RecordID2);

enum TABSGetRecordMode : uint8_t {
  grmCurrent = 0,
  grmNext = 1,
  grmPrior = 2,
};

enum TABSGetRecordResult : uint8_t {
  grrOK = 0,
  grrBOF = 1,
  grrEOF = 2,
  grrError = 3,
};

// One navigation request and its answer.
struct TABSNavigationInfo {
  TABSGetRecordMode GetRecordMode = grmCurrent;
  int32_t IndexID = -1;  // -1: physical order
  TABSPageItemID RecordID;  // current position on entry, found record on exit
  uint8_t* RecordBuffer = nullptr;  // memory record buffer to fill, or none
  bool FirstPosition = false;  // before the first record
  bool LastPosition = false;   // after the last record
  TABSGetRecordResult GetRecordResult = grrError;
};

// Null bitmap access.
bool IsFieldNull(const uint8_t* RecordBuffer, int32_t FieldNo);
void SetFieldNull(uint8_t* RecordBuffer, int32_t FieldNo, bool IsNull);

class TABSRecordLayout {
 public:
  TABSRecordLayout() = default;
  // Takes the sizes and offsets of the definitions (after
  // RecalcFieldOffsets); raises 10002 for a slot that lies outside its
  // record buffer.
  explicit TABSRecordLayout(const TABSFieldDefs& FieldDefs);

  int32_t FieldCount() const { return FFieldCount; }
  int32_t NullBitmapSize() const { return FNullBitmapSize; }
  int32_t MemoryRecordSize() const { return FMemoryRecordSize; }
  int32_t DiskRecordSize() const { return FDiskRecordSize; }

  // Zero-fills the target, copies the bitmap and the first disk-size bytes
  // of every field slot (a blob's cache handle stays zero in memory).
  void MemRecordBufferToDiskRecordBuffer(const uint8_t* MemoryBuffer, uint8_t* DiskBuffer) const;
  void DiskRecordBufferToMemRecordBuffer(const uint8_t* DiskBuffer, uint8_t* MemoryBuffer) const;
  // Two memory buffers are equal when the bitmaps and the first disk-size
  // bytes of every slot are.
  bool CompareRecordBuffers(const uint8_t* Buffer1, const uint8_t* Buffer2) const;

 private:
  // A block that is contiguous in both forms.
  struct TRun {
    int32_t MemoryOffset;
    int32_t DiskOffset;
    int32_t Size;
  };

  int32_t FFieldCount = 0;
  int32_t FNullBitmapSize = 0;
  int32_t FMemoryRecordSize = 0;
  int32_t FDiskRecordSize = 0;
  std::vector<TRun> FRuns;
};

}  // namespace kestrel::engine
