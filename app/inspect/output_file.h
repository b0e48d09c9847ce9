// A std::ostream onto a new file (created or truncated) that writes through
// the platform's file layer in 64 KB blocks. Close() reports a failed write;
// the destructor closes quietly.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "engine/platform/os_file.h"

namespace kestrel::app::inspect {

class OutputFile : private std::streambuf, public std::ostream {
 public:
  // Raises std::runtime_error when the file cannot be created.
  explicit OutputFile(const std::string& path);
  ~OutputFile() override;
  // Writes what is buffered and closes; raises on any write error.
  void Close();

 private:
  int overflow(int c) override;
  int sync() override;
  bool FlushBuffer();

  std::string FPath;
  engine::platform::OsFile FFile;
  std::vector<char> FBuffer;
  int64_t FPosition = 0;
  int FError = 0;
  bool FFailed = false;
  bool FOpen = false;
};

}  // namespace kestrel::app::inspect
