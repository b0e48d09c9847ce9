/*
 * Implements a table cursor over a local session: it borrows a table's shared table-data object,
 * keeps copies of its field, index and constraint definitions, and holds the current record in a
 * buffer whose tail is a bookmark naming the record's page and item. Most calls hold the
 * database's critical section through DataLock for their duration. Navigation fills the current
 * buffer and tracks whether the cursor stands before the first or after the last record. In
 * multi-user mode edit takes table and record locks that post or cancel release, and many outcomes
 * are reported through FErrorCode rather than thrown. Blob streams are owned by the cursor and
 * closed before the buffer receives another record.
 */
#include "engine/tables/cursor.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/index/blob_manager.h"
#include "engine/index/blob_stream.h"
#include "engine/index/constraint_manager.h"
#include "engine/index/index_manager.h"
#include "engine/platform/coding.h"
#include "engine/platform/collation.h"
#include "engine/tables/base_session.h"
#include "engine/tables/database_data.h"
#include "engine/tables/field_manager.h"
#include "engine/index/record_manager.h"
#include "engine/tables/table_data.h"

namespace kestrel::engine {

namespace {

// Holds the database's critical section for one cursor operation.
class DataLock {
 public:
  // A null database throws before locking; otherwise the destructor unlocks on every exit,
  // exceptions included.
  explicit DataLock(TABSDatabaseData* db) : FDB(db) {
    if (!FDB) throw EABSException(10260, msg::NilPointer);
    FDB->Lock();
  }
  ~DataLock() { FDB->Unlock(); }

 private:
  TABSDatabaseData* FDB;
};

// Case-insensitive: both sides are upper-cased before comparing.
bool SameName(const std::string& a, const std::string& b) {
  return platform::AnsiUpperCase(a) == platform::AnsiUpperCase(b);
}

// Text that is empty once read: a string or wide string of no characters.
bool IsEmptyText(const TABSVariant& v) {
  // Null is not empty text, and non-text types never are.
  if (v.IsNull()) return false;
  if (IsWideBaseType(v.GetDataType())) return v.GetAsWideString().empty();
  if (IsStringBaseType(v.GetDataType())) return v.GetAsAnsiString().empty();
  return false;
}

}  // namespace

TABSLocalCursor::TABSLocalCursor(TABSLocalSession* Session, const std::string& TableName)
    : FSession(Session), FTableName(TableName) {}

TABSLocalCursor::~TABSLocalCursor() {
  try {
    CloseTable();
  } catch (...) {
  }
}

int32_t TABSLocalCursor::SessionID() const { return FSession ? FSession->SessionID : 0; }

bool TABSLocalCursor::InTransaction() const { return FSession && FSession->InTransaction; }

// Throws instead of returning null, so callers use the result directly.
TABSDiskDatabaseData* TABSLocalCursor::DatabaseData() const {
  TABSDiskDatabaseData* db = FSession ? FSession->DatabaseData() : nullptr;
  if (!db) throw EABSException(10261, msg::NilPointer);
  return db;
}

void TABSLocalCursor::CheckOpen(int32_t code) const {
  if (!FIsOpen || !FTableData) throw EABSException(code, msg::NilPointer);
}

TABSDiskTableData* TABSLocalCursor::FindOrCreateTableData() {
  return static_cast<TABSDiskTableData*>(DatabaseData()->FindOrCreateTableData(FTableName));
}

void TABSLocalCursor::ReleaseTableData() {
  // Shared table data is freed only when no cursor still counts on it; the pointer is cleared
  // either way.
  if (FTableData && FTableData->CursorCount() == 0) DatabaseData()->FreeTableData(FTableData);
  FTableData = nullptr;
}

// ---- opening and definitions -------------------------------------------------------

void TABSLocalCursor::OpenTable() {
  if (FIsOpen) return;
  TABSDiskDatabaseData* db = DatabaseData();
  DataLock lock(db);
  // Checked under the lock, so the table cannot vanish between check and open.
  if (!db->TableExists(FTableName)) throw EABSException(10028, msg::TableNotFoundName, FTableName);
  FTableData = FindOrCreateTableData();
  try {
    // Each failing step undoes the earlier ones: a failed open only releases the data, a failed
    // lock also closes the table.
    FTableData->OpenTable(*this);
  } catch (...) {
    ReleaseTableData();
    throw;
  }
  try {
    FTableData->LockTableForCursor(*this);
  } catch (...) {
    FTableData->CloseTable(*this);
    ReleaseTableData();
    throw;
  }
  // A fresh cursor stands before the first record.
  FirstPosition = true;
  LastPosition = false;
  FIndexDefs.Assign(FTableData->IndexManager().IndexDefs());
  InternalInitFieldDefs();
  // Set before SetIndexName, which resolves the stored name against the definitions just loaded;
  // an unknown name leaves no index.
  FIsOpen = true;
  SetIndexName(FIndexName);
}

void TABSLocalCursor::InternalInitFieldDefs() {
  FFieldDefs.Assign(FTableData->FieldManager().FieldDefs());
  FFieldDefs.RecalcFieldOffsets();
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) FFieldDefs.Items(i)->SetFieldNoReference(i);
  // Layout: field data first, then kBookmarkSize bookmark bytes from offset b, so the buffer is b
  // + kBookmarkSize bytes.
  const int32_t b = FFieldDefs.GetMemoryRecordBufferSize();
  FBookmarkOffset = b;
  FRecordSize = b + kBookmarkSize;
  FRecordBufferSize = FRecordSize;
  FCurrentRecordBuffer.assign(static_cast<size_t>(FRecordBufferSize), 0);
  // An edit copy of the old layout no longer fits and is dropped.
  FEditRecordBuffer.clear();
  FConstraintDefs.Assign(FTableData->ConstraintManager().ConstraintDefs());
}

