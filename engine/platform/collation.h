// Locale-aware string comparison and casing, the engine's stand-in for the
// system's string collation of the user's default locale (Russian) in
// string-sort mode: hyphens, apostrophes and other punctuation take part in
// the comparison like any other character. Case-insensitive comparison
// ignores case only (accents still count).
//
// Index order in stored files depends on this order, so it is kept in one
// place. Collators are created once per thread and reused.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::engine::platform {

// Results in the form of the system comparison routine: 0 is a failure,
// 1 less, 2 equal, 3 greater.
inline constexpr int kCollateFailed = 0;
inline constexpr int kCollateLess = 1;
inline constexpr int kCollateEqual = 2;
inline constexpr int kCollateGreater = 3;

int CollateWide(std::u16string_view left, std::u16string_view right, bool caseInsensitive);
// 8-bit text in the system ANSI code page, compared as its Unicode text.
int CollateAnsi(std::string_view left, std::string_view right, bool caseInsensitive);

// Casing by the rules of the collation locale.
std::u16string WideUpperCase(std::u16string_view text);
std::u16string WideLowerCase(std::u16string_view text);
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

}  // namespace kestrel::engine::platform
