/*
 * Wraps one operating-system file handle for a database. Opening or creating stores the name and
 * modes, and Reopen later uses them to rebuild a lost handle. Every read, write, flush, size
 * change and lock tries the current handle first, then once more through ReopenDatabaseFile, and
 * only then raises with the native error. AttemptRead and AttemptWrite decide what counts as
 * success for positioned I/O. Lock calls record their last refusal for callers to inspect, and
 * FindSignature finds the database header even when the file does not start with it. Most
 * operations must run between open and close, which CheckOpened and CheckClosed enforce.
 */
#include "engine/storage/database_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/platform/system.h"

namespace kestrel::engine {

namespace {

using platform::ErrorText;
using platform::FileAccess;
using platform::FileShare;

// Reopen tries the open three times and pauses one second between tries but not after the last, so
// a lost handle costs at most two seconds of waiting.
constexpr int kReopenAttempts = 3;
constexpr int kReopenSleepMs = 1000;
// FindSignature reads the file in windows of this many bytes.
constexpr int64_t kScanWindow = 10000;
// Size of a database header, and also the value its own size field at byte 16 must hold for a
// header to qualify.
constexpr int kHeaderSize = 76;

}  // namespace

void TABSDatabaseFile::CheckOpened(const char* operation) const {
  if (!FIsOpened) throw EABSException(30376, msg::OperationOnClosedFile, std::string(operation));
}

void TABSDatabaseFile::CheckClosed(const char* operation) const {
  if (FIsOpened) throw EABSException(30377, msg::OperationOnOpenedFile, std::string(operation));
}

// An existing file at the name has its read-only flag cleared and is deleted first; a failed
// delete is not raised here, only a failed Create raises.
void TABSDatabaseFile::CreateAndOpenFile(const std::string& FileName) {
  CheckClosed("CreateFile");
  if (FileName.empty()) throw EABSException(30374, msg::CannotCreateBlankFileName);
  int error = 0;
  if (platform::FileExists(FileName)) {
    platform::ClearReadOnly(FileName);
    platform::DeleteFileAt(FileName, error);
  }
  if (!FHandle.Create(FileName, false, error)) {
    throw EABSException(30361, msg::CannotCreateFile, FileName, error, ErrorText(error));
  }
  FFileName = FileName;
  // A new file is always read-write and exclusive, and Reopen reuses these modes if the handle is
  // lost.
  FAccessMode = amReadWrite;
  FShareMode = smExclusive;
  FIsOpened = true;
  FWasCriticalError = false;
}

void TABSDatabaseFile::OpenFile(const std::string& FileName, int32_t AccessMode, int32_t ShareMode) {
  CheckClosed("OpenFile");
  // Both modes are checked before they are mapped, so the casts at the end only ever hold listed
  // values.
  if (AccessMode != amReadOnly && AccessMode != amReadWrite)
    throw EABSException(30366, msg::UnknownAccessMode, AccessMode);
  if (ShareMode != smExclusive && ShareMode != smShareDenyNone && ShareMode != smShareDenyWrite)
    throw EABSException(30367, msg::UnknownShareMode, ShareMode);
  FileAccess access = AccessMode == amReadOnly ? FileAccess::Read : FileAccess::ReadWrite;
  FileShare share = ShareMode == smExclusive      ? FileShare::Exclusive
                    : ShareMode == smShareDenyNone ? FileShare::DenyNone
                                                   : FileShare::DenyWrite;
  int error = 0;
  if (!FHandle.Open(FileName, access, share, error)) {
    throw EABSException(30364, msg::CannotOpenFile, FileName, error, ErrorText(error));
  }
  // Name and modes are stored only after the open succeeded, because Reopen rebuilds the handle
  // from them.
  FFileName = FileName;
  FAccessMode = static_cast<TABSAccessMode>(AccessMode);
  FShareMode = static_cast<TABSShareMode>(ShareMode);
  FIsOpened = true;
  FWasCriticalError = false;
}

void TABSDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  int error = 0;
  bool ok = FHandle.Close(error);
  // The object counts as closed even when Close failed, so it can be opened again after the raise.
  FIsOpened = false;
  if (!ok) throw EABSException(30365, msg::CannotCloseFile, FFileName, error, ErrorText(error));
}

