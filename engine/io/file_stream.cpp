/*
 * Adapts the platform's OsFile to the engine's TABSStream. The constructor turns the Mode word
 * either into a create call or into an access and sharing pair, and raises engine exceptions when
 * that fails. Read and Write work at the handle's current position, and SetSize and Seek move that
 * same position. Among the I/O methods, only GetSize and SetSize raise on operating-system errors.
 */
#include "engine/io/file_stream.h"

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"

namespace kestrel::engine {

TABSFileStream::TABSFileStream(const std::string& FileName, bool IsTemporary, uint16_t Mode)
    : FFileName(FileName), FMode(Mode), FIsTemporary(IsTemporary) {
  FBlockSize = kDefaultStreamBlockSize;
  int error = platform::kErrNone;
  // Only the exact value kFileCreate takes this path. Any other word with high bits set is refused
  // by the check after the switches.
  if (Mode == kFileCreate) {
    if (FileName.empty() || !FHandle.Create(FileName, IsTemporary, error))
      throw EABSException(10104, msg::CannotCreateFileName, FileName);
    return;
  }
  platform::FileAccess access;
  // Example: 0x0022 gives read-write access with deny-write sharing, and 0x0020 gives read access
  // with deny-write. A low nibble of 3 or more is refused.
  switch (Mode & 0x0F) {
    case kFileOpenRead: access = platform::FileAccess::Read; break;
    case kFileOpenWrite:
    case kFileOpenReadWrite: access = platform::FileAccess::ReadWrite; break;
    default: throw EABSException(10105, msg::CannotOpenFileNameMode, FileName, Mode);
  }
  platform::FileShare share;
  switch (Mode & 0xF0) {
    case kFileShareCompat:
    case kFileShareExclusive:
    // Others may write but not read: the closest the platform has is no sharing.
    case kFileShareDenyRead: share = platform::FileShare::Exclusive; break;
    case kFileShareDenyWrite: share = platform::FileShare::DenyWrite; break;
    case kFileShareDenyNone: share = platform::FileShare::DenyNone; break;
    default: throw EABSException(10105, msg::CannotOpenFileNameMode, FileName, Mode);
  }
  if ((Mode & 0xFF00) != 0 || FileName.empty() || !FHandle.Open(FileName, access, share, error))
    throw EABSException(10105, msg::CannotOpenFileNameMode, FileName, Mode);
}

int64_t TABSFileStream::GetSize() {
  int64_t size = 0;
  int error = platform::kErrNone;
  if (!FHandle.GetSize(size, error))
    throw EABSException(30371, msg::CannotGetFileSize, FFileName, error, platform::ErrorText(error));
  return size;
}

void TABSFileStream::SetSize(int64_t NewSize) {
  // The position is taken before resizing. A position beyond the new end is pulled back: position
  // 100 with NewSize 40 ends at 40.
  int64_t previous = FHandle.Position();
  int error = platform::kErrNone;
  if (NewSize < 0 || !FHandle.SetSize(NewSize, error))
    throw EABSException(30370, msg::CannotTruncateFile, FFileName, NewSize, error,
                        platform::ErrorText(error));
  FHandle.SetPosition(previous > NewSize ? NewSize : previous);
}

int32_t TABSFileStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int error = platform::kErrNone;
  int64_t got = FHandle.ReadAt(Buffer, Count, FHandle.Position(), error);
  // The handle advances its own position.
  if (got <= 0) return 0;
  return static_cast<int32_t>(got);
}

int32_t TABSFileStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int error = platform::kErrNone;
  int64_t put = FHandle.WriteAt(Buffer, Count, FHandle.Position(), error);
  if (put <= 0) return 0;
  return static_cast<int32_t>(put);
}

// soBeginning uses Offset as it is. soEnd asks for the size, so it can raise 30371. A negative
// target leaves the position unchanged.
int64_t TABSFileStream::Seek(int64_t Offset, TABSSeekOrigin Origin) {
  int64_t target = Offset;
  if (Origin == soCurrent) target = FHandle.Position() + Offset;
  if (Origin == soEnd) target = GetSize() + Offset;
  if (target < 0) return -1;
  FHandle.SetPosition(target);
  return target;
}

}  // namespace kestrel::engine
