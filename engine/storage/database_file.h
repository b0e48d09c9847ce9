// TABSDatabaseFile: the engine's wrapper around the operating-system file of
// a database. Every read and write is positioned and carries the caller's
// native error code; a lost handle is re-opened once before an operation
// gives up, so a database on a flaky network share survives short outages.
#pragma once

#include <cstdint>
#include <string>

#include "engine/platform/os_file.h"

namespace kestrel::engine {

enum TABSAccessMode : int32_t { amReadOnly = 0, amReadWrite = 1 };
enum TABSShareMode : int32_t { smExclusive = 0, smShareDenyNone = 1, smShareDenyWrite = 2 };

inline constexpr char kDatabaseSignature[] = "RAD0IZUVOZIZEVAR";
inline constexpr int kDatabaseSignatureSize = 16;

class TABSDatabaseFile {
 public:
  TABSDatabaseFile() = default;
  TABSDatabaseFile(const TABSDatabaseFile&) = delete;
  TABSDatabaseFile& operator=(const TABSDatabaseFile&) = delete;

  void CreateAndOpenFile(const std::string& FileName);
  // Access and share modes are taken as integers: an unknown value is an
  // error the caller must see (30366, 30367), not a compile-time impossibility.
  void OpenFile(const std::string& FileName, int32_t AccessMode, int32_t ShareMode);
  void CloseFile();

  // Raising form: reads Count bytes at Position or raises ErrorCode. A read
  // that meets the end of the file is not an error; the missing tail of the
  // buffer is zero-filled so no stale bytes are ever handed on.
  void ReadBuffer(void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode);
  // Non-raising form; false on failure.
  bool ReadBuffer(void* Buffer, int64_t Count, int64_t Position);
  void WriteBuffer(const void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode);
  void FlushFileBuffers();

  bool LockByte(int64_t Offset, int32_t Count);
  // Why the last LockByte was refused: kErrLockViolation when another holder
  // has the range, an I/O error when the disk failed; kErrNone after success.
  int LastLockError() const { return FLastLockError; }
  int64_t LastLockOffset() const { return FLastLockOffset; }
  int32_t LastLockCount() const { return FLastLockCount; }
  bool UnlockByte(int64_t Offset, int32_t Count);
  bool IsByteLocked(int64_t Offset);
  bool IsRegionLocked(int64_t Offset, int32_t Count);

  bool FindSignature(int64_t& Offset);
  bool ReopenDatabaseFile();

  void DeleteFile();
  static void RenameFile(const std::string& OldFileName, const std::string& NewFileName);

  int64_t GetSize();
  void SetSize(int64_t NewSize);
  int64_t GetPosition();
  void SetPosition(int64_t NewPosition);

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& name) { FFileName = name; }
  bool IsOpened() const { return FIsOpened; }
  TABSAccessMode AccessMode() const { return FAccessMode; }
  TABSShareMode ShareMode() const { return FShareMode; }

 private:
  enum class ReopenResult { Failed, HandleSound, Reopened };

  void CheckOpened(const char* operation) const;
  void CheckClosed(const char* operation) const;
  bool AttemptRead(void* Buffer, int64_t Count, int64_t Position, int& error);
  bool AttemptWrite(const void* Buffer, int64_t Count, int64_t Position, int& error);
  ReopenResult Reopen();
  int64_t SizeOrMinusOne();
  bool HeaderQualifies(int64_t offset, int64_t fileSize);

  std::string FFileName;
  TABSAccessMode FAccessMode = amReadWrite;
  TABSShareMode FShareMode = smExclusive;
  platform::OsFile FHandle;
  bool FIsOpened = false;
  bool FWasCriticalError = false;
  int FLastLockError = platform::kErrNone;
  int64_t FLastLockOffset = 0;
  int32_t FLastLockCount = 0;
};

}  // namespace kestrel::engine
