// Turns table and record lock requests of multi-user sessions into lock
// bytes of the tables' locks files. Every test of other sessions' bytes and
// the taking of a byte happen under the locks file's file lock, so for other
// processes the two are one step. A session's weaker lock on a table it
// already holds more strongly stays logical (no byte) and gets its byte
// before the stronger one is released. Single-user databases never lock:
// their table data answers every request with success without calling here.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/storage/page.h"
#include "engine/storage/table_lock_list.h"
#include "engine/storage/table_locks_file.h"

namespace kestrel::engine {

class TABSDiskPageManager;

// Waits of the engine's own lock steps: attempts and the sleep after each.
inline constexpr int32_t kTableLockReleaseTryCount = 4500;
inline constexpr int32_t kTableLockReleaseDelayMs = 20;
inline constexpr int32_t kCommitLockTryCount = 900;
inline constexpr int32_t kCommitLockDelayMs = 100;

class TABSDatabaseTableLockManager {
 public:
  TABSDatabaseTableLockManager(int32_t MaxSessionCount, TABSDiskPageManager* PageManager);

  bool LockTable(int32_t SessionID, TABSLockType LockType, bool AllowXIRWAfterSIRW, bool NoThreadLock,
                 int32_t aDelayMS, int32_t aTryCount, TABSTableLocksFile& TableLocksFile);
  bool UnlockTable(int32_t SessionID, TABSLockType LockType, bool IgnoreCount, bool IgnoreIfNoLock,
                   TABSTableLocksFile& TableLocksFile);
  bool LockRecord(int32_t SessionID, TABSTableLocksFile& TableLocksFile, int32_t aDelayMS, int32_t aTryCount,
                  TABSPageItemID RecordID);
  bool UnlockRecord(int32_t SessionID, TABSTableLocksFile& TableLocksFile, TABSPageItemID RecordID);
  bool IsRecordLocked(int32_t SessionID, TABSTableLocksFile& TableLocksFile, TABSPageItemID RecordID);
  // Raises every intent write lock of the session to a read-write lock so
  // that no reader sees the commit half written; false when one failed.
  bool AddRWLocksBeforeCommit(int32_t SessionID);
  // Drops the write locks of a finished transaction.
  bool ClearTransactionLocks(int32_t SessionID);

  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  const TABSTableLockList& SessionLocks(int32_t SessionID);
  // Caps every wait for another session's lock at this many attempts, so a
  // caller that would rather give up early (a test, a tool) can. 0: no cap.
  void SetTryCountLimit(int32_t Limit) { FTryCountLimit = Limit; }

 private:
  TABSTableLockList& List(int32_t SessionID);
  int32_t Tries(int32_t aTryCount) const;
  bool LockTableLocked(std::unique_lock<std::recursive_mutex>& guard, int32_t SessionID, TABSLockType LockType,
                       bool AllowXIRWAfterSIRW, int32_t aDelayMS, int32_t aTryCount, TABSTableLocksFile& File);
  bool UnlockTableLocked(int32_t SessionID, TABSLockType LockType, bool IgnoreCount, bool IgnoreIfNoLock,
                         TABSTableLocksFile& File);
  void SleepUnlocked(std::unique_lock<std::recursive_mutex>& guard, int32_t ms);

  std::vector<TABSTableLockList> FSessionLockList;
  int32_t FMaxSessionCount;
  std::recursive_mutex FCSect;
  TABSDiskPageManager* LPageManager;
  int32_t FTryCountLimit = 0;
};

}  // namespace kestrel::engine
