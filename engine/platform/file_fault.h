// Injected file faults, for tests that prove a failing disk never costs data:
// every read, write, truncate, flush and byte-range lock of an OsFile passes
// one seam here, counted process-wide. Armed, the seam makes the k-th counted
// operation fail (and, persistently, every one after it) with the given
// errno, as the operating system would report it. Disarmed, which is how a
// program starts and stays, the seam is a single relaxed load.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace kestrel::engine::platform {

enum class FileOperation : uint8_t { foRead, foWrite, foTruncate, foFlush, foLock };

struct FileFaultPlan {
  // The 1-based number of the counted operation that fails; 0 only counts.
  uint64_t FailAt = 0;
  int Errno = EIO;
  // Every counted operation after the first failure fails too (a disk that
  // is gone), rather than the one alone (a transient fault).
  bool Persistent = true;
  // Called in place of failing, when set (a test ends its process there).
  void (*OnFire)() = nullptr;
  // The operations counted (and failed): bits of FileOperationBit; others pass.
  uint32_t Operations = ~0u;
};

constexpr uint32_t FileOperationBit(FileOperation op) { return 1u << static_cast<unsigned>(op); }
// What a full disk refuses: writes, growing the file and flushes.
inline constexpr uint32_t kFileWriteOperations = FileOperationBit(FileOperation::foWrite) |
                                                  FileOperationBit(FileOperation::foTruncate) |
                                                  FileOperationBit(FileOperation::foFlush);

// Starts counting from zero under the plan.
void ArmFileFaults(const FileFaultPlan& plan);
// Stops counting and failing; the counts stay readable.
void DisarmFileFaults();
// Counted operations since the last ArmFileFaults.
uint64_t FileOperationCount();
// Whether an operation has failed (or OnFire run) since the last ArmFileFaults.
bool FileFaultFired();

namespace detail {
extern std::atomic<bool> gFileFaultsArmed;
bool FileFaultHit(FileOperation op, int& err);
}  // namespace detail

// The seam: true with err set when this operation is to fail.
inline bool InjectedFileFault(FileOperation op, int& err) {
  return detail::gFileFaultsArmed.load(std::memory_order_relaxed) && detail::FileFaultHit(op, err);
}

}  // namespace kestrel::engine::platform
