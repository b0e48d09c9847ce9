#include "engine/platform/system.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace kestrel::engine::platform {

void SleepMs(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t TickCountMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t RandomBelow(uint32_t below) {
  // A forked child starts with a copy of its parent's generator and would
  // draw the same numbers, new page states among them, by which another
  // process tells a rewritten page from its cached copy: each process seeds
  // its own.
  struct Generator {
    pid_t Pid = -1;
    std::mt19937 Engine;
  };
  thread_local Generator g;
  const pid_t pid = ::getpid();
  if (g.Pid != pid) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), static_cast<uint32_t>(pid)};
    g.Engine.seed(seed);
    g.Pid = pid;
  }
  std::uniform_int_distribution<uint32_t> dist(0, below - 1);
  return dist(g.Engine);
}

int64_t AvailablePhysicalMemory() {
  constexpr int64_t kFallback = 256LL * 1024 * 1024;
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return kFallback;
  char line[256];
  int64_t result = kFallback;
  while (std::fgets(line, sizeof line, f)) {
    long long kb = 0;
    if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
      result = static_cast<int64_t>(kb) * 1024;
      break;
    }
  }
  std::fclose(f);
  return result;
}

int64_t FreeDiskSpace(const char* path) {
  struct statvfs st;
  if (::statvfs(path, &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

}  // namespace kestrel::engine::platform
