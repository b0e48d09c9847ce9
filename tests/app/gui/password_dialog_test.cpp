// The engine's password dialog, and the window converting an encrypted
// Windows database: Cancel ends the run with the engine's error, a wrong
// password asks again.
#include "app/gui/password_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>

#include "app/gui/form_main.h"
#include "engine/components/database.h"
#include "engine/storage/cipher.h"
#include "tests/app/android/test_database.h"
#include "tests/app/gui/fake_dialogs.h"

namespace kestrel::app {
namespace {

using testing::RawDb;

// Clicks a button of the modal dialog once it runs.
void ClickWhenModal(const char* button, const QString& typed = {}) {
  QTimer::singleShot(0, [button, typed] {
    auto* dialog = dynamic_cast<TABSPassDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    if (!typed.isEmpty()) dialog->Pass->setText(typed);
    dialog->findChild<QPushButton*>(QLatin1String(button))->click();
  });
}

TEST(PasswordDialogTest, LayoutEchoAndTabOrder) {
  TABSPassDialog dialog;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Database authentication");
  EXPECT_EQ(dialog.size(), QSize(216, 118));
  const struct {
    QWidget* widget;
    QRect place;
  } places[] = {{dialog.lbName, {8, 8, 193, 13}},  {dialog.Label1, {8, 36, 49, 13}},
                {dialog.Pass, {72, 32, 130, 21}},   {dialog.cbOk, {8, 72, 75, 25}},
                {dialog.cbCancel, {128, 72, 75, 25}}};
  for (const auto& p : places) EXPECT_EQ(p.widget->geometry(), p.place) << p.widget->objectName().toStdString();
  EXPECT_EQ(dialog.Label1->text().toStdString(), "Password:");
  EXPECT_EQ(dialog.cbOk->text().toStdString(), "OK");
  EXPECT_EQ(dialog.cbCancel->text().toStdString(), "Cancel");
  EXPECT_TRUE(dialog.cbOk->isDefault());
  EXPECT_EQ(dialog.Pass->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(dialog.Pass->styleSheet().contains(QLatin1String("lineedit-password-character: 42")));
  EXPECT_EQ(dialog.Pass->nextInFocusChain(), dialog.cbOk);
  EXPECT_EQ(dialog.cbOk->nextInFocusChain(), dialog.cbCancel);
}

TEST(PasswordDialogTest, CancelGivesNothingOkGivesTheText) {
  ClickWhenModal("cbCancel", QStringLiteral("typed"));
  EXPECT_EQ(AskDatabasePassword(""), std::nullopt);
  ClickWhenModal("cbOk", QStringLiteral("пароль"));
  EXPECT_EQ(AskDatabasePassword("base.rbp"), std::optional<std::string>("пароль"));
}

TEST(PasswordDialogTest, EncryptedWindowsDatabaseThroughTheWindow) {
  testing::ScratchDir dir;
  const std::string phone = dir.File("games.rbpn");
  testing::MakeEmptyGameDatabase(phone);
  {
    RawDb raw(phone);
    raw.Exec("BEGIN");
    for (int i = 1; i <= 50; ++i) {
      raw.Exec("INSERT INTO BParty VALUES (" + std::to_string(i) + ", 1, 1, 1, 1, randomblob(" +
               std::to_string(i) + "), 'k', " + std::to_string(i) + ", 20240101, 1, 1, 0)");
    }
    raw.Exec("INSERT INTO P_name VALUES (1, 'Иванов')");
    raw.Exec("INSERT INTO Event VALUES (1, 'Open')");
    raw.Exec("INSERT INTO Site VALUES (1, 'Казань')");
    raw.Exec("COMMIT");
  }
  testing::FakeDialogs dialogs;
  testing::FakeFileManager fileManager;
  TFormMain form(ProgramWindowsSideFactory(), dialogs, fileManager);
  dialogs.Window = &form;
  form.show();
  form.RadioButton2->click();
  dialogs.Files.push_back(phone);
  form.BitBtn1->click();
  form.BitBtn2->click();
  ASSERT_EQ(dialogs.Texts("error"), std::vector<std::string>{});

  // Encrypt the Windows database, then convert it back from a folder of its own.
  const std::string windows = dir.File("games.rbp");
  const std::string secret = dir.File("secret.rbp");
  std::filesystem::copy_file(windows, secret);
  {
    engine::TABSDatabase db;
    db.SetDatabaseName("password_dialog_test");
    db.SetDatabaseFileName(secret);
    db.ChangePassword("ключ", engine::craRijndael_128);
  }
  form.RadioButton1->click();

  dialogs.Files.push_back(secret);
  form.BitBtn1->click();
  dialogs.Passwords = {std::nullopt};  // Cancel
  form.BitBtn2->click();
  ASSERT_EQ(dialogs.Texts("password").size(), 1u);
  ASSERT_EQ(dialogs.Texts("error").size(), 1u);
  EXPECT_NE(dialogs.Texts("error")[0].find("incorrect password"), std::string::npos);
  EXPECT_TRUE(form.BitBtn2->isEnabled());
  EXPECT_TRUE(form.BitBtn1->isEnabled());
  EXPECT_TRUE(form.RadioButton1->isEnabled());

  dialogs.Calls.clear();
  dialogs.Passwords = {std::string("wrong"), std::string("ключ")};
  form.BitBtn2->click();
  EXPECT_EQ(dialogs.Texts("password").size(), 2u);
  EXPECT_EQ(dialogs.Texts("error"), std::vector<std::string>{});
  EXPECT_EQ(dialogs.Texts("info").size(), 1u);
  RawDb original(phone), returned(secret + "n");
  EXPECT_EQ(returned.Rows("SELECT nomer, hex(Pos_mas) FROM BParty ORDER BY nomer"),
            original.Rows("SELECT nomer, hex(Pos_mas) FROM BParty ORDER BY nomer"));
}

}  // namespace
}  // namespace kestrel::app