void TABSLocalCursor::CloseTable() {
  if (!FIsOpen) return;
  TABSDiskDatabaseData* db = DatabaseData();
  DataLock lock(db);
  // Streams and blobs of the current record are released while the table data that owns their
  // manager is still attached.
  FBLOBStreams.clear();
  if (FTableData->BlobManager()) FTableData->BlobManager()->ClearBlobsInRecordBuffer(CurrentRecordBuffer(), true);
  // Cleared before unlocking; unlock errors are ignored so the table is still closed and released.
  FIsOpen = false;
  try {
    FTableData->UnlockTableForCursor(*this);
  } catch (...) {
  }
  FTableData->CloseTable(*this);
  ReleaseTableData();
}

void TABSLocalCursor::CreateTable(const TABSFieldDefs& FieldDefs, const TABSIndexDefs& IndexDefs,
                                  const TABSConstraintDefs& ConstraintDefs) {
  TABSDiskDatabaseData* db = DatabaseData();
  DataLock lock(db);
  // Any existing table of this name is deleted and replaced; the cursor ends up closed.
  CloseTable();
  if (db->TableExists(FTableName)) DeleteTable();
  // The table data is borrowed only for this call and released on success or failure.
  TABSDiskTableData* data = FindOrCreateTableData();
  FTableData = data;
  try {
    data->CreateTable(*this, FieldDefs, IndexDefs, ConstraintDefs);
  } catch (...) {
    ReleaseTableData();
    throw;
  }
  ReleaseTableData();
}

void TABSLocalCursor::DeleteTable() {
  TABSDiskDatabaseData* db = DatabaseData();
  DataLock lock(db);
  if (!db->TableExists(FTableName)) throw EABSException(20132, msg::TableNotFoundQuoted, FTableName);
  TABSDiskTableData* data = FindOrCreateTableData();
  FTableData = data;
  try {
    data->DeleteTable(*this);
  } catch (...) {
    ReleaseTableData();
    throw;
  }
  ReleaseTableData();
}

void TABSLocalCursor::EmptyTable() {
  TABSDiskDatabaseData* db = DatabaseData();
  DataLock lock(db);
  if (!db->TableExists(FTableName)) throw EABSException(20133, msg::TableNotFoundQuoted, FTableName);
  // An open cursor uses its own table data and goes back before the first record.
  if (FIsOpen) {
    FTableData->EmptyTable(*this);
    FirstPosition = true;
    LastPosition = false;
    return;
  }
  TABSDiskTableData* data = FindOrCreateTableData();
  FTableData = data;
  try {
    data->EmptyTable(*this);
  } catch (...) {
    ReleaseTableData();
    throw;
  }
  ReleaseTableData();
}

void TABSLocalCursor::RenameTable(const std::string& NewTableName) {
  TABSDiskDatabaseData* db = DatabaseData();
  DataLock lock(db);
  if (!db->TableExists(FTableName)) throw EABSException(20134, msg::TableNotFoundQuoted, FTableName);
  if (NewTableName == FTableName) throw EABSException(30452, msg::CannotRenameTableIntoItself, FTableName);
  // A name differing only in case skips the exists check, so a case-only rename is allowed; the
  // identical name was refused above.
  if (!SameName(NewTableName, FTableName) && db->TableExists(NewTableName)) {
    throw EABSException(30451, msg::TableExists, NewTableName);
  }
  TABSDiskTableData* data = FindOrCreateTableData();
  FTableData = data;
  try {
    data->RenameTable(*this, NewTableName);
  } catch (...) {
    ReleaseTableData();
    throw;
  }
  ReleaseTableData();
  // The cursor follows the new name only after the rename succeeded.
  FTableName = NewTableName;
}

