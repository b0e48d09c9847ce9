// The main window TFormMain: the direction buttons, the file choice, the
// start button, the progress bar and the two paths, all in one group box.
// It is the conversion run's window (IConversionWindow) and owns the run's
// database objects for the life of the program: the Android side directly,
// the Windows side as its factory provides it.
#pragma once

#include <memory>
#include <string>

#include <QWidget>

#include "app/android/android_side.h"
#include "app/conversion_window.h"
#include "app/gui/desktop_file_manager.h"
#include "app/gui/dialogs.h"
#include "app/resource_registry.h"
#include "app/windows_side.h"

class QFont;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace kestrel::app {

inline constexpr const char* kMainWindowCaption = "Kestrel Russian";
inline constexpr const char* kWindowsToAndroidText = "Orvan 7 (Windows)  -> Orvan 7 (Android)";
inline constexpr const char* kAndroidToWindowsText = "Orvan 7 (Android)  -> Orvan 7 (Windows)";
inline constexpr const char* kChooseFileText = "Выбрать файл базы для конвертации";
inline constexpr const char* kStartText = "Начать";
inline constexpr const char* kNewFileText = "Новый файл";
inline constexpr const char* kWindowsFilter = "База партий Orvan7 WINDOWS (*.rbp)|*.rbp";
inline constexpr const char* kAndroidFilter = "База партий Orvan7 ABDROID (*.rbpn)|*.rbpn";

// Why a file given on the command line or dropped on the window is not taken.
std::string NotAGameDatabaseText(const std::string& path);
std::string NoSuchFileText(const std::string& path);

class TFormMain final : public QWidget, public IConversionWindow {
 public:
  // The Windows side is asked for at once; if this build cannot provide it,
  // the reason is shown when a run needs it.
  TFormMain(IWindowsSideFactory& windowsSide, IDialogs& dialogs, IFileManager& fileManager,
            const ResourceRegistry& resources = ResourceRegistry::Program());
  ~TFormMain() override;

  // The handlers. FormShow clears both paths; it is the click handler of
  // both direction buttons too. BitBtn1Click chooses the source with the
  // file dialog, its filter following the direction checked at that moment.
  void FormShow();
  void BitBtn1Click();
  // One conversion run; whatever escapes it is shown with the standard
  // error display.
  void BitBtn2Click();

  // A file opened with the program or dropped on the window, taken as if
  // the user had chosen the direction its name tells (.rbp Windows to
  // Android, .rbpn the other way; both paths cleared) and then the file. A
  // missing file or another extension is refused with a message; nothing is
  // taken during a run. True when taken.
  bool OpenGameFile(const std::string& path);

  // IConversionWindow.
  std::string SourcePath() const override;
  bool WindowsToAndroid() const override;
  void SetTargetPath(const std::string& path) override;
  void SetProgressMax(int64_t maximum) override;
  int64_t ProgressPosition() const override { return FProgressPosition; }
  void SetProgressPosition(int64_t position) override;
  void SetCaption(const std::string& caption) override;
  void SetInputsEnabled(bool enabled) override;
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  void ShowInformation(const std::string& text, const std::string& caption) override;
  void ShowMessage(const std::string& text) override;
  void ProcessMessages() override;
  void ShowInFileManager(const std::string& path) override;
  // Said with the failure the run ends with, in the same error display.
  void ReportKeptAfterFailure(const std::string& text) override { FKept = text; }

  int64_t ProgressMax() const { return FProgressMax; }
  bool Running() const { return FRunning; }
  // Every control's text shows whole in its designed size.
  bool TextsFit() const;

  // The controls, owned by the window.
  QGroupBox* GroupBox1;
  QRadioButton* RadioButton1;
  QRadioButton* RadioButton2;
  QPushButton* BitBtn1;
  QLineEdit* Edit1;
  QPushButton* BitBtn2;
  QProgressBar* ProgressBar1;
  QLabel* Label1;
  QLineEdit* Edit2;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  IWindowsSide& WindowsSide();
  void ShowProgress();
  void FitFontToControls();
  void SetFontEverywhere(const QFont& font);

  IWindowsSideFactory& FWindowsSideFactory;
  IDialogs& FDialogs;
  // The table engine asks its questions and shows its wait window through
  // the window's dialogs while the window lives.
  EngineDialogs FEngineDialogs;
  IFileManager& FFileManager;
  const ResourceRegistry& FResources;
  AndroidSide FAndroid;
  std::unique_ptr<IWindowsSide> FWindows;
  int64_t FProgressMax = 100;
  int64_t FProgressPosition = 0;
  bool FRunning = false;
  // What a failed run kept in its target, for the error display.
  std::string FKept;
  // Closing during a run ends the program once the run is over.
  bool FCloseRequested = false;
};

}  // namespace kestrel::app
