/*
 * Implements the locks file of one table as byte locks on a direct internal file. For N session
 * slots, session s's lock of type t is byte t*N+s, and a record lock also writes the record's page
 * number and item number into the session's 6-byte slot. Test-and-set sequences depend on the
 * caller holding the file lock (LockFile/UnlockFile) around them. A single compatibility matrix
 * decides which lock types conflict, and LockTypeCovers derives from it which type is at least as
 * strong as another.
 */
#include "engine/storage/table_locks_file.h"

#include <algorithm>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/storage/disk_page_manager.h"

namespace kestrel::engine {

namespace {

// Rows: held type, columns: requested type.
constexpr bool kCompatible[7][7] = {
    {1, 1, 1, 1, 1, 1, 0},  // ltIS
    {1, 1, 1, 1, 0, 1, 0},  // ltS
    {1, 1, 1, 0, 1, 1, 0},  // ltSIRW
    {1, 1, 0, 0, 0, 1, 0},  // ltXIRW
    {1, 0, 1, 0, 0, 1, 0},  // ltRW
    {1, 1, 1, 1, 1, 1, 0},  // ltU
    {0, 0, 0, 0, 0, 0, 0},  // ltX
};

}  // namespace

// Indexes the matrix with the raw enum values and performs no range check.
bool LockTypesCompatible(TABSLockType held, TABSLockType requested) { return kCompatible[held][requested]; }

// Example: IS and U have identical rows, so each covers the other; X's row is all zero, so X
// covers every type.
bool LockTypeCovers(TABSLockType a, TABSLockType b) {
  for (int t = ltIS; t <= ltX; ++t) {
    if (kCompatible[a][t] && !kCompatible[b][t]) return false;
  }
  return true;
}

TABSTableLocksFile::TABSTableLocksFile(TABSDiskPageManager* PageManager) : LPageManager(PageManager) {}

void TABSTableLocksFile::CheckOpened(int32_t code) const {
  if (!FFile) throw EABSException(code, msg::NilPointer);
}

int32_t TABSTableLocksFile::CreateFile(int32_t aMaxSessionCount) {
  TABSInternalDBDirectAccessFile file(LPageManager, ptTableLocks);
  // Example: 10 sessions give a file of 120 bytes.
  file.CreateFile(kTableLocksBytesPerSession * aMaxSessionCount);
  return file.StartPageNo();
}

void TABSTableLocksFile::OpenFile(int32_t aStartPageNo) {
  auto file = std::make_unique<TABSInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
  file->OpenFile(aStartPageNo);
  // The slot count is recovered from the file size, for example 120 / 12 = 10.
  FMaxSessionCount = file->FileSize() / kTableLocksBytesPerSession;
  FFile = std::move(file);
}

void TABSTableLocksFile::CloseFile() {
  FFile.reset();
  FMaxSessionCount = 0;
}

void TABSTableLocksFile::DeleteFile() {
  CheckOpened(10483);
  FFile->DeleteFile();
  CloseFile();
}

int32_t TABSTableLocksFile::StartPageNo() const {
  CheckOpened(10483);
  return FFile->StartPageNo();
}

bool TABSTableLocksFile::LockTable(int32_t SessionID, TABSLockType LockType) {
  CheckOpened(10489);
  if (SessionID < 0 || SessionID >= FMaxSessionCount) throw EABSException(20200, msg::CannotSetTableLockRepair);
  // X has no byte, so LockTable always returns false for it.
  if (LockType == ltX) return false;
  return FFile->LockByte(LockType * FMaxSessionCount + SessionID);
}

bool TABSTableLocksFile::UnlockTable(int32_t SessionID, TABSLockType LockType) {
  CheckOpened(10494);
  if (LockType == ltX || SessionID < 0 || SessionID >= FMaxSessionCount) return false;
  return FFile->UnlockByte(LockType * FMaxSessionCount + SessionID);
}

bool TABSTableLocksFile::IsTableLockedByAnyOtherSession(int32_t SessionID, TABSLockType LockType) {
  CheckOpened(10490);
  if (LockType == ltX) return false;
  const int32_t base = LockType * FMaxSessionCount;
  // Example: N=10 and s=3 test bytes base..base+2 and base+4..base+9, leaving out the session's
  // own byte.
  const int32_t self = std::clamp(SessionID, 0, FMaxSessionCount);
  return FFile->IsRegionLocked(base, self) || FFile->IsRegionLocked(base + self + 1, FMaxSessionCount - self - 1);
}

bool TABSTableLocksFile::IsTableLockAllowed(int32_t SessionID, TABSLockType LockType, bool AllowXIRWAfterSIRW) {
  for (int t = ltIS; t <= ltX; ++t) {
    const auto held = static_cast<TABSLockType>(t);
    if (LockTypesCompatible(held, LockType)) continue;
    // This exception lets XIRW be granted while others hold SIRW, which the matrix forbids.
    if (AllowXIRWAfterSIRW && LockType == ltXIRW && held == ltSIRW) continue;
    // A held X is tested too, but IsTableLockedByAnyOtherSession returns false for it, so another
    // session's X shows up only as the file lock.
    if (IsTableLockedByAnyOtherSession(SessionID, held)) return false;
  }
  return true;
}

bool TABSTableLocksFile::LockRecord(int32_t SessionID, TABSPageItemID RecordID) {
  CheckOpened(10491);
  if (SessionID < 0 || SessionID >= FMaxSessionCount) return false;
  if (!FFile->LockByte(ltU * FMaxSessionCount + SessionID)) return false;
  uint8_t id[6];
  EncodeInt32(id, RecordID.PageNo);
  EncodeFixed16(id + 4, RecordID.PageItemNo);
  // The 4-byte page number is followed by the 2-byte item number; for N=10 and s=3 the slot starts
  // at byte 78.
  FFile->WriteBuffer(id, 6, 6 * FMaxSessionCount + 6 * SessionID);
  return true;
}

bool TABSTableLocksFile::UnlockRecord(int32_t SessionID) {
  CheckOpened(10492);
  if (SessionID < 0 || SessionID >= FMaxSessionCount) return false;
  // The stored record ID is left in place; readers skip slots whose byte is unlocked.
  return FFile->UnlockByte(ltU * FMaxSessionCount + SessionID);
}

bool TABSTableLocksFile::IsRecordLockedByAnyOtherSession(int32_t SessionID, TABSPageItemID RecordID) {
  CheckOpened(10493);
  const int32_t base = ltU * FMaxSessionCount;
  // A single test over the whole U range skips reading any slot when no session holds a record
  // lock.
  if (!FFile->IsRegionLocked(base, FMaxSessionCount)) return false;
  for (int32_t s = 0; s < FMaxSessionCount; ++s) {
    if (s == SessionID || !FFile->IsByteLocked(base + s)) continue;
    uint8_t id[6];
    FFile->ReadBuffer(id, 6, 6 * FMaxSessionCount + 6 * s);
    if (DecodeInt32(id) == RecordID.PageNo && DecodeFixed16(id + 4) == RecordID.PageItemNo) return true;
  }
  return false;
}

bool TABSTableLocksFile::LockFile() {
  CheckOpened(10483);
  return FFile->LockFile();
}

bool TABSTableLocksFile::UnlockFile() {
  CheckOpened(10483);
  return FFile->UnlockFile();
}

}  // namespace kestrel::engine
