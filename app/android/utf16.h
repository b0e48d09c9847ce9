// UTF-8 <-> UTF-16 for the Android side, which hands texts to SQLite and
// takes them back as UTF-16. Malformed input becomes U+FFFD, never an error.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::app {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Removes every trailing character whose code is below 33 (blanks, tabs,
// line breaks and other control characters); all are single bytes in UTF-8.
void TrimTrailingControls(std::string& text);

}  // namespace kestrel::app
