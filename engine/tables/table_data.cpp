/*
 * Runs the on-disk side of one table: its locks, metadata and most-updated files, the field,
 * index, constraint, record and blob managers built over them, and the record operations cursors
 * perform. The managers exist only while at least one cursor has the table open: the first
 * OpenTable loads them from the files and the last CloseTable frees them. Each record change goes
 * through BeginRecordChange and then Finish, Refuse or Abandon, which save counters, use
 * savepoints inside transactions, and commit or cancel page changes outside them. Public
 * operations take the table lock, and those that alter the database's table list also take the
 * tables lock.
 */
#include "engine/tables/table_data.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/index/blob_manager.h"
#include "engine/index/constraint_manager.h"
#include "engine/index/index_manager.h"
#include "engine/io/memory_stream.h"
#include "engine/index/page_index.h"
#include "engine/storage/internal_file.h"
#include "engine/storage/memory_page_manager.h"
#include "engine/storage/table_locks_file.h"
#include "engine/tables/base_session.h"
#include "engine/tables/cursor.h"
#include "engine/tables/database_data.h"
#include "engine/tables/field_manager.h"
#include "engine/records/most_updated.h"
#include "engine/index/record_manager.h"
#include "engine/records/table_metadata_stream.h"

namespace kestrel::engine {

namespace {

// Releases the database's table-list lock when the scope ends.
class TablesLock {
 public:
  explicit TablesLock(TABSDatabaseData* db) : FDB(db) { FDB->LockTables(); }
  ~TablesLock() {
    // Errors from unlocking are swallowed because a destructor must not throw, least of all while
    // unwinding from another exception.
    try {
      FDB->UnlockTables();
    } catch (...) {
    }
  }

 private:
  TABSDatabaseData* FDB;
};

// Holds the table data's lock (the database's critical section).
class TableLock {
 public:
  explicit TableLock(TABSTableData* t) : FTable(t) { FTable->Lock(); }
  // Unlocking in the destructor releases the lock on every early return and throw in the methods
  // below.
  ~TableLock() { FTable->Unlock(); }

