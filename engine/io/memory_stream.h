// TABSMemoryStream: a stream over one block of the engine memory manager.
// FBufferSize bytes are in use out of FAllocatedBufferSize; growth doubles the
// capacity so that appending is amortised. Bytes between the old end and a
// write or size beyond it read as zeros.
#pragma once

#include "engine/io/abs_stream.h"

namespace kestrel::engine {

class TABSMemoryStream : public TABSStream {
 public:
  // With a Buffer (a memory manager block) the stream takes it over and its
  // size is the block's remembered size; otherwise DefaultAllocatedSize > 0
  // reserves that much capacity and the stream starts empty.
  explicit TABSMemoryStream(void* Buffer = nullptr, int64_t DefaultAllocatedSize = 0);
  ~TABSMemoryStream() override;

  int64_t GetSize() override { return FBufferSize; }
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TABSSeekOrigin Origin) override;

  // The stream's bytes (null when empty); valid until the next change.
  uint8_t* Memory() { return FBuffer; }
  int64_t AllocatedBufferSize() const { return FAllocatedBufferSize; }

 private:
  void SetCapacity(int64_t NewCapacity);

  uint8_t* FBuffer = nullptr;
  int64_t FBufferSize = 0;
  int64_t FAllocatedBufferSize = 0;
  int64_t FPosition = 0;
};

}  // namespace kestrel::engine
