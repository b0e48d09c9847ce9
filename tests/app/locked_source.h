// A would-be Windows source in a folder with a Cyrillic name, held
// exclusively by another file handle (as another program would hold it):
// the engine cannot open it and names it in its error.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/android/test_database.h"

namespace kestrel::app::testing {

class LockedCyrillicSource {
 public:
  explicit LockedCyrillicSource(const ScratchDir& dir) {
    std::filesystem::create_directory(dir.File("Партии"));
    FPath = dir.File("Партии/Архив Ёлкина.rbp");
    WriteFileBytes(FPath, std::vector<uint8_t>(4096, 'x'));
    FFd = ::open(FPath.c_str(), O_RDWR | O_CLOEXEC);
    if (FFd < 0 || ::flock(FFd, LOCK_EX) != 0) throw std::runtime_error("cannot hold " + FPath);
  }
  ~LockedCyrillicSource() {
    if (FFd >= 0) ::close(FFd);
  }
  LockedCyrillicSource(const LockedCyrillicSource&) = delete;
  LockedCyrillicSource& operator=(const LockedCyrillicSource&) = delete;

  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  int FFd = -1;
};

}  // namespace kestrel::app::testing
