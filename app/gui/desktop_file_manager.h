// Showing the new file in the desktop's file manager with the file selected:
// the freedesktop FileManager1.ShowItems call over the session bus, and when
// no file manager answers it, the folder opened with xdg-open. Never through
// a shell.
#pragma once

#include <string>

#include <QString>

namespace kestrel::app {

class IFileManager {
 public:
  virtual ~IFileManager() = default;
  // Shows path selected; the outcome is not checked.
  virtual void ShowItem(const std::string& path) = 0;
};

class DesktopFileManager final : public IFileManager {
 public:
  void ShowItem(const std::string& path) override;
};

// The file: URI that ShowItems takes for a local path (UTF-8), with every
// character outside the URI alphabet percent-encoded.
QString FileItemUri(const std::string& path);

}  // namespace kestrel::app
