// A terminal for tests: answers from a list, output kept as text.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "app/terminal_window.h"

namespace kestrel::app::testing {

// Output is appended to Stdout and Stderr as plain text. ReadLine hands out Input in order.
class FakeTerminal final : public ITerminal {
 public:
  bool InputIsInteractive() const override { return Interactive; }
  bool ErrorIsTerminal() const override { return ErrTty; }
  std::optional<std::string> ReadLine() override {
    // When the answers run out, it reads as end of input.
    if (Input.empty()) return std::nullopt;
    std::string line = Input.front();
    Input.pop_front();
    return line;
  }
  void Out(std::string_view text) override { Stdout += text; }
  void Err(std::string_view text) override { Stderr += text; }

  // A fresh terminal is neither interactive nor a terminal for errors.
  bool Interactive = false;
  bool ErrTty = false;
  std::deque<std::string> Input;
  std::string Stdout, Stderr;
};

}  // namespace kestrel::app::testing
