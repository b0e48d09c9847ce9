/*
 * Implements the engine's wait window on a Qt dialog. Show only arms a single-shot timer; the
 * timer, MakeVisible or a return from the background actually show the window, and its show and
 * hide events disable and re-enable the other top-level windows. Background mode hides the window,
 * minimises the others and watches the whole application until one of them is restored. Close
 * undoes background mode and marks the window closed until the next Show.
 */
#include "app/gui/wait_window.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <algorithm>

namespace kestrel::app {
namespace {

constexpr int kClientWidth = 312;
constexpr int kClientHeight = 118;
constexpr int kFontPixels = 11;  // MS Sans Serif 8 points at 96 dots per inch

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QLatin1String(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

TfrmWait::TfrmWait()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("frmWait"));
  setWindowTitle(QString::fromUtf8(kWaitWindowCaption));
  setCursor(Qt::WaitCursor);
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(kFontPixels);
  setFont(font);
  setFixedSize(kClientWidth, kClientHeight);

  lMessage = Place(new QLabel(QString::fromUtf8(kWaitText), this), "lMessage", 0, 0, 312, 49);
  lMessage->setAlignment(Qt::AlignCenter);
  lMessage->setWordWrap(true);
  lMessage->setTextFormat(Qt::PlainText);

  pb = Place(new QProgressBar(this), "pb", 16, 64, 281, 16);
  pb->setRange(0, 100);
  pb->setTextVisible(false);

  btnCancel = Place(new QPushButton(QString::fromUtf8(kAbortText), this), "btnCancel", 104, 89, 75, 25);
  btnCancel->setDefault(true);
  btnCancel->setAutoDefault(true);

  btnBgMode = Place(new QPushButton(QString::fromUtf8(kBackgroundModeText), this), "btnBgMode", 192, 88, 105, 25);
  // Unlike Abort, Background Mode never becomes the default button when it has focus, so Enter
  // keeps meaning Abort.
  btnBgMode->setAutoDefault(false);

  ShowTimer = new QTimer(this);
  ShowTimer->setObjectName(QStringLiteral("ShowTimer"));
  ShowTimer->setInterval(kWaitShowDelayMs);
  ShowTimer->setSingleShot(true);

  connect(ShowTimer, &QTimer::timeout, this, [this] { ShowFormOnTimer(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnBgMode, &QPushButton::clicked, this, [this] { btnBgModeClick(); });

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

TfrmWait::~TfrmWait() {
  qApp->removeEventFilter(this);
  // A window freed without Close still gives the others back.
  if (FIsShown) FormHide();
}

// Resets the state left by an earlier operation and starts the delay; clearing FIsClosed lets a
// window closed before appear again.
void TfrmWait::Show(const std::string& Text) {
  lMessage->setText(Q(Text));
  FTerminated = false;
  btnCancel->setFocus();
  FIsShown = false;
  FIsClosed = false;
  ShowTimer->start();
}

// Values outside 0..100 are clamped: 150 shows as 100 and -5 as 0.
void TfrmWait::SetProgress(int32_t Percent) { pb->setValue(std::clamp<int32_t>(Percent, 0, 100)); }

// In the background the window waits for the application to be restored:
// showing it again here would undo the user's choice at the next step.
void TfrmWait::MakeVisible() {
  if (FIsClosed || FInBackground) return;
  show();
}

void TfrmWait::ProcessMessages() { QCoreApplication::processEvents(); }

void TfrmWait::ShowFormOnTimer() {
  ShowTimer->stop();
  // At 500 ms, progress 40 shows the window, while progress 60 leaves it hidden unless MakeVisible
  // is called later.
  if (!FIsClosed && !FInBackground && pb->value() <= 50) show();
  QCoreApplication::processEvents();
}

void TfrmWait::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfrmWait::hideEvent(QHideEvent* event) {
  FormHide();
  QDialog::hideEvent(event);
}

void TfrmWait::FormShow() {
  ShowTimer->stop();
  // Ignores a second show event, so the list of disabled windows is not rebuilt from windows this
  // call already disabled.
  if (FIsShown) return;
  FActiveWindow = QApplication::activeWindow();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == this || !w->isEnabled()) continue;
    w->setEnabled(false);
    // A QPointer turns null if its window is deleted while disabled, and FormHide then skips it.
    FDisabledWindows.emplace_back(w);
  }
  FIsShown = true;
}

void TfrmWait::FormHide() {
  ShowTimer->stop();
  if (!FIsShown) return;
  for (const QPointer<QWidget>& w : FDisabledWindows) {
    if (w) w->setEnabled(true);
  }
  FDisabledWindows.clear();
  if (FActiveWindow && FActiveWindow != this) FActiveWindow->activateWindow();
  FActiveWindow = nullptr;
  FIsShown = false;
}

void TfrmWait::btnCancelClick() { FTerminated = true; }

void TfrmWait::reject() { btnCancelClick(); }

void TfrmWait::btnBgModeClick() {
  FInBackground = true;
  // The application-wide filter sees the state changes of every window. Hiding comes before
  // minimising, so FormHide re-enables the other windows first.
  qApp->installEventFilter(this);
  hide();
  MinimiseApplication();
  QCoreApplication::processEvents();
}

void TfrmWait::MinimiseApplication() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Only windows that are visible and not already minimised are recorded, so a later restore
    // touches no window the user left that way.
    if (w == this || !w->isVisible() || w->isMinimized()) continue;
    FMinimisedWindows.emplace_back(w);
    w->showMinimized();
  }
}

// The application counts as restored when one of the windows it minimised
// leaves the minimised state.
bool TfrmWait::eventFilter(QObject* watched, QEvent* event) {
  if (FInBackground && event->type() == QEvent::WindowStateChange) {
    for (const QPointer<QWidget>& w : FMinimisedWindows) {
      if (w && w == watched && !w->isMinimized()) {
        // Not from inside the event: the restore handler shows a window.
        QTimer::singleShot(0, this, [this] { ApplicationRestored(); });
        break;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmWait::ApplicationRestored() {
  // Several restores can each queue a call; the first clears FInBackground, so the later ones
  // return here.
  if (!FInBackground) return;
  qApp->removeEventFilter(this);
  FInBackground = false;
  FMinimisedWindows.clear();
  if (!FIsClosed) show();
  QCoreApplication::processEvents();
}

void TfrmWait::Close() {
  qApp->removeEventFilter(this);
  ShowTimer->stop();
  hide();
  // With the filter gone no restore is noticed any more, so the windows minimised for background
  // mode are brought back here.
  if (FInBackground) {
    for (const QPointer<QWidget>& w : FMinimisedWindows) {
      if (w) w->showNormal();
    }
    FMinimisedWindows.clear();
    FInBackground = false;
  }
  FIsClosed = true;
}

}  // namespace kestrel::app
