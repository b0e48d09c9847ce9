// The native code of the engine error a call raises; 0 when it raises none.
#pragma once

#include <functional>

#include "engine/platform/abs_exception.h"

namespace kestrel::test {

inline int NativeCode(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const engine::EABSException& e) {
    return e.NativeError();
  }
  return 0;
}

}  // namespace kestrel::test
