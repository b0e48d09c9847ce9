// A scratch directory for one test, removed with everything in it at the end.
#pragma once

#include <functional>
#include <string>

namespace kestrel::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Runs fn in a forked child process and returns its exit status (0..255);
// a child that dies from a signal gives -1. Use it for what "another
// process" sees of locks and share modes.
int RunInChildProcess(const std::function<int()>& fn);

}  // namespace kestrel::test
