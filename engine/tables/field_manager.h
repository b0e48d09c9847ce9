// The field manager of a table: its field definitions, the record layout
// derived from them, default values and autoincrement counters.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/records/field_defs.h"
#include "engine/records/record_buffer.h"

namespace kestrel::engine {

class TABSBaseSession;
class TABSTableData;

class TABSBaseFieldManager {
 public:
  explicit TABSBaseFieldManager(TABSTableData* TableData);

  TABSFieldDefs& FieldDefs() { return FFieldDefs; }
  const TABSFieldDefs& FieldDefs() const { return FFieldDefs; }
  const TABSRecordLayout& Layout() const { return FLayout; }

  // Offsets of every field and the conversion layout that follows them.
  void RecalcFieldOffsets();
  void InitLastAutoIncValues();
  bool BlobFieldsPresent() const;

  // The autoincrement part of the most-updated image.
  void LoadMostUpdated(const uint8_t* Buffer, int32_t Size, int32_t& Offset);
  void SaveMostUpdated(std::vector<uint8_t>& Buffer, int32_t& Offset) const;

  void DiskRecordBufferToMemRecordBuffer(const uint8_t* Disk, uint8_t* Memory) const {
    FLayout.DiskRecordBufferToMemRecordBuffer(Disk, Memory);
  }
  void MemRecordBufferToDiskRecordBuffer(const uint8_t* Memory, uint8_t* Disk) const {
    FLayout.MemRecordBufferToDiskRecordBuffer(Memory, Disk);
  }
  bool CompareRecordBuffers(const uint8_t* Buffer1, const uint8_t* Buffer2) const {
    return FLayout.CompareRecordBuffers(Buffer1, Buffer2);
  }

  // Defaults are literal values here (no SQL engine evaluates expressions).
  void ApplyDefaultValuesToRecordBuffer(TABSBaseSession* Session, uint8_t* RecordBuffer) const;
  void ApplyAutoincsToRecordBuffer(TABSBaseSession* Session, uint8_t* RecordBuffer);
  int64_t GetNextAutoinc(TABSBaseSession* Session, int32_t FieldNo);
  int64_t GetLastAutoinc(TABSBaseSession* Session, int32_t FieldNo) const;
  void UpdateLastAutoinc(TABSBaseSession* Session, int32_t FieldNo, int64_t InsertedValue);

  const std::vector<int64_t>& LastAutoIncValues() const { return FLastAutoIncValues; }

 private:
  TABSFieldDef* CheckedField(int32_t FieldNo, int32_t code) const;

  TABSFieldDefs FFieldDefs;
  TABSTableData* FTableData;
  std::vector<int64_t> FLastAutoIncValues;
  TABSRecordLayout FLayout;
};

}  // namespace kestrel::engine