TABSDatabaseFile::ReopenResult TABSDatabaseFile::Reopen() {
  int64_t size;
  int error;
  // A handle that still answers a size query is taken as sound and left alone; HandleSound tells
  // callers that no new handle was made.
  if (FHandle.IsValid() && FHandle.GetSize(size, error)) return ReopenResult::HandleSound;
  // The old handle is closed first and its error is ignored; closing it also drops every lock it
  // held.
  FHandle.Close(error);
  FileAccess access = FAccessMode == amReadOnly ? FileAccess::Read : FileAccess::ReadWrite;
  FileShare share = FShareMode == smExclusive      ? FileShare::Exclusive
                    : FShareMode == smShareDenyNone ? FileShare::DenyNone
                                                    : FileShare::DenyWrite;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    if (FHandle.Open(FFileName, access, share, error)) return ReopenResult::Reopened;
    if (attempt + 1 < kReopenAttempts) platform::SleepMs(kReopenSleepMs);
  }
  return ReopenResult::Failed;
}

bool TABSDatabaseFile::ReopenDatabaseFile() { return Reopen() != ReopenResult::Failed; }

// Only a negative count from ReadAt is a failure. A short read is a success with the tail zeroed:
// Count 4096 with 1000 bytes read clears bytes 1000 ... 4095.
bool TABSDatabaseFile::AttemptRead(void* Buffer, int64_t Count, int64_t Position, int& error) {
  int64_t n = FHandle.ReadAt(Buffer, Count, Position, error);
  if (n < 0) return false;
  if (n < Count) std::memset(static_cast<uint8_t*>(Buffer) + n, 0, static_cast<size_t>(Count - n));
  return true;
}

bool TABSDatabaseFile::AttemptWrite(const void* Buffer, int64_t Count, int64_t Position, int& error) {
  // Only a write of all Count bytes succeeds; a short write counts as a failure.
  return FHandle.WriteAt(Buffer, Count, Position, error) == Count;
}

// Gives the size for error messages only and returns -1 when even that query fails, so building
// the message never raises.
int64_t TABSDatabaseFile::SizeOrMinusOne() {
  int64_t size;
  int error;
  return FHandle.GetSize(size, error) ? size : -1;
}

void TABSDatabaseFile::ReadBuffer(void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode) {
  CheckOpened("ReadBuffer");
  int error = 0;
  // Up to five attempts in all: a plain one, one after a lock probe of the range, and two more
  // through a re-opened or still-sound handle. The probe count is capped at INT32_MAX because
  // IsRegionLocked takes a 32-bit count.
  if (AttemptRead(Buffer, Count, Position, error)) return;
  IsRegionLocked(Position, static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX)));
  if (AttemptRead(Buffer, Count, Position, error)) return;
  if (ReopenDatabaseFile()) {
    if (AttemptRead(Buffer, Count, Position, error)) return;
    if (AttemptRead(Buffer, Count, Position, error)) return;
  }
  throw EABSException(ErrorCode, msg::CannotReadFromFile, FFileName, Position, Count,
                      FHandle.Position(), SizeOrMinusOne(), error, ErrorText(error));
}

// This non-raising form tries once, then once more after ReopenDatabaseFile; ReadPageFromFile uses
// it to turn an unreadable page into a removed one.
bool TABSDatabaseFile::ReadBuffer(void* Buffer, int64_t Count, int64_t Position) {
  CheckOpened("ReadBuffer");
  int error = 0;
  if (AttemptRead(Buffer, Count, Position, error)) return true;
  return ReopenDatabaseFile() && AttemptRead(Buffer, Count, Position, error);
}

