/*
 * Orders record identifiers, reads and sets null bits, and builds the per-table layout used to
 * convert and compare record buffers. The TABSRecordLayout constructor checks every field slot
 * against both record sizes. It then collapses the bitmap and the field slots into runs of bytes
 * that are contiguous in memory and on disk. The two conversion methods and CompareRecordBuffers
 * only walk those runs. A layout keeps the sizes and offsets it was built from, so it must be
 * rebuilt when the field definitions change.
 */
#include "engine/records/record_buffer.h"

#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/records/field_defs.h"

namespace kestrel::engine {

int CompareRecordID(const TABSPageItemID& RecordID1, const TABSPageItemID& RecordID2) {
  if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo > RecordID2.PageNo ? 1 : -1;
  if (RecordID1.PageItemNo != RecordID2.PageItemNo) {
    return RecordID1.PageItemNo > RecordID2.PageItemNo ? 1 : -1;
  }
  return 0;
}

bool IsFieldNull(const uint8_t* RecordBuffer, int32_t FieldNo) {
  // Field 10 lives in byte 1, bit 2. There is no bounds check, so FieldNo must be below the field
  // count.
  return (RecordBuffer[FieldNo / 8] >> (FieldNo % 8)) & 1;
}

void SetFieldNull(uint8_t* RecordBuffer, int32_t FieldNo, bool IsNull) {
  const uint8_t mask = static_cast<uint8_t>(1u << (FieldNo % 8));
  if (IsNull) {
    RecordBuffer[FieldNo / 8] |= mask;
  } else {
    RecordBuffer[FieldNo / 8] &= static_cast<uint8_t>(~mask);
  }
}

TABSRecordLayout::TABSRecordLayout(const TABSFieldDefs& FieldDefs)
    : FFieldCount(FieldDefs.Count()),
      FNullBitmapSize(FieldDefs.NullBitmapSize()),
      FMemoryRecordSize(FieldDefs.GetMemoryRecordBufferSize()),
      FDiskRecordSize(FieldDefs.GetDiskRecordBufferSize()) {
  // The null bitmap is the first run, at offset 0 in both forms.
  if (FNullBitmapSize > 0) FRuns.push_back({0, 0, FNullBitmapSize});
  for (int32_t i = 0; i < FFieldCount; ++i) {
    const TABSFieldDef* def = FieldDefs.Items(i);
    const int64_t memoryOffset = def->MemoryOffset();
    const int64_t diskOffset = def->DiskOffset();
    const int64_t size = def->DiskDataSize();
    // Both offsets must lie past the bitmap, the disk slot may not be larger than the memory slot,
    // and each slot must end inside its record buffer; 10002 reports the field number with its
    // memory offset and size.
    if (memoryOffset < FNullBitmapSize || diskOffset < FNullBitmapSize || size < 0 ||
        size > def->MemoryDataSize() || memoryOffset + def->MemoryDataSize() > FMemoryRecordSize ||
        diskOffset + size > FDiskRecordSize) {
      throw EABSException(10002, msg::ErrorGettingFieldData, i, def->MemoryOffset(),
                          def->MemoryDataSize());
    }
    // A field with no disk bytes adds no run.
    if (size == 0) continue;
    // Merges with the previous run only when the field starts exactly where that run ends in both
    // forms. For example, a 1-byte bitmap followed by a 4-byte integer at memory and disk offset 1
    // yields one 5-byte run. A blob slot ends the run, because the next memory slot starts 4 bytes
    // later than the next disk slot.
    if (!FRuns.empty() && FRuns.back().MemoryOffset + FRuns.back().Size == memoryOffset &&
        FRuns.back().DiskOffset + FRuns.back().Size == diskOffset) {
      FRuns.back().Size += static_cast<int32_t>(size);
    } else {
      FRuns.push_back({static_cast<int32_t>(memoryOffset), static_cast<int32_t>(diskOffset),
                       static_cast<int32_t>(size)});
    }
  }
}

void TABSRecordLayout::MemRecordBufferToDiskRecordBuffer(const uint8_t* MemoryBuffer,
                                                         uint8_t* DiskBuffer) const {
  // Zeroing first leaves every byte not covered by a run at zero; DiskBuffer must hold
  // DiskRecordSize bytes.
  std::memset(DiskBuffer, 0, static_cast<size_t>(FDiskRecordSize));
  for (const TRun& run : FRuns) {
    std::memcpy(DiskBuffer + run.DiskOffset, MemoryBuffer + run.MemoryOffset,
                static_cast<size_t>(run.Size));
  }
}

void TABSRecordLayout::DiskRecordBufferToMemRecordBuffer(const uint8_t* DiskBuffer,
                                                         uint8_t* MemoryBuffer) const {
  // Likewise zeroes the memory buffer, so a blob's cache handle reads as zero after conversion;
  // MemoryBuffer must hold MemoryRecordSize bytes.
  std::memset(MemoryBuffer, 0, static_cast<size_t>(FMemoryRecordSize));
  for (const TRun& run : FRuns) {
    std::memcpy(MemoryBuffer + run.MemoryOffset, DiskBuffer + run.DiskOffset,
                static_cast<size_t>(run.Size));
  }
}

bool TABSRecordLayout::CompareRecordBuffers(const uint8_t* Buffer1, const uint8_t* Buffer2) const {
  // Bytes outside the runs, such as blob cache handles, take no part in the comparison.
  for (const TRun& run : FRuns) {
    if (std::memcmp(Buffer1 + run.MemoryOffset, Buffer2 + run.MemoryOffset,
                    static_cast<size_t>(run.Size)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace kestrel::engine
