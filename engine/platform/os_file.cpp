/*
 * Wraps a POSIX file descriptor as an engine file handle and adds path-level helpers, reporting
 * handle failures as the engine's numeric error codes through an int& out-parameter. MapErrno
 * turns errno into those codes and ErrorText turns codes back into the system's text, with an
 * unlisted errno carried as 10000 plus errno so its text survives the round trip. OsFile opens or
 * creates a descriptor under a non-blocking flock share lock, then does positioned reads and
 * writes, sizing, flushing and byte-range locks on it. Reads, writes, size changes, flushes and
 * range locks first consult InjectedFileFault and return its errno as if the system had failed.
 * FileClaim keeps a lock file held and removes it on release, and the remaining functions wrap
 * stat, unlink, rename and chmod.
 */
#include "engine/platform/os_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/system.h"

#include "engine/platform/file_fault.h"

namespace kestrel::engine::platform {

namespace {

// Several errno values share one code, so the exact errno is lost for them: ENOTDIR and ENOENT
// both report kErrFileNotFound.
int MapErrno(int e) {
  switch (e) {
    case 0: return kErrNone;
    case ENOENT: case ENOTDIR: return kErrFileNotFound;
    case EACCES: case EPERM: case EROFS: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    case EIO: return kErrGenFailure;
    case EWOULDBLOCK: return kErrSharingViolation;
    case ENOSPC: case EDQUOT: return kErrDiskFull;
    case ENETDOWN: case ENETUNREACH: case ENETRESET: case ECONNRESET:
    case ECONNABORTED: case ETIMEDOUT: case ESTALE:
      return kErrUnexpectedNetError;
    default: return 10000 + e;  // keeps the errno recoverable for ErrorText
  }
}

// Must run straight after the failing call, before anything else can overwrite errno.
int LastError() { return MapErrno(errno); }

// Treats both ranges as half-open [start, start+length): ranges 0+10 and 10+5 touch but do not
// overlap, since 10 < 10 fails.
bool Overlaps(int64_t a, int64_t an, int64_t b, int64_t bn) {
  return a < b + bn && b < a + an;
}

}  // namespace

// Of the listed codes, 5, 6, 29, 30, 31 and 59 are kErrAccessDenied, kErrInvalidHandle, the write,
// read and general faults and kErrUnexpectedNetError; mapped errno values above 10000 are never
// critical.
bool IsCriticalIoError(int code) {
  switch (code) {
    case 5: case 6: case 29: case 30: case 31: case 53: case 57:
    case 59: case 64: case 65: case 67:
      return true;
    default:
      return false;
  }
}

// The engine keeps its native error codes (the numbers its messages have
// always carried); the text is the operating system's own, so a Linux user
// reads "No space left on device", not a Windows sentence.
std::string ErrorText(int code) {
  // Codes that MapErrno never yields, such as kErrWriteFault, kErrLockViolation and kErrNotLocked,
  // are set directly by OsFile and still get text here.
  switch (code) {
    case kErrNone: return std::strerror(0);
    case kErrFileNotFound: return std::strerror(ENOENT);
    case kErrAccessDenied: return std::strerror(EACCES);
    case kErrInvalidHandle: return std::strerror(EBADF);
    case kErrWriteFault:
    case kErrReadFault:
    case kErrGenFailure: return std::strerror(EIO);
    case kErrSharingViolation:
    case kErrLockViolation: return "the file is locked by another program";
    case kErrHandleEof: return "end of file";
    case kErrDiskFull: return std::strerror(ENOSPC);
    case kErrNotLocked: return std::strerror(ENOLCK);
    case kErrUnexpectedNetError: return std::strerror(ENETRESET);
    default:
      // Recovers the errno stored by MapErrno's default branch; kErrOther, 1117, is neither listed
      // nor above 10000 and so reads "Unknown error 1117".
      if (code > 10000) return std::strerror(code - 10000);
      return "Unknown error " + std::to_string(code);
  }
}

// A close error is discarded, since a destructor has no way to report it.
OsFile::~OsFile() {
  int e;
  Close(e);
}

// Delegates to move assignment; the members start at their defaults, so the Close inside it finds
// no descriptor.
OsFile::OsFile(OsFile&& other) noexcept { *this = std::move(other); }

// The current descriptor is closed first so it is not leaked, then the source is reset to an
// invalid handle whose destructor does nothing.
OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    int e;
    Close(e);
    FFd = other.FFd;
    FWritable = other.FWritable;
    FPosition = other.FPosition;
    FHeldRanges = std::move(other.FHeldRanges);
    other.Reset();
  }
  return *this;
}

