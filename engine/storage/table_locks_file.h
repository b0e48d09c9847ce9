// The locks file of one table: a direct internal file of 12 bytes per session
// slot whose bytes are lock targets shared by every process that opens the
// database. With N slots, byte t*N+s is session s's lock of type t, byte
// 5*N+s its record lock, and bytes 6*N+6*s.. the record it has locked.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/internal_file.h"
#include "engine/storage/page.h"

namespace kestrel::engine {

class TABSDiskPageManager;

enum TABSLockType : uint8_t {
  ltIS = 0,
  ltS = 1,
  ltSIRW = 2,
  ltXIRW = 3,
  ltRW = 4,
  ltU = 5,
  ltX = 6,
};

inline constexpr int32_t kTableLocksBytesPerSession = 12;

// Whether a lock of type requested can be granted while another session
// holds one of type held.
bool LockTypesCompatible(TABSLockType held, TABSLockType requested);
// Every type compatible with a is also compatible with b.
bool LockTypeCovers(TABSLockType a, TABSLockType b);

class TABSTableLocksFile {
 public:
  explicit TABSTableLocksFile(TABSDiskPageManager* PageManager);

  int32_t CreateFile(int32_t aMaxSessionCount);
  void DeleteFile();
  void OpenFile(int32_t aStartPageNo);
  void CloseFile();
  bool LockTable(int32_t SessionID, TABSLockType LockType);
  bool UnlockTable(int32_t SessionID, TABSLockType LockType);
  bool IsTableLockedByAnyOtherSession(int32_t SessionID, TABSLockType LockType);
  bool IsTableLockAllowed(int32_t SessionID, TABSLockType LockType, bool AllowXIRWAfterSIRW);
  bool LockRecord(int32_t SessionID, TABSPageItemID RecordID);
  bool UnlockRecord(int32_t SessionID);
  bool IsRecordLockedByAnyOtherSession(int32_t SessionID, TABSPageItemID RecordID);
  bool LockFile();
  bool UnlockFile();

  int32_t StartPageNo() const;
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  bool IsOpened() const { return FFile != nullptr; }

 private:
  void CheckOpened(int32_t code) const;

  TABSDiskPageManager* LPageManager;
  std::unique_ptr<TABSInternalDBDirectAccessFile> FFile;
  int32_t FMaxSessionCount = 0;
};

}  // namespace kestrel::engine
