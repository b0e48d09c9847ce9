/*
 * Maps each session's lock requests onto the lock bytes of a table's locks file, and keeps the
 * session's own view of its locks in a TABSTableLockList indexed by session ID. Public methods
 * take the recursive mutex FCSect first; LockTable can skip that step with NoThreadLock. Each
 * attempt takes the locks file's file lock, tests the bytes of other sessions, sets its own byte
 * and drops the file lock, and sleeping between attempts also frees FCSect. Unlocking first
 * updates the list, then gives weaker logical locks their own bytes, then releases the byte, and
 * puts the entry back if the release fails. The transaction helpers call the Locked variants while
 * they hold FCSect, opening a locks file for each table involved.
 */
#include "engine/storage/table_lock_manager.h"

#include <algorithm>
#include <chrono>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/system.h"
#include "engine/storage/disk_page_manager.h"

namespace kestrel::engine {

namespace {

// Tries an action up to count times, sleeping delayMs after each failure.
template <typename Attempt>
bool Retry(int32_t count, int32_t delayMs, Attempt attempt) {
  // A count of 0 or less makes no attempt and returns false.
  for (int32_t i = 0; i < count; ++i) {
    if (attempt()) return true;
    platform::SleepMs(delayMs);
  }
  return false;
}

}  // namespace

// A negative MaxSessionCount gives an empty vector, and List then rejects every session ID with
// 20200.
TABSDatabaseTableLockManager::TABSDatabaseTableLockManager(int32_t MaxSessionCount, TABSDiskPageManager* PageManager)
    : FSessionLockList(static_cast<size_t>(std::max(MaxSessionCount, 0))),
      FMaxSessionCount(MaxSessionCount),
      LPageManager(PageManager) {}

TABSTableLockList& TABSDatabaseTableLockManager::List(int32_t SessionID) {
  if (SessionID < 0 || SessionID >= FMaxSessionCount) throw EABSException(20200, msg::CannotSetTableLockRepair);
  return FSessionLockList[static_cast<size_t>(SessionID)];
}

const TABSTableLockList& TABSDatabaseTableLockManager::SessionLocks(int32_t SessionID) {
  std::lock_guard guard(FCSect);
  return List(SessionID);
}

int32_t TABSDatabaseTableLockManager::Tries(int32_t aTryCount) const {
  // Example: Tries(0) is 1; Tries(900) is 50 with a limit of 50, and 900 with no limit.
  const int32_t n = std::max(aTryCount, 1);
  return FTryCountLimit > 0 ? std::min(n, FTryCountLimit) : n;
}

// With NoThreadLock the guard starts out unlocked; after the first sleep it holds FCSect until
// LockTable returns.
void TABSDatabaseTableLockManager::SleepUnlocked(std::unique_lock<std::recursive_mutex>& guard, int32_t ms) {
  // Other threads of the process may release their locks meanwhile.
  if (guard.owns_lock()) guard.unlock();
  platform::SleepMs(ms);
  guard.lock();
}

// ---- table locks ------------------------------------------------------------------

bool TABSDatabaseTableLockManager::LockTable(int32_t SessionID, TABSLockType LockType, bool AllowXIRWAfterSIRW,
                                             bool NoThreadLock, int32_t aDelayMS, int32_t aTryCount,
                                             TABSTableLocksFile& TableLocksFile) {
  // When the page manager reports exclusive access, every request succeeds without touching the
  // list or any file.
  if (LPageManager->Exclusive()) return true;
  std::unique_lock guard(FCSect, std::defer_lock);
  if (!NoThreadLock) guard.lock();
  return LockTableLocked(guard, SessionID, LockType, AllowXIRWAfterSIRW, aDelayMS, aTryCount, TableLocksFile);
}

bool TABSDatabaseTableLockManager::LockTableLocked(std::unique_lock<std::recursive_mutex>& guard, int32_t SessionID,
                                                   TABSLockType LockType, bool AllowXIRWAfterSIRW, int32_t aDelayMS,
                                                   int32_t aTryCount, TABSTableLocksFile& File) {
  TABSTableLockList& list = List(SessionID);
  const int32_t page = File.StartPageNo();
  if (list.LockExists(LockType, page)) {
    // SIRW cannot be taken a second time; any other type that is already held only has its count
    // raised.
    if (LockType == ltSIRW) return false;
    list.AddLock(LockType, page, AllowXIRWAfterSIRW, true);
    return true;
  }
  if (list.StrongerLockExists(LockType, page)) {
    // The entry is logical: no byte is set, because the stronger entry already keeps other
    // sessions out.
    list.AddLock(LockType, page, true, false);
    return true;
  }
  const int32_t tries = Tries(aTryCount);
  // Example: aDelayMS 100 gives a sleep of 50 ms plus RandomBelow(50); aDelayMS 1 gives a half of
  // 0, so there is no sleep at all.
  const int32_t half = std::max(aDelayMS / 2, 0);
  for (int32_t attempt = 0; attempt < tries; ++attempt) {
    if (File.LockFile()) {
      bool granted = false;
      try {
        if (File.IsTableLockAllowed(SessionID, LockType, AllowXIRWAfterSIRW)) {
          // An exclusive lock is the file lock itself, kept until released.
          if (LockType != ltX && !File.LockTable(SessionID, LockType)) {
            throw EABSException(20203, msg::CannotSetTableLock);
          }
          granted = true;
        }
      } catch (...) {
        // The file lock is released before rethrowing, so a failure here does not block other
        // processes.
        File.UnlockFile();
        throw;
      }
      // A granted X keeps the file lock, because that lock is the X lock; in every other case the
      // file lock is released before sleeping or returning.
      if (!(granted && LockType == ltX)) File.UnlockFile();
      if (granted) {
        list.AddLock(LockType, page, AllowXIRWAfterSIRW, true);
        return true;
      }
    } else {
      // A failed file lock goes to RaiseIfLockFailedOnDisk before the next attempt is made.
      LPageManager->RaiseIfLockFailedOnDisk();
    }
    // No sleep follows the last attempt.
    if (attempt + 1 < tries) {
      const int32_t ms = half + (half > 0 ? static_cast<int32_t>(platform::RandomBelow(static_cast<uint32_t>(half))) : 0);
      SleepUnlocked(guard, ms);
    }
  }
  return false;
}

bool TABSDatabaseTableLockManager::UnlockTable(int32_t SessionID, TABSLockType LockType, bool IgnoreCount,
                                               bool IgnoreIfNoLock, TABSTableLocksFile& TableLocksFile) {
  if (LPageManager->Exclusive()) return true;
  std::lock_guard guard(FCSect);
  return UnlockTableLocked(SessionID, LockType, IgnoreCount, IgnoreIfNoLock, TableLocksFile);
}

bool TABSDatabaseTableLockManager::UnlockTableLocked(int32_t SessionID, TABSLockType LockType, bool IgnoreCount,
                                                     bool IgnoreIfNoLock, TABSTableLocksFile& File) {
  TABSTableLockList& list = List(SessionID);
  const int32_t page = File.StartPageNo();
  const int32_t index = list.Find(LockType, page);
  // A missing lock counts as success only with IgnoreIfNoLock; otherwise RemoveLock raises 20202.
  if (index < 0 && IgnoreIfNoLock) return true;
  // The entry is copied before RemoveLock erases it, so restore can add it back with its XIRW
  // flag.
  const TABSTableLockItem removed = index >= 0 ? list.Items()[static_cast<size_t>(index)] : TABSTableLockItem{};
  bool physical = false;
  list.RemoveLock(LockType, page, IgnoreCount, physical);
  // A logical entry, or one whose count is still above zero, has no byte to release.
  if (!physical || list.LockExists(LockType, page)) return true;

  // Up to 4500 attempts at 20 ms each allow about 90 s per Retry, unless a try count limit is set.
  const int32_t releaseTries = Tries(kTableLockReleaseTryCount);
  auto restore = [&] {
    list.AddLock(removed.LockType, page, removed.IsXIRWAfterSIRWAllowed, true);
    for (int32_t i = 1; i < removed.Count && !IgnoreCount; ++i) list.AddLock(removed.LockType, page, false, true);
  };
  // Weaker locks that the released one covered need their own bytes now.
  const bool needFileLock = LockType != ltX;
  // An X holder already owns the file lock, because that lock is what it releases.
  if (needFileLock && !Retry(releaseTries, kTableLockReleaseDelayMs, [&] { return File.LockFile(); })) {
    restore();
    return false;
  }
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TABSTableLockItem& item = list.Items()[static_cast<size_t>(i)];
    // U entries stand for record bytes and X entries have no byte, so neither is given a byte
    // here.
    if (item.LocksFilePageNo != page || item.LockType == ltU || item.LockType == ltX) continue;
    if (!list.IsWeakerNonPhysicalLock(i, LockType)) continue;
    // A byte that cannot be set leaves the entry logical.
    if (File.LockTable(SessionID, item.LockType)) list.SetPhysicalLock(i);
  }
  const bool released = Retry(releaseTries, kTableLockReleaseDelayMs, [&] {
    // X is released by dropping the file lock itself.
    return LockType == ltX ? File.UnlockFile() : File.UnlockTable(SessionID, LockType);
  });
  if (needFileLock) File.UnlockFile();
  // On failure the entry is restored as physical and 20204 is raised; weaker locks that got their
  // bytes in the loop above keep them.
  if (!released) {
    restore();
    throw EABSException(20204, msg::CannotUnlockTable);
  }
  return true;
}

