// TfrmWait: the table engine's wait window. It shows a long database
// operation's message and progress, lets the user abort it or send the
// program to the background, and keeps the other windows disabled while it
// is shown. Except where the operation asks for it at once (a repair), the
// window appears only if its 500 ms timer fires while the operation is at
// most half done, so short operations never flash it.
#pragma once

#include <QDialog>
#include <QPointer>

#include <string>
#include <vector>

#include "engine/components/long_operation.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kestrel::app {

inline constexpr const char* kWaitWindowCaption = "Please Wait...";
inline constexpr const char* kWaitText = "Wait...";
inline constexpr const char* kAbortText = "Abort";
inline constexpr const char* kBackgroundModeText = "Background Mode";
inline constexpr int kWaitShowDelayMs = 500;

class TfrmWait final : public QDialog, public engine::TABSWaitWindow {
 public:
  TfrmWait();
  ~TfrmWait() override;

  // engine::TABSWaitWindow.
  void Show(const std::string& Text) override;
  void SetProgress(int32_t Percent) override;
  void MakeVisible() override;
  void ProcessMessages() override;
  bool Terminated() const override { return FTerminated; }
  void Close() override;

  // The handlers.
  void ShowFormOnTimer();
  void btnCancelClick();
  void btnBgModeClick();

  bool IsShown() const { return FIsShown; }
  bool IsClosed() const { return FIsClosed; }
  bool InBackground() const { return FInBackground; }

  QLabel* lMessage;
  QProgressBar* pb;
  QPushButton* btnCancel;
  QPushButton* btnBgMode;
  QTimer* ShowTimer;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Escape and the window's close request are the "Abort" button's.
  void reject() override;

 private:
  void FormShow();
  void FormHide();
  void ApplicationRestored();
  void MinimiseApplication();

  bool FTerminated = false;
  bool FIsShown = false;
  bool FIsClosed = false;
  bool FInBackground = false;
  QPointer<QWidget> FActiveWindow;
  std::vector<QPointer<QWidget>> FDisabledWindows;
  std::vector<QPointer<QWidget>> FMinimisedWindows;
};

}  // namespace kestrel::app
