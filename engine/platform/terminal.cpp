/*
 * Reports whether standard input or error is a terminal, and reads one line from the controlling
 * terminal with echo off, restoring its settings afterwards.
 */
#include "engine/platform/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kestrel::engine::platform {

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::optional<std::string> ReadSecretLine(const std::string& prompt) {
  // Opening /dev/tty rather than standard input lets the prompt work when input is redirected.
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  termios saved{};
  const bool haveTermios = ::tcgetattr(fd, &saved) == 0;
  if (haveTermios) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    quiet.c_lflag |= ICANON;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  (void)!::write(fd, prompt.data(), prompt.size());
  std::optional<std::string> line = std::string();
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) {
      // End of input with nothing typed gives no value; text typed before it is still returned.
      if (line->empty()) line.reset();
      break;
    }
    if (c == '\n' || c == '\r') break;
    line->push_back(c);
  }
  // Clears the last byte read so it does not linger.
  c = 0;
  if (haveTermios) ::tcsetattr(fd, TCSAFLUSH, &saved);
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  return line;
}

}  // namespace kestrel::engine::platform
