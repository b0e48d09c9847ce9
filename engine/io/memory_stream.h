// TABSMemoryStream: a stream over one owned block of memory. FBufferSize
// bytes are in use out of FAllocatedBufferSize; growth doubles the capacity
// so that appending is amortised. Bytes between the old end and a write or
// size beyond it read as zeros.
#pragma once

#include <memory>

#include "engine/io/abs_stream.h"

namespace kestrel::engine {

class TABSMemoryStream : public TABSStream {
 public:
  // The stream starts empty; DefaultAllocatedSize > 0 reserves that much
  // capacity.
  explicit TABSMemoryStream(int64_t DefaultAllocatedSize = 0);

  int64_t GetSize() override { return FBufferSize; }
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TABSSeekOrigin Origin) override;

  // The stream's bytes (null when empty); valid until the next change.
  uint8_t* Memory() { return FBuffer.get(); }
  int64_t AllocatedBufferSize() const { return FAllocatedBufferSize; }

 private:
  void SetCapacity(int64_t NewCapacity);

  // Not value-initialised: the stream clears only what it exposes.
  std::unique_ptr<uint8_t[]> FBuffer;
  int64_t FBufferSize = 0;
  int64_t FAllocatedBufferSize = 0;
  int64_t FPosition = 0;
};

}  // namespace kestrel::engine
