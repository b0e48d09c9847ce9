// A file given to the window from outside: on the command line ("Open with"
// in a file manager) or dropped on it. The name's extension sets the
// direction; anything else is refused with a message. And Qt's own dialog
// texts in Russian.
#include "app/gui/form_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTranslator>
#include <QUrl>

#include <filesystem>
#include <functional>

#include "app/gui/qt_translations.h"
#include "tests/app/android/test_database.h"
#include "tests/app/gui/fake_dialogs.h"
#include "tests/app/stand_in_windows_side.h"

namespace kestrel::app {
namespace {

using testing::RawDb;

class OpenFileTest : public ::testing::Test {
 protected:
  OpenFileTest() : FBaseA(testing::BaseATemplate()), FResources(testing::StandInResources(FBaseA)) {
    Windows.BeforePost = [this] {
      if (OnPost) OnPost();
    };
    Form = std::make_unique<TFormMain>(Windows, Dialogs, FileManager, FResources);
    Dialogs.Window = Form.get();
    Form->show();
  }

  std::string MakeSource(const std::string& name) {
    const std::string path = Dir.File(name);
    testing::WriteFileBytes(path, FBaseA);
    return path;
  }

  // Drags path over the window and drops it, as a file manager does; true
  // when the window accepted the drag.
  bool Drop(const std::string& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Form.get(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Form.get(), &drop);
    return true;
  }

  std::string Edit1() const { return Form->Edit1->text().toStdString(); }
  std::string Edit2() const { return Form->Edit2->text().toStdString(); }

  testing::ScratchDir Dir;
  std::vector<uint8_t> FBaseA;
  ResourceRegistry FResources;
  testing::StandInWindowsSideFactory Windows;
  testing::FakeDialogs Dialogs;
  testing::FakeFileManager FileManager;
  std::unique_ptr<TFormMain> Form;
  std::function<void()> OnPost;  // before every post to the Windows side
};

TEST_F(OpenFileTest, TheExtensionSetsTheDirection) {
  struct Case {
    const char* Name;
    bool ToAndroid;
  } cases[] = {{"games.rbp", true}, {"phone.rbpn", false}, {"ПАРТИИ.RBP", true}, {"Телефон.RbPn", false}};
  for (const Case& c : cases) {
    const std::string path = MakeSource(c.Name);
    // A direction chosen the other way and a target shown from an earlier run.
    (c.ToAndroid ? Form->RadioButton2 : Form->RadioButton1)->setChecked(true);
    Form->Edit2->setText(QStringLiteral("/old/target"));

    EXPECT_TRUE(Form->OpenGameFile(path)) << c.Name;
    EXPECT_EQ(Form->RadioButton1->isChecked(), c.ToAndroid) << c.Name;
    EXPECT_EQ(Form->RadioButton2->isChecked(), !c.ToAndroid) << c.Name;
    EXPECT_EQ(Edit1(), path) << c.Name;
    EXPECT_EQ(Edit2(), "") << c.Name;
  }
  EXPECT_TRUE(Dialogs.Calls.empty());
}

TEST_F(OpenFileTest, ARelativePathIsTakenWhole) {
  const std::string path = MakeSource("games.rbp");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(path).parent_path());
  const bool taken = Form->OpenGameFile("games.rbp");
  std::filesystem::current_path(before);
  EXPECT_TRUE(taken);
  EXPECT_EQ(Edit1(), path);
}

TEST_F(OpenFileTest, OtherFilesAreRefusedWithAMessage) {
  const std::string chosen = MakeSource("chosen.rbp");
  ASSERT_TRUE(Form->OpenGameFile(chosen));
  const std::string other = MakeSource("notes.txt");
  const std::string missing = Dir.File("missing.rbpn");

  EXPECT_FALSE(Form->OpenGameFile(other));
  EXPECT_FALSE(Form->OpenGameFile(missing));
  EXPECT_EQ(Dialogs.Texts("message"), (std::vector<std::string>{NotAGameDatabaseText(other), NoSuchFileText(missing)}));
  EXPECT_EQ(NotAGameDatabaseText("/a/b.txt"),
            "Файл \"/a/b.txt\" не является базой партий Orvan7.\n\rВыберите файл *.rbp (Windows) или *.rbpn (Android).");
  EXPECT_EQ(NoSuchFileText("/a/b.rbp"), "Файл \"/a/b.rbp\" не найден.");
  // What was chosen before stays.
  EXPECT_EQ(Edit1(), chosen);
  EXPECT_TRUE(Form->RadioButton1->isChecked());
}

TEST_F(OpenFileTest, ADroppedFileIsTakenAndConverted) {
  const std::string source = MakeSource("phone.rbpn");
  {
    RawDb raw(source);
    raw.Exec("INSERT INTO BParty (nomer) VALUES (2), (1)");
    raw.Exec("INSERT INTO P_name VALUES (1, 'Ivanov')");
  }
  ASSERT_TRUE(Drop(source));
  EXPECT_TRUE(Form->RadioButton2->isChecked());
  EXPECT_EQ(Edit1(), source);

  Form->BitBtn2->click();
  const std::string target = Dir.File("phone.rbp");
  EXPECT_EQ(Edit2(), target);
  EXPECT_EQ(Dialogs.Texts("info"), (std::vector<std::string>{"Конвертация закончена."}));
  RawDb out(target);
  EXPECT_EQ(out.Count("BParty"), 2);
  EXPECT_EQ(out.Count("P_name"), 1);
}

TEST_F(OpenFileTest, ADroppedFileOfAnotherKindIsRefused) {
  const std::string other = MakeSource("games.pgn");
  ASSERT_TRUE(Drop(other));  // accepted as a drag, then refused by its name
  EXPECT_EQ(Dialogs.Texts("message"), (std::vector<std::string>{NotAGameDatabaseText(other)}));
  EXPECT_EQ(Edit1(), "");

  // Something that is not a local file is not even taken as a drag.
  QMimeData text;
  text.setText(QStringLiteral("games.rbp"));
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Form.get(), &enter);
  EXPECT_FALSE(enter.isAccepted());
}