 private:
  TABSTableData* FTable;
};

}  // namespace

// ---- base ----------------------------------------------------------------------

TABSTableData::TABSTableData(const std::string& TableName, TABSDatabaseData* DatabaseData)
    : FDatabaseData(DatabaseData), FTableName(TableName) {}

TABSTableData::~TABSTableData() = default;

// The table's lock is the database's lock, so holding it also blocks every other table of the same
// database.
void TABSTableData::Lock() { FDatabaseData->Lock(); }
void TABSTableData::Unlock() { FDatabaseData->Unlock(); }

// ---- disk table data --------------------------------------------------------------

TABSDiskTableData::TABSDiskTableData(const std::string& TableName, TABSDiskDatabaseData* DatabaseData)
    : TABSTableData(TableName, DatabaseData) {}

TABSDiskTableData::~TABSDiskTableData() {
  // FreeManagers may throw, and a destructor must not.
  try {
    FreeManagers();
  } catch (...) {
  }
}

TABSDiskDatabaseData* TABSDiskTableData::DiskDatabaseData() const {
  // The static cast holds because the disk constructor accepts only a TABSDiskDatabaseData.
  return static_cast<TABSDiskDatabaseData*>(FDatabaseData);
}

TABSDiskPageManager* TABSDiskTableData::PageManager() const { return DiskDatabaseData()->DiskPageManager(); }

const TABSFieldDefs& TABSDiskTableData::GetFieldDefs() const { return FFieldManager->FieldDefs(); }

TABSBaseRecordManager& TABSDiskTableData::GetRecordManager() { return *FRecordManager; }

int32_t TABSDiskTableData::GetNewObjectId() { return FDatabaseData->GetNewObjectId(); }

void TABSDiskTableData::CreateManagers() {
  TABSDiskPageManager* pm = PageManager();
  // Order matters: the index manager needs the temporary page manager, and the constraint manager
  // needs the index manager. The record and blob managers are created later, in InitRecordManager,
  // because they need the final field layout.
  FTemporaryPageManager = std::make_unique<TABSTemporaryPageManager>(FDisableTempFiles);
  FFieldManager = std::make_unique<TABSBaseFieldManager>(this);
  FIndexManager = std::make_unique<TABSBaseIndexManager>(this, pm, FTemporaryPageManager.get());
  FConstraintManager = std::make_unique<TABSConstraintManager>(this, FIndexManager.get());
}

void TABSDiskTableData::InitRecordManager() {
  TABSFieldDefs& fields = FFieldManager->FieldDefs();
  // Needs RecalcFieldOffsets to have run, since buffer sizes come from the field definitions. It
  // also needs the most-updated file, so the files must be created or opened first.
  FRecordManager = std::make_unique<TABSDiskRecordManager>(PageManager(), &fields, FTableMostUpdatedFile.get(), FTableID);
  FRecordManager->Init(fields.GetMemoryRecordBufferSize(), fields.GetDiskRecordBufferSize(), fields.Count());
  FBlobManager = std::make_unique<TABSDiskBlobManager>(PageManager(), FRecordManager.get(), &fields);
}

void TABSDiskTableData::FreeManagers() {
  // Temporary indexes are dropped under the system session while their manager still exists.
  if (FIndexManager) FIndexManager->DropTemporaryIndexes(kSystemSessionID);
  // Managers go in reverse order of dependency: the blob and record managers point at the field
  // definitions, and the constraint manager at the index manager.
  FBlobManager.reset();
  FRecordManager.reset();
  FConstraintManager.reset();
  FIndexManager.reset();
  FFieldManager.reset();
  FTemporaryPageManager.reset();
  FTableLocksFile.reset();
  FTableMetadataFile.reset();
  FTableMostUpdatedFile.reset();
  FActive = false;
}

// ---- counters and definition ---------------------------------------------------------

void TABSDiskTableData::SaveMostUpdated(int32_t SessionID) {
  const int32_t fieldCount = FFieldManager->FieldDefs().Count();
  // The buffer is sized from the field count. Field counters are written first and the record
  // manager's state after them, the same order LoadMostUpdated reads them.
  std::vector<uint8_t> buffer(static_cast<size_t>(MostUpdatedReservedSize(fieldCount)), 0);
  int32_t offset = 0;
  FFieldManager->SaveMostUpdated(buffer, offset);
  FRecordManager->SaveMostUpdated(buffer, offset);
  // An image that outgrew the reserved size is rejected as an invalid header instead of being
  // written.
  if (offset > static_cast<int32_t>(buffer.size())) throw EABSException(20164, msg::InvalidTableHeader);
  FTableMostUpdatedFile->WriteFile(SessionID, buffer.data(), 0, acaNone, offset);
  FLastUsedTableState = FRecordManager->TableState();
}

void TABSDiskTableData::LoadMostUpdated(int32_t SessionID) {
  if (!FTableMostUpdatedFile) throw EABSException(20176, msg::PointerIsNil);
  const std::vector<uint8_t> content = FTableMostUpdatedFile->ReadAll(SessionID);
  int32_t offset = 0;
  const int32_t size = static_cast<int32_t>(content.size());
  // Reads in the same order SaveMostUpdated writes, and each manager advances the shared offset.
  FFieldManager->LoadMostUpdated(content.data(), size, offset);
  FRecordManager->LoadMostUpdated(content.data(), size, offset);
  FLastUsedTableState = FRecordManager->TableState();
}

void TABSDiskTableData::SaveMetadata(int32_t SessionID) {
  TABSTableMetadata metadata;
  metadata.FieldDefs = &FFieldManager->FieldDefs();
  metadata.IndexDefs = &FIndexManager->IndexDefs();
  metadata.ConstraintDefs = &FConstraintManager->ConstraintDefs();
  metadata.RecordPageIndexRootPageNo = FRecordManager->RecordPageIndex().RootPageNo();
  metadata.BlobPageIndexRootPageNo =
      FFieldManager->BlobFieldsPresent() ? FBlobManager->BlobPageIndex().RootPageNo() : -1;
  const std::vector<uint8_t> bytes = TableMetadataToBytes(metadata);
  FTableMetadataFile->WriteFile(SessionID, bytes.data(), 1, acaZLIB, static_cast<int32_t>(bytes.size()));
}

// ---- create, open, close ----------------------------------------------------------------

void TABSDiskTableData::CreateTable(TABSLocalCursor& Cursor, const TABSFieldDefs& FieldDefs,
                                    const TABSIndexDefs& IndexDefs, const TABSConstraintDefs& ConstraintDefs) {
  TableLock lock(this);
  // All pages are made under the system session and committed only at the end. Any failure frees
  // the managers and cancels every page change, so no half-built table stays behind.
  if (FieldDefs.Count() == 0) throw EABSException(20128, msg::NoFieldsSpecified);
  TABSDiskPageManager* pm = PageManager();
  try {
    FDisableTempFiles = Cursor.DisableTempFiles;
    FTableID = GetNewObjectId();
    TablesLock tablesLock(FDatabaseData);

    FTableLocksFile = std::make_unique<TABSTableLocksFile>(pm);
    const int32_t locksPage = FTableLocksFile->CreateFile(DiskDatabaseData()->MaxSessionCount());
    FTableMetadataFile = std::make_unique<TABSInternalDBTransactedAccessFile>(pm, ptTableMetaData);
    FTableMetadataFile->CreateFile(kSystemSessionID);
    FTableMostUpdatedFile = std::make_unique<TABSInternalDBTransactedAccessFile>(pm, ptTableMostUpdated);
    FTableMostUpdatedFile->CreateFile(kSystemSessionID);

    CreateManagers();
    TABSFieldDefs& fields = FFieldManager->FieldDefs();
    fields.Assign(FieldDefs);
    // Every field and index gets its own object ID. For autoincrement fields this ID keys the
    // session's sequence values.
    for (int32_t i = 0; i < fields.Count(); ++i) fields.Items(i)->SetObjectID(GetNewObjectId());
    FFieldManager->RecalcFieldOffsets();
    FFieldManager->InitLastAutoIncValues();
    FIndexManager->CreateIndexDefs(IndexDefs);
    TABSIndexDefs& indexes = FIndexManager->IndexDefs();
    for (int32_t i = 0; i < indexes.Count(); ++i) indexes.Items(i)->SetObjectID(GetNewObjectId());
    FConstraintManager->CreateConstraintDefs(ConstraintDefs);

    InitRecordManager();
    // Blob block sizes are checked once the managers exist, before any page index is built.
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const TABSFieldDef* f = fields.Items(i);
      if (IsBlobBaseType(f->BaseFieldType()) && f->BLOBBlockSize() <= 0)
        throw EABSException(10421, msg::BlobBlockSizeZero, f->Name());
    }
    SaveMostUpdated(kSystemSessionID);
    FRecordManager->CreateRecordPageIndex(kSystemSessionID);
    if (FFieldManager->BlobFieldsPresent()) FBlobManager->CreateBlobPageIndex(kSystemSessionID);
    FIndexManager->CreateIndexesByIndexDefs(kSystemSessionID);
    SaveMetadata(kSystemSessionID);

    // The table is registered with the start pages of its metadata and most-updated files and with
    // its locks page. OpenFilesAndLoad gets these back through OpenTable.
    DiskDatabaseData()->AddTable(FTableID, FTableName, FTableMetadataFile->StartPageNo(),
                                 FTableMostUpdatedFile->StartPageNo(), locksPage);
    // Creating a table does not leave it open, so the managers are freed before the commit.
    FreeManagers();
    pm->ApplyChanges(kSystemSessionID);
  } catch (...) {
    FreeManagers();
    pm->CancelChanges(kSystemSessionID);
    throw;
  }
}

