// Small system services the engine needs: sleeping between lock attempts, a
// millisecond tick, a random source and the amount of free physical memory.
#pragma once

#include <cstdint>

namespace kestrel::engine::platform {

void SleepMs(int milliseconds);
uint64_t TickCountMs();
// Uniform in [0, below); below must be positive. Every process draws its
// own numbers, a forked child too.
uint32_t RandomBelow(uint32_t below);
// MemAvailable from /proc/meminfo in bytes; a conservative default if unreadable.
int64_t AvailablePhysicalMemory();
// Free bytes on the file system holding path, or -1.
int64_t FreeDiskSpace(const char* path);

}  // namespace kestrel::engine::platform
