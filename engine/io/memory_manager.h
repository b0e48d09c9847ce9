// The engine's process-wide allocator. Every block it hands out remembers the
// exact size that was asked for (GetMemoryBufferSize), which blob storage uses
// as the length of a stored image, and is framed by guard words so that a
// foreign pointer or an overrun is reported instead of corrupting the heap.
//
// Invariant: FTotalMemAllocated is the sum of the requested sizes of all live
// blocks; with FMaxMemorySize set it never exceeds that limit.
#pragma once

#include <cstdint>
#include <mutex>

namespace kestrel::engine {

class TABSMemoryManager {
 public:
  TABSMemoryManager() = default;
  TABSMemoryManager(const TABSMemoryManager&) = delete;
  TABSMemoryManager& operator=(const TABSMemoryManager&) = delete;

  // Raises 30286 for 0 bytes and 30004 beyond the limit.
  void* GetMem(int64_t BufferSize);
  // As GetMem, zero-filled.
  void* AllocMem(int64_t BufferSize);
  // New block, old content copied up to the smaller size, the grown tail
  // zero-filled only with ClearTail, old block freed. A null Buffer behaves as
  // GetMem/AllocMem; a size of 0 frees the block and returns null.
  void* ReallocMem(void* Buffer, int64_t BufferSize, bool ClearTail = false);
  void* ReallocMemAndClearTail(void* Buffer, int64_t BufferSize) {
    return ReallocMem(Buffer, BufferSize, true);
  }
  void FreeMem(void* Buffer);
  // Frees the block, clears the caller's pointer, then reports a damaged rear
  // guard (30137).
  void FreeAndNillMem(void*& Buffer);
  // Requested size of a block; 0 for null.
  int64_t GetMemoryBufferSize(const void* Buffer) const;
  // Available physical memory, or FMaxMemorySize when set and smaller.
  int64_t GetFreeMemorySize() const;

  int64_t MaxMemorySize() const;
  // 0 means no limit.
  void SetMaxMemorySize(int64_t Value);
  int64_t TotalMemAllocated() const;

  int64_t GetMemCallCount() const;
  int64_t FreeMemCallCount() const;
  int64_t ReallocMemCallCount() const;
  int64_t AllocMemCallCount() const;

 private:
  // Releasing: bytes of a block that is freed right after (a resize).
  void* Allocate(int64_t BufferSize, bool Clear, int64_t Releasing = 0);

  mutable std::mutex MMLock;
  int64_t FMaxMemorySize = 0;
  int64_t FTotalMemAllocated = 0;
  int64_t FAllocMemCallCount = 0;
  int64_t FGetMemCallCount = 0;
  int64_t FFreeMemCallCount = 0;
  int64_t FReallocMemCallCount = 0;
};

// The one instance the engine's buffers come from.
TABSMemoryManager& MemoryManager();

}  // namespace kestrel::engine