void OsFile::Reset() {
  FFd = -1;
  FWritable = false;
  FPosition = 0;
  FHeldRanges.clear();
}

// Closing first means a failed Create leaves this handle invalid rather than still on its old
// file.
bool OsFile::Create(const std::string& path, bool temporary, int& error) {
  int e;
  Close(e);
  // A temporary file must be new: in a shared directory an existing name
  // (or a planted link) is never written through.
  // An existing file is emptied only once the exclusive lock is held, so a
  // file someone else has open is never truncated under them.
  const int flags = temporary ? (O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC)
                              : (O_RDWR | O_CREAT | O_CLOEXEC);
  int fd = ::open(path.c_str(), flags, temporary ? 0600 : 0666);
  if (fd < 0) {
    error = LastError();
    return false;
  }
  // Non-blocking: a file that any other open has locked fails at once with kErrSharingViolation
  // instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = kErrSharingViolation;
    ::close(fd);
    return false;
  }
  if (::ftruncate(fd, 0) != 0) {
    error = LastError();
    ::close(fd);
    return false;
  }
  // Once the name is gone the file lives only through this descriptor and disappears when it
  // closes; the unlink result is not checked.
  if (temporary) ::unlink(path.c_str());
  FFd = fd;
  FWritable = true;
  error = kErrNone;
  return true;
}