void TABSLocalCursor::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
  CheckOpen(10259);
  if (!FFieldDefs.GetFieldDefByName(FieldName)) throw EABSException(30345, msg::FieldNameNotFound, FieldName);
  TABSFieldDef* other = FFieldDefs.GetFieldDefByName(NewFieldName);
  // Renaming a field to its own name passes; another field already using the name throws.
  if (other && other != FFieldDefs.GetFieldDefByName(FieldName)) {
    throw EABSException(30346, msg::CannotRenameFieldExists, FieldName, NewFieldName);
  }
  DataLock lock(DatabaseData());
  FTableData->RenameField(*this, FieldName, NewFieldName);
  // Definitions and buffers are rebuilt, which zeroes the current record buffer.
  InternalInitFieldDefs();
}

void TABSLocalCursor::GetIndexDefs() {
  CheckOpen(10259);
  DataLock lock(DatabaseData());
  FIndexDefs.Assign(FTableData->IndexManager().IndexDefs());
}

void TABSLocalCursor::CheckIntegrity() {
  CheckOpen(10259);
  DataLock lock(DatabaseData());
  FTableData->CheckIntegrity(SessionID());
}

void TABSLocalCursor::BeginBulkInsert() {
  CheckOpen(10259);
  DataLock lock(DatabaseData());
  FTableData->BeginBulkInsert(*this);
}

void TABSLocalCursor::FinishBulkInsert() {
  CheckOpen(10259);
  DataLock lock(DatabaseData());
  FTableData->FinishBulkInsert(*this);
}

void TABSLocalCursor::AddIndex(const TABSIndexDef& IndexDef) {
  CheckOpen(10259);
  if (FIndexDefs.GetIndexDefByName(IndexDef.Name())) {
    throw EABSException(20022, msg::CannotCreateIndexExists, IndexDef.Name());
  }
  DataLock lock(DatabaseData());
  FTableData->AddIndex(*this, IndexDef);
  // GetIndexDefs enters the critical section again while it is held, so it must allow nesting by
  // one thread; constraint definitions are reloaded as well.
  GetIndexDefs();
  FConstraintDefs.Assign(FTableData->ConstraintManager().ConstraintDefs());
}

void TABSLocalCursor::DeleteIndex(const std::string& IndexName) {
  CheckOpen(10259);
  const TABSIndexDef* def = FIndexDefs.GetIndexDefByName(IndexName);
  if (!def) throw EABSException(20021, msg::CannotDeleteIndexNotFound, IndexName);
  DataLock lock(DatabaseData());
  FTableData->DeleteIndex(*this, def->ObjectID());
  // The cursor falls back to no index when its current one is deleted.
  if (FIndexID == def->ObjectID()) FIndexID = -1;
  GetIndexDefs();
  FConstraintDefs.Assign(FTableData->ConstraintManager().ConstraintDefs());
}

void TABSLocalCursor::SetIndexName(const std::string& Name) {
  FIndexName = Name;
  FIndexID = -1;
  // An empty or unknown name leaves FIndexID at -1, meaning no index order.
  if (Name.empty()) return;
  if (const TABSIndexDef* def = FIndexDefs.GetIndexDefByName(Name)) FIndexID = def->ObjectID();
}

// ---- buffers -------------------------------------------------------------------------

void TABSLocalCursor::FreeRecordBuffer(uint8_t* RecordBuffer) {
  if (FIsOpen && FTableData->BlobManager() && RecordBuffer) {
    FTableData->BlobManager()->ClearBlobsInRecordBuffer(RecordBuffer, true);
  }
}

void TABSLocalCursor::InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) {
  CheckOpen(10259);
  const int32_t bitmap = FFieldDefs.NullBitmapSize();
  // Zeroes the whole buffer, bookmark included.
  std::memset(RecordBuffer, 0, static_cast<size_t>(FRecordBufferSize));
  // Every field null: set exactly the bits of existing fields.
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) SetFieldNull(RecordBuffer, i, true);
  (void)bitmap;
  // Defaults apply only to inserts; other buffers stay all null.
  if (InsertMode) FTableData->FieldManager().ApplyDefaultValuesToRecordBuffer(FSession, RecordBuffer);
}

void TABSLocalCursor::SetEditRecordBuffer(const uint8_t* Buffer) {
  if (!Buffer) {
    FEditRecordBuffer.clear();
    return;
  }
  // Copies exactly FRecordBufferSize bytes, so Buffer must be at least that long.
  FEditRecordBuffer.assign(Buffer, Buffer + FRecordBufferSize);
}

