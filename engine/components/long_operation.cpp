/*
 * Reports the progress of one long database operation to one of three places. The component's
 * handlers for that operation come first, then a wait window from the installed dialogs, and
 * nothing when the component is silent or no dialogs are installed. The constructor picks the
 * target and sends the before report. Step sends each percent and remembers a stop request. The
 * destructor sends the after report or closes the window.
 */
#include "engine/components/long_operation.h"

#include <algorithm>
#include <atomic>

#include "engine/components/database.h"

namespace kestrel::engine {
namespace {

// Atomic so that installing and reading the dialogs from different threads does not race; it does
// not keep the object alive.
std::atomic<TABSEngineDialogs*> gEngineDialogs{nullptr};

}  // namespace

const char* OperationWaitText(TABSDatabaseOperation Operation) {
  switch (Operation) {
    case TABSDatabaseOperation::dboRepair: return "Repairing Database...";
    case TABSDatabaseOperation::dboCompact: return "Compacting Database...";
    case TABSDatabaseOperation::dboChangePassword: return "Changing Database Password...";
    case TABSDatabaseOperation::dboChangeSettings: return "Changing Database Settings...";
  }
  return "Wait...";
}

void SetEngineDialogs(TABSEngineDialogs* Dialogs) { gEngineDialogs.store(Dialogs); }

TABSEngineDialogs* EngineDialogs() { return gEngineDialogs.load(); }

TABSOperationProgress::TABSOperationProgress(TABSDatabase& Database, TABSDatabaseOperation Operation)
    : FDatabase(Database), FOperation(Operation) {
  TABSOperationEvents& events = Database.OperationEvents(Operation);
  if (events.Assigned()) {
    FEvents = &events;
    // Any one assigned handler is enough to skip the wait window, and OnBefore is called only if
    // it is set.
    if (FEvents->OnBefore) FEvents->OnBefore(FDatabase);
    return;
  }
  TABSEngineDialogs* dialogs = EngineDialogs();
  if (Database.SilentMode || !dialogs) return;
  FWaitWindow = dialogs->CreateWaitWindow();
  if (!FWaitWindow) return;
  FWaitWindow->SetProgress(0);
  FWaitWindow->Show(OperationWaitText(Operation));
  // A repair starts while the user waits for the file to open: the window
  // shows at once rather than after the timer.
  if (Operation == TABSDatabaseOperation::dboRepair) {
    FWaitWindow->MakeVisible();
    FWaitWindow->ProcessMessages();
  }
}

TABSOperationProgress::~TABSOperationProgress() {
  // Exceptions from OnAfter or Close are swallowed because the destructor may run during
  // unwinding.
  try {
    if (FEvents) {
      if (FEvents->OnAfter) FEvents->OnAfter(FDatabase);
    } else if (FWaitWindow) {
      FWaitWindow->Close();
    }
  } catch (...) {
  }
}

bool TABSOperationProgress::Step(int32_t Percent) {
  if (FStopped) return false;
  // For example, Step(150) reports 100 and Step(-5) reports 0.
  Percent = std::clamp<int32_t>(Percent, 0, 100);
  if (FEvents) {
    bool go = true;
    if (FEvents->OnProgress) FEvents->OnProgress(FDatabase, Percent, go);
    // Continue starts true on each call. Once the handler clears it, every later Step returns
    // false without calling the handler.
    FStopped = !go;
  } else if (FWaitWindow) {
    FWaitWindow->SetProgress(Percent);
    FWaitWindow->ProcessMessages();
    if (FOperation == TABSDatabaseOperation::dboRepair) FWaitWindow->MakeVisible();
    FStopped = FWaitWindow->Terminated();
  }
  return !FStopped;
}

}  // namespace kestrel::engine
