// The table data of one open table, shared by every cursor of that table in
// the process and owned by its database data. It owns the table's managers
// (fields, indexes, constraints, records, blobs) and its three system files
// (locks, metadata, most-updated), and performs every record change in a
// fixed order: blobs, record, indexes, counters, commit.
//
// In a single-user database table and record locks always succeed without
// touching the file; in a multi-user one they go to the database's lock
// manager (table_data_locks.cpp), and every read re-reads the counters under
// a shared table lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/indexed_table.h"
#include "engine/records/record_buffer.h"
#include "engine/storage/table_locks_file.h"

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

  // A long run of inserts: the indexes that can be built in bulk are left
  // out of step until FinishBulkInsert builds them from the records, every
  // page once (a sole writer only; elsewhere nothing changes). Until then
  // the file says it needs repair. Both work outside a transaction only
  // (Begin does nothing inside one, Finish raises 20304): FinishBulkInsert
  // commits as it goes. After a failure the indexes stay out of step, and
  // any other use of them builds them first.
  void BeginBulkInsert(TABSLocalCursor& Cursor);
  void FinishBulkInsert(TABSLocalCursor& Cursor);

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
  // The start of a record change: inside a transaction, a savepoint of the
  // session's change set, so that a failure undoes this change alone.
  void BeginRecordChange(TABSLocalCursor& Cursor);
  // The end of a record change: counters saved, and committed unless batched.
  void FinishRecordChange(TABSLocalCursor& Cursor);
  // A record change that failed midway: half of it must not reach the file
  // with the next commit, and the counters go back to the stored ones. Inside
  // a transaction only this change is undone; the transaction's earlier
  // changes stay.
  void AbandonRecordChange(TABSLocalCursor& Cursor);
  // A record change the record manager refused (a false result).
  void RefuseRecordChange(TABSLocalCursor& Cursor);
  void SaveMetadata(int32_t SessionID);

  // Checks every index tree, the record page index against the record
  // count and the blob page index; raises the first fault found.
  void CheckIntegrity(int32_t SessionID);

  void ApplyChanges(int32_t SessionID, bool InTransaction);
  void CancelChanges(int32_t SessionID, bool InTransaction);
  void Rollback(int32_t SessionID) override;

  // Table and record locks (single-user: always granted, nothing taken).
  bool MultiUser() const;
  bool LockTable(int32_t SessionID, TABSLockType LockType, int32_t TryCount, int32_t Delay,
                 bool AllowXIRWAfterSIRW = false);
  bool UnlockTable(int32_t SessionID, TABSLockType LockType, bool IgnoreIfNoLock = true);
  bool LockRecord(int32_t SessionID, const TABSPageItemID& RecordID, int32_t TryCount, int32_t Delay);
  bool UnlockRecord(int32_t SessionID, const TABSPageItemID& RecordID);
  bool IsRecordLocked(int32_t SessionID, const TABSPageItemID& RecordID);
  // The cursor's own table lock while it has the table open: ltX for an
  // exclusive cursor, ltIS otherwise (20208, 20209 when refused).
  void LockTableForCursor(TABSLocalCursor& Cursor);
  void UnlockTableForCursor(TABSLocalCursor& Cursor);

  // A read in a multi-user database: a shared table lock for its length
  // (20214.. when refused) and the counters as committed now.
  class MultiUserRead {
   public:
    MultiUserRead(TABSDiskTableData* Table, int32_t SessionID, int32_t ErrorCode);
    ~MultiUserRead();
    MultiUserRead(const MultiUserRead&) = delete;
    MultiUserRead& operator=(const MultiUserRead&) = delete;

   private:
    TABSDiskTableData* FTable;
    int32_t FSessionID;
    bool FLocked = false;
  };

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
  void OpenFilesAndLoad(TABSLocalCursor& Cursor);

  int32_t FTableID = -1;
  std::unique_ptr<TABSTableLocksFile> FTableLocksFile;
  std::unique_ptr<TABSInternalDBTransactedAccessFile> FTableMetadataFile;
  std::unique_ptr<TABSInternalDBTransactedAccessFile> FTableMostUpdatedFile;
  std::unique_ptr<TABSTemporaryPageManager> FTemporaryPageManager;
  std::unique_ptr<TABSBaseFieldManager> FFieldManager;
  // Between BeginBulkInsert and a FinishBulkInsert that succeeded.
  bool FBulkInsert = false;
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