// Opens the three files from the pages recorded in the database, rebuilds the managers from stored
// metadata and loads the counters. In repair mode it also checks the counters and record page
// index and, where it can, rebuilds the index and rewrites metadata and counters.
void TABSDiskTableData::OpenFilesAndLoad(TABSLocalCursor& Cursor) {
  FDisableTempFiles = Cursor.DisableTempFiles;
  FIsRepairing = Cursor.IsRepairing;
  int32_t metadataPage = -1, mostUpdatedPage = -1, locksPage = -1;
  DiskDatabaseData()->OpenTable(FTableName, FTableID, metadataPage, mostUpdatedPage, locksPage);
  TABSDiskPageManager* pm = PageManager();
  FTableLocksFile = std::make_unique<TABSTableLocksFile>(pm);
  FTableLocksFile->OpenFile(locksPage);
  FTableMetadataFile = std::make_unique<TABSInternalDBTransactedAccessFile>(pm, ptTableMetaData);
  FTableMetadataFile->OpenFile(metadataPage);
  FTableMostUpdatedFile = std::make_unique<TABSInternalDBTransactedAccessFile>(pm, ptTableMostUpdated);
  FTableMostUpdatedFile->OpenFile(mostUpdatedPage);

  CreateManagers();
  TABSTableMetadata metadata;
  metadata.FieldDefs = &FFieldManager->FieldDefs();
  metadata.IndexDefs = &FIndexManager->IndexDefs();
  metadata.ConstraintDefs = &FConstraintManager->ConstraintDefs();
  TableMetadataFromBytes(FTableMetadataFile->ReadAll(Cursor.SessionID()), metadata);
  // A table whose metadata yields no fields is refused.
  if (FFieldManager->FieldDefs().Count() == 0) throw EABSException(20142, msg::NoFieldsSpecified);
  FFieldManager->RecalcFieldOffsets();
  // Counters are initialised here and then overwritten by LoadMostUpdated, or reset again after a
  // rebuild in repair mode.
  FFieldManager->InitLastAutoIncValues();
  FConstraintManager->LinkConstraintDefs();
  InitRecordManager();
  FRecordManager->RecordPageIndex().OpenIndex(metadata.RecordPageIndexRootPageNo);
  if (FFieldManager->BlobFieldsPresent()) {
    FBlobManager->BlobPageIndex().OpenIndex(metadata.BlobPageIndexRootPageNo);
  }

  FRebuiltOnOpen = false;
  if (!FIsRepairing) {
    LoadMostUpdated(Cursor.SessionID());
    return;
  }
  // In repair mode, any engine exception while loading or validating marks the table unsound
  // instead of failing the open. FStoredRecordCount stays -1 if loading failed before the count
  // was read.
  bool sound = true;
  FStoredRecordCount = -1;
  FStoredAutoincValues.clear();
  try {
    LoadMostUpdated(Cursor.SessionID());
    FStoredRecordCount = FRecordManager->RecordCount();
    FStoredAutoincValues = FFieldManager->LastAutoIncValues();
    FRecordManager->ValidateRecordPageIndex(Cursor.SessionID());
  } catch (const EABSException&) {
    sound = false;
  }
  // Records that fill a page or more cannot have their page index rebuilt. A sound table of this
  // kind is left as it is, and an unsound one fails the open.
  const bool largeRecords = FRecordManager->DiskRecordBufferSize() >= pm->PageDataSize();
  // Counters that agree with the record page index say nothing of the
  // index's own pages: a repair rebuilds it from the record pages anyway,
  // where it can.
  if (sound && largeRecords) return;
  if (largeRecords) throw EABSException(10512, msg::CannotRepairPageIndex, FTableName);
  FRecordManager->RebuildRecordPageIndex(kSystemSessionID);
  // True when the table was unsound or the rebuilt record count differs from the stored one.
  // Example: stored 100, rebuilt 98, so it is true.
  FRebuiltOnOpen = !sound || FRecordManager->RecordCount() != FStoredRecordCount;
  FFieldManager->InitLastAutoIncValues();
  SaveMetadata(kSystemSessionID);
  // The most-updated file's header is reset before the fresh counters are written, and everything
  // is committed under the system session.
  FTableMostUpdatedFile->InitFileHeader(kSystemSessionID);
  SaveMostUpdated(kSystemSessionID);
  pm->ApplyChanges(kSystemSessionID);
}