void TABSDatabaseFile::WriteBuffer(const void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode) {
  CheckOpened("WriteBuffer");
  // A negative position is refused before any I/O and is reported with the set-position message.
  if (Position < 0) {
    throw EABSException(ErrorCode, msg::CannotSetFilePosition, Position, FFileName,
                        FHandle.Position(), SizeOrMinusOne());
  }
  int error = 0;
  if (AttemptWrite(Buffer, Count, Position, error)) return;
  if (ReopenDatabaseFile() && AttemptWrite(Buffer, Count, Position, error)) return;
  throw EABSException(ErrorCode, msg::CannotWriteToFile, FFileName, Position, Count,
                      FHandle.Position(), SizeOrMinusOne(), error, ErrorText(error));
}

// Flush, GetSize and SetSize follow one pattern: try the current handle, then retry once after
// ReopenDatabaseFile, then raise a fixed error code.
void TABSDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  int error = 0;
  if (FHandle.Flush(error)) return;
  if (ReopenDatabaseFile() && FHandle.Flush(error)) return;
  throw EABSException(30379, msg::CannotFlushFile, FFileName, error, ErrorText(error));
}

int64_t TABSDatabaseFile::GetSize() {
  CheckOpened("GetSize");
  int64_t size = 0;
  int error = 0;
  if (FHandle.GetSize(size, error)) return size;
  if (ReopenDatabaseFile() && FHandle.GetSize(size, error)) return size;
  throw EABSException(30371, msg::CannotGetFileSize, FFileName, error, ErrorText(error));
}

void TABSDatabaseFile::SetSize(int64_t NewSize) {
  CheckOpened("SetSize");
  int error = 0;
  if (FHandle.SetSize(NewSize, error)) return;
  if (ReopenDatabaseFile() && FHandle.SetSize(NewSize, error)) return;
  throw EABSException(30370, msg::CannotTruncateFile, FFileName, NewSize, error, ErrorText(error));
}

// Returns the handle's current position; the positioned reads and writes above do not take it as
// input.
int64_t TABSDatabaseFile::GetPosition() {
  CheckOpened("GetPosition");
  return FHandle.Position();
}

void TABSDatabaseFile::SetPosition(int64_t NewPosition) {
  CheckOpened("SetPosition");
  if (NewPosition < 0) {
    throw EABSException(30372, msg::CannotSetFilePosition, NewPosition, FFileName,
                        FHandle.Position(), SizeOrMinusOne());
  }
  FHandle.SetPosition(NewPosition);
}

// A refused lock is never reported as taken: two processes that both believe
// they hold the header lock would corrupt the file. A refused unlock through a
// handle that had to be re-opened is reported as done, because closing the
// old handle released every lock it held.
bool TABSDatabaseFile::LockByte(int64_t Offset, int32_t Count) {
  CheckOpened("LockByte");
  int error = 0;
  // Offset and count are recorded before the attempt, so LastLockOffset and LastLockCount describe
  // this call even when it succeeds.
  FLastLockOffset = Offset;
  FLastLockCount = Count;
  FLastLockError = platform::kErrNone;
  if (FHandle.LockRange(Offset, Count, error)) return true;
  FLastLockError = error;
  // The critical-error flag is set only for an error that IsCriticalIoError accepts, and it is
  // cleared once Reopen yields a usable handle.
  if (!FWasCriticalError && platform::IsCriticalIoError(error)) FWasCriticalError = true;
  // Reopen either keeps a sound handle or makes a new one. In both cases the lock is tried exactly
  // once more, and its error, if any, replaces the first.
  if (Reopen() == ReopenResult::Failed) return false;
  FWasCriticalError = false;
  const bool locked = FHandle.LockRange(Offset, Count, error);
  FLastLockError = locked ? platform::kErrNone : error;
  return locked;
}

bool TABSDatabaseFile::UnlockByte(int64_t Offset, int32_t Count) {
  CheckOpened("UnlockByte");
  int error = 0;
  if (FHandle.UnlockRange(Offset, Count, error)) return true;
  if (!FWasCriticalError && platform::IsCriticalIoError(error)) FWasCriticalError = true;
  // HandleSound means the old handle still holds the lock, so the unlock is retried on it.
  switch (Reopen()) {
    case ReopenResult::Failed:
      return false;
    case ReopenResult::Reopened:
      FWasCriticalError = false;
      return true;
    case ReopenResult::HandleSound:
      FWasCriticalError = false;
      return FHandle.UnlockRange(Offset, Count, error);
  }
  return false;
}