// ---- record locks ------------------------------------------------------------------

bool TABSDatabaseTableLockManager::LockRecord(int32_t SessionID, TABSTableLocksFile& TableLocksFile,
                                              int32_t aDelayMS, int32_t aTryCount, TABSPageItemID RecordID) {
  std::unique_lock guard(FCSect);
  TABSTableLockList& list = List(SessionID);
  const int32_t page = TableLocksFile.StartPageNo();
  // A session has one record byte and one stored record ID per table, so a second record lock on
  // the same table is refused.
  if (list.LockExists(ltU, page)) return false;
  if (list.LockExists(ltX, page) || list.LockExists(ltXIRW, page, false)) {
    // Under these table locks the record lock is only recorded: no byte is set and no record ID is
    // written.
    list.AddLock(ltU, page, false, false);
    return true;
  }
  const auto start = std::chrono::steady_clock::now();
  // The total wait is capped at aDelayMS times the tries; for example, 50 ms and 10 tries stop the
  // loop after 500 ms or after the tenth attempt, whichever comes first.
  const auto limit = std::chrono::milliseconds(static_cast<int64_t>(std::max(aDelayMS, 0)) * Tries(aTryCount));
  const int32_t tries = Tries(aTryCount);
  for (int32_t attempt = 0; attempt < tries; ++attempt) {
    if (TableLocksFile.LockFile()) {
      bool granted = false;
      try {
        if (!TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID)) {
          // Setting the byte can still fail after the test succeeded; that raises 20205 and
          // releases the file lock.
          if (!TableLocksFile.LockRecord(SessionID, RecordID)) throw EABSException(20205, msg::CannotLockRecord);
          granted = true;
        }
      } catch (...) {
        TableLocksFile.UnlockFile();
        throw;
      }
      TableLocksFile.UnlockFile();
      if (granted) {
        list.AddLock(ltU, page, false, true);
        return true;
      }
    } else {
      LPageManager->RaiseIfLockFailedOnDisk();
    }
    if (attempt + 1 >= tries || std::chrono::steady_clock::now() - start >= limit) break;
    // Unlike LockTable, the sleep here has a fixed length of aDelayMS.
    SleepUnlocked(guard, aDelayMS);
  }
  return false;
}