void TABSLocalCursor::WriteBookmark(uint8_t* RecordBuffer, const TABSPageItemID& RecordID, uint8_t Flag) const {
  // Page number at offset +0, item number at +4, flag byte at +6 from FBookmarkOffset.
  EncodeInt32(RecordBuffer + FBookmarkOffset, RecordID.PageNo);
  EncodeFixed16(RecordBuffer + FBookmarkOffset + 4, RecordID.PageItemNo);
  RecordBuffer[FBookmarkOffset + 6] = Flag;
}

// The flag byte is not read back.
TABSPageItemID TABSLocalCursor::ReadBookmark(const uint8_t* RecordBuffer) const {
  return {DecodeInt32(RecordBuffer + FBookmarkOffset), DecodeFixed16(RecordBuffer + FBookmarkOffset + 4)};
}

// ---- navigation ----------------------------------------------------------------------

TABSGetRecordResult TABSLocalCursor::GetRecordBuffer(TABSGetRecordMode GetRecordMode) {
  CheckOpen(10262);
  DataLock lock(DatabaseData());
  // The buffer is about to receive another record: let go of its blobs.
  if (FTableData->BlobManager()) FTableData->BlobManager()->ClearBlobsInRecordBuffer(CurrentRecordBuffer(), true);
  FBLOBStreams.clear();
  TABSNavigationInfo nav;
  nav.GetRecordMode = GetRecordMode;
  nav.IndexID = FIndexID;
  // Current record and position flags go in; the table data writes the result and new record ID
  // back into nav.
  nav.RecordID = CurrentRecordID;
  nav.RecordBuffer = CurrentRecordBuffer();
  nav.FirstPosition = FirstPosition;
  nav.LastPosition = LastPosition;
  FTableData->GetRecordBuffer(*this, nav);
  switch (nav.GetRecordResult) {
    case grrOK:
      CurrentRecordID = nav.RecordID;
      FirstPosition = false;
      LastPosition = false;
      WriteBookmark(CurrentRecordBuffer(), CurrentRecordID, kBookmarkFlagRead);
      break;
    case grrEOF:
      // EOF while rereading the current record keeps the flags, so only moving past the end puts
      // the cursor after the last record.
      if (GetRecordMode != grmCurrent) {
        FirstPosition = false;
        LastPosition = true;
      }
      break;
    case grrBOF:
      // BOF puts the cursor before the first record; grrError changes nothing.
      FirstPosition = true;
      LastPosition = false;
      break;
    case grrError:
      break;
  }
  return nav.GetRecordResult;
}

// Only the flags change; the next GetRecordBuffer passes them to the table data.
void TABSLocalCursor::InternalFirst() {
  FirstPosition = true;
  LastPosition = false;
}

void TABSLocalCursor::InternalLast() {
  FirstPosition = false;
  LastPosition = true;
}

int64_t TABSLocalCursor::GetRecordCount() {
  CheckOpen(10262);
  DataLock lock(DatabaseData());
  return FTableData->GetRecordCount(*this);
}

void TABSLocalCursor::SetRecNo(int64_t RecNo) {
  CheckOpen(10262);
  DataLock lock(DatabaseData());
  FTableData->SetRecNo(*this, RecNo);
  // When the new position is on a record rather than at an end, that record is loaded into the
  // buffer.
  if (!FirstPosition && !LastPosition) GetRecordBuffer(grmCurrent);
}

int64_t TABSLocalCursor::GetRecNo() {
  CheckOpen(10262);
  DataLock lock(DatabaseData());
  return FTableData->GetRecNo(*this);
}

// ---- fields --------------------------------------------------------------------------

const TABSFieldDef& TABSLocalCursor::Field(int32_t FieldNo, int32_t code) const {
  // Valid numbers run 0 to Count()-1; with 5 fields, FieldNo 5 throws with the given code.
  if (FieldNo < 0 || FieldNo >= FFieldDefs.Count()) {
    throw EABSException(code, msg::InvalidFieldNumber, FieldNo, FFieldDefs.Count());
  }
  return *FFieldDefs.Items(FieldNo);
}

bool TABSLocalCursor::IsFieldNull(int32_t FieldNo, const uint8_t* RecordBuffer) const {
  // Called only for its range check.
  Field(FieldNo, 10000);
  return engine::IsFieldNull(RecordBuffer ? RecordBuffer : FCurrentRecordBuffer.data(), FieldNo);
}

void TABSLocalCursor::GetFieldValue(TABSVariant& Value, int32_t FieldNo, const uint8_t* RecordBuffer) const {
  const TABSFieldDef& f = Field(FieldNo, 20191);
  const uint8_t* buffer = RecordBuffer ? RecordBuffer : FCurrentRecordBuffer.data();
  if (engine::IsFieldNull(buffer, FieldNo)) {
    Value.Clear(f.BaseFieldType());
    return;
  }
  Value.SetData(buffer + f.MemoryOffset(), f.MemoryDataSize(), f.BaseFieldType(), true);
}

