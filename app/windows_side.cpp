#include "app/windows_side.h"

namespace kestrel::app {
namespace {

// The table engine's database and table components are not part of this
// build yet. When they are, this factory builds them (configured as
// IWindowsSide::Objects describes) and StartWindowsEngine creates the
// engine's session list; nothing else needs to change.
class ProgramFactory final : public IWindowsSideFactory {
 public:
  std::unique_ptr<IWindowsSide> CreateWindowsSide() override {
    throw EWindowsSideUnavailable(kWindowsSideUnavailableText);
  }
};

}  // namespace

void StartWindowsEngine() {}

IWindowsSideFactory& ProgramWindowsSideFactory() {
  static ProgramFactory factory;
  return factory;
}

}  // namespace kestrel::app
