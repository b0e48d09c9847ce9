// The table locks one session holds: per (lock type, table) how often the
// session took it, and whether the lock byte is really held (physical) or
// the lock is only recorded because a stronger lock of the same session on
// the same table already keeps others out (logical). A table is named by the
// first page of its locks file.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/table_locks_file.h"

namespace kestrel::engine {

struct TABSTableLockItem {
  TABSLockType LockType = ltIS;
  int32_t LocksFilePageNo = -1;
  int32_t Count = 0;
  bool HasPhysicalLock = false;
  bool IsXIRWAfterSIRWAllowed = false;
};

class TABSTableLockList {
 public:
  TABSTableLockList() = default;
  // A list destroyed with entries left means locks were never released;
  // the entries are dropped (a destructor cannot raise 20201 safely).
  ~TABSTableLockList() = default;

  void AddLock(TABSLockType LockType, int32_t LocksFilePageNo, bool IsXIRWAfterSIRWAllowed, bool HasPhysicalLock);
  // Raises 20202 when the lock is missing. HasPhysicalLock tells whether the
  // removed entry held its byte; false while the count stays above zero.
  void RemoveLock(TABSLockType LockType, int32_t LocksFilePageNo, bool IgnoreCount, bool& HasPhysicalLock);
  bool LockExists(TABSLockType LockType, int32_t LocksFilePageNo) const;
  bool LockExists(TABSLockType LockType, int32_t LocksFilePageNo, bool IsXIRWAfterSIRWAllowed) const;
  // Another entry of the same table whose type covers LockType.
  bool StrongerLockExists(TABSLockType LockType, int32_t LocksFilePageNo) const;
  void SetPhysicalLock(int32_t ItemNo);
  // LockType covers the entry's type and the entry holds no byte.
  bool IsWeakerNonPhysicalLock(int32_t ItemNo, TABSLockType LockType) const;
  int32_t Find(TABSLockType LockType, int32_t LocksFilePageNo) const;

  const std::vector<TABSTableLockItem>& Items() const { return FLockList; }
  int32_t Count() const { return static_cast<int32_t>(FLockList.size()); }

 private:
  std::vector<TABSTableLockItem> FLockList;
};

}  // namespace kestrel::engine