void TABSDiskTableData::OpenTable(TABSLocalCursor& Cursor) {
  TableLock lock(this);
  // A cursor asking for exclusive access is refused while other cursors hold the table without
  // exclusivity. When the table is already open exclusively, this check refuses no one.
  if (!FCursorList.empty() && Cursor.Exclusive && !FExclusive) {
    throw EABSException(20242, msg::TableOpenByOtherCursors, FTableName);
  }
  // Only the first cursor loads the files, and its Exclusive flag decides FExclusive until the
  // table is freed.
  if (FCursorList.empty()) {
    try {
      OpenFilesAndLoad(Cursor);
    } catch (...) {
      // A failed load frees any partly built managers, so the next open starts clean.
      FreeManagers();
      throw;
    }
    FExclusive = Cursor.Exclusive;
    FActive = true;
  }
  FCursorList.push_back(&Cursor);
}

void TABSDiskTableData::CloseTable(TABSLocalCursor& Cursor) {
  TableLock lock(this);
  FCursorList.erase(std::remove(FCursorList.begin(), FCursorList.end(), &Cursor), FCursorList.end());
  // The last cursor to leave frees every manager, which also clears FActive.
  if (FCursorList.empty()) FreeManagers();
}

// ---- table operations -------------------------------------------------------------------

void TABSDiskTableData::DeleteTable(TABSLocalCursor& Cursor) {
  TableLock lock(this);
  // While cursors hold the table, only a design-mode cursor may delete it.
  if (!FCursorList.empty() && !Cursor.IsDesignMode) throw EABSException(20017, msg::CannotDeleteTableOpen, FTableName);
  TABSDiskPageManager* pm = PageManager();
  try {
    TablesLock tablesLock(FDatabaseData);
    // Loads the table to reach its indexes, blobs and records, then removes them, its files and
    // its entry in the database. All of it is committed or cancelled together.
    OpenFilesAndLoad(Cursor);
    FIndexManager->DropAllIndexes(kSystemSessionID);
    if (FFieldManager->BlobFieldsPresent()) FBlobManager->Delete(kSystemSessionID);
    FRecordManager->Delete(kSystemSessionID);
    FTableLocksFile->DeleteFile();
    FTableMetadataFile->DeleteFile(kSystemSessionID);
    FTableMostUpdatedFile->DeleteFile(kSystemSessionID);
    FreeManagers();
    DiskDatabaseData()->RemoveTable(FTableName);
    pm->ApplyChanges(kSystemSessionID);
  } catch (...) {
    FreeManagers();
    pm->CancelChanges(kSystemSessionID);
    throw;
  }
}