bool TABSDatabaseFile::IsByteLocked(int64_t Offset) {
  CheckOpened("IsByteLocked");
  return IsRegionLocked(Offset, 1);
}

bool TABSDatabaseFile::IsRegionLocked(int64_t Offset, int32_t Count) {
  CheckOpened("IsRegionLocked");
  int error = 0;
  // Probes by taking the range. A refused lock reads as held, whatever the reason for the refusal;
  // a granted lock is released at once, so the probe leaves no lock behind.
  if (!FHandle.LockRange(Offset, Count, error)) return true;
  FHandle.UnlockRange(Offset, Count, error);
  return false;
}

bool TABSDatabaseFile::HeaderQualifies(int64_t offset, int64_t fileSize) {
  // The whole header must lie inside the file; an offset of fileSize - 50 fails because 76 bytes
  // do not fit there.
  if (offset < 0 || offset + kHeaderSize > fileSize) return false;
  uint8_t header[kHeaderSize];
  int error = 0;
  // Reads straight through the handle with no re-open, since a failed read only means this offset
  // does not qualify.
  if (FHandle.ReadAt(header, kHeaderSize, offset, error) != kHeaderSize) return false;
  return std::memcmp(header, kDatabaseSignature, kDatabaseSignatureSize) == 0 &&
         DecodeInt16(header + 16) == kHeaderSize;
}

bool TABSDatabaseFile::FindSignature(int64_t& Offset) {
  CheckOpened("FindSignature");
  const int64_t savedPosition = FHandle.Position();
  const int64_t fileSize = GetSize();
  bool found = false;
  // The usual case, a header at offset 0, is checked without any scan.
  if (HeaderQualifies(0, fileSize)) {
    Offset = 0;
    found = true;
  } else {
    std::vector<uint8_t> window(kScanWindow);
    // Windows overlap by the signature's length, so a signature that crosses a boundary is still
    // seen whole. With 10000-byte windows and a step of 9984, a signature starting at byte 9990
    // lies at index 6 of the second window.
    const int64_t step = kScanWindow - kDatabaseSignatureSize;
    for (int64_t start = 0; start < fileSize && !found; start += step) {
      int error = 0;
      int64_t n = FHandle.ReadAt(window.data(), kScanWindow, start, error);
      if (n <= 0) break;
      for (int64_t i = 0; i + kDatabaseSignatureSize <= n; ++i) {
        // A first-byte test skips most positions before the full compare. Stray signature bytes
        // are passed over unless the 16-bit field after them also reads 76.
        if (window[static_cast<size_t>(i)] != static_cast<uint8_t>(kDatabaseSignature[0])) continue;
        if (std::memcmp(&window[static_cast<size_t>(i)], kDatabaseSignature, kDatabaseSignatureSize) != 0)
          continue;
        if (HeaderQualifies(start + i, fileSize)) {
          Offset = start + i;
          found = true;
          break;
        }
      }
    }
  }
  // The handle's position is put back to what it was before the scan.
  FHandle.SetPosition(savedPosition);
  return found;
}

// Allowed only on a closed file, and deletes the file under the last stored name.
void TABSDatabaseFile::DeleteFile() {
  CheckClosed("DeleteFile");
  int error = 0;
  if (!platform::DeleteFileAt(FFileName, error)) {
    throw EABSException(30362, msg::CannotDeleteFile, FFileName, error, ErrorText(error));
  }
}

// Static, and independent of any opened file.
void TABSDatabaseFile::RenameFile(const std::string& OldFileName, const std::string& NewFileName) {
  int error = 0;
  if (!platform::RenameFileAt(OldFileName, NewFileName, error)) {
    throw EABSException(30378, msg::CannotRenameFile, OldFileName, NewFileName, error,
                        ErrorText(error));
  }
}

}  // namespace kestrel::engine
