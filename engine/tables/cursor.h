// TABSLocalCursor: the engine side of one dataset. It holds a position in
// one table, the buffer of the current record, the chosen index, and does
// every read and write the dataset asks for through the shared table data.
//
// A cursor record buffer is the table's memory record (B bytes) followed by
// a 7-byte bookmark: the record identifier (page, slot) and a flag, 0 for a
// record read from the table and 3 for one this cursor just inserted.
//
// Filters, ranges, distinct views, locate and key searches need the SQL
// engine's expressions or key buffers the converter never uses; they are not
// offered here, so the view is never restricted and counts come from the
// table's counters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/record_index.h"
#include "engine/records/abs_variant.h"
#include "engine/records/constraint_defs.h"
#include "engine/records/field_defs.h"
#include "engine/records/index_defs.h"
#include "engine/records/record_buffer.h"
#include "engine/storage/table_locks_file.h"

namespace kestrel::engine {

class TABSLocalSession;
class TABSDiskDatabaseData;
class TABSDiskTableData;
class TABSCursorBLOBStream;
enum TABSBLOBOpenMode : uint8_t;

inline constexpr uint8_t kBookmarkFlagRead = 0;
inline constexpr uint8_t kBookmarkFlagInserted = 3;
inline constexpr int32_t kBookmarkSize = 7;

class TABSLocalCursor {
 public:
  TABSLocalCursor(TABSLocalSession* Session, const std::string& TableName);
  ~TABSLocalCursor();
  TABSLocalCursor(const TABSLocalCursor&) = delete;
  TABSLocalCursor& operator=(const TABSLocalCursor&) = delete;

  // Open flags given by the dataset.
  bool ReadOnly = false;
  bool Exclusive = false;
  bool DisableTempFiles = false;
  bool IsRepairing = false;
  bool IsDesignMode = false;

  void OpenTable();
  void CloseTable();
  void CreateTable(const TABSFieldDefs& FieldDefs, const TABSIndexDefs& IndexDefs,
                   const TABSConstraintDefs& ConstraintDefs);
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& NewTableName);
  void RenameField(const std::string& FieldName, const std::string& NewFieldName);
  void AddIndex(const TABSIndexDef& IndexDef);
  // A long run of inserts (TABSDiskTableData::BeginBulkInsert).
  void BeginBulkInsert();
  void FinishBulkInsert();
  void DeleteIndex(const std::string& IndexName);

  // Names compare without regard to case; an unknown name leaves no index.
  void SetIndexName(const std::string& Name);
  const std::string& IndexName() const { return FIndexName; }
  int32_t IndexID() const { return FIndexID; }
  bool IsIndexApplied() const { return FIndexID != -1; }

  const TABSFieldDefs& FieldDefs() const { return FFieldDefs; }
  const TABSFieldDefs& VisibleFieldDefs() const { return FFieldDefs; }
  const TABSIndexDefs& IndexDefs() const { return FIndexDefs; }
  const TABSConstraintDefs& ConstraintDefs() const { return FConstraintDefs; }
  void GetIndexDefs();
  void CheckIntegrity();

