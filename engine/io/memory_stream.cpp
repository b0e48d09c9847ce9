/*
 * Implements a growable stream over one owned array. SetCapacity is the only place the array is
 * replaced. SetSize and Write grow it and zero any bytes they newly expose. Read and Seek move
 * FPosition over the first FBufferSize bytes.
 */
#include "engine/io/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"

namespace kestrel::engine {

TABSMemoryStream::TABSMemoryStream(int64_t DefaultAllocatedSize) {
  if (DefaultAllocatedSize > 0) SetCapacity(DefaultAllocatedSize);
}

void TABSMemoryStream::SetCapacity(int64_t NewCapacity) {
  if (NewCapacity == FAllocatedBufferSize) return;
  if (NewCapacity <= 0) {
    FBuffer.reset();
    FAllocatedBufferSize = 0;
    return;
  }
  std::unique_ptr<uint8_t[]> buffer;
  try {
    // The new array is left uninitialised. Only min(FBufferSize, NewCapacity) bytes are copied,
    // and callers zero what they expose beyond that.
    buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(NewCapacity));
  } catch (const std::bad_alloc&) {
    throw EABSException(30014, msg::ReallocMemError, "Out of memory");
  }
  const int64_t kept = std::min(FBufferSize, NewCapacity);
  if (kept > 0) std::memcpy(buffer.get(), FBuffer.get(), static_cast<size_t>(kept));
  FBuffer = std::move(buffer);
  FAllocatedBufferSize = NewCapacity;
}

void TABSMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize <= 0) {
    SetCapacity(0);
    FBufferSize = 0;
  } else {
    // Example: growing from size 10 to 16 zeroes bytes 10 to 15. Shrinking to 8 with the position
    // at 20 moves the position to 8.
    if (NewSize > FAllocatedBufferSize) SetCapacity(NewSize);
    // Never expose stale heap bytes as stream content.
    if (NewSize > FBufferSize)
      std::memset(FBuffer.get() + FBufferSize, 0, static_cast<size_t>(NewSize - FBufferSize));
    FBufferSize = NewSize;
  }
  if (FPosition > FBufferSize) FPosition = FBufferSize;
}

int32_t TABSMemoryStream::Read(void* Buffer, int32_t Count) {
  if (Count < 1 || FPosition < 0 || FPosition >= FBufferSize) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, FBufferSize - FPosition));
  std::memcpy(Buffer, FBuffer.get() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TABSMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count < 1 || FPosition < 0) return 0;
  const int64_t end = FPosition + Count;
  if (end > FBufferSize) {
    // An empty stream gets exactly end bytes, otherwise twice end. Writing 100 and then 10 bytes
    // gives capacities of 100 and then 220.
    if (end > FAllocatedBufferSize) SetCapacity(FBuffer == nullptr ? end : end * 2);
    // A write after a seek past the end leaves a gap; it reads as zeros.
    if (FPosition > FBufferSize)
      std::memset(FBuffer.get() + FBufferSize, 0, static_cast<size_t>(FPosition - FBufferSize));
    FBufferSize = end;
  }
  std::memcpy(FBuffer.get() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

int64_t TABSMemoryStream::Seek(int64_t Offset, TABSSeekOrigin Origin) {
  // Nothing is clamped. A negative position makes Read and Write return 0, and a past-the-end
  // position makes Write zero the gap.
  switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = FBufferSize + Offset; break;
  }
  return FPosition;
}

}  // namespace kestrel::engine