void TABSLocalCursor::SetFieldValue(const TABSVariant& Value, int32_t FieldNo, uint8_t* RecordBuffer) {
  const TABSFieldDef& f = Field(FieldNo, 20192);
  uint8_t* buffer = RecordBuffer ? RecordBuffer : FCurrentRecordBuffer.data();
  // The data layer stores an empty string as null.
  if (Value.IsNull() || IsEmptyText(Value)) {
    engine::SetFieldNull(buffer, FieldNo, true);
    return;
  }
  TABSVariant typed = Value;
  // A failed cast leaves null and is reported with both type names.
  typed.Cast(f.BaseFieldType());
  if (typed.IsNull()) throw EABSException(30051, msg::CannotCast, GetBaseFieldTypeName(Value.GetDataType()),
                                          GetBaseFieldTypeName(f.BaseFieldType()));
  uint8_t* slot = buffer + f.MemoryOffset();
  const int32_t size = f.MemoryDataSize();
  std::vector<uint8_t> image(typed.GetDataBuffer(), typed.GetDataBuffer() + typed.GetDataSize());
  // E.g. 12 bytes into a 10-byte string field keep 9 plus a terminating zero; into a 10-byte wide
  // field 8 plus two zero bytes. Other types that do not fit throw.
  if (static_cast<int32_t>(image.size()) > size) {
    // Text longer than its field is cut to the field, as the data layer does.
    if (IsWideBaseType(f.BaseFieldType()) && size >= 2) {
      image.resize(static_cast<size_t>(size));
      image[static_cast<size_t>(size - 2)] = 0;
      image[static_cast<size_t>(size - 1)] = 0;
    } else if (IsStringBaseType(f.BaseFieldType()) && size >= 1) {
      image.resize(static_cast<size_t>(size));
      image[static_cast<size_t>(size - 1)] = 0;
    } else {
      throw EABSException(20056, msg::BufferSizeExceeded);
    }
  }
  // Zeroed first so a shorter value leaves none of the previous bytes.
  std::memset(slot, 0, static_cast<size_t>(size));
  std::memcpy(slot, image.data(), image.size());
  engine::SetFieldNull(buffer, FieldNo, false);
}

// ---- changes ---------------------------------------------------------------------------

namespace {

// Waits of the cursor's multi-user locks: attempts and milliseconds apart.
constexpr int32_t kEditTableLockTries = 900;
// 900 tries 100 ms apart: the edit's table lock waits about 90 seconds.
constexpr int32_t kEditTableLockDelayMs = 100;
constexpr int32_t kRecordLockTries = 15;
// A record lock waits only about 1.5 seconds, 15 tries 100 ms apart.
constexpr int32_t kRecordLockDelayMs = 100;
constexpr int32_t kPostTableLockTries = 2250;
// Posting waits about 90 seconds too, in 2250 steps of 40 ms.
constexpr int32_t kPostTableLockDelayMs = 40;

}  // namespace

bool TABSLocalCursor::LockTableAndRecord(int32_t Session, TABSLockType Type, const TABSPageItemID& RecordID) {
  // Table before record; if the record lock fails the table lock just taken is released, so
  // nothing stays held.
  if (!FTableData->LockTable(Session, Type, kEditTableLockTries, kEditTableLockDelayMs)) {
    FErrorCode = ABS_ERR_TABLE_LOCKED;
    return false;
  }
  if (!FTableData->LockRecord(Session, RecordID, kRecordLockTries, kRecordLockDelayMs)) {
    FTableData->UnlockTable(Session, Type);
    FErrorCode = ABS_ERR_RECORD_LOCKED;
    return false;
  }
  return true;
}

void TABSLocalCursor::InternalEdit() {
  FErrorCode = 0;
  FErrorMessage.clear();
  // Error state is cleared even for single-user tables, which need no locks.
  if (!FIsOpen || !FTableData || !FTableData->MultiUser()) return;
  // The table lock keeps other editors' intents apart, the record lock
  // keeps this record for this session until post or cancel.
  const int32_t session = SessionID();
  // ltXIRW inside a transaction, ltSIRW outside it.
  const TABSLockType type = InTransaction() ? ltXIRW : ltSIRW;
  const TABSPageItemID id = ReadBookmark(CurrentRecordBuffer());
  if (!LockTableAndRecord(session, type, id)) return;
  try {
    DataLock lock(DatabaseData());
    std::vector<uint8_t> stored(static_cast<size_t>(FRecordBufferSize), 0);
    bool exists = false;
    {
      TABSDiskTableData::MultiUserRead read(FTableData, session, 20218);
      exists = FTableData->ReadRecord(session, id, stored.data());
    }
    // A record gone or changed since it was read sets the error code, and the locks are released
    // below, refusing the edit.
    if (!exists) {
      FErrorCode = ABS_ERR_UPDATE_RECORD_DELETED;
    } else if (!FTableData->FieldManager().CompareRecordBuffers(stored.data(), CurrentRecordBuffer())) {
      FErrorCode = ABS_ERR_UPDATE_RECORD_MODIFIED;
    }
  } catch (...) {
    FTableData->UnlockRecord(session, id);
    FTableData->UnlockTable(session, type);
    throw;
  }
  // On success both locks stay held until post or cancel releases them.
  if (FErrorCode != 0) {
    FTableData->UnlockRecord(session, id);
    FTableData->UnlockTable(session, type);
  }
}

