// The system's 8-bit ("ANSI") code page: the character set of the engine's
// memo fields and of the converter's 8-bit texts. The program was made for a
// Russian system, whose ANSI code page is Windows-1251; no code page is
// recorded in any file, so this is the one place that names it.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::engine::platform {

// ICU's name of the code page.
const char* SystemAnsiCodePageName();

// 8-bit text to UTF-8. Every byte value maps to a character (bytes the code
// page leaves undefined become U+FFFD), so this never fails.
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 to 8-bit text. Characters the code page lacks, and malformed UTF-8,
// become the code page's default character '?', as the system's own
// conversion does.
std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace kestrel::engine::platform
