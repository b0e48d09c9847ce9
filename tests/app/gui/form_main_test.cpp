// The main window: its controls as designed, the three small handlers, and
// whole runs driven through the window with the dialogs answered here.
#include "app/gui/form_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>

#include "app/conversion_run.h"
#include "app/gui/visual_style.h"
#include "app/target_name.h"
#include "tests/app/android/test_database.h"
#include "tests/app/gui/fake_dialogs.h"
#include "tests/app/stand_in_windows_side.h"

namespace kestrel::app {
namespace {

using testing::FakeDialogs;
using testing::FakeFileManager;
using testing::RawDb;

// Converts a Qt string to a UTF-8 std::string, so gtest can compare Cyrillic texts and print them
// readably when a check fails.
std::string Text(const QString& s) { return s.toStdString(); }

// What the window shows at one moment of a run.
struct Snapshot {
  // The window title at that moment. PostCaptions collapses runs of equal captions into one.
  std::string Caption;
  // Enabled states in the order Look fills them: BitBtn1, BitBtn2, RadioButton1, RadioButton2.
  bool InputsEnabled[4];
  int Maximum, Value;

  // True only when all four inputs equal enabled. Tests use it to check that a run disables every
  // input and that the end of a run enables each one again.
  bool AllInputs(bool enabled) const {
    for (bool e : InputsEnabled) {
      if (e != enabled) return false;
    }
    return true;
  }
};

class FormMainTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, Dir, FBaseA, FResources and so on, so FBaseA is
  // filled before FResources is built from it.
  FormMainTest() : FBaseA(testing::BaseATemplate()), FResources(testing::StandInResources(FBaseA)) {
    // The hook runs before each post to the Windows side. Posts therefore holds what the window
    // showed at each step while the run was still going.
    Windows.BeforePost = [this] { Posts.push_back(Look()); };
    // The window asks the factory for its Windows side here; ControlsAsDesigned expects exactly
    // one such request.
    Form = std::make_unique<TFormMain>(Windows, Dialogs, FileManager, FResources);
    // The fake dialogs read the window to record its caption at each call (WindowCaption), so they
    // must point at the form before any dialog is shown.
    Dialogs.Window = Form.get();
  }

  // Reads the title, the four inputs and the progress bar together. Tests call it directly, and
  // the BeforePost hook calls it during runs.
  Snapshot Look() const {
    return Snapshot{Text(Form->windowTitle()),
                    {Form->BitBtn1->isEnabled(), Form->BitBtn2->isEnabled(),
                     Form->RadioButton1->isEnabled(), Form->RadioButton2->isEnabled()},
                    Form->ProgressBar1->maximum(),
                    Form->ProgressBar1->value()};
  }

  // Writes the template database bytes under name in the scratch folder. This gives a valid, empty
  // source database whose tables each test then fills.
  std::string MakeSource(const std::string& name) {
    const std::string path = Dir.File(name);
    testing::WriteFileBytes(path, FBaseA);
    return path;
  }

  // Chooses the file through BitBtn1 as a user would.
  void Choose(const std::string& path) {
    // The fake open dialog answers with queued paths in order. Pushing before the click makes this
    // click receive this path.
    Dialogs.Files.push_back(path);
    Form->BitBtn1->click();
  }

  // Keeps one caption per run of equal captions. For example, captions A, A, B, B, A give A, B, A,
  // because several posts happen under one caption.
  std::vector<std::string> PostCaptions() const {
    std::vector<std::string> out;
    for (const Snapshot& s : Posts) {
      if (out.empty() || out.back() != s.Caption) out.push_back(s.Caption);
    }
    return out;
  }

