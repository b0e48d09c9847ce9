// TABSFileStream: a stream over an operating-system file. The Mode word uses
// the platform's open-mode bits: kFileCreate (0xFF00) always creates a new
// file, read-write and unshared; otherwise the low bits pick the access and
// the next four the sharing (read access + deny-write is 0x20).
//
// A temporary file is removed from the directory when created and vanishes
// when the stream closes it.
#pragma once

#include <string>

#include "engine/io/abs_stream.h"
#include "engine/platform/os_file.h"

namespace kestrel::engine {

inline constexpr uint16_t kFileCreate = 0xFF00;
inline constexpr uint16_t kFileOpenRead = 0x0000;
inline constexpr uint16_t kFileOpenWrite = 0x0001;
inline constexpr uint16_t kFileOpenReadWrite = 0x0002;
inline constexpr uint16_t kFileShareCompat = 0x0000;
inline constexpr uint16_t kFileShareExclusive = 0x0010;
inline constexpr uint16_t kFileShareDenyWrite = 0x0020;
inline constexpr uint16_t kFileShareDenyRead = 0x0030;
inline constexpr uint16_t kFileShareDenyNone = 0x0040;

class TABSFileStream : public TABSStream {
 public:
  // Raises 10104 when a file cannot be created, 10105 when it cannot be opened.
  TABSFileStream(const std::string& FileName, bool IsTemporary, uint16_t Mode);
  ~TABSFileStream() override = default;

  int64_t GetSize() override;
  // Sets the end of the file; the position stays unless it lay beyond it.
  void SetSize(int64_t NewSize) override;
  // Both return 0 on an operating-system error.
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Positions past the end are allowed; a negative target fails with -1.
  int64_t Seek(int64_t Offset, TABSSeekOrigin Origin) override;

  const std::string& FileName() const { return FFileName; }
  uint16_t Mode() const { return FMode; }
  bool IsTemporary() const { return FIsTemporary; }

 private:
  platform::OsFile FHandle;
  std::string FFileName;
  uint16_t FMode;
  bool FIsTemporary;
};

}  // namespace kestrel::engine
