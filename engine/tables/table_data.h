// The table data of one open table, shared by every cursor of that table in
// the process and owned by its database data. It owns the table's managers
// (fields, indexes, constraints, records, blobs) and its three system files
// (locks, metadata, most-updated), and performs every record change in a
// fixed order: blobs, record, indexes, counters, commit.
//
// Only single-user databases reach this code: table and record locks always
// succeed here, and the multi-user steps (re-reading counters before work,
// synchronising temporary indexes) are not taken.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/indexed_table.h"
#include "engine/records/record_buffer.h"

namespace kestrel::engine {

class TABSDatabaseData;
class TABSDiskDatabaseData;
class TABSDiskPageManager;
class TABSTemporaryPageManager;
class TABSInternalDBTransactedAccessFile;
class TABSTableLocksFile;
class TABSBaseFieldManager;
class TABSBaseIndexManager;
class TABSConstraintManager;
class TABSDiskRecordManager;
class TABSDiskBlobManager;
class TABSFieldDefs;
class TABSIndexDefs;
class TABSIndexDef;
class TABSConstraintDefs;
class TABSLocalCursor;

class TABSTableData {
 public:
  TABSTableData(const std::string& TableName, TABSDatabaseData* DatabaseData);
  virtual ~TABSTableData();
  TABSTableData(const TABSTableData&) = delete;
  TABSTableData& operator=(const TABSTableData&) = delete;

  const std::string& TableName() const { return FTableName; }
  TABSDatabaseData* DatabaseData() const { return FDatabaseData; }
  // Table data work runs under the database's critical section.
  void Lock();
  void Unlock();
  // Drops what a session cached of the table when its transaction rolls back.
  virtual void Rollback(int32_t SessionID) {}
  int32_t CursorCount() const { return static_cast<int32_t>(FCursorList.size()); }
  bool Active() const { return FActive; }

 protected:
  TABSDatabaseData* FDatabaseData;
  std::string FTableName;
  bool FIsRepairing = false;
  bool FActive = false;
  bool FDisableTempFiles = false;
  std::vector<TABSLocalCursor*> FCursorList;
};

class TABSDiskTableData : public TABSTableData, public TABSIndexedTable {
 public:
  TABSDiskTableData(const std::string& TableName, TABSDiskDatabaseData* DatabaseData);
  ~TABSDiskTableData() override;

  // What the index and constraint managers ask of their table.
  const TABSFieldDefs& GetFieldDefs() const override;
  TABSBaseRecordManager& GetRecordManager() override;
  int32_t GetNewObjectId() override;
  std::string GetTableName() const override { return FTableName; }

  void CreateTable(TABSLocalCursor& Cursor, const TABSFieldDefs& FieldDefs, const TABSIndexDefs& IndexDefs,
                   const TABSConstraintDefs& ConstraintDefs);
  void OpenTable(TABSLocalCursor& Cursor);
  void CloseTable(TABSLocalCursor& Cursor);
  void DeleteTable(TABSLocalCursor& Cursor);
  void EmptyTable(TABSLocalCursor& Cursor);
  void RenameTable(TABSLocalCursor& Cursor, const std::string& NewTableName);
  void RenameField(TABSLocalCursor& Cursor, const std::string& FieldName, const std::string& NewFieldName);
  int32_t AddIndex(TABSLocalCursor& Cursor, const TABSIndexDef& IndexDef);
  void DeleteIndex(TABSLocalCursor& Cursor, int32_t IndexID);

  // Record changes; false when the record manager refused the change.
  bool InsertRecord(TABSLocalCursor& Cursor);
  bool UpdateRecord(TABSLocalCursor& Cursor);
  bool DeleteRecord(TABSLocalCursor& Cursor);

  void GetRecordBuffer(TABSLocalCursor& Cursor, TABSNavigationInfo& NavigationInfo);
  // Reads one stored record into a memory record buffer; false when gone.
  bool ReadRecord(int32_t SessionID, const TABSPageItemID& RecordID, uint8_t* RecordBuffer);
  int64_t GetRecordCount(TABSLocalCursor& Cursor);
  void SetRecNo(TABSLocalCursor& Cursor, int64_t RecNo);
  int64_t GetRecNo(TABSLocalCursor& Cursor);

  // Counters and definition in the table's files.
  void LoadMostUpdated(int32_t SessionID);
  void SaveMostUpdated(int32_t SessionID);
  // The end of a record change: counters saved, and committed unless batched.
  void FinishRecordChange(TABSLocalCursor& Cursor);
  // A record change that failed midway: half of it must not reach the file
  // with the next commit, and the counters go back to the stored ones.
  void AbandonRecordChange(TABSLocalCursor& Cursor);
  void SaveMetadata(int32_t SessionID);

  // Checks every index tree, the record page index against the record
  // count and the blob page index; raises the first fault found.
  void CheckIntegrity(int32_t SessionID);

  void ApplyChanges(int32_t SessionID, bool InTransaction);
  void CancelChanges(int32_t SessionID, bool InTransaction);
  void Rollback(int32_t SessionID) override;

  int32_t TableID() const { return FTableID; }
  TABSBaseFieldManager& FieldManager() const { return *FFieldManager; }
  TABSBaseIndexManager& IndexManager() const { return *FIndexManager; }
  TABSConstraintManager& ConstraintManager() const { return *FConstraintManager; }
  TABSDiskRecordManager& RecordManager() const { return *FRecordManager; }
  TABSDiskBlobManager* BlobManager() const { return FBlobManager.get(); }
  TABSDiskPageManager* PageManager() const;
  bool Exclusive() const { return FExclusive; }
  // The last open for repair had to rebuild the record page index.
  bool RebuiltOnOpen() const { return FRebuiltOnOpen; }
  // The record count the table's counters held when it was last opened for
  // repair; -1 when they could not be read.
  int64_t StoredRecordCountBeforeRepair() const { return FStoredRecordCount; }
  // The autoincrement counters read then, one per field; empty when unreadable.
  const std::vector<int64_t>& StoredAutoincValuesBeforeRepair() const { return FStoredAutoincValues; }

 private:
  TABSDiskDatabaseData* DiskDatabaseData() const;
  // Creates the managers over the three files (open and create share this).
  void CreateManagers();
  void FreeManagers();
  void InitRecordManager();
  void WriteChangedBlobs(TABSLocalCursor& Cursor);
  void OpenFilesAndLoad(TABSLocalCursor& Cursor);

  int32_t FTableID = -1;
  std::unique_ptr<TABSTableLocksFile> FTableLocksFile;
  std::unique_ptr<TABSInternalDBTransactedAccessFile> FTableMetadataFile;
  std::unique_ptr<TABSInternalDBTransactedAccessFile> FTableMostUpdatedFile;
  std::unique_ptr<TABSTemporaryPageManager> FTemporaryPageManager;
  std::unique_ptr<TABSBaseFieldManager> FFieldManager;
  std::unique_ptr<TABSBaseIndexManager> FIndexManager;
  std::unique_ptr<TABSConstraintManager> FConstraintManager;
  std::unique_ptr<TABSDiskRecordManager> FRecordManager;
  std::unique_ptr<TABSDiskBlobManager> FBlobManager;
  bool FExclusive = false;
  bool FRebuiltOnOpen = false;
  int64_t FStoredRecordCount = -1;
  std::vector<int64_t> FStoredAutoincValues;
  int32_t FLastUsedTableState = -1;
};

}  // namespace kestrel::engine
