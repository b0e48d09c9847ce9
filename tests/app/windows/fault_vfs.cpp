/*
 * Wraps SQLite's default VFS so that its file operations pass through the engine's fault seam.
 * Each open puts a FaultFile header in front of the real VFS's file object, which sits in the same
 * allocation right after it. Read, write, truncate, sync and lock first ask InjectedFileFault and
 * return a SQLite error code when it reports a fault; the other methods pass straight to the real
 * file. InstallFaultVfs fills the shared method table and VFS record once, then registers the
 * wrapper as the default, so only connections opened after it are covered.
 */
#include "tests/app/windows/fault_vfs.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "engine/platform/file_fault.h"

namespace kestrel::app::testing {
namespace {

using engine::platform::FileOperation;
using engine::platform::InjectedFileFault;

// Stays null until InstallFaultVfs runs, and doubles as the flag that it already ran.
sqlite3_vfs* gReal = nullptr;
sqlite3_vfs gVfs;
sqlite3_io_methods gMethods;

// Base must stay the first member, because SQLite hands over the sqlite3_file pointer and RealOf
// casts it back to FaultFile.
struct FaultFile {
  sqlite3_file Base;
  // The space follows because gVfs.szOsFile is sizeof(FaultFile) plus the real VFS's own size.
  sqlite3_file* Real;  // allocated right after this struct
};

sqlite3_file* RealOf(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->Real; }

// The code SQLite's own unix layer gives for the errno, so the caller meets
// what a real disk would make it meet.
int Fault(FileOperation op, int ioerr) {
  int e = 0;
  if (!InjectedFileFault(op, e)) return SQLITE_OK;
  // A return of 0 (SQLITE_OK) lets the callers' `if (int rc = ...)` fall through to the real call.
  // ENOSPC on any operation becomes SQLITE_FULL; EIO on a write becomes SQLITE_IOERR_WRITE.
  return e == ENOSPC ? SQLITE_FULL : ioerr;
}

int Close(sqlite3_file* f) { return RealOf(f)->pMethods->xClose(RealOf(f)); }
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
  if (int rc = Fault(FileOperation::foRead, SQLITE_IOERR_READ)) return rc;
  return RealOf(f)->pMethods->xRead(RealOf(f), p, n, o);
}
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
  if (int rc = Fault(FileOperation::foWrite, SQLITE_IOERR_WRITE)) return rc;
  return RealOf(f)->pMethods->xWrite(RealOf(f), p, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (int rc = Fault(FileOperation::foTruncate, SQLITE_IOERR_TRUNCATE)) return rc;
  return RealOf(f)->pMethods->xTruncate(RealOf(f), size);
}
int Sync(sqlite3_file* f, int flags) {
  if (int rc = Fault(FileOperation::foFlush, SQLITE_IOERR_FSYNC)) return rc;
  return RealOf(f)->pMethods->xSync(RealOf(f), flags);
}
// Passes straight through without asking the seam, like the other methods that take no fault.
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return RealOf(f)->pMethods->xFileSize(RealOf(f), size); }
int Lock(sqlite3_file* f, int level) {
  if (int rc = Fault(FileOperation::foLock, SQLITE_IOERR_LOCK)) return rc;
  return RealOf(f)->pMethods->xLock(RealOf(f), level);
}
int Unlock(sqlite3_file* f, int level) { return RealOf(f)->pMethods->xUnlock(RealOf(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) { return RealOf(f)->pMethods->xFileControl(RealOf(f), op, arg); }
int SectorSize(sqlite3_file* f) { return RealOf(f)->pMethods->xSectorSize(RealOf(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f)); }
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return RealOf(f)->pMethods->xShmMap(RealOf(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return RealOf(f)->pMethods->xShmLock(RealOf(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { RealOf(f)->pMethods->xShmBarrier(RealOf(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) { return RealOf(f)->pMethods->xShmUnmap(RealOf(f), deleteFlag); }
int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** pp) {
  *pp = nullptr;  // no memory-mapped reads: every read passes the seam
  return SQLITE_OK;
}
// Fetch never hands out a mapping, so there is nothing to release.
int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return SQLITE_OK; }

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* file = reinterpret_cast<FaultFile*>(f);
  file->Real = reinterpret_cast<sqlite3_file*>(file + 1);
  // Zeroing leaves the real file's pMethods null unless the real open sets it, which the check
  // below relies on.
  std::memset(file->Real, 0, static_cast<size_t>(gReal->szOsFile));
  int rc = gReal->xOpen(gReal, name, file->Real, flags, outFlags);
  // SQLite closes a file whose methods are set even when the open failed.
  file->Base.pMethods = file->Real->pMethods ? &gMethods : nullptr;
  return rc;
}
int Delete(sqlite3_vfs*, const char* name, int syncDir) { return gReal->xDelete(gReal, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return gReal->xAccess(gReal, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return gReal->xFullPathname(gReal, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return gReal->xDlOpen(gReal, name); }
void DlError(sqlite3_vfs*, int n, char* out) { gReal->xDlError(gReal, n, out); }
void (*DlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return gReal->xDlSym(gReal, h, sym); }
void DlClose(sqlite3_vfs*, void* h) { gReal->xDlClose(gReal, h); }
int Randomness(sqlite3_vfs*, int n, char* out) { return gReal->xRandomness(gReal, n, out); }
int Sleep(sqlite3_vfs*, int us) { return gReal->xSleep(gReal, us); }
int CurrentTime(sqlite3_vfs*, double* out) { return gReal->xCurrentTime(gReal, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return gReal->xGetLastError(gReal, n, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return gReal->xCurrentTimeInt64(gReal, out); }

}  // namespace

void InstallFaultVfs() {
  // A second call would otherwise find this wrapper as the default and wrap it in itself.
  if (gReal) return;
  sqlite3_initialize();
  // A null name gives the current default VFS; it is taken before registering the wrapper.
  gReal = sqlite3_vfs_find(nullptr);
  // Version 3 of sqlite3_io_methods, with the entries in its declared order: the shared-memory
  // methods and then xFetch and xUnfetch.
  gMethods = {3,       Close,      Read,   Write,    Truncate,   Sync,       FileSize,
              Lock,    Unlock,     CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics,
              ShmMap,  ShmLock,    ShmBarrier, ShmUnmap, Fetch, Unfetch};
  gVfs = {};
  // Version 2 covers the entries up to xCurrentTimeInt64, so the system-call hooks of version 3
  // are left zero.
  gVfs.iVersion = 2;
  gVfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + gReal->szOsFile;
  gVfs.mxPathname = gReal->mxPathname;
  gVfs.zName = "kestrel-fault";
  gVfs.xOpen = Open;
  gVfs.xDelete = Delete;
  gVfs.xAccess = Access;
  gVfs.xFullPathname = FullPathname;
  gVfs.xDlOpen = DlOpen;
  gVfs.xDlError = DlError;
  gVfs.xDlSym = DlSym;
  gVfs.xDlClose = DlClose;
  gVfs.xRandomness = Randomness;
  gVfs.xSleep = Sleep;
  gVfs.xCurrentTime = CurrentTime;
  gVfs.xGetLastError = GetLastError;
  gVfs.xCurrentTimeInt64 = CurrentTimeInt64;
  // The second argument makes this VFS the default for every later open that names no VFS.
  sqlite3_vfs_register(&gVfs, 1);
}

}  // namespace kestrel::app::testing
