/*
 * Keeps one session's table and record lock entries in a flat vector, keyed by lock type and the
 * first page of a table's locks file. Find is a linear search that every other method relies on.
 * AddLock raises the count of an existing entry rather than adding a second one, so each key
 * occurs at most once. RemoveLock lowers that count and erases the entry once it reaches zero,
 * telling the caller whether the erased entry held a real byte that must now be released.
 */
#include "engine/storage/table_lock_list.h"

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"

namespace kestrel::engine {

int32_t TABSTableLockList::Find(TABSLockType LockType, int32_t LocksFilePageNo) const {
  for (size_t i = 0; i < FLockList.size(); ++i) {
    if (FLockList[i].LockType == LockType && FLockList[i].LocksFilePageNo == LocksFilePageNo) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

void TABSTableLockList::AddLock(TABSLockType LockType, int32_t LocksFilePageNo, bool IsXIRWAfterSIRWAllowed,
                                bool HasPhysicalLock) {
  const int32_t i = Find(LockType, LocksFilePageNo);
  if (i >= 0) {
    // A repeated request keeps the flags of the first one: an entry added as logical stays logical
    // even if HasPhysicalLock is true now.
    ++FLockList[static_cast<size_t>(i)].Count;
    return;
  }
  FLockList.push_back({LockType, LocksFilePageNo, 1, HasPhysicalLock, IsXIRWAfterSIRWAllowed});
}

void TABSTableLockList::RemoveLock(TABSLockType LockType, int32_t LocksFilePageNo, bool IgnoreCount,
                                   bool& HasPhysicalLock) {
  const int32_t i = Find(LockType, LocksFilePageNo);
  // A missing entry is treated as an error rather than ignored.
  if (i < 0) throw EABSException(20202, msg::TableLockNotFound);
  TABSTableLockItem& item = FLockList[static_cast<size_t>(i)];
  --item.Count;
  HasPhysicalLock = false;
  // IgnoreCount drops the entry at once: with Count 3, a single call removes all three holds.
  if (item.Count <= 0 || IgnoreCount) {
    HasPhysicalLock = item.HasPhysicalLock;
    FLockList.erase(FLockList.begin() + i);
  }
}

bool TABSTableLockList::LockExists(TABSLockType LockType, int32_t LocksFilePageNo) const {
  return Find(LockType, LocksFilePageNo) >= 0;
}

bool TABSTableLockList::LockExists(TABSLockType LockType, int32_t LocksFilePageNo,
                                   bool IsXIRWAfterSIRWAllowed) const {
  const int32_t i = Find(LockType, LocksFilePageNo);
  return i >= 0 && FLockList[static_cast<size_t>(i)].IsXIRWAfterSIRWAllowed == IsXIRWAfterSIRWAllowed;
}

bool TABSTableLockList::StrongerLockExists(TABSLockType LockType, int32_t LocksFilePageNo) const {
  for (const TABSTableLockItem& item : FLockList) {
    // A record lock entry stands for a record byte, never for the table.
    if (item.LocksFilePageNo != LocksFilePageNo || item.LockType == LockType || item.LockType == ltU) continue;
    // Example: RW covers S, because RW is compatible only with IS, SIRW and U, and S is compatible
    // with all three of those.
    if (LockTypeCovers(item.LockType, LockType)) return true;
  }
  return false;
}

void TABSTableLockList::SetPhysicalLock(int32_t ItemNo) {
  // at() throws std::out_of_range for an index outside the list.
  FLockList.at(static_cast<size_t>(ItemNo)).HasPhysicalLock = true;
}

bool TABSTableLockList::IsWeakerNonPhysicalLock(int32_t ItemNo, TABSLockType LockType) const {
  const TABSTableLockItem& item = FLockList.at(static_cast<size_t>(ItemNo));
  return !item.HasPhysicalLock && LockTypeCovers(LockType, item.LockType);
}

}  // namespace kestrel::engine