// Only Exclusive takes LOCK_EX; DenyNone and DenyWrite both take a shared lock and behave alike
// here.
bool OsFile::Open(const std::string& path, FileAccess access, FileShare share, int& error) {
  int e;
  Close(e);
  // Open never creates; a missing path fails with the mapped ENOENT, kErrFileNotFound.
  int flags = (access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    error = LastError();
    return false;
  }
  int how = (share == FileShare::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (::flock(fd, how) != 0) {
    error = kErrSharingViolation;
    ::close(fd);
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  FFd = fd;
  FWritable = access == FileAccess::ReadWrite;
  error = kErrNone;
  return true;
}

// The descriptor is forgotten even when close fails, so a second Close reports success; error only
// describes this call.
bool OsFile::Close(int& error) {
  error = kErrNone;
  if (FFd < 0) return true;
  int rc = ::close(FFd);
  int err = rc == 0 ? kErrNone : LastError();
  Reset();
  error = err;
  return rc == 0;
}

int64_t OsFile::ReadAt(void* buffer, int64_t count, int64_t position, int& error) {
  if (FFd < 0) {
    error = kErrInvalidHandle;
    return -1;
  }
  if (count < 0 || position < 0) {
    error = kErrOther;
    return -1;
  }
  // Argument checks run before the injected fault, so a bad handle or negative value keeps its own
  // code.
  if (int e = 0; InjectedFileFault(FileOperation::foRead, e)) {
    error = MapErrno(e);
    return -1;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // Loops because pread may move fewer bytes than asked, and EINTR repeats the same step. Example:
  // on a 100-byte file, count 50 at position 80 reads 20 bytes, stops on the zero return, returns
  // 20 and sets FPosition to 100.
  while (done < count) {
    ssize_t n = ::pread(FFd, p + done, static_cast<size_t>(count - done), position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      return -1;
    }
    // A zero return is end of file; what was read so far is returned as success.
    if (n == 0) break;
    done += n;
  }
  FPosition = position + done;
  error = kErrNone;
  return done;
}

int64_t OsFile::WriteAt(const void* buffer, int64_t count, int64_t position, int& error) {
  if (FFd < 0) {
    error = kErrInvalidHandle;
    return -1;
  }
  if (count < 0 || position < 0) {
    error = kErrOther;
    return -1;
  }
  if (int e = 0; InjectedFileFault(FileOperation::foWrite, e)) {
    error = MapErrno(e);
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(FFd, p + done, static_cast<size_t>(count - done), position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      return -1;
    }
    // A zero-byte write with bytes left would loop forever, so it ends with kErrWriteFault; bytes
    // already written stay in the file.
    if (n == 0) {
      error = kErrWriteFault;
      return -1;
    }
    done += n;
  }
  FPosition = position + done;
  error = kErrNone;
  return done;
}

// Unlike the other handle operations it consults no injected fault.
bool OsFile::GetSize(int64_t& size, int& error) {
  struct stat st;
  if (FFd < 0 || ::fstat(FFd, &st) != 0) {
    error = FFd < 0 ? kErrInvalidHandle : LastError();
    return false;
  }
  size = st.st_size;
  error = kErrNone;
  return true;
}

bool OsFile::SetSize(int64_t size, int& error) {
  // The fault is consulted only for a valid handle and non-negative size, so those two errors keep
  // their own codes below.
  if (int e = 0; FFd >= 0 && size >= 0 && InjectedFileFault(FileOperation::foTruncate, e)) {
    error = MapErrno(e);
    return false;
  }
  if (FFd < 0 || size < 0 || ::ftruncate(FFd, size) != 0) {
    error = FFd < 0 ? kErrInvalidHandle : (size < 0 ? kErrOther : LastError());
    return false;
  }
  error = kErrNone;
  return true;
}

bool OsFile::Flush(int& error) {
  if (int e = 0; FFd >= 0 && InjectedFileFault(FileOperation::foFlush, e)) {
    error = MapErrno(e);
    return false;
  }
  // fsync also writes the file's metadata, so a size set by SetSize becomes durable too.
  if (FFd < 0 || ::fsync(FFd) != 0) {
    error = FFd < 0 ? kErrInvalidHandle : LastError();
    return false;
  }
  error = kErrNone;
  return true;
}

// Checks run in order: handle, arguments, this handle's recorded ranges, injected fault, then the
// system lock, which does not wait; the range is recorded only once granted.
bool OsFile::LockRange(int64_t offset, int64_t count, int& error) {
  if (FFd < 0) {
    error = kErrInvalidHandle;
    return false;
  }
  if (count <= 0 || offset < 0) {
    error = kErrOther;
    return false;
  }
  // F_OFD_SETLK lets one open description replace its own overlapping locks, so without this list
  // a second request through this handle would succeed.
  for (const auto& [o, n] : FHeldRanges) {
    if (Overlaps(offset, count, o, n)) {
      error = kErrLockViolation;
      return false;
    }
  }
  if (int e = 0; InjectedFileFault(FileOperation::foLock, e)) {
    error = MapErrno(e);
    return false;
  }
  struct flock fl {};
  fl.l_type = FWritable ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = count;
  if (::fcntl(FFd, F_OFD_SETLK, &fl) != 0) {
    // A conflicting holder is the ordinary refusal, not a fault of the handle.
    error = (errno == EAGAIN || errno == EACCES) ? kErrLockViolation : LastError();
    return false;
  }
  FHeldRanges.emplace_back(offset, count);
  error = kErrNone;
  return true;
}

// A range is found only by exact offset and count; unlocking part of a held range, or two adjacent
// ranges as one, returns kErrNotLocked.
bool OsFile::UnlockRange(int64_t offset, int64_t count, int& error) {
  if (FFd < 0) {
    error = kErrInvalidHandle;
    return false;
  }
  auto it = FHeldRanges.begin();
  for (; it != FHeldRanges.end(); ++it) {
    if (it->first == offset && it->second == count) break;
  }
  if (it == FHeldRanges.end()) {
    error = kErrNotLocked;
    return false;
  }
  // Forgotten even when the system refuses the unlock: a range this handle
  // only might still hold must not refuse its own next lock forever (the
  // system, which knows, decides that one).
  FHeldRanges.erase(it);
  if (int e = 0; InjectedFileFault(FileOperation::foLock, e)) {
    error = MapErrno(e);
    return false;
  }
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = count;
  if (::fcntl(FFd, F_OFD_SETLK, &fl) != 0) {
    error = LastError();
    return false;
  }
  error = kErrNone;
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileClaim::~FileClaim() { Release(); }

// Each attempt opens or creates the file, locks it without waiting, then checks that the locked
// descriptor and the path still name the same inode; five mismatches in a row end in
// kErrSharingViolation.
bool FileClaim::Acquire(const std::string& lockPath, int& error) {
  Release();
  // The holder removes the file while still holding it, so a lock won on a
  // file that is no longer at the name is tried again on the new one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // O_NOFOLLOW refuses a link at the lock path; that failure returns the mapped errno.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = LastError();
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno == EWOULDBLOCK ? kErrSharingViolation : LastError();
      ::close(fd);
      return false;
    }
    struct stat held, named;
    // A failed stat, as when the holder has just removed the name, counts as a mismatch and the
    // loop tries again.
    if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      FFd = fd;
      FPath = lockPath;
      return true;
    }
    ::close(fd);
  }
  error = kErrSharingViolation;
  return false;
}

// The name is removed while the lock is still held, before the descriptor closes, which is the
// order Acquire's inode check relies on.
void FileClaim::Release() {
  if (FFd < 0) return;
  ::unlink(FPath.c_str());
  ::close(FFd);
  FFd = -1;
  FPath.clear();
}

// stat follows links, so a link reports its target's kind and a dangling link reports Missing.
FileKind FileKindOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileKind::Missing;
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  if (S_ISDIR(st.st_mode)) return FileKind::Directory;
  if (S_ISFIFO(st.st_mode)) return FileKind::Fifo;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileKind::Device;
  if (S_ISSOCK(st.st_mode)) return FileKind::Socket;
  return FileKind::Other;
}