void TABSLocalCursor::CheckConstraints(bool ToInsert) {
  // An insert has no stored record yet, so an empty ID and no before-image are passed.
  FTableData->ConstraintManager().CheckConstraints(
      SessionID(), CurrentRecordBuffer(), true, true,
      ToInsert ? TABSPageItemID{} : ReadBookmark(CurrentRecordBuffer()), ToInsert,
      ToInsert ? nullptr : EditRecordBuffer());
}

void TABSLocalCursor::InternalPost(bool ToInsert) {
  CheckOpen(10263);
  FErrorCode = 0;
  FErrorMessage.clear();
  // Single-user tables post without locks.
  if (!FTableData->MultiUser()) {
    PostLocked(ToInsert);
    return;
  }
  // Writers of the table wait for each other and for readers here; inside
  // a transaction only an intent lock, raised before the commit.
  const int32_t session = SessionID();
  // Outside a transaction ltRW is taken and released at the end; inside, ltXIRW stays held.
  const TABSLockType type = InTransaction() ? ltXIRW : ltRW;
  if (!FTableData->LockTable(session, type, kPostTableLockTries, kPostTableLockDelayMs)) {
    FErrorCode = ABS_ERR_TABLE_LOCKED;
    return;
  }
  const TABSPageItemID id = ReadBookmark(CurrentRecordBuffer());
  // An update releases the record lock and the edit's ltSIRW lock unless the error is
  // ABS_ERR_CONSTRAINT_VIOLATED; ltRW is released outside a transaction.
  auto release = [&] {
    if (!ToInsert && FErrorCode != ABS_ERR_CONSTRAINT_VIOLATED) {
      FTableData->UnlockRecord(session, id);
      FTableData->UnlockTable(session, ltSIRW);
    }
    if (!InTransaction()) FTableData->UnlockTable(session, ltRW);
  };
  try {
    // Release runs on both normal and exceptional exit.
    PostLocked(ToInsert);
  } catch (...) {
    release();
    throw;
  }
  release();
}

void TABSLocalCursor::PostLocked(bool ToInsert) {
  DataLock lock(DatabaseData());
  try {
    // The table's most updated state is loaded before autoincrements and constraints.
    if (ToInsert || FTableData->MultiUser()) {
      FTableData->LoadMostUpdated(SessionID());
    }
    if (ToInsert) {
      FTableData->LoadMostUpdated(SessionID());
      FTableData->FieldManager().ApplyAutoincsToRecordBuffer(FSession, CurrentRecordBuffer());
    }
    CheckConstraints(ToInsert);
  } catch (const EABSException& e) {
    // Load, autoincrement and constraint errors become -8 with their message, and nothing is
    // written.
    FErrorCode = -8;
    FErrorMessage = e.what();
    return;
  }
  // Write streams are closed, each through CloseBlobStream on the current buffer, before the
  // record is stored.
  ClearBLOBStreams(true);
  if (ToInsert) {
    if (!FTableData->InsertRecord(*this)) {
      FErrorCode = -1;
      return;
    }
    // The bookmark takes CurrentRecordID with the inserted flag.
    WriteBookmark(CurrentRecordBuffer(), CurrentRecordID, kBookmarkFlagInserted);
    return;
  }
  const TABSPageItemID id = ReadBookmark(CurrentRecordBuffer());
  std::vector<uint8_t> stored(static_cast<size_t>(FRecordBufferSize), 0);
  // -6: the record to update no longer exists.
  if (!FTableData->ReadRecord(SessionID(), id, stored.data())) {
    FErrorCode = -6;
    return;
  }
  const uint8_t* before = EditRecordBuffer();
  // -4: the stored record differs from the copy taken at edit; without an edit copy the check is
  // skipped.
  if (before && !FTableData->FieldManager().CompareRecordBuffers(stored.data(), before)) {
    FErrorCode = -4;
    return;
  }
  CurrentRecordID = id;
  // -2 when the update itself fails.
  if (!FTableData->UpdateRecord(*this)) FErrorCode = -2;
}