void TABSDiskTableData::EmptyTable(TABSLocalCursor& Cursor) {
  TableLock lock(this);
  // True when no cursor held the table. In that case this call loads it and frees it again on both
  // success and failure.
  const bool opened = FCursorList.empty();
  if (opened) OpenFilesAndLoad(Cursor);
  try {
    const int32_t session = Cursor.SessionID();
    // Counters go back to their initial values, so autoincrement restarts once the table is
    // emptied.
    FFieldManager->InitLastAutoIncValues();
    FIndexManager->EmptyAllIndexes(session);
    if (FFieldManager->BlobFieldsPresent()) FBlobManager->Empty(session);
    FRecordManager->Empty(session);
    SaveMostUpdated(session);
    ApplyChanges(session, Cursor.InTransaction());
  } catch (...) {
    if (opened) FreeManagers();
    throw;
  }
  if (opened) FreeManagers();
}

void TABSDiskTableData::RenameTable(TABSLocalCursor& Cursor, const std::string& NewTableName) {
  TableLock lock(this);
  if (!FCursorList.empty()) throw EABSException(10150, msg::CannotRenameTableOpen, FTableName);
  TablesLock tablesLock(FDatabaseData);
  DiskDatabaseData()->RenameTable(FTableName, NewTableName);
  // The new name is committed in the database's table list before the in-memory name changes.
  PageManager()->ApplyChanges(kSystemSessionID);
  FTableName = NewTableName;
}

void TABSDiskTableData::RenameField(TABSLocalCursor& Cursor, const std::string& FieldName,
                                    const std::string& NewFieldName) {
  TableLock lock(this);
  TABSFieldDefs& fields = FFieldManager->FieldDefs();
  TABSFieldDef* field = fields.GetFieldDefByName(FieldName);
  if (!field) throw EABSException(30343, msg::FieldNameNotFound, FieldName);
  // A new name that already belongs to this same field is accepted.
  if (fields.GetFieldDefByName(NewFieldName) && fields.GetFieldDefByName(NewFieldName) != field) {
    throw EABSException(30344, msg::CannotRenameFieldExists, FieldName, NewFieldName);
  }
  // Stored names are capped at 255 characters.
  field->SetName(NewFieldName.substr(0, 255));
  FIndexManager->RenameField(FieldName, NewFieldName);
  SaveMetadata(kSystemSessionID);
  PageManager()->ApplyChanges(kSystemSessionID);
}

int32_t TABSDiskTableData::AddIndex(TABSLocalCursor& Cursor, const TABSIndexDef& IndexDef) {
  TableLock lock(this);
  const int32_t session = Cursor.SessionID();
  const int32_t id = FIndexManager->CreateIndex(session, IndexDef);
  // Temporary indexes get no constraint and are not written to metadata.
  if (!IndexDef.Temporary()) {
    const TABSIndexDefs& defs = FIndexManager->IndexDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      // The new definition is found by the ID CreateIndex returned and turned into a constraint.
      if (defs.Items(i)->ObjectID() == id) FConstraintManager->AddConstraintFromIndex(*defs.Items(i));
    }
    SaveMetadata(session);
  }
  ApplyChanges(session, Cursor.InTransaction());
  return id;
}

void TABSDiskTableData::DeleteIndex(TABSLocalCursor& Cursor, int32_t IndexID) {
  TableLock lock(this);
  const int32_t session = Cursor.SessionID();
  // The constraint tied to the index is removed before the index itself is dropped.
  FConstraintManager->DeleteConstraintForIndexID(IndexID);
  FIndexManager->DropIndex(session, IndexID);
  SaveMetadata(session);
  ApplyChanges(session, Cursor.InTransaction());
}

void TABSDiskTableData::CheckIntegrity(int32_t SessionID) {
  TableLock lock(this);
  const TABSIndexDefs& defs = FIndexManager->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    // Temporary indexes are skipped. Every other index, the record page index and, when present,
    // the blob page index are checked.
    if (defs.Items(i)->Temporary()) continue;
    FIndexManager->OpenIndex(defs.Items(i)->ObjectID())->CheckIntegrity(SessionID);
  }
  FRecordManager->RecordPageIndex().CheckIntegrity(SessionID);
  FRecordManager->ValidateRecordPageIndex(SessionID);
  if (FFieldManager->BlobFieldsPresent()) FBlobManager->BlobPageIndex().CheckIntegrity(SessionID);
}

// ---- records -----------------------------------------------------------------------------

void TABSDiskTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  // Inside a transaction nothing is committed or cancelled here; the transaction's own end
  // decides.
  if (InTransaction) return;
  PageManager()->ApplyChanges(SessionID);
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(SessionID);
}

void TABSDiskTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  if (InTransaction) return;
  PageManager()->CancelChanges(SessionID);
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(SessionID);
}

void TABSDiskTableData::Rollback(int32_t SessionID) {
  // Does nothing when no cursor has the table open. Otherwise it rereads the counters from the
  // file so the in-memory values match what the rollback left.
  if (!FActive) return;
  LoadMostUpdated(SessionID);
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(SessionID);
  FIndexManager->DropTemporaryIndexes(SessionID);
}

bool TABSDiskTableData::InsertRecord(TABSLocalCursor& Cursor) {
  TableLock lock(this);
  if (!FRecordManager) throw EABSException(20135, msg::NilPointer);
  uint8_t* buffer = Cursor.CurrentRecordBuffer();
  const int32_t session = Cursor.SessionID();
  BeginRecordChange(Cursor);
  try {
    // Blob data is written through the same buffer before the record is added.
    if (FFieldManager->BlobFieldsPresent()) FBlobManager->WriteBlobs(session, buffer);
    TABSPageItemID id;
    // A refused add undoes the change and reports false instead of throwing.
    if (!FRecordManager->AddRecord(session, buffer, id)) {
      RefuseRecordChange(Cursor);
      return false;
    }
    Cursor.CurrentRecordID = id;
    // Indexes are updated only once the record has its ID.
    FIndexManager->InsertRecord(session, buffer, id);
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    FinishRecordChange(Cursor);
    return true;
  } catch (...) {
    AbandonRecordChange(Cursor);
    throw;
  }
}

void TABSDiskTableData::BeginBulkInsert(TABSLocalCursor& Cursor) {
  TableLock lock(this);
  // Inside a transaction the build's pages could not be committed as it
  // goes, nor the file's marker cleared with them.
  if (!FIndexManager || FBulkInsert || Cursor.InTransaction()) return;
  TABSDiskPageManager* pm = PageManager();
  // Each failure leaves things as they were: a long change that cannot begin simply returns, and
  // if suspending indexes fails the long change is ended again. FBulkInsert is set only when both
  // steps succeed.
  if (!pm->BeginLongChange()) return;
  if (!FIndexManager->SuspendIndexes(Cursor.SessionID())) {
    pm->EndLongChange();
    return;
  }
  FBulkInsert = true;
}

void TABSDiskTableData::ReserveBulkInsertRoom(TABSLocalCursor& Cursor, int64_t MoreRecords) {
  TableLock lock(this);
  if (!FBulkInsert || !FIndexManager->HasSuspendedIndexes()) return;
  if (Cursor.InTransaction()) throw EABSException(20304, msg::CannotPerformInTransaction, "ReserveBulkInsertRoom");
  const int32_t session = Cursor.SessionID();
  // A negative MoreRecords counts as zero. Example: 1000 records and 500 more, with suspended
  // indexes needing 40 pages for 1500 records and 25 already reserved, means 15 new pages.
  const int64_t records = FRecordManager->RecordCount() + std::max<int64_t>(0, MoreRecords);
  const int64_t need = FIndexManager->SuspendedIndexPages(records) - static_cast<int64_t>(FReservedPages.size());
  if (need <= 0) return;
  TABSDiskPageManager* pm = PageManager();
  std::vector<int32_t> taken;
  try {
    for (int64_t i = 0; i < need; ++i) {
      TABSPageGuard page(pm, pm->AddPage(session, ptTableIndex));
      taken.push_back(page->PageNo());
    }
    // The pages are committed at once. If this fails, the session's page changes are cancelled and
    // FReservedPages is left unchanged.
    ApplyChanges(session, false);
  } catch (...) {
    CancelChanges(session, false);
    throw;
  }
  FReservedPages.insert(FReservedPages.end(), taken.begin(), taken.end());
}

void TABSDiskTableData::FinishBulkInsert(TABSLocalCursor& Cursor, const std::function<void()>& Idle) {
  TableLock lock(this);
  // Indexes used meanwhile were built then; the file's marker still waits.
  if (!FBulkInsert) return;
  if (Cursor.InTransaction()) throw EABSException(20304, msg::CannotPerformInTransaction, "FinishBulkInsert");
  const int32_t session = Cursor.SessionID();
  try {
    // The reserved pages go back in a commit of their own: the room they
    // leave is what the build takes.
    if (!FReservedPages.empty()) {
      for (int32_t pageNo : FReservedPages) PageManager()->RemovePage(session, pageNo);
      ApplyChanges(session, false);
      FReservedPages.clear();
    }
    // The build calls the lambda to commit its pages as it goes, and Idle is passed through to it.
    FIndexManager->BuildSuspendedIndexes(session, [&] { ApplyChanges(session, false); }, Idle);
  } catch (...) {
    // What the build left unfinished must not reach the file with a later
    // commit; the marker stays and asks for repair.
    CancelChanges(session, false);
    throw;
  }
  // Only a completed build clears the flag and ends the long change.
  FBulkInsert = false;
  PageManager()->EndLongChange();
}