// Returns false when either path cannot be stat'd, even for the same missing name twice.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool DeleteFileAt(const std::string& path, int& error) {
  if (::unlink(path.c_str()) != 0) {
    error = LastError();
    return false;
  }
  error = kErrNone;
  return true;
}

bool RenameFileAt(const std::string& oldPath, const std::string& newPath, int& error) {
  if (::rename(oldPath.c_str(), newPath.c_str()) != 0) {
    error = LastError();
    return false;
  }
  error = kErrNone;
  return true;
}

// 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
bool CopyFileMode(const std::string& from, const std::string& to) {
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return false;
  return ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

// Worked cases: "/a/b" syncs "/a", "/b" syncs "/", and "b" syncs ".".
bool SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A path that cannot be stat'd is reported as not read-only.
bool IsReadOnlyFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool ClearReadOnly(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // Adds only the owner's write bit; group and other bits stay as they were.
  return ::chmod(path.c_str(), st.st_mode | S_IWUSR) == 0;
}

std::string TempDirectory() {
  const char* t = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  if (t && *t) return t;
  return "/tmp";
}

}  // namespace kestrel::engine::platform

namespace kestrel::engine::platform {

std::string NewTemporaryFilePath(const std::string& prefix) {
  // From the per-process source, so that a forked child names other files.
  const uint64_t n = (static_cast<uint64_t>(RandomBelow(UINT32_MAX)) << 32) | RandomBelow(UINT32_MAX);
  char name[40];
  std::snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(n));
  const std::string dir = TempDirectory();
  // A slash is added only when dir does not already end in one: with "/tmp" and prefix "kx" the
  // path is "/tmp/kx" followed by the 16 digits.
  return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + prefix + name;
}

}  // namespace kestrel::engine::platform
