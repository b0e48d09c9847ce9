#include "engine/platform/system.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>

namespace kestrel::engine::platform {
namespace {

// New page states come from here, and other processes tell a rewritten page
// from their cached copy by its state: a forked child must not repeat the
// numbers its parent draws.
TEST(RandomBelow, AForkedChildDrawsOtherNumbersThanItsParent) {
  constexpr uint32_t kBelow = 0x3FFFFFFF;
  (void)RandomBelow(kBelow);  // the parent's generator exists before the fork
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  std::array<uint32_t, 8> drawn{};
  if (pid == 0) {
    for (auto& v : drawn) v = RandomBelow(kBelow);
    const bool written = write(fds[1], drawn.data(), sizeof drawn) == static_cast<ssize_t>(sizeof drawn);
    _exit(written ? 0 : 1);
  }
  for (auto& v : drawn) v = RandomBelow(kBelow);
  std::array<uint32_t, 8> child{};
  ASSERT_EQ(read(fds[0], child.data(), sizeof child), static_cast<ssize_t>(sizeof child));
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_NE(drawn, child);
  for (uint32_t v : child) EXPECT_LT(v, kBelow);
}

}  // namespace
}  // namespace kestrel::engine::platform