bool TABSDatabaseTableLockManager::UnlockRecord(int32_t SessionID, TABSTableLocksFile& TableLocksFile,
                                                TABSPageItemID) {
  std::lock_guard guard(FCSect);
  TABSTableLockList& list = List(SessionID);
  const int32_t page = TableLocksFile.StartPageNo();
  // A missing record lock returns false instead of raising.
  if (!list.LockExists(ltU, page)) return false;
  bool physical = false;
  list.RemoveLock(ltU, page, true, physical);
  if (!physical) return true;
  // Each attempt takes and drops the file lock itself; the list entry is already gone when 20206
  // is raised.
  const bool released = Retry(Tries(kTableLockReleaseTryCount), kTableLockReleaseDelayMs, [&] {
    if (!TableLocksFile.LockFile()) return false;
    const bool ok = TableLocksFile.UnlockRecord(SessionID);
    TableLocksFile.UnlockFile();
    return ok;
  });
  if (!released) throw EABSException(20206, msg::CannotUnlockRecord);
  return true;
}

bool TABSDatabaseTableLockManager::IsRecordLocked(int32_t SessionID, TABSTableLocksFile& TableLocksFile,
                                                  TABSPageItemID RecordID) {
  std::lock_guard guard(FCSect);
  // Looks only at the bytes of other sessions in the file; the caller's own list is not consulted.
  return TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID);
}

