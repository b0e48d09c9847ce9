// The operating-system file under a database or stream: positioned I/O,
// length, flush, share modes and exclusive byte-range locks owned per handle.
//
// Share modes are whole-file advisory locks (flock): an exclusive open takes
// an exclusive lock, every other open a shared one, so an exclusive open fails
// while anyone else has the file and vice versa.
//
// Byte-range locks are open-file-description locks, which two handles of one
// process see as conflicting. The handle also records the ranges it holds so
// that a second request through the same handle fails too, as it does on the
// platform the file format came from. A read-only handle cannot hold a write
// lock here, so it takes a read lock: it still excludes every writer, and two
// read-only handles have nothing to guard from each other.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrel::engine::platform {

enum class FileAccess { Read, ReadWrite };
enum class FileShare { Exclusive, DenyNone, DenyWrite };

// Error codes are the Windows-style numbers the engine's messages and its
// critical-error rule speak of; ErrorText gives the system's text for them.
enum : int {
  kErrNone = 0,
  kErrFileNotFound = 2,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrWriteFault = 29,
  kErrReadFault = 30,
  kErrGenFailure = 31,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrHandleEof = 38,
  kErrDiskFull = 112,
  kErrNotLocked = 158,
  kErrUnexpectedNetError = 59,
  kErrOther = 1117,  // ERROR_IO_DEVICE
};

// True for the errors after which the handle is not to be trusted.
bool IsCriticalIoError(int code);
std::string ErrorText(int code);

class OsFile {
 public:
  OsFile() = default;
  ~OsFile();
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  OsFile(OsFile&& other) noexcept;
  OsFile& operator=(OsFile&& other) noexcept;

  // Creates (truncating any existing file), read-write and exclusive.
  // A temporary file is unlinked at once and vanishes with its handle.
  bool Create(const std::string& path, bool temporary, int& error);
  bool Open(const std::string& path, FileAccess access, FileShare share, int& error);
  bool Close(int& error);
  bool IsValid() const { return FFd >= 0; }

  // Returns the bytes moved, or -1 with error set. Short reads at the end of
  // the file are not errors.
  int64_t ReadAt(void* buffer, int64_t count, int64_t position, int& error);
  int64_t WriteAt(const void* buffer, int64_t count, int64_t position, int& error);

  bool GetSize(int64_t& size, int& error);
  bool SetSize(int64_t size, int& error);
  bool Flush(int& error);

  bool LockRange(int64_t offset, int64_t count, int& error);
  bool UnlockRange(int64_t offset, int64_t count, int& error);

  // The stream-style position kept for callers that need one.
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t p) { FPosition = p; }

 private:
  void Reset();

  int FFd = -1;
  bool FWritable = false;
  int64_t FPosition = 0;
  std::vector<std::pair<int64_t, int64_t>> FHeldRanges;  // (offset, count)
};

// An exclusive hold on a name for one process: a lock file beside it, locked
// for as long as the claim lives and removed when it ends. A second claim on
// the same name, from any process, is refused while the first lives.
class FileClaim {
 public:
  FileClaim() = default;
  ~FileClaim();
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;
  // False with kErrSharingViolation when another claim holds lockPath.
  bool Acquire(const std::string& lockPath, int& error);
  void Release();

 private:
  int FFd = -1;
  std::string FPath;
};

bool FileExists(const std::string& path);
// What a path names, links followed; for messages that say what a source is
// instead of calling it missing.
enum class FileKind { Missing, Regular, Directory, Fifo, Device, Socket, Other };
FileKind FileKindOf(const std::string& path);
// Both paths name the same file (device and inode), through links too.
bool SameFile(const std::string& a, const std::string& b);
bool DeleteFileAt(const std::string& path, int& error);
bool RenameFileAt(const std::string& oldPath, const std::string& newPath, int& error);
// Gives `to` the permission bits of `from`.
bool CopyFileMode(const std::string& from, const std::string& to);
// Makes a rename or creation in the file's folder durable.
bool SyncDirectoryOf(const std::string& path);
// "Read-only attribute": no write permission bit set for anyone.
bool IsReadOnlyFile(const std::string& path);
bool ClearReadOnly(const std::string& path);
std::string TempDirectory();
// An unpredictable path in the temporary directory starting with prefix; the
// caller creates it with OsFile::Create(path, true), which refuses a name
// that exists by then.
std::string NewTemporaryFilePath(const std::string& prefix);

}  // namespace kestrel::engine::platform
