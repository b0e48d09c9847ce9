// Where a conversion writes: next to the source, named after it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrel::app {

// Windows to Android: the source path with "n" appended (game.rbp gives
// game.rbpn). Android to Windows: the source path without its last character,
// whatever it is (game.rbpn gives game.rbp, base.xyz gives base.xy). Paths
// are UTF-8; the last character is removed whole, never a part of it.
std::string TargetPath(const std::string& sourcePath, bool windowsToAndroid);

// The direction a file's name tells, case ignored: .rbp converts Windows to
// Android (true), .rbpn Android to Windows (false); any other name nothing.
std::optional<bool> DirectionFromName(std::string_view path);

// The question asked before an existing target is overwritten.
std::string OverwriteQuestionText(const std::string& targetPath);
inline constexpr const char* kOverwriteQuestionCaption = "Запрос на замену данных в файле";

}  // namespace kestrel::app
