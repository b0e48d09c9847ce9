/*
 * Implements the cursor's blob stream. The constructor takes ownership of the stored image and of
 * the compressed stream laid over it. Every change to the value first passes CheckWritable and
 * then goes through MarkModified, which flags both this stream and the compressed stream.
 */
#include "engine/index/blob_stream.h"

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"

namespace kestrel::engine {

TABSCursorBLOBStream::TABSCursorBLOBStream(int32_t FieldNo, TABSBLOBOpenMode OpenMode,
                                           std::unique_ptr<TABSTemporaryStream> TemporaryStream,
                                           std::unique_ptr<TABSCompressedBLOBStream> BLOBStream)
    : FFieldNo(FieldNo),
      FOpenMode(OpenMode),
      FTemporaryStream(std::move(TemporaryStream)),
      FBLOBStream(std::move(BLOBStream)) {
  // Both streams are required. Because this throws inside the constructor, the members that were
  // already moved in are destroyed as the stack unwinds.
  if (!FTemporaryStream || !FBLOBStream) throw EABSException(10121, msg::NilPointer);
}

TABSCursorBLOBStream::~TABSCursorBLOBStream() {
  // Frees the compressed stream before the image stream it lies over.
  FBLOBStream.reset();
  FTemporaryStream.reset();
}

void TABSCursorBLOBStream::CheckWritable() const {
  if (FOpenMode == bomRead) throw EABSException(10116, msg::CannotWriteReadOnlyStream);
}

void TABSCursorBLOBStream::MarkModified() {
  FModified = true;
  FBLOBStream->SetModified(true);
}

void TABSCursorBLOBStream::SetSize(int64_t NewSize) {
  CheckWritable();
  FBLOBStream->SetSize(NewSize);
  MarkModified();
}

int32_t TABSCursorBLOBStream::Write(const void* Buffer, int32_t Count) {
  CheckWritable();
  const int32_t written = FBLOBStream->Write(Buffer, Count);
  // A write that moves no bytes leaves the stream unmodified. SetSize always marks it modified,
  // even when the size does not change.
  if (written > 0) MarkModified();
  return written;
}

}  // namespace kestrel::engine