// ---- transactions ----------------------------------------------------------------------

bool TABSDatabaseTableLockManager::AddRWLocksBeforeCommit(int32_t SessionID) {
  std::unique_lock guard(FCSect);
  TABSTableLockList& list = List(SessionID);
  std::vector<int32_t> tables;
  for (const TABSTableLockItem& item : list.Items()) {
    // Only RW and X have compatible sets that fall within RW's set (IS, SIRW, U), so only an RW or
    // X entry on the same table counts as covering.
    if (item.LockType != ltXIRW) continue;
    bool covered = false;
    for (const TABSTableLockItem& other : list.Items()) {
      if (other.LocksFilePageNo == item.LocksFilePageNo && other.LockType != ltU &&
          LockTypeCovers(other.LockType, ltRW)) {
        covered = true;
      }
    }
    // Pages are collected first because LockTableLocked adds entries to the list, which would
    // invalidate the range-for loop.
    if (!covered) tables.push_back(item.LocksFilePageNo);
  }
  bool ok = true;
  for (int32_t page : tables) {
    TABSTableLocksFile file(LPageManager);
    file.OpenFile(page);
    // Each wait is up to 900 attempts with sleeps of 50 ms plus RandomBelow(50).
    if (!LockTableLocked(guard, SessionID, ltRW, true, kCommitLockDelayMs, kCommitLockTryCount, file)) {
      ok = false;
      break;
    }
  }
  if (ok) return true;
  std::vector<int32_t> rwTables;
  // On failure every RW entry of the session is released, not only the ones taken in this call.
  for (const TABSTableLockItem& item : list.Items()) {
    if (item.LockType == ltRW) rwTables.push_back(item.LocksFilePageNo);
  }
  for (int32_t page : rwTables) {
    TABSTableLocksFile file(LPageManager);
    file.OpenFile(page);
    UnlockTableLocked(SessionID, ltRW, true, true, file);
    // IgnoreCount removes the whole entry, so any RW entry still present means the release failed.
    if (list.LockExists(ltRW, page)) throw EABSException(20234, msg::TableLocksStillExist);
  }
  return false;
}

bool TABSDatabaseTableLockManager::ClearTransactionLocks(int32_t SessionID) {
  std::unique_lock guard(FCSect);
  TABSTableLockList& list = List(SessionID);
  std::vector<int32_t> edited;
  for (const TABSTableLockItem& item : list.Items()) {
    // Tables with a record lock and no SIRW yet are collected before any lock is taken, for the
    // same iterator reason as above.
    if (item.LockType == ltU && !list.LockExists(ltSIRW, item.LocksFilePageNo)) edited.push_back(item.LocksFilePageNo);
  }
  for (int32_t page : edited) {
    TABSTableLocksFile file(LPageManager);
    file.OpenFile(page);
    // Returns false with the write locks still held.
    if (!LockTableLocked(guard, SessionID, ltSIRW, true, kCommitLockDelayMs, kCommitLockTryCount, file)) return false;
  }
  // Entries are copied because UnlockTableLocked erases them from the list.
  std::vector<TABSTableLockItem> writeLocks;
  for (const TABSTableLockItem& item : list.Items()) {
    if (item.LockType == ltXIRW || item.LockType == ltRW) writeLocks.push_back(item);
  }
  // The stronger lock goes first so a weaker one of the same table is left
  // with its byte, never without.
  std::stable_sort(writeLocks.begin(), writeLocks.end(),
                   [](const TABSTableLockItem& a, const TABSTableLockItem& b) { return a.LockType > b.LockType; });
  for (const TABSTableLockItem& item : writeLocks) {
    TABSTableLocksFile file(LPageManager);
    file.OpenFile(item.LocksFilePageNo);
    // Entries that are already gone are skipped without raising 20202.
    UnlockTableLocked(SessionID, item.LockType, true, true, file);
  }
  return true;
}

}  // namespace kestrel::engine