void TABSDiskTableData::BeginRecordChange(TABSLocalCursor& Cursor) {
  // A savepoint is taken only inside a transaction. Outside one, CancelChanges undoes all of the
  // session's pending pages instead.
  if (Cursor.InTransaction()) PageManager()->BeginSavepoint(Cursor.SessionID());
}

void TABSDiskTableData::FinishRecordChange(TABSLocalCursor& Cursor) {
  const int32_t session = Cursor.SessionID();
  // Counters are saved with every record change. In batch updates the commit is left to the
  // caller.
  SaveMostUpdated(session);
  PageManager()->ReleaseSavepoint(session);
  if (!Cursor.BatchUpdate()) ApplyChanges(session, Cursor.InTransaction());
}

void TABSDiskTableData::AbandonRecordChange(TABSLocalCursor& Cursor) {
  // In batch updates nothing is undone here.
  if (Cursor.BatchUpdate()) return;
  const int32_t session = Cursor.SessionID();
  if (Cursor.InTransaction()) {
    PageManager()->RollbackToSavepoint(session);
  } else {
    CancelChanges(session, false);
  }
  // Counters are reloaded from the file because the failed change may have advanced them in
  // memory.
  LoadMostUpdated(session);
}

void TABSDiskTableData::RefuseRecordChange(TABSLocalCursor& Cursor) {
  const int32_t session = Cursor.SessionID();
  // Inside a transaction, only the work since the savepoint is rolled back and the counters are
  // reloaded. Outside one, all pending pages are cancelled.
  if (Cursor.InTransaction()) {
    PageManager()->RollbackToSavepoint(session);
    LoadMostUpdated(session);
  } else {
    CancelChanges(session, false);
  }
}

bool TABSDiskTableData::UpdateRecord(TABSLocalCursor& Cursor) {
  TableLock lock(this);
  if (!FRecordManager) throw EABSException(20138, msg::NilPointer);
  uint8_t* buffer = Cursor.CurrentRecordBuffer();
  const uint8_t* old = Cursor.EditRecordBuffer();
  if (!old) throw EABSException(20139, msg::NilPointer);
  const int32_t session = Cursor.SessionID();
  const TABSPageItemID id = Cursor.CurrentRecordID;
  BeginRecordChange(Cursor);
  try {
    // The index manager is called twice, with true and then false, around the blob and record
    // writes. Both calls see the old and new buffers.
    FIndexManager->UpdateRecord(session, old, buffer, id, true);
    if (FFieldManager->BlobFieldsPresent()) FBlobManager->WriteBlobs(session, buffer);
    const bool updated = FRecordManager->UpdateRecord(session, buffer, id);
    FIndexManager->UpdateRecord(session, old, buffer, id, false);
    // A refused update undoes the change and reports false.
    if (!updated) {
      RefuseRecordChange(Cursor);
      return false;
    }
    FinishRecordChange(Cursor);
    return true;
  } catch (...) {
    AbandonRecordChange(Cursor);
    throw;
  }
}

bool TABSDiskTableData::DeleteRecord(TABSLocalCursor& Cursor) {
  TableLock lock(this);
  if (!FRecordManager) throw EABSException(20137, msg::NilPointer);
  const int32_t session = Cursor.SessionID();
  const TABSPageItemID id = Cursor.CurrentRecordID;

  // The neighbour to stand on afterwards: next in the cursor's order, else
  // prior, stepping from the cursor's record and its values.
  const size_t recordSize = static_cast<size_t>(FRecordManager->RecordBufferSize());
  std::vector<uint8_t> scratch(recordSize, 0);
  TABSPageItemID neighbour;
  bool haveNeighbour = false;
  // Tries next first, then prior, and the first one that succeeds is the neighbour. Each try
  // starts from a fresh copy of the cursor's buffer because navigation writes into scratch.
  for (TABSGetRecordMode mode : {grmNext, grmPrior}) {
    // Copies the smaller of the two buffer sizes. A negative cursor size copies nothing.
    std::copy_n(Cursor.CurrentRecordBuffer(),
                std::min(recordSize, static_cast<size_t>(std::max(Cursor.RecordBufferSize(), 0))), scratch.begin());
    TABSNavigationInfo nav;
    nav.GetRecordMode = mode;
    nav.IndexID = Cursor.IndexID();
    nav.RecordID = id;
    nav.RecordBuffer = scratch.data();
    GetRecordBuffer(Cursor, nav);
    if (nav.GetRecordResult == grrOK) {
      neighbour = nav.RecordID;
      haveNeighbour = true;
      break;
    }
  }

  std::vector<uint8_t> stored(static_cast<size_t>(FRecordManager->RecordBufferSize()), 0);
  BeginRecordChange(Cursor);
  try {
    // A record that cannot be read is reported as not deleted.
    if (!ReadRecord(session, id, stored.data())) {
      PageManager()->ReleaseSavepoint(session);
      return false;
    }
    if (FFieldManager->BlobFieldsPresent()) {
      // Blob references are cleared in the cursor's buffer, while the blobs themselves are deleted
      // using the stored copy of the record.
      FBlobManager->ClearBlobsInRecordBuffer(Cursor.CurrentRecordBuffer(), true);
      FBlobManager->DeleteBlobs(session, stored.data());
    }
    FIndexManager->DeleteRecord(session, id);
    if (!FRecordManager->DeleteRecord(session, id)) {
      RefuseRecordChange(Cursor);
      return false;
    }
    FinishRecordChange(Cursor);
  } catch (...) {
    AbandonRecordChange(Cursor);
    throw;
  }
  // Without a neighbour, the cursor goes to the first position.
  if (haveNeighbour) {
    Cursor.CurrentRecordID = neighbour;
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
  } else {
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
  }
  return true;
}