  // Declared first, so it is destroyed last, after the window and its files are gone.
  testing::ScratchDir Dir;
  std::vector<uint8_t> FBaseA;
  ResourceRegistry FResources;
  testing::StandInWindowsSideFactory Windows;
  FakeDialogs Dialogs;
  FakeFileManager FileManager;
  // Held through a pointer so it can be built in the constructor body, after the hook and the
  // other members are ready.
  std::unique_ptr<TFormMain> Form;
  // One snapshot per post to the Windows side, in post order.
  std::vector<Snapshot> Posts;
};

// Checks each control's designed geometry, text, enabled state and cursor, the tab order, and that
// the Windows side starts unconnected.
TEST_F(FormMainTest, ControlsAsDesigned) {
  EXPECT_EQ(Text(Form->windowTitle()), "Kestrel Russian");
  EXPECT_EQ(Form->size(), QSize(573, 181));
  // Equal minimum and maximum sizes fix the window at its designed size.
  EXPECT_EQ(Form->minimumSize(), Form->maximumSize());  // not resizable
  const Qt::WindowFlags flags = Form->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(Text(Form->font().families().value(0)), "Segoe UI");
  EXPECT_LE(Form->font().pixelSize(), 12);
  // Whatever fonts this machine has, no text is cut short.
  EXPECT_TRUE(Form->TextsFit());

  // The group box fills the window less a small border: 569x177 inside 573x181.
  EXPECT_EQ(Form->GroupBox1->geometry(), QRect(0, 0, 569, 177));
  EXPECT_EQ(Form->GroupBox1->title(), QString());

  struct Control {
    QWidget* Widget;
    const char* Name;
    QRect Geometry;
    std::string Text;
  };
  // Each entry holds a widget, its object name, its geometry in the group box as x, y, width,
  // height, and its text. Both edits still carry their designer text "Edit1", because the window
  // has not been shown yet.
  const Control controls[] = {
      {Form->RadioButton1, "RadioButton1", {24, 17, 241, 17}, "Orvan 7 (Windows)  -> Orvan 7 (Android)"},
      {Form->RadioButton2, "RadioButton2", {24, 47, 241, 17}, "Orvan 7 (Android)  -> Orvan 7 (Windows)"},
      {Form->BitBtn1, "BitBtn1", {271, 16, 274, 48}, "Выбрать файл базы для конвертации"},
      {Form->Edit1, "Edit1", {24, 70, 450, 23}, "Edit1"},
      {Form->BitBtn2, "BitBtn2", {480, 70, 66, 54}, "Начать"},
      {Form->ProgressBar1, "ProgressBar1", {24, 102, 450, 22}, ""},
      {Form->Label1, "Label1", {24, 136, 70, 15}, "Новый файл"},
      {Form->Edit2, "Edit2", {100, 130, 445, 23}, "Edit1"},
  };
  // qobject_cast returns null for other types, so at most one branch sets text. The progress bar
  // matches none of them, which is why its expected text is empty.
  for (const Control& c : controls) {
    EXPECT_EQ(c.Widget->parentWidget(), Form->GroupBox1) << c.Name;
    EXPECT_EQ(Text(c.Widget->objectName()), c.Name);
    EXPECT_EQ(c.Widget->geometry(), c.Geometry) << c.Name;
    std::string text;
    if (auto* b = qobject_cast<QAbstractButton*>(c.Widget)) text = Text(b->text());
    if (auto* e = qobject_cast<QLineEdit*>(c.Widget)) text = Text(e->text());
    if (auto* l = qobject_cast<QLabel*>(c.Widget)) text = Text(l->text());
    EXPECT_EQ(text, c.Text) << c.Name;
    EXPECT_TRUE(c.Widget->isEnabled()) << c.Name;

    // Only the two radio buttons and the two push buttons show the pointing hand; every other
    // control shows the arrow.
    const bool hand = c.Widget == Form->RadioButton1 || c.Widget == Form->RadioButton2 ||
                      c.Widget == Form->BitBtn1 || c.Widget == Form->BitBtn2;
    EXPECT_EQ(c.Widget->cursor().shape(), hand ? Qt::PointingHandCursor : Qt::ArrowCursor) << c.Name;
  }
  EXPECT_TRUE(Form->RadioButton1->isChecked());
  EXPECT_FALSE(Form->RadioButton2->isChecked());
  EXPECT_TRUE(Form->Edit1->isReadOnly());
  EXPECT_TRUE(Form->Edit2->isReadOnly());
  EXPECT_TRUE(Form->BitBtn1->icon().isNull());
  EXPECT_TRUE(Form->BitBtn2->icon().isNull());
  EXPECT_EQ(Form->ProgressBar1->minimum(), 0);
  EXPECT_EQ(Form->ProgressBar1->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(Form->ProgressBar1->value(), 0);
  EXPECT_EQ(Form->ProgressPosition(), 0);

  // Tab order 0..6, read off the focus chain.
  const std::vector<QWidget*> expected = {Form->RadioButton1, Form->RadioButton2, Form->ProgressBar1,
                                          Form->Edit1,        Form->BitBtn1,      Form->BitBtn2,
                                          Form->Edit2};
  // Walks the whole focus chain from RadioButton1 and keeps only the seven listed widgets, in
  // chain order. The limit of 20 kept entries ends the loop if the chain never comes back to
  // RadioButton1.
  std::vector<QWidget*> chain;
  QWidget* w = Form->RadioButton1;
  do {
    if (std::find(expected.begin(), expected.end(), w) != expected.end()) chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w != Form->RadioButton1 && chain.size() < 20);
  EXPECT_EQ(chain, expected);

  // The Windows side was asked for with the window, closed.
  EXPECT_EQ(Windows.Created, 1);
  EXPECT_FALSE(Windows.Last->Connection.Connected());
}

// Applies the program's style to the whole application, builds a second window under it and checks
// that no text is cut.
TEST_F(FormMainTest, TextsShowWholeInTheAuricLookToo) {
  ApplyVisualStyle(*qApp, ResourceRegistry::Program());
  TFormMain styled(Windows, Dialogs, FileManager, FResources);
  styled.show();
  EXPECT_TRUE(styled.TextsFit());
  // Under the style sheet, the radio buttons take the window's font size, not a size of their own.
  EXPECT_EQ(styled.RadioButton1->font().pixelSize(), styled.font().pixelSize());
  // EXPECT does not leave the test on failure, so this reset always runs and later tests see the
  // default look.
  qApp->setStyleSheet(QString());
}

// Showing the window clears the designer text from both edits and keeps the title and the
// direction.
TEST_F(FormMainTest, ShowingTheWindowClearsBothPaths) {
  Form->show();
  EXPECT_EQ(Form->Edit1->text(), QString());
  EXPECT_EQ(Form->Edit2->text(), QString());
  EXPECT_TRUE(Form->RadioButton1->isChecked());
  EXPECT_EQ(Text(Form->windowTitle()), "Kestrel Russian");
}

// Even a click on the radio button that is already checked clears the paths, so the clearing
// follows the click rather than a change of check state.
TEST_F(FormMainTest, ChoosingADirectionClearsBothPathsEvenWhenAlreadyChosen) {
  struct Click {
    QRadioButton* Button;
    bool WindowsToAndroid;
  };
  const Click clicks[] = {{Form->RadioButton1, true},  // already checked
                          {Form->RadioButton2, false},
                          {Form->RadioButton2, false},
                          {Form->RadioButton1, true}};
  // Each round refills both edits first, so the clearing from each click is seen on its own.
  for (const Click& c : clicks) {
    Form->Edit1->setText("/d/a.rbp");
    Form->Edit2->setText("/d/a.rbpn");
    c.Button->click();
    EXPECT_EQ(Form->WindowsToAndroid(), c.WindowsToAndroid);
    EXPECT_EQ(Form->Edit1->text(), QString()) << Text(c.Button->objectName());
    EXPECT_EQ(Form->Edit2->text(), QString()) << Text(c.Button->objectName());
  }
}

// Switching direction after a choice clears Edit1. Start then finds no file: Dialogs holds only
// the open-dialog call, and no Windows-format target is written.
TEST_F(FormMainTest, APathChosenForOneDirectionIsNeverConvertedTheOtherWay) {
  const std::string source = MakeSource("games.rbp");
  Form->show();
  Choose(source);
  Form->RadioButton2->click();
  Form->BitBtn2->click();  // nothing chosen any more: nothing happens
  EXPECT_EQ(Dialogs.Calls.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("games.rb")));
}

TEST_F(FormMainTest, TheFileDialogFollowsTheDirectionAtTheClick) {
  Form->show();
  Form->Edit2->setText("/d/old.rbpn");
  // Queued answers: a path, a cancel (nullopt), then an Android path. The fake dialog takes them
  // in order.
  Dialogs.Files = {"/d/Партии/games.rbp", std::nullopt, "/d/phone.rbpn"};

  Form->BitBtn1->click();
  EXPECT_EQ(Text(Form->Edit1->text()), "/d/Партии/games.rbp");
  Form->BitBtn1->click();  // cancelled
  EXPECT_EQ(Text(Form->Edit1->text()), "/d/Партии/games.rbp");
  EXPECT_EQ(Text(Form->Edit2->text()), "/d/old.rbpn");  // never touched
  // The direction changes after a choice: the next click offers the other
  // filter.
  Form->RadioButton2->click();
  Form->BitBtn1->click();
  EXPECT_EQ(Text(Form->Edit1->text()), "/d/phone.rbpn");

  // The filter of each open-dialog call, in order. It follows the direction that was checked at
  // each click.
  EXPECT_EQ(Dialogs.Texts("open"), (std::vector<std::string>{"База партий Orvan7 WINDOWS (*.rbp)|*.rbp",
                                                             "База партий Orvan7 WINDOWS (*.rbp)|*.rbp",
                                                             "База партий Orvan7 ABDROID (*.rbpn)|*.rbpn"}));
  // The dialog opens where the last file was.
  EXPECT_EQ(Dialogs.Calls[0].InitialDir, "");
  // The second call starts in the folder of the first chosen file. The first call, made with
  // nothing chosen, gets an empty folder.
  EXPECT_EQ(Dialogs.Calls[1].InitialDir, "/d/Партии");
}

// With Edit1 empty, Start shows no dialog, hands nothing to the file manager and leaves the
// Windows side unconnected.
TEST_F(FormMainTest, StartWithoutAFileDoesNothing) {
  Form->show();
  Form->BitBtn2->click();
  EXPECT_TRUE(Dialogs.Calls.empty());
  EXPECT_TRUE(FileManager.Shown.empty());
  EXPECT_EQ(Text(Form->windowTitle()), "Kestrel Russian");
  EXPECT_FALSE(Windows.Last->Connection.Connected());
  EXPECT_TRUE(Look().AllInputs(true));
}

// Windows to Android. The source gets two games, two players, one event and no places, and the
// target is the source path plus "n".
TEST_F(FormMainTest, AWholeRunWindowsToAndroid) {
  const std::string source = MakeSource("games.rbp");
  {
    // RawDb lives in its own block, so its connection closes before the window opens the file.
    RawDb raw(source);
    raw.Exec("INSERT INTO BParty (nomer, w_name, Kom_name) VALUES (2, 5, 'e4'), (1, 6, NULL)");
    raw.Exec("INSERT INTO P_name VALUES (1, 'Ivanov'), (2, 'Петров')");
    raw.Exec("INSERT INTO Event VALUES (1, 'Open')");
  }
  Form->show();
  Choose(source);

  // The first round of message processing happens inside the copy.
  std::optional<Snapshot> during;
  // A zero-delay timer fires at the first round of event processing, which happens inside the
  // click's run. Look therefore sees the run partway through the copy.
  QTimer::singleShot(0, Form.get(), [&] { during = Look(); });
  Form->BitBtn2->click();

  ASSERT_TRUE(during.has_value());
  EXPECT_EQ(during->Caption, "Kestrel - копируем базу партий");
  EXPECT_TRUE(during->AllInputs(false));
  // The maximum equals the two BParty rows inserted above.
  EXPECT_EQ(during->Maximum, 2);

  const std::string target = source + "n";
  // There is no overwrite question, because no target existed before the run.
  ASSERT_EQ(Dialogs.Calls.size(), 2u);  // the open dialog, then the report
  EXPECT_EQ(Dialogs.Calls[1].Kind, "info");
  EXPECT_EQ(Dialogs.Calls[1].Text, "Конвертация закончена.");
  EXPECT_EQ(Dialogs.Calls[1].Caption, "Сообщение");
  // The report is shown while the caption still names the last step. The caption returns to its
  // short form only after the report.
  EXPECT_EQ(Dialogs.Calls[1].WindowCaption, "Kestrel - копируем список мест");
  EXPECT_EQ(FileManager.Shown, (std::vector<std::string>{target}));

  const Snapshot after = Look();
  EXPECT_EQ(after.Caption, "Kestrel");
  EXPECT_TRUE(after.AllInputs(true));
  EXPECT_EQ(Text(Form->Edit2->text()), target);
  EXPECT_EQ(Text(Form->Edit1->text()), source);
  EXPECT_FALSE(Form->Running());
  // The places table was empty: an empty bar, not Qt's busy animation.
  EXPECT_EQ(Form->ProgressMax(), 0);
  EXPECT_NE(Form->ProgressBar1->minimum(), Form->ProgressBar1->maximum());
  EXPECT_EQ(Form->ProgressBar1->value(), 0);

  // Rows come back as type:value pairs joined by "|". Ordering by nomer shows both games copied,
  // with the NULL kept as null.
  RawDb out(target);
  EXPECT_EQ(out.Rows("SELECT nomer, w_name, Kom_name FROM BParty ORDER BY nomer"),
            (std::vector<std::string>{"int:1|int:6|null", "int:2|int:5|text:e4"}));
  EXPECT_EQ(out.Count("P_name"), 2);
  EXPECT_EQ(out.Count("Event"), 1);
}

// Android to Windows over an existing three-byte target. The overwrite question gets the fake's
// default yes, and the target is replaced.
TEST_F(FormMainTest, AWholeRunAndroidToWindowsOverAnExistingTarget) {
  const std::string source = MakeSource("phone.rbpn");
  {
    RawDb raw(source);
    raw.Exec("INSERT INTO BParty (nomer) VALUES (3), (1), (2)");
    // Codes 1 and 17 differ only by a trailing space in the name. Only codes 1 and 3 reach the
    // target, and a message "17 Ivanov" reports the one that was left out.
    raw.Exec("INSERT INTO P_name VALUES (1, 'Ivanov'), (17, 'Ivanov '), (3, 'Orlov')");
    raw.Exec("INSERT INTO Event VALUES (1, 'Open')");
    raw.Exec("INSERT INTO Site VALUES (1, 'Kazan'), (2, 'Minsk')");
  }
  const std::string target = Dir.File("phone.rbp");
  testing::WriteFileBytes(target, {1, 2, 3});

  Form->show();
  Form->RadioButton2->click();
  Choose(source);
  Form->BitBtn2->click();

  // One caption for each step, in step order.
  EXPECT_EQ(PostCaptions(),
            (std::vector<std::string>{"Kestrel - копируем базу партий", "Kestrel - копируем список игроков",
                                      "Kestrel - копируем список турниров", "Kestrel - копируем список мест"}));
  for (const Snapshot& s : Posts) EXPECT_TRUE(s.AllInputs(false)) << s.Caption;
  // The first snapshot shows the bar already sized to the three games.
  EXPECT_EQ(Posts.front().Maximum, 3);  // the games query's row count

  // The calls are the open dialog, the overwrite question, the player message and the report.
  ASSERT_EQ(Dialogs.Calls.size(), 4u);
  EXPECT_EQ(Dialogs.Calls[1].Kind, "ask");
  EXPECT_EQ(Dialogs.Calls[1].Text, OverwriteQuestionText(target));
  EXPECT_EQ(Dialogs.Calls[1].Caption, "Запрос на замену данных в файле");
  // The question comes before the run changes the caption.
  EXPECT_EQ(Dialogs.Calls[1].WindowCaption, "Kestrel Russian");
  EXPECT_EQ(Dialogs.Calls[2].Kind, "message");
  EXPECT_EQ(Dialogs.Calls[2].Text, "17 Ivanov");
  EXPECT_EQ(Dialogs.Calls[2].WindowCaption, "Kestrel - копируем список игроков");
  EXPECT_EQ(Dialogs.Calls[3].Kind, "info");
  EXPECT_EQ(FileManager.Shown, (std::vector<std::string>{target}));
  EXPECT_EQ(Look().Caption, "Kestrel");
  EXPECT_TRUE(Look().AllInputs(true));
  // After the run, the bar shows the last step full: two places, so maximum 2 and value 2.
  EXPECT_EQ(Form->ProgressBar1->maximum(), 2);
  EXPECT_EQ(Form->ProgressBar1->value(), 2);

  RawDb out(target);
  // Rowid order shows that the games were written in nomer order 1, 2, 3, although they were
  // inserted as 3, 1, 2.
  EXPECT_EQ(out.Rows("SELECT nomer FROM BParty ORDER BY rowid"),
            (std::vector<std::string>{"int:1", "int:2", "int:3"}));
  EXPECT_EQ(out.Rows("SELECT Code FROM P_name ORDER BY rowid"), (std::vector<std::string>{"int:1", "int:3"}));
  EXPECT_EQ(out.Count("Site"), 2);
}

// With the question answered No, nothing runs: the target bytes, the empty Edit2 and the caption
// are all unchanged.
TEST_F(FormMainTest, AnsweringNoKeepsTheTargetAndRunsNothing) {
  const std::string source = MakeSource("games.rbp");
  const std::string target = source + "n";
  testing::WriteFileBytes(target, {1, 2, 3});
  Form->show();
  Choose(source);
  Dialogs.Answer = false;
  Form->BitBtn2->click();
  EXPECT_EQ(Dialogs.Texts("ask").size(), 1u);
  EXPECT_TRUE(Dialogs.Texts("info").empty());
  EXPECT_EQ(testing::ReadFileBytes(target), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Form->Edit2->text(), QString());
  EXPECT_EQ(Text(Form->windowTitle()), "Kestrel Russian");
  EXPECT_TRUE(Look().AllInputs(true));
}

TEST_F(FormMainTest, AFailedRunIsShownWithTheStandardErrorDisplay) {
  const std::string source = MakeSource("phone.rbpn");
  // Two event names that differ only by a trailing space make the events step fail with a UNIQUE
  // error. The standard error dialog reports it.
  RawDb(source).Exec("INSERT INTO Event VALUES (1, 'Open'), (2, 'Open ')");
  Form->show();
  Form->RadioButton2->click();
  Choose(source);
  Form->BitBtn2->click();

  const std::vector<std::string> errors = Dialogs.Texts("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("UNIQUE"), std::string::npos) << errors[0];
  EXPECT_EQ(Dialogs.Calls.back().WindowCaption, "Kestrel - копируем список турниров");
  EXPECT_TRUE(Dialogs.Texts("info").empty());
  EXPECT_TRUE(FileManager.Shown.empty());
  EXPECT_TRUE(Look().AllInputs(true));
  // The caption stays on the step that failed.
  EXPECT_EQ(Text(Form->windowTitle()), "Kestrel - копируем список турниров");
  EXPECT_FALSE(Form->Running());

  // The failed run keeps its files until the next run, which starts by
  // closing them.
  EXPECT_THROW(RawDb(source).Exec("DELETE FROM Event WHERE Code = 2"), std::runtime_error);
  Dialogs.Calls.clear();
  // A second run on another source succeeds, and starting it releases the first run's files.
  Choose(MakeSource("other.rbpn"));
  Form->BitBtn2->click();
  EXPECT_EQ(Dialogs.Texts("error"), std::vector<std::string>{});
  EXPECT_EQ(Dialogs.Texts("info").size(), 1u);
  EXPECT_EQ(Text(Form->windowTitle()), "Kestrel");
  // The delete now succeeds, which shows that the second run closed the failed run's files.
  RawDb(source).Exec("DELETE FROM Event WHERE Code = 2");
}

// A close is requested from a timer inside the run. The window stays visible until the run ends
// and only then goes away.
TEST_F(FormMainTest, ClosingDuringARunEndsTheWindowAfterIt) {
  const std::string source = MakeSource("games.rbp");
  RawDb(source).Exec("INSERT INTO BParty (nomer) VALUES (1), (2)");
  Form->show();
  Choose(source);
  bool stillOpenDuring = false;
  QTimer::singleShot(0, Form.get(), [&] {
    Form->close();
    stillOpenDuring = Form->isVisible();
  });
  Form->BitBtn2->click();
  EXPECT_TRUE(stillOpenDuring);
  EXPECT_EQ(Dialogs.Texts("info").size(), 1u);  // the run went to its end
  EXPECT_FALSE(Form->isVisible());
  EXPECT_TRUE(std::filesystem::exists(source + "n"));
}

// Without the Windows engine, the factory is asked once, when the window is built. Start with no
// file asks nothing more. Start with a file reports the missing engine, writes no target and
// leaves Start enabled.
TEST(FormMainWithoutEngineTest, ARunSaysTheEngineIsMissingAndWritesNothing) {
  testing::ScratchDir dir;
  testing::UnavailableWindowsSideFactory none;
  FakeDialogs dialogs;
  FakeFileManager fileManager;
  TFormMain form(none, dialogs, fileManager);
  EXPECT_EQ(none.Asked, 1);  // with the window
  form.show();

  form.BitBtn2->click();  // no file: not even asked
  EXPECT_EQ(none.Asked, 1);
  EXPECT_TRUE(dialogs.Calls.empty());

  const std::string source = dir.File("games.rbp");
  testing::MakeEmptyGameDatabase(source);
  // Sets Edit1 directly, without the open dialog.
  form.Edit1->setText(QString::fromStdString(source));
  form.BitBtn2->click();
  EXPECT_EQ(dialogs.Texts("error"),
            (std::vector<std::string>{"the Windows database engine is not available in this build"}));
  EXPECT_FALSE(std::filesystem::exists(source + "n"));
  EXPECT_EQ(Text(form.windowTitle()), "Kestrel Russian");
  EXPECT_TRUE(form.BitBtn2->isEnabled());
}

}  // namespace
}  // namespace kestrel::app
