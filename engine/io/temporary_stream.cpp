/*
 * Keeps a stream's bytes in memory until a write would take the memory copy past FMemoryLimit,
 * then copies them into a newly named temporary file and stays on that file. Every operation goes
 * through Active(), which picks the memory or file stream by FInMemory. Only Write checks the
 * limit, so SetSize can grow the memory copy past it without a switch. MoveToFile writes the bytes
 * out in FBlockSize chunks, gives the file the same position, and only then drops the memory
 * stream.
 */
#include "engine/io/temporary_stream.h"

#include <algorithm>
#include <cstdio>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/os_file.h"
#include "engine/platform/system.h"

namespace kestrel::engine {

namespace {

// An unpredictable name, so that nothing else in the shared temporary
// directory can expect it or collide with it.
std::string NewTemporaryFileName() {
  const std::string dir = platform::TempDirectory();
  // Up to 100 names are tried, each built from two random numbers and the tick count. The first
  // name not already on disk is returned, and the loop throws once all 100 exist.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "ABS%08X%08X%08X", platform::RandomBelow(0xFFFFFFFFu),
                  platform::RandomBelow(0xFFFFFFFFu),
                  static_cast<uint32_t>(platform::TickCountMs()));
    // A slash is added only when the directory is non-empty and does not already end in one, so an
    // empty directory gives a bare relative name.
    std::string path = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
    if (!platform::FileExists(path)) return path;
  }
  throw EABSException(10104, msg::CannotCreateFileName, dir + "/ABS*");
}

}  // namespace

TABSTemporaryStream::TABSTemporaryStream(bool DisableTempFiles)
    : FMemoryStream(std::make_unique<TABSMemoryStream>()), FDisableTempFiles(DisableTempFiles) {
  FBlockSize = kDefaultStreamBlockSize;
}

TABSTemporaryStream::~TABSTemporaryStream() = default;

TABSStream& TABSTemporaryStream::Active() {
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

void TABSTemporaryStream::MoveToFile() {
  std::string name = NewTemporaryFileName();
  auto file = std::make_unique<TABSFileStream>(name, true, kFileCreate);
  const int64_t size = FMemoryStream->GetSize();
  const uint8_t* data = FMemoryStream->Memory();
  for (int64_t done = 0; done < size;) {
    // A non-positive FBlockSize falls back to the default. For example, 2,500,000 bytes with a
    // block size of 1,000,000 go out as 1,000,000, 1,000,000 and 500,000.
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(size - done, FBlockSize > 0 ? FBlockSize : kDefaultStreamBlockSize));
    int32_t put = file->Write(data + done, chunk);
    if (put != chunk)
      throw EABSException(10147, msg::CannotWriteToStream, done, file->GetSize(), chunk, put);
    done += chunk;
  }
  // The file takes over the memory stream's position, so later reads and writes go on at the same
  // offset.
  file->Seek(FMemoryStream->GetPosition(), soBeginning);
  FFileStream = std::move(file);
  FFileName = std::move(name);
  // The memory stream is released only after the file is fully written and installed, so a throw
  // in the copy loop leaves the stream working in memory as before.
  FMemoryStream.reset();
  FInMemory = false;
}

int64_t TABSTemporaryStream::GetSize() { return Active().GetSize(); }

void TABSTemporaryStream::SetSize(int64_t NewSize) { Active().SetSize(NewSize); }

int32_t TABSTemporaryStream::Read(void* Buffer, int32_t Count) { return Active().Read(Buffer, Count); }

int32_t TABSTemporaryStream::Write(const void* Buffer, int32_t Count) {
  // The test uses the current size plus Count, not the position. With 1,048,000 bytes held and a
  // 600-byte write, 1,048,600 exceeds 1,048,576, so the switch happens before the write. A
  // zero-length write never switches.
  if (FInMemory && !FDisableTempFiles && Count > 0 &&
      FMemoryStream->GetSize() + Count > FMemoryLimit)
    MoveToFile();
  return Active().Write(Buffer, Count);
}

int64_t TABSTemporaryStream::Seek(int64_t Offset, TABSSeekOrigin Origin) {
  return Active().Seek(Offset, Origin);
}

}  // namespace kestrel::engine
