// Case folding of the ASCII letters only: 'a'-'z' and 'A'-'Z' swap case,
// every other character (all bytes of 8-bit text from 0x80 up) stays as it
// is. For names and keywords that are matched letter by letter, where the
// locale's case mapping would be wrong or too slow.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::engine::platform {

template <typename Char>
constexpr Char AsciiUpper(Char c) {
  return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

template <typename Char>
constexpr Char AsciiLower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

inline std::string AsciiUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

inline std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

constexpr bool SameTextIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

constexpr bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && SameTextIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace kestrel::engine::platform
