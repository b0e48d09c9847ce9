/*
 * Qt's own message boxes and file-open dialog for the main window. Every message text passes
 * through DialogLines first, and every box is shown as plain text through Run. Filters in
 * "description|pattern" form are rewritten by QtFileFilter, which uses SplitBars. EngineDialogs
 * passes the table engine's repair question, notices and wait window on to an IDialogs it holds by
 * reference, so that object must outlive it.
 */
#include "app/gui/dialogs.h"

#include "app/gui/password_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>

#include <vector>

#include "app/gui/wait_window.h"

namespace kestrel::app {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Splits at every '|' and keeps empty pieces. "a||b" gives three parts, text with no bar gives one
// part, and empty text gives one empty part.
std::vector<std::string_view> SplitBars(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return parts;
}

// Plain text always: a path or a name must never be taken for markup.
int Run(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  return box.exec();
}

}  // namespace

std::string DialogLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A line break written in either order becomes one "\n", and a lone '\r' also becomes "\n".
    // For example, "a\n\r\n\rb" gives "a\n\nb".
    const bool pair = i + 1 < text.size() &&
                      ((text[i] == '\n' && text[i + 1] == '\r') || (text[i] == '\r' && text[i + 1] == '\n'));
    if (pair) {
      out += '\n';
      ++i;
    } else {
      out += text[i] == '\r' ? '\n' : text[i];
    }
  }
  return out;
}

std::string QtFileFilter(std::string_view filter) {
  const std::vector<std::string_view> parts = SplitBars(filter);
  std::string out;
  // Parts are taken as description and pattern pairs; a description left without a pattern gets
  // "*". "Docs|*.a;*.b" gives "Docs (*.a *.b)", while "Db (*.rbp)|*.rbp" already ends with
  // "(*.rbp)" and is kept as it is.
  for (size_t i = 0; i < parts.size(); i += 2) {
    std::string description(parts[i]);
    std::string patterns(i + 1 < parts.size() ? parts[i + 1] : std::string_view("*"));
    for (char& c : patterns) {
      if (c == ';') c = ' ';
    }
    if (!out.empty()) out += ";;";
    const std::string shown = "(" + patterns + ")";
    if (description.size() >= shown.size() &&
        description.compare(description.size() - shown.size(), shown.size(), shown) == 0) {
      out += description;
    } else {
      // An empty description shows only the parenthesised patterns.
      out += description.empty() ? shown : description + " " + shown;
    }
  }
  return out;
}

std::optional<std::string> QtDialogs::AskPassword(const std::string& text) { return AskDatabasePassword(text); }

bool QtDialogs::AskYesNo(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::Information, Q(caption), Q(DialogLines(text)),
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  // No is the default, so pressing Enter declines.
  box.setDefaultButton(QMessageBox::No);
  return Run(box) == QMessageBox::Yes;
}

void QtDialogs::ShowInformation(const std::string& text, const std::string& caption) {
  // This box has no parent window, unlike the other boxes, which are parented to whichever window
  // is active.
  QMessageBox box(QMessageBox::Information, Q(caption), Q(DialogLines(text)), QMessageBox::Ok, nullptr);
  Run(box);
}

void QtDialogs::ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), Q(DialogLines(text)),
                  QMessageBox::Ok, QApplication::activeWindow());
  Run(box);
}

void QtDialogs::ShowError(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), Q(DialogLines(text)),
                  QMessageBox::Ok, QApplication::activeWindow());
  Run(box);
}

std::optional<std::string> QtDialogs::GetOpenFileName(const std::string& filter,
                                                      const std::string& initialDir) {
  const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), Q(initialDir),
                                                    Q(QtFileFilter(filter)));
  // An empty path from Qt means the dialog was cancelled; a chosen path goes back to UTF-8 bytes.
  if (path.isEmpty()) return std::nullopt;
  const QByteArray utf8 = path.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

bool QtDialogs::AskConfirmation(const std::string& text) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(kConfirmCaption), Q(DialogLines(text)),
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  // Yes is the default here, the opposite of AskYesNo.
  box.setDefaultButton(QMessageBox::Yes);
  return Run(box) == QMessageBox::Yes;
}

void QtDialogs::ShowWarning(const std::string& text) {
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kWarningCaption), Q(DialogLines(text)), QMessageBox::Ok,
                  QApplication::activeWindow());
  Run(box);
}

std::unique_ptr<engine::TABSWaitWindow> QtDialogs::CreateWaitWindow() { return std::make_unique<TfrmWait>(); }

// The database is not consulted; the answer is simply whether the user pressed Yes.
bool EngineDialogs::ConfirmRepair(engine::TABSDatabase&, const std::string& question) {
  return FDialogs.AskConfirmation(question);
}

void EngineDialogs::ShowInformation(const std::string& text) {
  FDialogs.ShowInformation(text, kInformationCaption);
}

void EngineDialogs::ShowWarning(const std::string& text) { FDialogs.ShowWarning(text); }

std::unique_ptr<engine::TABSWaitWindow> EngineDialogs::CreateWaitWindow() { return FDialogs.CreateWaitWindow(); }

}  // namespace kestrel::app
