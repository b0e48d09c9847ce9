// The long operations of a database component (repair, compaction, password
// and settings changes) and how their progress reaches the user. An
// operation reports before, progress and after; the application's handler
// takes those when it assigned one, nothing is shown in silent mode, and
// otherwise the engine's wait window shows them.
//
// The engine draws no windows itself: a program with a user interface
// installs its dialogs (the repair question, the warning box and the wait
// window) once at start-up; without them the engine asks nothing and shows
// nothing, as in silent mode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrel::engine {

class TABSDatabase;

enum class TABSDatabaseOperation : uint8_t { dboRepair, dboCompact, dboChangePassword, dboChangeSettings };

// The wait window's message for the operation.
const char* OperationWaitText(TABSDatabaseOperation Operation);

// The application's handlers of one operation. Progress gets the percent
// done (0 to 100) and clears Continue to stop the operation.
struct TABSOperationEvents {
  std::function<void(TABSDatabase&)> OnBefore;
  std::function<void(TABSDatabase&, int32_t Percent, bool& Continue)> OnProgress;
  std::function<void(TABSDatabase&)> OnAfter;
  bool Assigned() const { return OnBefore || OnProgress || OnAfter; }
};

// The engine's wait window as the operations drive it.
class TABSWaitWindow {
 public:
  virtual ~TABSWaitWindow() = default;
  // Sets the message, clears the abort request and starts the timer that
  // shows the window unless the operation is over or past half way by then.
  virtual void Show(const std::string& Text) = 0;
  virtual void SetProgress(int32_t Percent) = 0;
  // Makes the window visible now, whatever the timer would decide.
  virtual void MakeVisible() = 0;
  virtual void ProcessMessages() = 0;
  // The user pressed "Abort".
  virtual bool Terminated() const = 0;
  // Hides the window for good and gives the application back its state.
  virtual void Close() = 0;
};

// What the engine asks of the program's user interface.
class TABSEngineDialogs {
 public:
  virtual ~TABSEngineDialogs() = default;
  // The repair question of opening a database (Yes, No); true repairs.
  virtual bool ConfirmRepair(TABSDatabase& Database, const std::string& Question) = 0;
  // An information box (the old-format notice before a repair).
  virtual void ShowInformation(const std::string& Text) = 0;
  // A warning box (a repair's log).
  virtual void ShowWarning(const std::string& Text) = 0;
  virtual std::unique_ptr<TABSWaitWindow> CreateWaitWindow() = 0;
};

// The dialogs in use, none by default. The caller keeps Dialogs alive while
// installed and installs nullptr before freeing it.
void SetEngineDialogs(TABSEngineDialogs* Dialogs);
TABSEngineDialogs* EngineDialogs();

// One run of a long operation of a database component: before at
// construction, after at destruction, progress in between. It chooses the
// handler, the wait window or nothing as the component's settings say.
class TABSOperationProgress {
 public:
  TABSOperationProgress(TABSDatabase& Database, TABSDatabaseOperation Operation);
  ~TABSOperationProgress();
  TABSOperationProgress(const TABSOperationProgress&) = delete;
  TABSOperationProgress& operator=(const TABSOperationProgress&) = delete;

  // Reports the percent done (clamped to 0..100); false once the user or the
  // handler asked to stop. Once stopped it stays stopped.
  bool Step(int32_t Percent);
  bool Stopped() const { return FStopped; }

 private:
  TABSDatabase& FDatabase;
  TABSDatabaseOperation FOperation;
  TABSOperationEvents* FEvents = nullptr;
  std::unique_ptr<TABSWaitWindow> FWaitWindow;
  bool FStopped = false;
};

}  // namespace kestrel::engine
