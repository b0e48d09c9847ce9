// The Android side's one rule for texts in both directions: trailing
// characters below code 33 (blanks, tabs, line breaks, other control
// characters) are dropped before a text is stored and after it is read.
#pragma once

#include <string>

namespace kestrel::app {

// All such characters are single bytes in UTF-8, so bytes can be trimmed.
inline void TrimTrailingControls(std::string& text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) < 33) text.pop_back();
}

}  // namespace kestrel::app