  // Buffer sizes: B = memory record size.
  int32_t RecordBufferSize() const { return FRecordBufferSize; }
  // Releases the blob caches a buffer holds before it is dropped.
  void FreeRecordBuffer(uint8_t* RecordBuffer);
  // Every field null, the rest zero; defaults applied for an insertion.
  void InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode);

  uint8_t* CurrentRecordBuffer() { return FCurrentRecordBuffer.data(); }
  // The record as it was when editing began (supplied by the dataset).
  void SetEditRecordBuffer(const uint8_t* Buffer);
  const uint8_t* EditRecordBuffer() const { return FEditRecordBuffer.empty() ? nullptr : FEditRecordBuffer.data(); }

  // Navigation from the current position, reading into the current buffer.
  TABSGetRecordResult GetRecordBuffer(TABSGetRecordMode GetRecordMode);
  void InternalFirst();
  void InternalLast();
  int64_t GetRecordCount();
  void SetRecNo(int64_t RecNo);
  int64_t GetRecNo();

  // Field access; field numbers index the field list. A null field reads
  // false / a null variant.
  bool IsFieldNull(int32_t FieldNo, const uint8_t* RecordBuffer = nullptr) const;
  void GetFieldValue(TABSVariant& Value, int32_t FieldNo, const uint8_t* RecordBuffer = nullptr) const;
  // Null sets the null bit; an empty string stores null; a value is cast
  // to the field's type and copied into its slot (20056 when too long).
  void SetFieldValue(const TABSVariant& Value, int32_t FieldNo, uint8_t* RecordBuffer = nullptr);

  // Changes; each leaves its outcome in ErrorCode / ErrorMessage.
  void InternalEdit();
  void InternalPost(bool ToInsert);
  void InternalCancel(bool ToInsert);
  void InternalDelete();
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  void CheckConstraints(bool ToInsert);

  void BeginBatchUpdate();
  void EndBatchUpdate();
  void CancelBatchUpdate();
  bool BatchUpdate() const { return FBatchUpdate; }
  int64_t LastAutoincValue(int32_t FieldNo);

  // Blob streams of the current record; the cursor owns them.
  TABSCursorBLOBStream* InternalCreateBlobStream(bool ToInsert, bool ToEdit, int32_t FieldNo,
                                                 TABSBLOBOpenMode OpenMode, bool CanDoGetRecordBuffer);
  void InternalCloseBLOB(int32_t FieldNo);
  void InternalCloseBLOBStream(TABSCursorBLOBStream* Stream);
  void ClearBLOBStreams(bool WriteOnly);
  // Blob value of the current record as bytes (empty for null).
  std::vector<uint8_t> ReadBlob(int32_t FieldNo);
  // Replaces the blob value of the current record (null for no bytes).
  void WriteBlob(int32_t FieldNo, const uint8_t* Data, size_t Size);

  // Position.
  TABSPageItemID CurrentRecordID;
  bool FirstPosition = true;
  bool LastPosition = false;

  // Context for the table data.
  TABSLocalSession* Session() const { return FSession; }
  int32_t SessionID() const;
  bool InTransaction() const;
  const std::string& TableName() const { return FTableName; }
  TABSDiskTableData* TableData() const { return FTableData; }
  TABSIndexPositionCache* IndexPositionCache() { return &FIndexPositionCache; }

 private:
  void CheckOpen(int32_t code) const;
  void InternalInitFieldDefs();
  TABSDiskDatabaseData* DatabaseData() const;
  TABSDiskTableData* FindOrCreateTableData();
  void ReleaseTableData();
  const TABSFieldDef& Field(int32_t FieldNo, int32_t code) const;
  void WriteBookmark(uint8_t* RecordBuffer, const TABSPageItemID& RecordID, uint8_t Flag) const;
  TABSPageItemID ReadBookmark(const uint8_t* RecordBuffer) const;
  // The change itself, once the multi-user locks are held.
  void PostLocked(bool ToInsert);
  // The table lock of Type, then the record lock of RecordID; on a refusal
  // the table lock is let go again and FErrorCode says which was refused.
  bool LockTableAndRecord(int32_t Session, TABSLockType Type, const TABSPageItemID& RecordID);
  void DeleteLocked();
  // Re-reads the current record from the table (multi-user blob reads);
  // false when it is gone, or when its slot now holds a record of another
  // key in the cursor's index.
  bool RereadCurrentRecord();

  TABSLocalSession* FSession;
  std::string FTableName;
  std::string FIndexName;
  int32_t FIndexID = -1;
  bool FIsOpen = false;
  TABSDiskTableData* FTableData = nullptr;
  std::vector<uint8_t> FCurrentRecordBuffer;
  std::vector<uint8_t> FEditRecordBuffer;
  TABSFieldDefs FFieldDefs;
  TABSIndexDefs FIndexDefs;
  TABSConstraintDefs FConstraintDefs;
  std::vector<std::unique_ptr<TABSCursorBLOBStream>> FBLOBStreams;
  TABSIndexPositionCache FIndexPositionCache;
  bool FBatchUpdate = false;
  int32_t FErrorCode = 0;
  std::string FErrorMessage;
  int32_t FRecordBufferSize = 0;
  int32_t FRecordSize = 0;
  int32_t FBookmarkOffset = 0;
};

}  // namespace kestrel::engine