void TABSLocalCursor::InternalCancel(bool ToInsert) {
  FErrorCode = 0;
  FErrorMessage.clear();
  if (!FIsOpen) return;
  DataLock lock(DatabaseData());
  ClearBLOBStreams(true);
  if (FTableData->BlobManager()) FTableData->BlobManager()->ClearBlobsInRecordBuffer(CurrentRecordBuffer(), true);
  // Inserts took no record lock; updates release the record and, outside a transaction, the ltSIRW
  // lock from InternalEdit.
  if (!ToInsert && FTableData->MultiUser()) {
    FTableData->UnlockRecord(SessionID(), ReadBookmark(CurrentRecordBuffer()));
    if (!InTransaction()) FTableData->UnlockTable(SessionID(), ltSIRW);
  }
}

void TABSLocalCursor::InternalDelete() {
  CheckOpen(10264);
  FErrorCode = 0;
  FErrorMessage.clear();
  if (!FTableData->MultiUser()) {
    DeleteLocked();
    return;
  }
  const int32_t session = SessionID();
  const TABSLockType type = InTransaction() ? ltXIRW : ltRW;
  const TABSPageItemID id = ReadBookmark(CurrentRecordBuffer());
  // Delete locks table and record like edit, with ltRW instead of ltSIRW outside a transaction.
  if (!LockTableAndRecord(session, type, id)) return;
  auto release = [&] {
    FTableData->UnlockRecord(session, id);
    // The record lock is always released, the table lock only outside a transaction.
    if (!InTransaction()) FTableData->UnlockTable(session, type);
  };
  try {
    DeleteLocked();
  } catch (...) {
    release();
    throw;
  }
  release();
}

void TABSLocalCursor::DeleteLocked() {
  DataLock lock(DatabaseData());
  if (FTableData->MultiUser()) FTableData->LoadMostUpdated(SessionID());
  const TABSPageItemID id = ReadBookmark(CurrentRecordBuffer());
  std::vector<uint8_t> stored(static_cast<size_t>(FRecordBufferSize), 0);
  if (!FTableData->ReadRecord(SessionID(), id, stored.data())) {
    // -7: record gone; -5 below: record changed; -3: delete failed.
    FErrorCode = -7;
    return;
  }
  // Compared on what is stored: a blob's in-memory cache handle is not part
  // of the record.
  if (!FTableData->FieldManager().CompareRecordBuffers(stored.data(), CurrentRecordBuffer())) {
    FErrorCode = -5;
    return;
  }
  CurrentRecordID = id;
  if (!FTableData->DeleteRecord(*this)) FErrorCode = -3;
}

void TABSLocalCursor::BeginBatchUpdate() {
  // Batch mode is never started inside a transaction.
  if (!InTransaction()) FBatchUpdate = true;
}

void TABSLocalCursor::EndBatchUpdate() {
  if (!FBatchUpdate) return;
  // Cleared before CheckOpen, so even a throw leaves batch mode ended.
  FBatchUpdate = false;
  CheckOpen(10265);
  DataLock lock(DatabaseData());
  FTableData->ApplyChanges(SessionID(), InTransaction());
}

void TABSLocalCursor::CancelBatchUpdate() {
  if (!FBatchUpdate) return;
  FBatchUpdate = false;
  CheckOpen(10265);
  DataLock lock(DatabaseData());
  FTableData->CancelChanges(SessionID(), InTransaction());
  // After cancelling, the table's most updated state is loaded again.
  FTableData->LoadMostUpdated(SessionID());
}

int64_t TABSLocalCursor::LastAutoincValue(int32_t FieldNo) {
  CheckOpen(10266);
  DataLock lock(DatabaseData());
  return FTableData->FieldManager().GetLastAutoinc(FSession, FieldNo);
}

// ---- blobs -----------------------------------------------------------------------------

TABSCursorBLOBStream* TABSLocalCursor::InternalCreateBlobStream(bool ToInsert, bool ToEdit, int32_t FieldNo,
                                                                TABSBLOBOpenMode OpenMode, bool CanDoGetRecordBuffer) {
  CheckOpen(10113);
  const TABSFieldDef& f = Field(FieldNo, 10110);
  // A field with a write stream open gets no further stream of any mode; read streams do not
  // block.
  for (const auto& s : FBLOBStreams) {
    if (s->FieldNo() == FieldNo && s->OpenForWriting()) {
      throw EABSException(10115, msg::BlobFieldAlreadyOpened, FieldNo, f.Name());
    }
  }
  DataLock lock(DatabaseData());
  TABSDiskBlobManager* blobs = FTableData->BlobManager();
  if (!blobs) throw EABSException(10114, msg::NilPointer);
  // A stream reads from a record only when inserting, editing or positioned on one, not at either
  // end.
  const bool hasRecord = ToInsert || ToEdit || (!FirstPosition && !LastPosition);
  // Another process may have changed or deleted the record since it was
  // read: its blob is read from the record as committed now.
  std::optional<TABSDiskTableData::MultiUserRead> read;
  if (FTableData->MultiUser() && !ToInsert && !ToEdit) {
    read.emplace(FTableData, SessionID(), 20219);
    // Only for the first stream, on a positioned record, when allowed: the record is reread, and a
    // gone or replaced record throws.
    if (hasRecord && CanDoGetRecordBuffer && FBLOBStreams.empty() && !RereadCurrentRecord()) {
      throw EABSException(20162, msg::CannotReadBlob);
    }
  }
  auto stream = blobs->InternalCreateBlobStream(SessionID(), CurrentRecordBuffer(), FieldNo, OpenMode, hasRecord,
                                                DisableTempFiles);
  FBLOBStreams.push_back(std::move(stream));
  // The cursor keeps ownership; the raw pointer is valid until the stream is closed or cleared.
  return FBLOBStreams.back().get();
}

