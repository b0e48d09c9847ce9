// Turns table and record lock requests of multi-user sessions into lock
// bytes of the tables' locks files. Single-user databases never lock: their
// table data answers every request with success without calling in here.
#pragma once

#include <cstdint>

namespace kestrel::engine {

class TABSDiskPageManager;

class TABSDatabaseTableLockManager {
 public:
  TABSDatabaseTableLockManager(int32_t MaxSessionCount, TABSDiskPageManager* PageManager)
      : FMaxSessionCount(MaxSessionCount), LPageManager(PageManager) {}

  int32_t MaxSessionCount() const { return FMaxSessionCount; }

 private:
  int32_t FMaxSessionCount;
  TABSDiskPageManager* LPageManager;
};

}  // namespace kestrel::engine