void TABSDiskTableData::GetRecordBuffer(TABSLocalCursor& Cursor, TABSNavigationInfo& NavigationInfo) {
  TableLock lock(this);
  MultiUserRead read(this, Cursor.SessionID(), 20214);
  const int32_t session = Cursor.SessionID();
  // An empty table reports EOF without consulting the index or the record pages.
  if (FRecordManager->RecordCount() == 0) {
    NavigationInfo.GetRecordResult = grrEOF;
    return;
  }
  // Index navigation is used only for moves. With grmCurrent or no index (-1), the record is read
  // directly by its ID.
  if (NavigationInfo.IndexID != -1 && NavigationInfo.GetRecordMode != grmCurrent) {
    FIndexManager->GetRecordBuffer(session, NavigationInfo, Cursor.IndexPositionCache(),
                                   FRecordManager->TableState());
  } else {
    FRecordManager->GetRecordBuffer(session, NavigationInfo);
  }
}

// Reads one record by ID into the caller's buffer, returning false when the record manager does
// not report grrOK.
bool TABSDiskTableData::ReadRecord(int32_t SessionID, const TABSPageItemID& RecordID, uint8_t* RecordBuffer) {
  TABSNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = RecordID;
  nav.RecordBuffer = RecordBuffer;
  nav.FirstPosition = false;
  nav.LastPosition = false;
  FRecordManager->GetRecordBuffer(SessionID, nav);
  return nav.GetRecordResult == grrOK;
}

int64_t TABSDiskTableData::GetRecordCount(TABSLocalCursor& Cursor) {
  TableLock lock(this);
  MultiUserRead read(this, Cursor.SessionID(), 20215);
  return FRecordManager->RecordCount();
}

void TABSDiskTableData::SetRecNo(TABSLocalCursor& Cursor, int64_t RecNo) {
  TableLock lock(this);
  MultiUserRead read(this, Cursor.SessionID(), 20216);
  const int64_t count = FRecordManager->RecordCount();
  if (count == 0) return;
  // RecNo is clamped into 1..count. With 10 records, 0 becomes 1 and 25 becomes 10.
  RecNo = std::clamp<int64_t>(RecNo, 1, count);
  TABSPageItemID id;
  if (Cursor.IndexID() != -1) {
    id = FIndexManager->GetRecordIDByRecNo(Cursor.SessionID(), Cursor.IndexID(), RecNo);
  } else {
    FRecordManager->SetRecNo(Cursor.SessionID(), RecNo, id);
  }
  Cursor.CurrentRecordID = id;
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
}

int64_t TABSDiskTableData::GetRecNo(TABSLocalCursor& Cursor) {
  TableLock lock(this);
  MultiUserRead read(this, Cursor.SessionID(), 20217);
  // Returns -1 before the first record, after the last, or on an empty table. It also stays -1
  // below if the record manager finds no number.
  if (Cursor.FirstPosition || Cursor.LastPosition || FRecordManager->RecordCount() == 0) return -1;
  if (Cursor.IndexID() != -1) {
    return FIndexManager->GetRecNoByRecordID(Cursor.SessionID(), Cursor.IndexID(), Cursor.CurrentRecordID,
                                             Cursor.CurrentRecordBuffer());
  }
  int64_t recNo = -1;
  FRecordManager->GetRecNo(Cursor.SessionID(), Cursor.CurrentRecordID, recNo);
  return recNo;
}

}  // namespace kestrel::engine
