/*
 * Tracks, per session and per table, how many shared and read-write locks the session holds,
 * whether it has loaded the table's most updated state and which state number it saw, plus a stack
 * of tables the session is working with. Lock and unlock calls reset a table's entry whenever both
 * counts are zero, so a loaded flag only lives within one period of held locks. GetWorkTableState
 * reads the entry of the most recently begun work table. Sessions and table entries are created on
 * first mention and never removed.
 */
#include "engine/storage/table_pages_cache_manager.h"

#include <algorithm>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"

namespace kestrel::engine {

namespace {

// Lock counts are left alone; callers decide when the entry is idle.
void ResetEntry(TABSDTPCTableInfo& t) {
  t.IsMostUpdatedLoaded = false;
  t.TableState = -1;
}

}  // namespace

TABSDTPCSessionInfo& TABSDiskTablePagesCacheManager::Session(int32_t SessionID) {
  // SessionID -2 maps to slot 0, -1 to slot 1, 0 to slot 2; widened to 64 bits so the +2 cannot
  // overflow.
  const int64_t index = static_cast<int64_t>(SessionID) + 2;
  if (index < 0) throw EABSException(20186, msg::InvalidSessionId);
  // Grows to reach the slot, e.g. SessionID 5 on an empty vector makes 8 sessions; references to
  // sessions obtained earlier may no longer be valid.
  if (index >= static_cast<int64_t>(FSessionInfo.size())) FSessionInfo.resize(static_cast<size_t>(index) + 1);
  return FSessionInfo[static_cast<size_t>(index)];
}

TABSDTPCTableInfo& TABSDiskTablePagesCacheManager::Table(int32_t SessionID, int32_t TableID) {
  auto& tables = Session(SessionID).FTableInfo;
  for (auto& t : tables) {
    if (t.TableID == TableID) return t;
  }
  // A new entry has no locks, is not loaded and has state -1; entries stay unique per TableID.
  tables.push_back(TABSDTPCTableInfo{TableID, 0, 0, false, -1});
  return tables.back();
}

void TABSDiskTablePagesCacheManager::TableIsSLocked(int32_t SessionID, int32_t TableID) {
  auto& t = Table(SessionID, TableID);
  // The first lock on an idle entry starts with a cleared loaded flag, so a state from an earlier
  // lock period is not reused.
  if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) ResetEntry(t);
  ++t.TableSLockCount;
}

void TABSDiskTablePagesCacheManager::TableIsRWLocked(int32_t SessionID, int32_t TableID) {
  auto& t = Table(SessionID, TableID);
  if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) ResetEntry(t);
  ++t.TableRWLockCount;
}

void TABSDiskTablePagesCacheManager::TableIsSUnlocked(int32_t SessionID, int32_t TableID) {
  auto& t = Table(SessionID, TableID);
  // Unbalanced unlocks stop at zero instead of going negative.
  if (t.TableSLockCount > 0) --t.TableSLockCount;
  if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) ResetEntry(t);
}

void TABSDiskTablePagesCacheManager::TableIsRWUnlocked(int32_t SessionID, int32_t TableID) {
  auto& t = Table(SessionID, TableID);
  if (t.TableRWLockCount > 0) --t.TableRWLockCount;
  if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) ResetEntry(t);
}

bool TABSDiskTablePagesCacheManager::GetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID) {
  return Table(SessionID, TableID).IsMostUpdatedLoaded;
}

void TABSDiskTablePagesCacheManager::SetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID,
                                                            int32_t TableState) {
  auto& t = Table(SessionID, TableID);
  // Only the first load within a lock period records its state.
  if (t.IsMostUpdatedLoaded) return;
  t.TableState = TableState;
  t.IsMostUpdatedLoaded = true;
}

void TABSDiskTablePagesCacheManager::BeginWorkWithTable(int32_t SessionID, int32_t TableID) {
  Session(SessionID).FWorkTableIDs.push_back(TableID);
}

void TABSDiskTablePagesCacheManager::EndWorkWithTable(int32_t SessionID, int32_t TableID) {
  auto& ids = Session(SessionID).FWorkTableIDs;
  // Removes the first matching ID, which need not be the most recently begun one.
  auto it = std::find(ids.begin(), ids.end(), TableID);
  if (it != ids.end()) ids.erase(it);
}

bool TABSDiskTablePagesCacheManager::GetWorkTableState(int32_t SessionID, int32_t& WorkTableState) {
  auto& ids = Session(SessionID).FWorkTableIDs;
  // No work table: WorkTableState is left untouched.
  if (ids.empty()) return false;
  const auto& t = Table(SessionID, ids.back());
  WorkTableState = t.TableState;
  // WorkTableState is written even when false, e.g. -1 after a reset.
  return (t.TableSLockCount + t.TableRWLockCount > 0) && t.IsMostUpdatedLoaded;
}

}  // namespace kestrel::engine
