// TABSCursorBLOBStream: the stream a cursor lists for one open blob field of
// its current record and hands to the dataset. It owns the value's stored
// image (a TABSTemporaryStream) and the TABSCompressedBLOBStream laid over it,
// and frees both when it is destroyed.
//
// Reads, writes and seeks go to the compressed stream, i.e. to the value
// itself. A write that moves any byte, or a size change, marks the stream
// (and the compressed stream, whose FModified blob storage reads) modified.
// A stream opened for reading only refuses to change the value (10116).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/io/compressed_blob_stream.h"
#include "engine/io/temporary_stream.h"

namespace kestrel::engine {

enum TABSBLOBOpenMode : uint8_t {
  bomRead = 0,
  bomWrite = 1,
  bomReadWrite = 2,
};

class TABSCursorBLOBStream : public TABSStream {
 public:
  TABSCursorBLOBStream(int32_t FieldNo, TABSBLOBOpenMode OpenMode,
                       std::unique_ptr<TABSTemporaryStream> TemporaryStream,
                       std::unique_ptr<TABSCompressedBLOBStream> BLOBStream);
  ~TABSCursorBLOBStream() override;

  int64_t GetSize() override { return FBLOBStream->GetSize(); }
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override { return FBLOBStream->Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TABSSeekOrigin Origin) override { return FBLOBStream->Seek(Offset, Origin); }

  int32_t FieldNo() const { return FFieldNo; }
  TABSBLOBOpenMode OpenMode() const { return FOpenMode; }
  // Opened for writing or read-write: its value goes back into the record
  // buffer when it is closed.
  bool OpenForWriting() const { return FOpenMode != bomRead; }
  TABSCompressedBLOBStream& BLOBStream() { return *FBLOBStream; }
  TABSTemporaryStream& TemporaryStream() { return *FTemporaryStream; }
  // The stored size of the value (blocks and headers, or the raw bytes).
  int64_t CompressedSize() { return FBLOBStream->GetCompressedSize(); }

 private:
  void CheckWritable() const;
  void MarkModified();

  int32_t FFieldNo;
  TABSBLOBOpenMode FOpenMode;
  // Declared in this order so that the compressed stream goes first.
  std::unique_ptr<TABSTemporaryStream> FTemporaryStream;
  std::unique_ptr<TABSCompressedBLOBStream> FBLOBStream;
};

}  // namespace kestrel::engine
