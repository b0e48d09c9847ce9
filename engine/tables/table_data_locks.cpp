// Table and record locks of a disk table. In a multi-user database they go
// to the database's lock manager with the table's locks file; in a
// single-user one every request succeeds and nothing is taken.
#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/storage/table_lock_manager.h"
#include "engine/tables/cursor.h"
#include "engine/tables/database_data.h"
#include "engine/tables/table_data.h"

namespace kestrel::engine {

namespace {

// Each cursor's open waits at most 50 tries of 100 ms, about 5 s; each multi-user read waits at
// most 2250 tries of 40 ms, about 90 s, for its shared lock.
constexpr int32_t kOpenLockTryCount = 50;
constexpr int32_t kOpenLockDelayMs = 100;
constexpr int32_t kReadLockTryCount = 2250;
constexpr int32_t kReadLockDelayMs = 40;

}  // namespace

bool TABSDiskTableData::MultiUser() const {
  // True only when the table has a locks file and the database is multi-user with a lock manager;
  // until the locks file exists, every lock call below takes the single-user path.
  return FTableLocksFile && DiskDatabaseData()->MultiUser() && DiskDatabaseData()->TableLockManager();
}

bool TABSDiskTableData::LockTable(int32_t SessionID, TABSLockType LockType, int32_t TryCount, int32_t Delay,
                                  bool AllowXIRWAfterSIRW) {
  if (!MultiUser()) return true;
  // The lock manager takes Delay before TryCount, the reverse of this method's own parameter
  // order.
  const bool locked = DiskDatabaseData()->TableLockManager()->LockTable(SessionID, LockType, AllowXIRWAfterSIRW,
                                                                        false, Delay, TryCount, *FTableLocksFile);
  // The table pages cache hears only of S and RW grants; other lock types leave it untouched.
  if (locked && LockType == ltS) PageManager()->TablePagesCacheManager().TableIsSLocked(SessionID, FTableID);
  if (locked && LockType == ltRW) PageManager()->TablePagesCacheManager().TableIsRWLocked(SessionID, FTableID);
  return locked;
}

bool TABSDiskTableData::UnlockTable(int32_t SessionID, TABSLockType LockType, bool IgnoreIfNoLock) {
  if (!MultiUser()) return true;
  const bool unlocked =
      DiskDatabaseData()->TableLockManager()->UnlockTable(SessionID, LockType, false, IgnoreIfNoLock, *FTableLocksFile);
  // This mirrors LockTable: only a successful S or RW release is reported to the table pages
  // cache.
  if (unlocked && LockType == ltS) PageManager()->TablePagesCacheManager().TableIsSUnlocked(SessionID, FTableID);
  if (unlocked && LockType == ltRW) PageManager()->TablePagesCacheManager().TableIsRWUnlocked(SessionID, FTableID);
  return unlocked;
}

bool TABSDiskTableData::LockRecord(int32_t SessionID, const TABSPageItemID& RecordID, int32_t TryCount,
                                   int32_t Delay) {
  if (!MultiUser()) return true;
  // Delay and TryCount are passed in reversed order here too.
  return DiskDatabaseData()->TableLockManager()->LockRecord(SessionID, *FTableLocksFile, Delay, TryCount, RecordID);
}

bool TABSDiskTableData::UnlockRecord(int32_t SessionID, const TABSPageItemID& RecordID) {
  if (!MultiUser()) return true;
  return DiskDatabaseData()->TableLockManager()->UnlockRecord(SessionID, *FTableLocksFile, RecordID);
}

bool TABSDiskTableData::IsRecordLocked(int32_t SessionID, const TABSPageItemID& RecordID) {
  // Unlike the other calls, which return true in a single-user database, this one returns false
  // there.
  if (!MultiUser()) return false;
  return DiskDatabaseData()->TableLockManager()->IsRecordLocked(SessionID, *FTableLocksFile, RecordID);
}

void TABSDiskTableData::LockTableForCursor(TABSLocalCursor& Cursor) {
  const TABSLockType type = Cursor.Exclusive ? ltX : ltIS;
  if (LockTable(Cursor.SessionID(), type, kOpenLockTryCount, kOpenLockDelayMs)) return;
  // The error code shows which open was refused: 20208 for an exclusive open, 20209 for a shared
  // one.
  if (Cursor.Exclusive) throw EABSException(20208, msg::TableOpenByAnotherUser, FTableName);
  throw EABSException(20209, msg::CannotOpenTableLocked, FTableName);
}

void TABSDiskTableData::UnlockTableForCursor(TABSLocalCursor& Cursor) {
  // The type is chosen as in LockTableForCursor, so the lock taken at open is the one released.
  // True for IgnoreIfNoLock tolerates a cursor whose lock was never granted, and the result is
  // ignored.
  UnlockTable(Cursor.SessionID(), Cursor.Exclusive ? ltX : ltIS, true);
}

TABSDiskTableData::MultiUserRead::MultiUserRead(TABSDiskTableData* Table, int32_t SessionID, int32_t ErrorCode)
    : FTable(Table), FSessionID(SessionID) {
  // In a single-user database nothing is locked, the counters are not reloaded and FLocked stays
  // false.
  if (!FTable->MultiUser()) return;
  if (!FTable->LockTable(SessionID, ltS, kReadLockTryCount, kReadLockDelayMs)) {
    // The caller's error code is used. FLocked is still false, and the destructor does not run
    // because construction failed.
    throw EABSException(ErrorCode, msg::TableIsLocked);
  }
  FLocked = true;
  // A throw here also skips the destructor, so the catch must release the shared lock before
  // rethrowing.
  try {
    FTable->LoadMostUpdated(SessionID);
  } catch (...) {
    FTable->UnlockTable(SessionID, ltS, true);
    throw;
  }
}

TABSDiskTableData::MultiUserRead::~MultiUserRead() {
  if (!FLocked) return;
  // Errors are swallowed because a destructor that throws while the stack unwinds would terminate
  // the process.
  try {
    FTable->UnlockTable(FSessionID, ltS, true);
  } catch (...) {
  }
}

}  // namespace kestrel::engine
