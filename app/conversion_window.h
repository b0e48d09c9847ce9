// What a conversion run needs of the main window: its two inputs, the target
// path box, the progress bar, the caption, the four input controls, message
// boxes, message processing and the file manager. The Qt window and the
// command line implement it; tests drive the run through a fake.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::app {

class IConversionWindow {
 public:
  virtual ~IConversionWindow() = default;

  // Edit1: the source path chosen by the user.
  virtual std::string SourcePath() const = 0;
  // RadioButton1 checked: Windows to Android; otherwise Android to Windows.
  virtual bool WindowsToAndroid() const = 0;
  // Edit2: the target of the current run.
  virtual void SetTargetPath(const std::string& path) = 0;

  // ProgressBar1, minimum 0. Like a progress bar, the window keeps the
  // position within 0..maximum.
  virtual void SetProgressMax(int64_t maximum) = 0;
  virtual int64_t ProgressPosition() const = 0;
  virtual void SetProgressPosition(int64_t position) = 0;

  virtual void SetCaption(const std::string& caption) = 0;
  // BitBtn1, BitBtn2, RadioButton1 and RadioButton2 together.
  virtual void SetInputsEnabled(bool enabled) = 0;

  // Yes and No buttons, No the default, information icon; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
  // OK button, information icon, owned by the application.
  virtual void ShowInformation(const std::string& text, const std::string& caption) = 0;
  // A simple message box captioned with the application's title.
  virtual void ShowMessage(const std::string& text) = 0;

  // Lets the window repaint and react while a run copies records.
  virtual void ProcessMessages() = 0;
  // Shows path in the system's file manager; the outcome is not checked.
  virtual void ShowInFileManager(const std::string& path) = 0;
  // A run that failed after copying records keeps them in the target; the
  // window says so beside the failure it reports.
  virtual void ReportKeptAfterFailure(const std::string& text) { (void)text; }
};

}  // namespace kestrel::app
