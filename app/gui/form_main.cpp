#include "app/gui/form_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <exception>

#include "app/app_error.h"
#include "app/conversion_run.h"
#include "app/target_name.h"
#include "engine/platform/os_file.h"

namespace kestrel::app {
namespace {

constexpr int kClientWidth = 573;
constexpr int kClientHeight = 181;
constexpr int kFontPixels = 12;  // Segoe UI 9 points at 96 dots per inch
constexpr int kSmallestFontPixels = 8;
constexpr int kButtonTextMargin = 8;

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString Q(const char* s) { return QString::fromUtf8(s); }

std::string Utf8(const QString& s) {
  const QByteArray bytes = s.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QLatin1String(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

// The first local file among dropped items; empty when there is none.
QString FirstLocalFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return {};
}

}  // namespace

std::string NotAGameDatabaseText(const std::string& path) {
  return "Файл \"" + path + "\" не является базой партий Orvan7.\n\r" +
         "Выберите файл *.rbp (Windows) или *.rbpn (Android).";
}

std::string NoSuchFileText(const std::string& path) { return "Файл \"" + path + "\" не найден."; }

TFormMain::TFormMain(IWindowsSideFactory& windowsSide, IDialogs& dialogs, IFileManager& fileManager,
                     const ResourceRegistry& resources)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint),
      FWindowsSideFactory(windowsSide),
      FDialogs(dialogs),
      FEngineDialogs(dialogs),
      FFileManager(fileManager),
      FResources(resources) {
  setObjectName(QStringLiteral("FormMain"));
  setWindowTitle(Q(kMainWindowCaption));
  QFont font;
  font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Selawik"), QStringLiteral("Noto Sans"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(kFontPixels);
  setFont(font);
  setFixedSize(kClientWidth, kClientHeight);
  setAcceptDrops(true);

  GroupBox1 = Place(new QGroupBox(this), "GroupBox1", 0, 0, 569, 177);

  RadioButton1 = Place(new QRadioButton(Q(kWindowsToAndroidText), GroupBox1), "RadioButton1", 24, 17, 241, 17);
  RadioButton1->setChecked(true);
  RadioButton1->setCursor(Qt::PointingHandCursor);

  RadioButton2 = Place(new QRadioButton(Q(kAndroidToWindowsText), GroupBox1), "RadioButton2", 24, 47, 241, 17);
  RadioButton2->setCursor(Qt::PointingHandCursor);

  BitBtn1 = Place(new QPushButton(Q(kChooseFileText), GroupBox1), "BitBtn1", 271, 16, 274, 48);
  BitBtn1->setCursor(Qt::PointingHandCursor);

  Edit1 = Place(new QLineEdit(QStringLiteral("Edit1"), GroupBox1), "Edit1", 24, 70, 450, 23);
  Edit1->setReadOnly(true);

  BitBtn2 = Place(new QPushButton(Q(kStartText), GroupBox1), "BitBtn2", 480, 70, 66, 54);
  BitBtn2->setCursor(Qt::PointingHandCursor);

  ProgressBar1 = Place(new QProgressBar(GroupBox1), "ProgressBar1", 24, 102, 450, 22);
  ProgressBar1->setTextVisible(false);

  Label1 = Place(new QLabel(Q(kNewFileText), GroupBox1), "Label1", 24, 136, 70, 15);

  Edit2 = Place(new QLineEdit(QStringLiteral("Edit1"), GroupBox1), "Edit2", 100, 130, 445, 23);
  Edit2->setReadOnly(true);

  // Tab order: the direction buttons, the progress bar, the source path,
  // the two buttons, the target path. Qt leaves widgets that take no focus
  // out of setTabOrder, so the progress bar takes focus while the chain is
  // built; Tab still passes it by.
  ProgressBar1->setFocusPolicy(Qt::TabFocus);
  QWidget* const tabOrder[] = {RadioButton1, RadioButton2, ProgressBar1, Edit1, BitBtn1, BitBtn2, Edit2};
  for (size_t i = 1; i < std::size(tabOrder); ++i) QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
  ProgressBar1->setFocusPolicy(Qt::NoFocus);

  FitFontToControls();
  ShowProgress();

  connect(RadioButton1, &QRadioButton::clicked, this, [this] { FormShow(); });
  connect(RadioButton2, &QRadioButton::clicked, this, [this] { FormShow(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  engine::SetEngineDialogs(&FEngineDialogs);

  // Created with the window; a build without them says so when a run needs
  // them.
  try {
    WindowsSide();
  } catch (const std::exception&) {
  }
}

TFormMain::~TFormMain() {
  if (engine::EngineDialogs() == &FEngineDialogs) engine::SetEngineDialogs(nullptr);
}

// The controls keep their designed places and sizes. Where Segoe UI is
// missing, a wider font could cut their texts short, so the font steps down
// until every text fits whole.
void TFormMain::FitFontToControls() {
  QFont font = this->font();
  for (int pixels = kFontPixels; pixels >= kSmallestFontPixels; --pixels) {
    font.setPixelSize(pixels);
    SetFontEverywhere(font);
    if (TextsFit()) return;
  }
}

// A style sheet resolves each widget's font when it polishes the widget, so
// a later change of the window's font alone does not reach its controls.
void TFormMain::SetFontEverywhere(const QFont& font) {
  setFont(font);
  for (QWidget* child : findChildren<QWidget*>()) child->setFont(font);
}

bool TFormMain::TextsFit() const {
  for (const QWidget* w : {static_cast<QWidget*>(RadioButton1), static_cast<QWidget*>(RadioButton2),
                           static_cast<QWidget*>(Label1)}) {
    if (w->sizeHint().width() > w->width()) return false;
  }
  // A push button's size hint has a minimum width of its own; the text is
  // what must fit, with room for the frame.
  for (const QPushButton* b : {BitBtn1, BitBtn2}) {
    if (b->fontMetrics().horizontalAdvance(b->text()) + kButtonTextMargin > b->width()) return false;
  }
  return true;
}

IWindowsSide& TFormMain::WindowsSide() {
  if (!FWindows) FWindows = FWindowsSideFactory.CreateWindowsSide();
  return *FWindows;
}

void TFormMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TFormMain::closeEvent(QCloseEvent* event) {
  if (FRunning) {
    FCloseRequested = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  if (!FRunning && !FirstLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TFormMain::dropEvent(QDropEvent* event) {
  const QString path = FirstLocalFile(event->mimeData());
  if (FRunning || path.isEmpty()) return;
  event->acceptProposedAction();
  OpenGameFile(Utf8(path));
}

bool TFormMain::OpenGameFile(const std::string& path) {
  if (FRunning) return false;
  const std::optional<bool> toAndroid = DirectionFromName(path);
  if (!toAndroid) {
    FDialogs.ShowMessage(NotAGameDatabaseText(path));
    return false;
  }
  if (!engine::platform::FileExists(path)) {
    FDialogs.ShowMessage(NoSuchFileText(path));
    return false;
  }
  (*toAndroid ? RadioButton1 : RadioButton2)->setChecked(true);
  Edit1->setText(QFileInfo(Q(path)).absoluteFilePath());
  Edit2->clear();
  return true;
}

// Showing the window and choosing either direction all start from empty
// paths: a path chosen for one direction would otherwise be converted the
// wrong way round, its target named by cutting the last character off a file
// of the other form.
void TFormMain::FormShow() {
  Edit1->clear();
  Edit2->clear();
}

void TFormMain::BitBtn1Click() {
  const char* filter = RadioButton1->isChecked() ? kWindowsFilter : kAndroidFilter;
  std::string folder;
  if (!Edit1->text().isEmpty()) folder = Utf8(QFileInfo(Edit1->text()).absolutePath());
  if (std::optional<std::string> path = FDialogs.GetOpenFileName(filter, folder)) {
    Edit1->setText(Q(*path));
  }
}

void TFormMain::BitBtn2Click() {
  if (Edit1->text().isEmpty()) return;
  FRunning = true;
  FKept.clear();
  try {
    WindowsObjects windows = WindowsSide().Objects();
    // An encrypted Windows database asks with the engine's password dialog;
    // Cancel ends the run with the engine's incorrect-password error.
    windows.Connection.SetPasswordPrompt([this] { return FDialogs.AskPassword(""); });
    ConversionRun run(*this, FAndroid.Objects(), windows, FResources);
    run.Run();
  } catch (...) {
    const AppError error = CurrentError();
    std::string text = error.Message.empty() ? std::string("Unknown error") : error.Message;
    if (!FKept.empty()) text += "\n\r\n\r" + FKept;
    FDialogs.ShowError(text);
  }
  FRunning = false;
  if (FCloseRequested) {
    FCloseRequested = false;
    close();
  }
}

std::string TFormMain::SourcePath() const { return Utf8(Edit1->text()); }

bool TFormMain::WindowsToAndroid() const { return RadioButton1->isChecked(); }

void TFormMain::SetTargetPath(const std::string& path) { Edit2->setText(Q(path)); }

void TFormMain::SetProgressMax(int64_t maximum) {
  FProgressMax = std::max<int64_t>(maximum, 0);
  FProgressPosition = std::min(FProgressPosition, FProgressMax);
  ShowProgress();
}

void TFormMain::SetProgressPosition(int64_t position) {
  FProgressPosition = std::clamp<int64_t>(position, 0, FProgressMax);
  ShowProgress();
}

// QProgressBar takes int and shows a busy animation for an empty range; the
// bar keeps the run's numbers and shows an empty range as an empty bar.
void TFormMain::ShowProgress() {
  const int maximum = static_cast<int>(std::min<int64_t>(FProgressMax, INT_MAX));
  const int position = static_cast<int>(std::min<int64_t>(FProgressPosition, maximum));
  if (maximum == 0) {
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
  } else {
    ProgressBar1->setRange(0, maximum);
    ProgressBar1->setValue(position);
  }
}

void TFormMain::SetCaption(const std::string& caption) { setWindowTitle(Q(caption)); }

void TFormMain::SetInputsEnabled(bool enabled) {
  BitBtn1->setEnabled(enabled);
  BitBtn2->setEnabled(enabled);
  RadioButton1->setEnabled(enabled);
  RadioButton2->setEnabled(enabled);
}

bool TFormMain::AskYesNo(const std::string& text, const std::string& caption) {
  return FDialogs.AskYesNo(text, caption);
}

void TFormMain::ShowInformation(const std::string& text, const std::string& caption) {
  FDialogs.ShowInformation(text, caption);
}

void TFormMain::ShowMessage(const std::string& text) { FDialogs.ShowMessage(text); }

void TFormMain::ProcessMessages() { QCoreApplication::processEvents(); }

void TFormMain::ShowInFileManager(const std::string& path) { FFileManager.ShowItem(path); }

}  // namespace kestrel::app
