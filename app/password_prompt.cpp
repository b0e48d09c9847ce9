/*
 * Supplies passwords either from standard input, one line per question through the terminal's
 * ReadLine, or from a no-echo question through the injected reader, which defaults to the
 * platform's ReadSecretLine. ForFile returns a closure that the opener calls again after each
 * refusal; the closure counts its own attempts. NewPassword asks once or twice, wipes texts it
 * rejects, and raises EPasswordUnavailable with a readable reason when no usable password comes.
 */
#include "app/password_prompt.h"

#include <memory>

#include "engine/platform/terminal.h"
#include "engine/storage/cipher.h"

namespace kestrel::app {

namespace {

constexpr int kTerminalAttempts = 3;

std::string HowToPass(const std::string& path) {
  return "\"" + path +
         "\" is encrypted and needs its password: run on a terminal to be asked for it, or give it on the first "
         "line of standard input with --password-stdin";
}

}  // namespace

CommandLinePasswords::CommandLinePasswords(ITerminal& terminal, bool fromStandardInput,
                                           std::function<std::optional<std::string>(const std::string&)> readSecret)
    : FTerminal(terminal), FFromStandardInput(fromStandardInput), FReadSecret(std::move(readSecret)) {
  // An empty function falls back to the platform reader, so tests can pass their own.
  if (!FReadSecret) FReadSecret = [](const std::string& q) { return engine::platform::ReadSecretLine(q); };
}

std::optional<std::string> CommandLinePasswords::Read(const std::string& question) {
  if (FFromStandardInput) return FTerminal.ReadLine();
  return FReadSecret(question);
}

PasswordPrompt CommandLinePasswords::ForFile(const std::string& path) {
  // Held by shared_ptr so that every copy of the closure counts against one limit. The closure
  // also captures this, so the object must outlive it.
  auto asked = std::make_shared<int>(0);
  return [this, path, asked]() -> std::optional<std::string> {
    const int limit = FFromStandardInput ? 1 : kTerminalAttempts;
    if (!FFromStandardInput && !FTerminal.InputIsInteractive()) throw EPasswordUnavailable(HowToPass(path));
    // Past the limit nothing is returned, which means giving up, e.g. on a terminal the fourth
    // call.
    if (*asked >= limit) return std::nullopt;
    ++*asked;
    if (*asked > 1) FTerminal.Err("Wrong password.\n");
    std::optional<std::string> password = Read("Password for " + path + ": ");
    // End of standard input raises the explanatory error. A terminal reader's nullopt is passed
    // back as giving up.
    if (!password && FFromStandardInput) throw EPasswordUnavailable(HowToPass(path));
    return password;
  };
}

std::string CommandLinePasswords::NewPassword(const std::string& path) {
  if (!FFromStandardInput && !FTerminal.InputIsInteractive()) throw EPasswordUnavailable(HowToPass(path));
  std::optional<std::string> first = Read("New password for " + path + ": ");
  if (!first || first->empty()) throw EPasswordUnavailable("a new password must not be empty");
  if (!FFromStandardInput) {
    std::optional<std::string> again = Read("Repeat the new password: ");
    // A missing repeat counts as a mismatch.
    const bool same = again && *again == *first;
    if (again) engine::SecureWipe(*again);
    if (!same) {
      engine::SecureWipe(*first);
      throw EPasswordUnavailable("the two passwords differ; nothing was changed");
    }
  }
  return *first;
}

}  // namespace kestrel::app
