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
#include <set>

#include "app/gui/form_main.h"
#include "engine/components/database.h"
#include "engine/storage/cipher.h"
#include "tests/app/android/test_database.h"
#include "tests/app/gui/fake_dialogs.h"
#include "tests/support/engine_fixture.h"

namespace kestrel::app {
namespace {

using testing::RawDb;

// Clicks a button of the modal dialog once it runs.
void ClickWhenModal(const char* button, const QString& typed = {}) {
  // Posted with zero delay, so it runs once the modal dialog's event loop has started. A failed
  // ASSERT ends only this lambda, not the test.
  QTimer::singleShot(0, [button, typed] {
    auto* dialog = dynamic_cast<TABSPassDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // An empty typed value leaves the password field as it is.
    if (!typed.isEmpty()) dialog->Pass->setText(typed);
    // The button is found by object name, so button must be "cbOk" or "cbCancel", exactly as the
    // dialog names them.
    dialog->findChild<QPushButton*>(QLatin1String(button))->click();
  });
}

// Checks geometry, texts, the default button, password echo and tab order from the password field.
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

// Cancel gives nullopt even when text was typed. OK gives the typed text back intact, here a
// Cyrillic one.
TEST(PasswordDialogTest, CancelGivesNothingOkGivesTheText) {
  ClickWhenModal("cbCancel", QStringLiteral("typed"));
  EXPECT_EQ(AskDatabasePassword(""), std::nullopt);
  ClickWhenModal("cbOk", QStringLiteral("пароль"));
  EXPECT_EQ(AskDatabasePassword("base.rbp"), std::optional<std::string>("пароль"));
}

// Converts an Android database to Windows through the window, encrypts a copy of the result, then
// converts the copy back: first with Cancel, then with a wrong and a right password.
TEST(PasswordDialogTest, EncryptedWindowsDatabaseThroughTheWindow) {
  testing::ScratchDir dir;
  const std::string phone = dir.File("games.rbpn");
  testing::MakeEmptyGameDatabase(phone);
  {
    RawDb raw(phone);
    raw.Exec("BEGIN");
    // Fifty games with random blobs of 1 to 50 bytes, written in one transaction.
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
  // games.rbp stays unencrypted. The encrypted copy is converted to secret.rbpn.
  std::filesystem::copy_file(windows, secret);
  {
    engine::TABSDatabase db;
    db.SetDatabaseName("password_dialog_test");
    db.SetDatabaseFileName(secret);
    // The block ends the engine object's life before the window opens the file.
    db.ChangePassword("ключ", engine::craRijndael_128);
  }
  form.RadioButton1->click();

  dialogs.Files.push_back(secret);
  form.BitBtn1->click();
  // A single queued nullopt answers the first password prompt with Cancel.
  dialogs.Passwords = {std::nullopt};  // Cancel
  form.BitBtn2->click();
  ASSERT_EQ(dialogs.Texts("password").size(), 1u);
  ASSERT_EQ(dialogs.Texts("error").size(), 1u);
  EXPECT_NE(dialogs.Texts("error")[0].find("incorrect password"), std::string::npos);
  EXPECT_TRUE(form.BitBtn2->isEnabled());
  EXPECT_TRUE(form.BitBtn1->isEnabled());
  EXPECT_TRUE(form.RadioButton1->isEnabled());
  // Nothing of the run is left behind: no target, no work file, no claim.
  std::set<std::string> left;
  // Lists every file name in the scratch folder after the cancelled run.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(phone).parent_path())) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"games.rbpn", "games.rbp", "secret.rbp"}));

  dialogs.Calls.clear();
  // The first answer is wrong, so the dialog is asked again, and the second answer is right.
  dialogs.Passwords = {std::string("wrong"), std::string("ключ")};
  form.BitBtn2->click();
  EXPECT_EQ(dialogs.Texts("password").size(), 2u);
  EXPECT_EQ(dialogs.Texts("error"), std::vector<std::string>{});
  EXPECT_EQ(dialogs.Texts("info").size(), 1u);
  RawDb original(phone), returned(secret + "n");
  // Compares the blobs as hex row by row, between the original Android data and the round-tripped
  // result.
  EXPECT_EQ(returned.Rows("SELECT nomer, hex(Pos_mas) FROM BParty ORDER BY nomer"),
            original.Rows("SELECT nomer, hex(Pos_mas) FROM BParty ORDER BY nomer"));
}

// An encrypted source that was not closed properly: the password is asked
// first, then the repair question; the repaired file keeps its password and
// algorithm and the run goes on.
TEST(PasswordDialogTest, EncryptedSourceNeedingRepairThroughTheWindow) {
  // Builds a template database with three sites, encrypts it with Blowfish, then sets one byte of
  // the file.
  kestrel::test::TemplateDatabase db;
  {
    auto sites = db.OpenTable("Site", "IndexCode");
    for (uint16_t code = 1; code <= 3; ++code) {
      sites->Append();
      sites->FieldByName("code")->SetValue(code);
      sites->FieldByName("name")->SetValue(u"place " + std::u16string(1, static_cast<char16_t>(u'0' + code)));
      sites->Post();
    }
  }
  // Closed first, so the encryptor below opens the file on its own.
  db.Database().Close();
  {
    engine::TABSDatabase encrypt;
    encrypt.SetDatabaseName("password_dialog_test_repair");
    encrypt.SetDatabaseFileName(db.Path());
    encrypt.ChangePassword("ключ", engine::craBlowfish);
  }
  std::string bytes = kestrel::test::ReadFileBytes(db.Path());
  bytes[42] = 1;  // the commit marker: left in the middle of a commit
  kestrel::test::WriteFileBytes(db.Path(), bytes);

  testing::FakeDialogs dialogs;
  // Yes to the repair question. The passwords are answered wrong, then right.
  dialogs.ConfirmAnswer = true;
  dialogs.Passwords = {std::string("wrong"), std::string("ключ")};
  testing::FakeFileManager fileManager;
  {
    // The window lives in its own block, so it is destroyed, closing its files, before the checks
    // below read them.
    TFormMain form(ProgramWindowsSideFactory(), dialogs, fileManager);
    dialogs.Window = &form;
    form.show();
    form.RadioButton1->click();
    dialogs.Files.push_back(db.Path());
    form.BitBtn1->click();
    form.BitBtn2->click();
  }
  EXPECT_EQ(dialogs.Texts("error"), std::vector<std::string>{});
  EXPECT_EQ(dialogs.Texts("password").size(), 2u);
  EXPECT_EQ(dialogs.Texts("confirm").size(), 1u);
  EXPECT_EQ(dialogs.Texts("info"), std::vector<std::string>{"Конвертация закончена."});
  // The repair first keeps the damaged file, unchanged, as the .bak copy.
  EXPECT_EQ(kestrel::test::ReadFileBytes(db.Path() + ".bak"), bytes);
  EXPECT_EQ(kestrel::test::ReadFileBytes(db.Path())[42], 2);
  RawDb converted(db.Path() + "n");
  EXPECT_EQ(converted.Rows("SELECT code, name FROM Site ORDER BY code").size(), 3u);

  engine::TABSDatabase reopened;
  reopened.SetDatabaseName("password_dialog_test_reopen");
  reopened.SetDatabaseFileName(db.Path());
  // SilentMode and the preset password open the file without prompts, so the algorithm it reports
  // can be checked.
  reopened.SilentMode = true;
  reopened.Password = "ключ";
  reopened.Open();
  EXPECT_EQ(reopened.CryptoAlgorithm, engine::craBlowfish);
  reopened.Close();
}

}  // namespace
}  // namespace kestrel::app
