// How the command line obtains the password of an encrypted Windows
// database. Never from an argument (it would show in the process list):
// asked on the terminal without echo, or read from standard input, one line
// per question, with --password-stdin. Without either, asking raises an
// error that says how to pass the password.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/terminal_window.h"

namespace kestrel::app {

// The password of a file (UTF-8), or nothing to give up.
using PasswordPrompt = std::function<std::optional<std::string>()>;

class EPasswordUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CommandLinePasswords {
 public:
  // readSecret: the terminal question without echo (the platform's by default).
  CommandLinePasswords(ITerminal& terminal, bool fromStandardInput,
                       std::function<std::optional<std::string>(const std::string&)> readSecret = {});

  // A prompt for opening path: the terminal asks up to three times, standard
  // input answers once; afterwards nothing (the open fails with the engine's
  // incorrect-password error).
  PasswordPrompt ForFile(const std::string& path);
  // A new password for path: asked twice on a terminal (both must match),
  // one line of standard input otherwise; never empty.
  std::string NewPassword(const std::string& path);

 private:
  std::optional<std::string> Read(const std::string& question);

  ITerminal& FTerminal;
  bool FFromStandardInput;
  std::function<std::optional<std::string>(const std::string&)> FReadSecret;
};

}  // namespace kestrel::app
