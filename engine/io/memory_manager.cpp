/*
 * Implements the process-wide allocator. Each block is one malloc or calloc region that holds a
 * header, the caller's bytes and a rear guard word. Allocate is the single path that reserves
 * bytes against the limit and writes this framing. GetMem, AllocMem and ReallocMem add call
 * counting on top of it. FreeAndNillMem checks and spoils the guards before releasing. One mutex
 * protects the totals, the limit and the counters, but not the malloc and free calls themselves.
 */
#include "engine/io/memory_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/platform/system.h"

namespace kestrel::engine {

namespace {

// Block layout: [size 8][method 1][pad 3][front guard 4][caller bytes][rear guard 4].
// The front part is 16 bytes so that the caller's bytes keep malloc alignment.
constexpr int64_t kFrontSize = 16;
constexpr int64_t kRearSize = 4;
constexpr int kSizeOffset = 0;
constexpr int kMethodOffset = 8;
constexpr int kFrontGuardOffset = 12;
constexpr uint8_t kMethodMalloc = 1;
constexpr uint32_t kFrontGuard = 0x4B4D4D31;  // "1MMK"
constexpr uint32_t kRearGuard = 0x4B4D4D32;
// Keeps size + framing far from overflow.
constexpr int64_t kMaxBlockSize = INT64_C(1) << 48;

// Only meaningful for pointers returned by Allocate, whose header lies 16 bytes before them.
uint8_t* BaseOf(const void* buffer) {
  return const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)) - kFrontSize;
}

bool FrontGuardOk(const void* buffer) {
  const uint8_t* base = BaseOf(buffer);
  // Both the guard word and the method byte must match. Every check on a caller's pointer passes
  // here before the stored size is trusted.
  return DecodeFixed32(base + kFrontGuardOffset) == kFrontGuard &&
         base[kMethodOffset] == kMethodMalloc;
}

int64_t StoredSize(const void* buffer) { return DecodeInt64(BaseOf(buffer) + kSizeOffset); }

bool RearGuardOk(const void* buffer) {
  // Reads the word just past the caller's bytes. For a 10-byte block that is base + 26. It relies
  // on a stored size that FrontGuardOk has already vouched for.
  return DecodeFixed32(static_cast<const uint8_t*>(buffer) + StoredSize(buffer)) == kRearGuard;
}

}  // namespace

TABSMemoryManager& MemoryManager() {
  static TABSMemoryManager instance;
  return instance;
}

void* TABSMemoryManager::Allocate(int64_t BufferSize, bool Clear, int64_t Releasing) {
  if (BufferSize == 0) throw EABSException(30286, msg::CannotAllocateZero);
  if (BufferSize < 0 || BufferSize > kMaxBlockSize)
    throw EABSException(30015, msg::GetMemError, "invalid block size " + std::to_string(BufferSize));
  {
    // Bytes are reserved before malloc, so two threads cannot both use the same headroom. A failed
    // malloc hands them back below.
    std::lock_guard<std::mutex> guard(MMLock);
    // Example: with a limit of 1000 and 800 bytes live, resizing a 300-byte block to 400 gives 800
    // - 300 + 400 = 900 and passes. A fresh 400-byte GetMem would be refused.
    if (FMaxMemorySize != 0 && FTotalMemAllocated - Releasing + BufferSize > FMaxMemorySize)
      throw EABSException(30004, msg::MemoryLimitExceeded, FMaxMemorySize);
    FTotalMemAllocated += BufferSize;
  }
  // For BufferSize 10 the region is 16 + 10 + 4 = 30 bytes.
  size_t total = static_cast<size_t>(kFrontSize + BufferSize + kRearSize);
  uint8_t* base = static_cast<uint8_t*>(Clear ? std::calloc(1, total) : std::malloc(total));
  if (base == nullptr) {
    std::lock_guard<std::mutex> guard(MMLock);
    FTotalMemAllocated -= BufferSize;
    throw EABSException(30015, msg::GetMemError, "Out of memory");
  }
  EncodeInt64(base + kSizeOffset, BufferSize);
  base[kMethodOffset] = kMethodMalloc;
  base[kMethodOffset + 1] = base[kMethodOffset + 2] = base[kMethodOffset + 3] = 0;
  EncodeFixed32(base + kFrontGuardOffset, kFrontGuard);
  EncodeFixed32(base + kFrontSize + BufferSize, kRearGuard);
  return base + kFrontSize;
}

void* TABSMemoryManager::GetMem(int64_t BufferSize) {
  {
    std::lock_guard<std::mutex> guard(MMLock);
    ++FGetMemCallCount;
  }
  return Allocate(BufferSize, false);
}

void* TABSMemoryManager::AllocMem(int64_t BufferSize) {
  {
    std::lock_guard<std::mutex> guard(MMLock);
    ++FAllocMemCallCount;
  }
  return Allocate(BufferSize, true);
}

