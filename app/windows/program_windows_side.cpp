#include "app/windows/engine_record_set.h"

namespace kestrel::app {

namespace {

// The Windows side of this build: the table engine's components.
class ProgramFactory final : public IWindowsSideFactory {
 public:
  std::unique_ptr<IWindowsSide> CreateWindowsSide() override { return std::make_unique<EngineWindowsSide>(); }
};

}  // namespace

IWindowsSideFactory& ProgramWindowsSideFactory() {
  static ProgramFactory factory;
  return factory;
}

}  // namespace kestrel::app
