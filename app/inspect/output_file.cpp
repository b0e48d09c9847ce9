/*
 * Buffers everything written to the stream in one 64 KB vector and writes it to the platform file
 * in whole blocks at rising offsets. The ostream base uses this object as its streambuf, so only
 * overflow and sync reach the disk. After a write fails, FFailed is set and later flushes drop
 * their data. Close turns that failure into an exception, while the destructor ignores it.
 */
#include "app/inspect/output_file.h"

#include <stdexcept>

namespace kestrel::app::inspect {

namespace platform = engine::platform;

namespace {
constexpr size_t kBlockSize = 64 * 1024;
}

OutputFile::OutputFile(const std::string& path) : std::ostream(this), FPath(path), FBuffer(kBlockSize) {
  if (!FFile.Create(path, false, FError)) {
    throw std::runtime_error("cannot create " + path + ": " + platform::ErrorText(FError));
  }
  FOpen = true;
  setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
}

OutputFile::~OutputFile() {
  if (!FOpen) return;
  FlushBuffer();
  int error = 0;
  FFile.Close(error);
}

bool OutputFile::FlushBuffer() {
  const int64_t count = pptr() - pbase();
  if (count > 0 && !FFailed) {
    if (FFile.WriteAt(pbase(), count, FPosition, FError) != count) {
      FFailed = true;
    } else {
      FPosition += count;
    }
  }
  // The put area is reset even after a failure, so overflow always has room for its one character.
  setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
  return !FFailed;
}

int OutputFile::overflow(int c) {
  if (!FlushBuffer()) return std::char_traits<char>::eof();
  if (c != std::char_traits<char>::eof()) {
    *pptr() = static_cast<char>(c);
    pbump(1);
  }
  return std::char_traits<char>::not_eof(c);
}

int OutputFile::sync() { return FlushBuffer() ? 0 : -1; }

void OutputFile::Close() {
  if (!FOpen) return;
  FlushBuffer();
  FOpen = false;
  int error = 0;
  const bool closed = FFile.Close(error);
  if (FFailed || !closed) {
    throw std::runtime_error("cannot write " + FPath + ": " +
                             platform::ErrorText(FFailed ? (FError ? FError : platform::kErrWriteFault) : error));
  }
}

}  // namespace kestrel::app::inspect
