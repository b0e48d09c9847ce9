/*
 * Keeps the armed plan, the operation count and the fired flag behind one mutex. ArmFileFaults
 * resets the count and the flag, and FileFaultHit counts each operation the seam passes on and
 * decides whether it fails.
 */
#include "engine/platform/file_fault.h"

#include <mutex>

namespace kestrel::engine::platform {

namespace detail {
std::atomic<bool> gFileFaultsArmed{false};
}  // namespace detail

namespace {

std::mutex gMutex;
FileFaultPlan gPlan;
uint64_t gCount = 0;
bool gFired = false;

}  // namespace

void ArmFileFaults(const FileFaultPlan& plan) {
  std::lock_guard lock(gMutex);
  gPlan = plan;
  gCount = 0;
  gFired = false;
  detail::gFileFaultsArmed.store(true, std::memory_order_relaxed);
}

void DisarmFileFaults() {
  std::lock_guard lock(gMutex);
  detail::gFileFaultsArmed.store(false, std::memory_order_relaxed);
}

uint64_t FileOperationCount() {
  std::lock_guard lock(gMutex);
  return gCount;
}

bool FileFaultFired() {
  std::lock_guard lock(gMutex);
  return gFired;
}

bool detail::FileFaultHit(FileOperation op, int& err) {
  void (*onFire)() = nullptr;
  {
    std::lock_guard lock(gMutex);
    // Checked again under the lock, since a disarm may come between the seam's unlocked load and
    // this point.
    if (!gFileFaultsArmed.load(std::memory_order_relaxed)) return false;
    if ((gPlan.Operations & FileOperationBit(op)) == 0) return false;
    ++gCount;
    // Example: FailAt 3 passes counts 1 and 2 and fails count 3; with Persistent false, count 4
    // passes again.
    if (gPlan.FailAt == 0 || gCount < gPlan.FailAt) return false;
    if (gCount > gPlan.FailAt && !gPlan.Persistent) return false;
    gFired = true;
    onFire = gPlan.OnFire;
    err = gPlan.Errno;
  }
  // Run outside the lock so that the hook can read the counters without deadlocking.
  if (onFire) {
    onFire();
    return false;
  }
  return true;
}

}  // namespace kestrel::engine::platform