void TABSLocalCursor::InternalCloseBLOBStream(TABSCursorBLOBStream* Stream) {
  auto it = std::find_if(FBLOBStreams.begin(), FBLOBStreams.end(), [&](const auto& p) { return p.get() == Stream; });
  // An unknown pointer is ignored.
  if (it == FBLOBStreams.end()) return;
  DataLock lock(DatabaseData());
  if (FTableData && FTableData->BlobManager()) FTableData->BlobManager()->CloseBlobStream(CurrentRecordBuffer(), **it);
  FBLOBStreams.erase(it);
}

void TABSLocalCursor::InternalCloseBLOB(int32_t FieldNo) {
  Field(FieldNo, 10118);
  // Pointers are collected first because closing erases from FBLOBStreams during iteration
  // otherwise.
  std::vector<TABSCursorBLOBStream*> streams;
  for (const auto& s : FBLOBStreams) {
    if (s->FieldNo() == FieldNo) streams.push_back(s.get());
  }
  for (TABSCursorBLOBStream* s : streams) InternalCloseBLOBStream(s);
}

void TABSLocalCursor::ClearBLOBStreams(bool WriteOnly) {
  std::vector<TABSCursorBLOBStream*> streams;
  for (const auto& s : FBLOBStreams) {
    if (!WriteOnly || s->OpenForWriting()) streams.push_back(s.get());
  }
  for (TABSCursorBLOBStream* s : streams) InternalCloseBLOBStream(s);
}

bool TABSLocalCursor::RereadCurrentRecord() {
  const TABSPageItemID id = ReadBookmark(CurrentRecordBuffer());
  std::vector<uint8_t> stored(static_cast<size_t>(FRecordBufferSize), 0);
  if (!FTableData->ReadRecord(SessionID(), id, stored.data())) return false;
  // The slot of a deleted record goes to the next record added on its page:
  // one under another key in the cursor's order is not the cursor's record.
  if (FIndexID != -1 && !FTableData->IndexManager().SameKey(FIndexID, stored.data(), CurrentRecordBuffer())) {
    return false;
  }
  if (FTableData->BlobManager()) FTableData->BlobManager()->ClearBlobsInRecordBuffer(CurrentRecordBuffer(), true);
  // Only bytes before the bookmark are copied, so the bookmark and its flag survive.
  std::memcpy(CurrentRecordBuffer(), stored.data(), static_cast<size_t>(FBookmarkOffset));
  return true;
}

std::vector<uint8_t> TABSLocalCursor::ReadBlob(int32_t FieldNo) {
  TABSCursorBLOBStream* s = InternalCreateBlobStream(false, false, FieldNo, bomRead, true);
  // A negative size counts as zero.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, s->GetSize())));
  s->Seek(0, soBeginning);
  size_t done = 0;
  while (done < bytes.size()) {
    // Chunks of at most 1 << 20 bytes; a zero or negative read stops early and the result is
    // trimmed to what arrived.
    const int32_t chunk = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, 1 << 20));
    const int32_t n = s->Read(bytes.data() + done, chunk);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  InternalCloseBLOBStream(s);
  return bytes;
}

void TABSLocalCursor::WriteBlob(int32_t FieldNo, const uint8_t* Data, size_t Size) {
  // Opened as an edit, so the multi-user reread is skipped.
  TABSCursorBLOBStream* s = InternalCreateBlobStream(false, true, FieldNo, bomWrite, false);
  size_t done = 0;
  while (done < Size) {
    const int32_t chunk = static_cast<int32_t>(std::min<size_t>(Size - done, 1 << 20));
    const int32_t n = s->Write(Data + done, chunk);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // With no data the loop writes nothing, so the size is set to zero explicitly.
  if (Size == 0) s->SetSize(0);
  InternalCloseBLOBStream(s);
}

}  // namespace kestrel::engine
