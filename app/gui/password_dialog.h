// TABSPassDialog: the table engine's small window that asks for the password
// of an encrypted database. Controls keep the engine's names, places and
// tab order; the typed text is echoed as "*".
#pragma once

#include <QDialog>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrel::app {

inline constexpr const char* kPasswordDialogCaption = "Database authentication";

class TABSPassDialog final : public QDialog {
 public:
  explicit TABSPassDialog(QWidget* parent = nullptr);
  ~TABSPassDialog() override;

  QLabel* lbName;
  QLabel* Label1;
  QLineEdit* Pass;
  QPushButton* cbOk;
  QPushButton* cbCancel;

  // The typed password when the dialog closed with OK; the edit is wiped as
  // it is read.
  std::optional<std::string> TakePassword();
};

// Shows the dialog modally with caption text in lbName (empty in the
// engine's own use): the password on OK, nothing on Cancel.
std::optional<std::string> AskDatabasePassword(const std::string& text);

}  // namespace kestrel::app
