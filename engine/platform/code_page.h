// The engine-wide "system ANSI code page": the 8-bit character set of the
// engine's ANSI text fields and memos. No code page is recorded in a database
// file; the program was made for a Russian system, so the default is
// Windows-1251. Conversions go through ICU converters; a character the code
// page lacks becomes its default character '?', as the system's own
// conversion does.
//
// The setting is process-wide and meant to be chosen at start-up; converters
// are cached per thread and follow a change of the setting.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::engine::platform {

inline constexpr const char* kDefaultAnsiCodePage = "windows-1251";

// ICU name of the current code page.
std::string GetSystemAnsiCodePage();
// Selects another code page by its ICU name; false (and no change) when ICU
// does not know the name.
bool SetSystemAnsiCodePage(std::string_view icuName);

// 8-bit text in the system code page <-> UTF-16. Bytes the code page leaves
// undefined become U+FFFD; unpaired surrogates and unmappable characters
// become '?'.
std::u16string AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::u16string_view wide);

// 8-bit text in the system code page <-> UTF-8 (malformed UTF-8 becomes '?').
std::string AnsiStringToUtf8(std::string_view ansi);
std::string Utf8ToAnsiString(std::string_view utf8);

// An engine message as UTF-8. Messages are 8-bit text in the code page, but
// the file names in them are the system's own (UTF-8) bytes: a run of
// non-ASCII bytes that is well-formed UTF-8 is kept, any other run is read in
// the code page. Code-page text that happens to form whole UTF-8 runs needs a
// capital letter followed only by one of a few signs (a capital then 'Ё'
// between spaces), which names do not have in practice.
std::string MessageTextToUtf8(std::string_view message);

// UTF-16 <-> UTF-8; ill-formed input becomes U+FFFD.
std::string WideToUtf8(std::u16string_view wide);
std::u16string Utf8ToWide(std::string_view utf8);

}  // namespace kestrel::engine::platform