TEST_F(OpenFileTest, NothingIsTakenDuringARun) {
  // Android to Windows: the stand-in's Windows tables let the test in
  // before every post.
  const std::string source = MakeSource("phone.rbpn");
  const std::string other = MakeSource("other.rbp");
  RawDb(source).Exec("INSERT INTO BParty (nomer) VALUES (1)");
  int tries = 0;
  bool dropped = false, opened = false;
  OnPost = [&] {
    if (tries++ > 0) return;
    dropped = Drop(other);
    opened = Form->OpenGameFile(other);
  };
  ASSERT_TRUE(Form->OpenGameFile(source));
  Form->BitBtn2->click();
  EXPECT_EQ(tries, 1);
  EXPECT_FALSE(dropped);
  EXPECT_FALSE(opened);
  EXPECT_EQ(Edit1(), source);
  EXPECT_TRUE(Form->RadioButton2->isChecked());
  EXPECT_TRUE(Dialogs.Texts("message").empty());
}

TEST(QtTranslationsTest, QtsOwnDialogTextsAreRussian) {
  std::unique_ptr<QTranslator> translator = InstallQtTranslations();
  ASSERT_NE(translator, nullptr) << "Qt's Russian translation (qt6-translations-l10n) is not installed";
  {
    QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"),
                    QMessageBox::Yes | QMessageBox::No);
    EXPECT_NE(box.button(QMessageBox::Yes)->text().toStdString().find("Да"), std::string::npos);
    EXPECT_NE(box.button(QMessageBox::No)->text().toStdString().find("Нет"), std::string::npos);
  }
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Open"));

  translator.reset();  // the other tests see Qt's own texts again
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
}

}  // namespace
}  // namespace kestrel::app
