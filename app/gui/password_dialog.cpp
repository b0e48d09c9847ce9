/*
 * Builds the engine's password window and reads the typed password out of it once.
 * AskDatabasePassword creates the dialog, fills its caption, centres it and runs it modally, then
 * calls TakePassword, which copies the text out and clears the edit. The destructor clears the
 * edit again for dialogs whose password was never taken.
 */
#include "app/gui/password_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace kestrel::app {

namespace {

// Names and positions a child widget in one call and returns it, so each control is created,
// placed and stored on one line.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QLatin1String(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

// Overwrites a QString's characters in place before it is released.
void Wipe(QString& text) {
  text.fill(QChar(u'\0'));
  text.clear();
}

}  // namespace

TABSPassDialog::TABSPassDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("ABSPassDialog"));
  setWindowTitle(QString::fromUtf8(kPasswordDialogCaption));
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setPointSize(8);
  setFont(font);
  setFixedSize(216, 118);

  lbName = Place(new QLabel(this), "lbName", 8, 8, 193, 13);
  lbName->setAlignment(Qt::AlignCenter);
  lbName->setTextFormat(Qt::PlainText);
  Label1 = Place(new QLabel(QStringLiteral("Password:"), this), "Label1", 8, 36, 49, 13);
  Pass = Place(new QLineEdit(this), "Pass", 72, 32, 130, 21);
  Pass->setEchoMode(QLineEdit::Password);
  Pass->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // '*'
  cbOk = Place(new QPushButton(QStringLiteral("OK"), this), "cbOk", 8, 72, 75, 25);
  cbOk->setDefault(true);
  cbCancel = Place(new QPushButton(QStringLiteral("Cancel"), this), "cbCancel", 128, 72, 75, 25);
  setTabOrder(Pass, cbOk);
  setTabOrder(cbOk, cbCancel);
  connect(cbOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(cbCancel, &QPushButton::clicked, this, &QDialog::reject);
  Pass->setFocus();
}

TABSPassDialog::~TABSPassDialog() {
  QString text = Pass->text();
  Pass->clear();
  Wipe(text);
}

std::optional<std::string> TABSPassDialog::TakePassword() {
  QString text = Pass->text();
  Pass->clear();
  // result() holds the outcome of the last exec; anything but Accepted, including Escape or the
  // close button, gives no password.
  if (result() != QDialog::Accepted) {
    Wipe(text);
    return std::nullopt;
  }
  QByteArray bytes = text.toUtf8();
  std::string password(bytes.constData(), static_cast<size_t>(bytes.size()));
  bytes.fill('\0');
  Wipe(text);
  return password;
}

std::optional<std::string> AskDatabasePassword(const std::string& text) {
  TABSPassDialog dialog(QApplication::activeWindow());
  dialog.Pass->clear();
  dialog.lbName->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Moves the dialog so its centre meets the centre of the primary screen's free area; with no
    // screen it stays where Qt places it.
    dialog.move(screen->availableGeometry().center() - dialog.rect().center());
  }
  dialog.exec();
  return dialog.TakePassword();
}

}  // namespace kestrel::app