void* TABSMemoryManager::ReallocMem(void* Buffer, int64_t BufferSize, bool ClearTail) {
  {
    std::lock_guard<std::mutex> guard(MMLock);
    ++FReallocMemCallCount;
  }
  // With a null Buffer, ClearTail becomes the clear flag, so the whole block is zeroed. This call
  // is not counted as a GetMem or AllocMem call.
  if (Buffer == nullptr) return Allocate(BufferSize, ClearTail);
  if (!FrontGuardOk(Buffer)) throw EABSException(30002, msg::InvalidPointer);
  if (BufferSize == 0) {
    FreeAndNillMem(Buffer);
    return nullptr;
  }
  int64_t oldSize = StoredSize(Buffer);
  if (BufferSize < 0 || BufferSize > kMaxBlockSize)
    throw EABSException(30014, msg::ReallocMemError, "invalid block size " + std::to_string(BufferSize));
  void* fresh;
  try {
    // A resize counts against the limit by its growth only.
    fresh = Allocate(BufferSize, false, oldSize);
  } catch (const EABSException& e) {
    // Out-of-memory is reported under the realloc code, while the limit error 30004 passes through
    // unchanged. Until this point the old block stays valid.
    if (e.NativeError() == 30015) throw EABSException(30014, msg::ReallocMemError, "Out of memory");
    throw;
  }
  int64_t keep = std::min(oldSize, BufferSize);
  std::memcpy(fresh, Buffer, static_cast<size_t>(keep));
  if (ClearTail && BufferSize > keep)
    std::memset(static_cast<uint8_t*>(fresh) + keep, 0, static_cast<size_t>(BufferSize - keep));
  // The old block is freed only after its bytes are copied. A damaged rear guard on it raises
  // 30137 after it has already been released.
  try {
    FreeAndNillMem(Buffer);
  } catch (...) {
    // The old block was overrun; the caller keeps neither block.
    FreeAndNillMem(fresh);
    throw;
  }
  return fresh;
}

// The pointer is passed by copy, so the caller's variable is not cleared.
void TABSMemoryManager::FreeMem(void* Buffer) { FreeAndNillMem(Buffer); }

void TABSMemoryManager::FreeAndNillMem(void*& Buffer) {
  if (Buffer == nullptr) return;
  // A foreign or already-freed pointer is refused before anything is freed or uncounted.
  if (!FrontGuardOk(Buffer)) throw EABSException(30001, msg::InvalidPointer);
  int64_t size = StoredSize(Buffer);
  // The rear guard is read while the memory is still owned. The overrun is raised only after
  // release, so the block is freed and the total lowered either way.
  bool rearOk = RearGuardOk(Buffer);
  uint8_t* base = BaseOf(Buffer);
  // Spoil the guard so that a second free of the same pointer is noticed
  // while the memory has not been reused.
  EncodeFixed32(base + kFrontGuardOffset, 0);
  {
    std::lock_guard<std::mutex> guard(MMLock);
    FTotalMemAllocated -= size;
    ++FFreeMemCallCount;
  }
  std::free(base);
  Buffer = nullptr;
  if (!rearOk) throw EABSException(30137, msg::MemoryOverrun);
}

int64_t TABSMemoryManager::GetMemoryBufferSize(const void* Buffer) const {
  if (Buffer == nullptr) return 0;
  if (!FrontGuardOk(Buffer)) throw EABSException(30005, msg::InvalidPointer);
  return StoredSize(Buffer);
}

int64_t TABSMemoryManager::GetFreeMemorySize() const {
  int64_t available = platform::AvailablePhysicalMemory();
  std::lock_guard<std::mutex> guard(MMLock);
  if (FMaxMemorySize != 0 && FMaxMemorySize < available) return FMaxMemorySize;
  return available;
}

int64_t TABSMemoryManager::MaxMemorySize() const {
  std::lock_guard<std::mutex> guard(MMLock);
  return FMaxMemorySize;
}

void TABSMemoryManager::SetMaxMemorySize(int64_t Value) {
  std::lock_guard<std::mutex> guard(MMLock);
  // A negative value means no limit. A limit below the current total frees nothing; later
  // allocations are refused until enough blocks are freed.
  FMaxMemorySize = Value < 0 ? 0 : Value;
}

int64_t TABSMemoryManager::TotalMemAllocated() const {
  std::lock_guard<std::mutex> guard(MMLock);
  return FTotalMemAllocated;
}

int64_t TABSMemoryManager::GetMemCallCount() const {
  std::lock_guard<std::mutex> guard(MMLock);
  return FGetMemCallCount;
}

int64_t TABSMemoryManager::FreeMemCallCount() const {
  std::lock_guard<std::mutex> guard(MMLock);
  return FFreeMemCallCount;
}

int64_t TABSMemoryManager::ReallocMemCallCount() const {
  std::lock_guard<std::mutex> guard(MMLock);
  return FReallocMemCallCount;
}

int64_t TABSMemoryManager::AllocMemCallCount() const {
  std::lock_guard<std::mutex> guard(MMLock);
  return FAllocMemCallCount;
}

}  // namespace kestrel::engine
