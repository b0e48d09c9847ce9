/*
 * Implements the per-file database state used by local sessions. A session gets its object from
 * the process-wide list by file and session name, and ConnectSession opens the file for the first
 * session. DisconnectSession closes the file when the last session leaves, and
 * FreeIfNoSessionsConnected then drops the list entry. Between those calls, table-list, commit,
 * rollback and object-id work runs under the recursive FCSect. Commit and rollback act first on
 * the page manager's per-session changes and then on every open table data.
 */
#include "engine/tables/database_data.h"

#include <exception>

#include <algorithm>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/collation.h"
#include "engine/platform/system.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/table_lock_manager.h"
#include "engine/tables/base_session.h"
#include "engine/tables/table_data.h"

namespace kestrel::engine {

namespace {

// LockTables tries 200 times with a 20 ms sleep between tries, about 4 seconds in all, before
// raising 20210.
constexpr int32_t kTablesLockTryCount = 200;
constexpr int32_t kTablesLockDelayMs = 20;

// Compares names without regard to case, so "data.abs" and "DATA.ABS" are the same file.
bool SameFileName(const std::string& a, const std::string& b) {
  return platform::AnsiUpperCase(a) == platform::AnsiUpperCase(b);
}

}  // namespace

// ---- database data -----------------------------------------------------------

TABSDatabaseData::TABSDatabaseData(const std::string& DatabaseName, const std::string& SessionName)
    : FDatabaseName(DatabaseName), FSessionName(SessionName) {}

TABSDatabaseData::~TABSDatabaseData() = default;

// A linear scan that upper-cases each stored name on every call; the first match is returned.
TABSTableData* TABSDatabaseData::FindTableData(const std::string& TableName) {
  const std::string wanted = platform::AnsiUpperCase(TableName);
  for (const auto& t : FTableDataList) {
    if (platform::AnsiUpperCase(t->TableName()) == wanted) return t.get();
  }
  return nullptr;
}

// Does not check for an existing entry; only FindOrCreateTableData avoids duplicates. The returned
// pointer stays valid across later push_backs because the vector holds unique_ptrs, until
// FreeTableData or a clear destroys it.
TABSTableData* TABSDatabaseData::CreateTableData(const std::string& TableName) {
  FTableDataList.push_back(NewTableData(TableName));
  return FTableDataList.back().get();
}

TABSTableData* TABSDatabaseData::FindOrCreateTableData(const std::string& TableName) {
  if (TABSTableData* t = FindTableData(TableName)) return t;
  return CreateTableData(TableName);
}

// A pointer not in the list is ignored; otherwise the object is destroyed and the caller's pointer
// must not be used again.
void TABSDatabaseData::FreeTableData(TABSTableData* TableData) {
  auto it = std::find_if(FTableDataList.begin(), FTableDataList.end(),
                         [&](const auto& p) { return p.get() == TableData; });
  if (it != FTableDataList.end()) FTableDataList.erase(it);
}

// The flush flag is not used here; the disk override handles it.
void TABSDatabaseData::Commit(int32_t SessionID, bool) {
  std::lock_guard guard(FCSect);
  if (FPageManager) FPageManager->ApplyChanges(SessionID);
}

// Page changes are cancelled before each open table drops the session's state.
void TABSDatabaseData::Rollback(int32_t SessionID) {
  std::lock_guard guard(FCSect);
  if (FPageManager) FPageManager->CancelChanges(SessionID);
  for (const auto& t : FTableDataList) t->Rollback(SessionID);
}

// ---- disk database data ----------------------------------------------------------

TABSDiskDatabaseData::TABSDiskDatabaseData(const std::string& DatabaseName, const std::string& SessionName,
                                           const Settings& settings)
    : TABSDatabaseData(DatabaseName, SessionName), FSettings(settings) {
  // Seeds the database-wide read-only flag; ConnectSession can still turn it on later.
  FReadOnly = settings.ReadOnly;
}

// Table data goes first, as on the last disconnect, and the file is closed after it.
TABSDiskDatabaseData::~TABSDiskDatabaseData() {
  FTableDataList.clear();
  CloseFile();
}

std::unique_ptr<TABSTableData> TABSDiskDatabaseData::NewTableData(const std::string& TableName) {
  return std::make_unique<TABSDiskTableData>(TableName, this);
}

// Builds a new file with a temporary page manager and commits it as the system session. The
// directory records the first pages of the sessions file (sized by MaxSessionCount) and the table
// list. The file is closed again, and this object's own page manager is left untouched.
void TABSDiskDatabaseData::CreateDatabase() {
  std::lock_guard guard(FCSect);
  auto pm = std::make_unique<TABSDiskPageManager>();
  pm->CreateAndOpenDatabase(FDatabaseName, FSettings.Password, static_cast<uint16_t>(FSettings.PageSize),
                            static_cast<uint16_t>(FSettings.PageCountInExtent));
  TABSSystemDirectory directory(pm.get());
  directory.CreateDirectory();
  TABSActiveSessionsFile sessions(pm.get());
  const int32_t sessionsPage = sessions.CreateFile(FSettings.MaxSessionCount);
  TABSTableListFile tables(pm.get());
  const int32_t tablesPage = tables.CreateFile();
  directory.CreateFile(dbftActiveSessionsList, sessionsPage);
  directory.CreateFile(dbftTablesList, tablesPage);
  directory.SaveDirectory();
  pm->ApplyChanges(kSystemSessionID);
  pm->CloseDatabase();
}

// Members are assigned only after every step has succeeded. A failure therefore leaves the object
// unopened, with the temporary page manager closed and the exception passed on. On success
// FSettings takes the file's password, page size, extent count and session count in place of the
// requested ones.
void TABSDiskDatabaseData::OpenFile(TABSBaseSession* Session) {
  auto pm = std::make_unique<TABSDiskPageManager>();
  try {
    FMultiUser = Session->MultiUser;
    bool repairNeeded = false;
    pm->OpenDatabase(FDatabaseName, FSettings.Password, FReadOnly, repairNeeded, Session->Exclusive, FMultiUser);
    Session->RepairNeeded = repairNeeded;
    FSettings.Password = pm->Password();
    FSettings.PageSize = pm->PageSize();
    FSettings.PageCountInExtent = pm->DBHeader().PageCountInExtent;

    auto directory = std::make_unique<TABSSystemDirectory>(pm.get());
    directory->LoadDirectory();
    auto sessions = std::make_unique<TABSActiveSessionsFile>(pm.get());
    sessions->OpenFile(directory->GetFileFirstPageNo(dbftActiveSessionsList));
    FSettings.MaxSessionCount = sessions->MaxSessionCount();
    auto tables = std::make_unique<TABSTableListFile>(pm.get());
    tables->OpenFile(directory->GetFileFirstPageNo(dbftTablesList));
    tables->Load();
    // The lock manager is sized by the session count read from the file, not the requested one.
    FTableLockManager = std::make_unique<TABSDatabaseTableLockManager>(FSettings.MaxSessionCount, pm.get());
    FSystemDir = std::move(directory);
    FActiveSessionsFile = std::move(sessions);
    FTableListFile = std::move(tables);
    FPageManager = std::move(pm);
  } catch (...) {
    FTableLockManager.reset();
    pm->CloseDatabase();
    throw;
  }
}

// Helpers are released before the page manager closes the file.
void TABSDiskDatabaseData::CloseFile() {
  FTableLockManager.reset();
  FTableListFile.reset();
  FActiveSessionsFile.reset();
  FSystemDir.reset();
  if (FPageManager) {
    DiskPageManager()->CloseDatabase();
    FPageManager.reset();
  }
  FSingleUserConnected = false;
}

// The first session opens the file and adopts the database's mode; any later session whose mode
// differs is refused with 20235. Single-user sessions all get ID 0. Only the first one claims the
// single-user slot, so a second session in the same process skips the claim.
void TABSDiskDatabaseData::ConnectSession(TABSBaseSession* Session) {
  std::lock_guard guard(FCSect);
  if (!FPageManager) {
    OpenFile(Session);
    Session->MultiUser = FMultiUser;
  }
  if (Session->MultiUser != FMultiUser) throw EABSException(20235, msg::MultiAndSingleUser);
  if (FMultiUser) {
    Session->SessionID = FActiveSessionsFile->MultiUserConnect();
  } else {
    Session->SessionID = 0;
    if (FSessionList.empty()) {
      FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
      // Another process holds the database: this one may only read it.
      if (!FSingleUserConnected) FReadOnly = true;
    }
  }
  // Read-only is sticky: a session is read-only if it asked for it or the database is read-only.
  Session->ReadOnly = Session->ReadOnly || FReadOnly;
  FSessionList.push_back(Session);
}

void TABSDiskDatabaseData::DisconnectSession(TABSBaseSession* Session) {
  std::lock_guard guard(FCSect);
  // A session not attached here is ignored.
  if (std::find(FSessionList.begin(), FSessionList.end(), Session) == FSessionList.end()) return;
  // The session leaves whatever fails on the way out (a failing disk refuses
  // the unlocks): a file kept open for a session that no longer exists would
  // hold its locks, and be found by the next open of the same name, for the
  // rest of the process. The first failure is raised afterwards.
  std::exception_ptr failure;
  try {
    if (FMultiUser) {
      FActiveSessionsFile->MultiUserDisconnect(Session->SessionID);
    } else if (FSingleUserConnected && FSessionList.size() == 1) {
      FActiveSessionsFile->SingleUserDisconnect();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The session is removed even when the disconnect call failed.
  FSessionList.erase(std::find(FSessionList.begin(), FSessionList.end(), Session));
  if (FSessionList.empty()) {
    if (Session->InTransaction) {
      // Uses the departing session's ID, since no other session is left to hold the transaction.
      try {
        Rollback(Session->SessionID);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      Session->InTransaction = false;
    }
    FTableDataList.clear();
    try {
      CloseFile();
    } catch (...) {
      if (!failure) failure = std::current_exception();
      // Resetting the members by hand keeps IsOpened false, so the next ConnectSession reopens the
      // file instead of finding a half-closed one.
      FTableLockManager.reset();
      FTableListFile.reset();
      FActiveSessionsFile.reset();
      FSystemDir.reset();
      FPageManager.reset();
      FSingleUserConnected = false;
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Requires the file to be open.
int32_t TABSDiskDatabaseData::GetNewObjectId() {
  std::lock_guard guard(FCSect);
  return DiskPageManager()->GetNextObjectID();
}

// Runs without FCSect. After each refused try, RaiseIfLockFailedOnDisk can end the loop with a
// disk error instead of waiting it out.
void TABSDiskDatabaseData::LockTables() {
  TABSDiskPageManager* pm = DiskPageManager();
  for (int32_t i = 0; i < kTablesLockTryCount; ++i) {
    if (pm->LockTables()) return;
    pm->RaiseIfLockFailedOnDisk();
    platform::SleepMs(kTablesLockDelayMs);
  }
  throw EABSException(20210, msg::DatabaseTablesLocked);
}

void TABSDiskDatabaseData::UnlockTables() {
  if (!DiskPageManager()->UnlockTables()) throw EABSException(20211, msg::CannotUnlockDatabaseTables);
}

// Order: read-write locks on the changed tables first, then apply, then optional flush, then
// release of the transaction locks. If the locks are refused, 20233 is raised before anything is
// applied.
void TABSDiskDatabaseData::Commit(int32_t SessionID, bool DoFlushBuffers) {
  std::lock_guard guard(FCSect);
  const bool locking = FMultiUser && FTableLockManager;
  // No reader of a changed table may see the commit half written.
  if (locking && !FTableLockManager->AddRWLocksBeforeCommit(SessionID)) {
    throw EABSException(20233, msg::LocksOfModifiedTablesFailed);
  }
  TABSDatabaseData::Commit(SessionID, DoFlushBuffers);
  if (DoFlushBuffers) FlushBuffers();
  if (locking) FTableLockManager->ClearTransactionLocks(SessionID);
}

void TABSDiskDatabaseData::Rollback(int32_t SessionID) {
  std::lock_guard guard(FCSect);
  // Transaction locks are cleared before the changes are cancelled, which is the reverse of
  // Commit.
  if (FMultiUser && FTableLockManager) FTableLockManager->ClearTransactionLocks(SessionID);
  TABSDatabaseData::Rollback(SessionID);
}

void TABSDiskDatabaseData::FlushBuffers() {
  if (FPageManager) DiskPageManager()->DatabaseFile().FlushFileBuffers();
}

// Each caller chooses the error code raised when the file is not open: 20129 for lookups, add and
// open, 20130 for remove, 20131 for rename.
TABSTableListFile& TABSDiskDatabaseData::TableList(int32_t nilCode) {
  if (!FTableListFile) throw EABSException(nilCode, msg::PointerIsNil);
  return *FTableListFile;
}

bool TABSDiskDatabaseData::TableExists(const std::string& TableName) {
  std::lock_guard guard(FCSect);
  return TableList(20129).TableExists(TableName);
}

void TABSDiskDatabaseData::GetTablesList(std::vector<std::string>& List) {
  std::lock_guard guard(FCSect);
  TableList(20129).GetTablesList(List);
}

void TABSDiskDatabaseData::AddTable(int32_t TableID, const std::string& TableName, int32_t MetadataFilePageNo,
                                    int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo) {
  std::lock_guard guard(FCSect);
  TABSTableListFile& list = TableList(20129);
  // Each change is saved at once, so the stored table list matches the in-memory one.
  list.AddTable(TableID, TableName, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo);
  list.Save();
}

void TABSDiskDatabaseData::OpenTable(const std::string& TableName, int32_t& TableID, int32_t& MetadataFilePageNo,
                                     int32_t& MostUpdatedFilePageNo, int32_t& LocksFilePageNo) {
  std::lock_guard guard(FCSect);
  TableList(20129).OpenTable(TableName, TableID, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo);
}

void TABSDiskDatabaseData::RemoveTable(const std::string& TableName) {
  std::lock_guard guard(FCSect);
  TABSTableListFile& list = TableList(20130);
  list.RemoveTable(TableName);
  list.Save();
}

void TABSDiskDatabaseData::RenameTable(const std::string& TableName, const std::string& NewTableName) {
  std::lock_guard guard(FCSect);
  TABSTableListFile& list = TableList(20131);
  list.RenameTable(TableName, NewTableName);
  list.Save();
}

void TABSDiskDatabaseData::TruncateDatabase() {
  std::lock_guard guard(FCSect);
  if (FPageManager) DiskPageManager()->TruncateDatabase();
}

int32_t TABSDiskDatabaseData::GetDBFileConnectionsCount() {
  std::lock_guard guard(FCSect);
  return FActiveSessionsFile ? FActiveSessionsFile->GetDBFileConnectionsCount() : 0;
}

// Reads false when the file is not open or has no free-space manager.
bool TABSDiskDatabaseData::GetSuppressDBHeaderErrors() const {
  return FPageManager && DiskPageManager()->FreeSpaceManager() &&
         DiskPageManager()->FreeSpaceManager()->SuppressDBHeaderErrors();
}

void TABSDiskDatabaseData::SetSuppressDBHeaderErrors(bool Value) {
  if (FPageManager && DiskPageManager()->FreeSpaceManager())
    DiskPageManager()->FreeSpaceManager()->SetSuppressDBHeaderErrors(Value);
}

// ---- list of open databases --------------------------------------------------------

TABSDiskDatabaseList& TABSDiskDatabaseList::Instance() {
  // A function-local static, created on first use; C++ makes that first initialisation
  // thread-safe.
  static TABSDiskDatabaseList list;
  return list;
}

// Both the file name and the session name must match. Settings are used only when a new entry is
// created, so an existing entry keeps the file's own values.
TABSDiskDatabaseData* TABSDiskDatabaseList::FindOrCreate(const std::string& FileName, const std::string& SessionName,
                                                         const TABSDiskDatabaseData::Settings& settings) {
  std::lock_guard guard(FLock);
  for (const auto& d : FList) {
    if (SameFileName(d->DatabaseName(), FileName) && SameFileName(d->SessionName(), SessionName)) return d.get();
  }
  FList.push_back(std::make_unique<TABSDiskDatabaseData>(FileName, SessionName, settings));
  return FList.back().get();
}

// The check and the removal share the list lock. Erasing destroys the database data, which clears
// its table data and closes the file.
void TABSDiskDatabaseList::FreeIfNoSessionsConnected(TABSDiskDatabaseData* Data) {
  std::lock_guard guard(FLock);
  if (Data->HasSessions()) return;
  auto it = std::find_if(FList.begin(), FList.end(), [&](const auto& p) { return p.get() == Data; });
  if (it != FList.end()) FList.erase(it);
}

}  // namespace kestrel::engine
