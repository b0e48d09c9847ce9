/*
 * Implements the chunked copies between streams: each copy moves at most BlockSize bytes per Read
 * and Write through one buffer, raises on any short transfer, reports progress after every chunk,
 * and uses PositionKeeper to put both streams back at their starting positions. The file helpers
 * open a file stream and run the matching copy.
 */
#include "engine/io/abs_stream.h"

#include <algorithm>
#include <vector>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/io/file_stream.h"

namespace kestrel::engine {

namespace {

// Puts both streams back where they were, also when the copy fails.
class PositionKeeper {
 public:
  PositionKeeper(TABSStream& a, TABSStream& b)
      : FA(a), FB(b), FPosA(a.GetPosition()), FPosB(b.GetPosition()) {}
  ~PositionKeeper() {
    try {
      FA.SetPosition(FPosA);
      FB.SetPosition(FPosB);
    } catch (...) {
    }
  }
  // Called on success so a failing seek raises; the destructor then seeks again but swallows
  // errors, because a destructor must not throw while an earlier exception unwinds.
  void Restore() {
    FA.SetPosition(FPosA);
    FB.SetPosition(FPosB);
  }

 private:
  TABSStream& FA;
  TABSStream& FB;
  int64_t FPosA;
  int64_t FPosB;
};

}  // namespace

void TABSStream::DoProgress(double PercentDone) {
  if (FOnProgress) FOnProgress(this, PercentDone);
}

void TABSStream::SaveToStream(TABSStream& Stream) {
  if (FBlockSize <= 0) throw EABSException(10418, msg::StreamBlockSizeZero);
  PositionKeeper keeper(*this, Stream);
  // The whole content is copied from its start, but Stream is neither rewound nor truncated, so
  // the bytes land at its current position.
  Seek(0, soBeginning);
  DoProgress(0);
  const int64_t size = GetSize();
  std::vector<uint8_t> buffer(static_cast<size_t>(FBlockSize));
  int64_t copied = 0;
  while (copied < size) {
    // Example: 250000 bytes with the default 102400 block go as 102400, 102400 and 45200,
    // reporting 40.96, 81.92 and 100 percent.
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(FBlockSize, size - copied));
    int64_t position = GetPosition();
    int32_t got = Read(buffer.data(), chunk);
    if (got != chunk)
      throw EABSException(10146, msg::CannotReadFromStream, position, size, chunk, got);
    position = Stream.GetPosition();
    int32_t put = Stream.Write(buffer.data(), chunk);
    if (put != chunk)
      throw EABSException(10147, msg::CannotWriteToStream, position, Stream.GetSize(), chunk, put);
    copied += chunk;
    DoProgress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
  }
  keeper.Restore();
  DoProgress(100);
}

void TABSStream::LoadFromStream(TABSStream& Stream) {
  LoadFromStreamWithPosition(Stream, 0, Stream.GetSize());
}

void TABSStream::LoadFromStreamWithPosition(TABSStream& Stream, int64_t FromPosition,
                                            int64_t StreamSize) {
  if (FBlockSize <= 0) throw EABSException(10419, msg::StreamBlockSizeZero);
  PositionKeeper keeper(*this, Stream);
  Stream.Seek(FromPosition, soBeginning);
  // The old content is dropped first; a negative StreamSize copies nothing and leaves this stream
  // empty.
  SetSize(0);
  Seek(0, soBeginning);
  DoProgress(0);
  const int64_t end = FromPosition + std::max<int64_t>(StreamSize, 0);
  const int64_t sourceSize = Stream.GetSize();
  std::vector<uint8_t> buffer(static_cast<size_t>(FBlockSize));
  int64_t at = Stream.GetPosition();
  while (at < end) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(FBlockSize, end - at));
    int32_t got = Stream.Read(buffer.data(), chunk);
    if (got != chunk)
      throw EABSException(10148, msg::CannotReadFromStream, at, sourceSize, chunk, got);
    int64_t position = GetPosition();
    int32_t put = Write(buffer.data(), chunk);
    if (put != chunk)
      throw EABSException(10149, msg::CannotWriteToStream, position, GetSize(), chunk, put);
    at += chunk;
    // Progress is the source position over the whole source size, and the guard avoids dividing by
    // zero for an empty source.
    if (sourceSize > 0)
      DoProgress(static_cast<double>(at) / static_cast<double>(sourceSize) * 100.0);
  }
  keeper.Restore();
  DoProgress(100);
}

void TABSStream::LoadFromFile(const std::string& FileName) {
  TABSFileStream file(FileName, false, kFileOpenRead | kFileShareDenyWrite);
  LoadFromStream(file);
}

void TABSStream::SaveToFile(const std::string& FileName) {
  TABSFileStream file(FileName, false, kFileCreate);
  SaveToStream(file);
}

}  // namespace kestrel::engine
