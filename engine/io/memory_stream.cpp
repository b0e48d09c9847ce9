#include "engine/io/memory_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/io/memory_manager.h"

namespace kestrel::engine {

TABSMemoryStream::TABSMemoryStream(void* Buffer, int64_t DefaultAllocatedSize) {
  if (Buffer != nullptr) {
    FBufferSize = MemoryManager().GetMemoryBufferSize(Buffer);
    FBuffer = static_cast<uint8_t*>(Buffer);
    FAllocatedBufferSize = FBufferSize;
  } else if (DefaultAllocatedSize > 0) {
    FBuffer = static_cast<uint8_t*>(MemoryManager().GetMem(DefaultAllocatedSize));
    FAllocatedBufferSize = DefaultAllocatedSize;
  }
}

TABSMemoryStream::~TABSMemoryStream() {
  try {
    SetCapacity(0);
  } catch (...) {
  }
}

void TABSMemoryStream::SetCapacity(int64_t NewCapacity) {
  if (NewCapacity == FAllocatedBufferSize) return;
  void* buffer = FBuffer;
  if (NewCapacity <= 0) {
    MemoryManager().FreeAndNillMem(buffer);
    FBuffer = nullptr;
    FAllocatedBufferSize = 0;
    return;
  }
  FBuffer = static_cast<uint8_t*>(MemoryManager().ReallocMem(buffer, NewCapacity, false));
  FAllocatedBufferSize = NewCapacity;
}

void TABSMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize <= 0) {
    SetCapacity(0);
    FBufferSize = 0;
  } else {
    if (NewSize > FAllocatedBufferSize) SetCapacity(NewSize);
    // Never expose stale heap bytes as stream content.
    if (NewSize > FBufferSize)
      std::memset(FBuffer + FBufferSize, 0, static_cast<size_t>(NewSize - FBufferSize));
    FBufferSize = NewSize;
  }
  if (FPosition > FBufferSize) FPosition = FBufferSize;
}

int32_t TABSMemoryStream::Read(void* Buffer, int32_t Count) {
  if (Count < 1 || FPosition < 0 || FPosition >= FBufferSize) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, FBufferSize - FPosition));
  std::memcpy(Buffer, FBuffer + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TABSMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count < 1 || FPosition < 0) return 0;
  const int64_t end = FPosition + Count;
  if (end > FBufferSize) {
    if (end > FAllocatedBufferSize) SetCapacity(FBuffer == nullptr ? end : end * 2);
    // A write after a seek past the end leaves a gap; it reads as zeros.
    if (FPosition > FBufferSize)
      std::memset(FBuffer + FBufferSize, 0, static_cast<size_t>(FPosition - FBufferSize));
    FBufferSize = end;
  }
  std::memcpy(FBuffer + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

int64_t TABSMemoryStream::Seek(int64_t Offset, TABSSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = FBufferSize + Offset; break;
  }
  return FPosition;
}

}  // namespace kestrel::engine
