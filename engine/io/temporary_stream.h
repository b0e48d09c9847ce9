// TABSTemporaryStream: holds a value in memory and moves it, once and for
// good, to a temporary file when a write would take it past FMemoryLimit
// (1 MiB). With DisableTempFiles it stays in memory whatever its size. The
// temporary file disappears with the stream.
#pragma once

#include <memory>
#include <string>

#include "engine/io/file_stream.h"
#include "engine/io/memory_stream.h"

namespace kestrel::engine {

inline constexpr int64_t kTemporaryStreamMemoryLimit = 1048576;

class TABSTemporaryStream : public TABSStream {
 public:
  explicit TABSTemporaryStream(bool DisableTempFiles = false);
  ~TABSTemporaryStream() override;

  int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TABSSeekOrigin Origin) override;

  bool InMemory() const { return FInMemory; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  // Empty while in memory.
  const std::string& FileName() const { return FFileName; }

 private:
  TABSStream& Active();
  void MoveToFile();

  int64_t FMemoryLimit = kTemporaryStreamMemoryLimit;
  std::unique_ptr<TABSMemoryStream> FMemoryStream;
  std::unique_ptr<TABSFileStream> FFileStream;
  std::string FFileName;
  bool FInMemory = true;
  bool FDisableTempFiles;
};

}  // namespace kestrel::engine
