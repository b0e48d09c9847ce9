#include "app/target_name.h"
#include "engine/platform/ascii_case.h"

namespace kestrel::app {
namespace {

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (engine::platform::AsciiLower(text[i]) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string TargetPath(const std::string& sourcePath, bool windowsToAndroid) {
  if (windowsToAndroid) return sourcePath + "n";
  if (sourcePath.empty()) return sourcePath;
  // Step back over UTF-8 continuation bytes to the start of the last
  // character; a stray continuation byte at the very start counts alone.
  size_t start = sourcePath.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(sourcePath[start]) & 0xC0) == 0x80) --start;
  unsigned char lead = static_cast<unsigned char>(sourcePath[start]);
  size_t expected = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4 : 1;
  // Malformed tail: remove just the last byte.
  if (sourcePath.size() - start != expected) start = sourcePath.size() - 1;
  return sourcePath.substr(0, start);
}

std::optional<bool> DirectionFromName(std::string_view path) {
  if (EndsWithIgnoringCase(path, ".rbp")) return true;
  if (EndsWithIgnoringCase(path, ".rbpn")) return false;
  return std::nullopt;
}

std::string OverwriteQuestionText(const std::string& targetPath) {
  return std::string("Файл") + " \"" + targetPath + "\"" + " существует. " + "\n\r" +
         "Хотите очистить его и поместить туда данные?";
}

}  // namespace kestrel::app
