// The wait window as the database component's long operations drive it:
// its look, the 500 ms rule, "Abort", "Background Mode" and the restore;
// and a conversion run whose Windows source needs repair.
#include "app/gui/wait_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>

#include "app/gui/form_main.h"
#include "engine/components/database.h"
#include "tests/app/gui/fake_dialogs.h"
#include "tests/support/engine_fixture.h"

namespace kestrel::app {
namespace {

using engine::TABSDatabaseOperation;
using engine::TABSOperationProgress;

// Lets the event loop run for a while.
void Pump(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

// The engine's dialogs with a real wait window, which the test can watch.
class WatchedWaitWindows final : public engine::TABSEngineDialogs {
 public:
  WatchedWaitWindows() { engine::SetEngineDialogs(this); }
  ~WatchedWaitWindows() override { engine::SetEngineDialogs(nullptr); }
  bool ConfirmRepair(engine::TABSDatabase&, const std::string&) override { return false; }
  void ShowInformation(const std::string&) override {}
  void ShowWarning(const std::string&) override {}
  std::unique_ptr<engine::TABSWaitWindow> CreateWaitWindow() override {
    auto w = std::make_unique<TfrmWait>();
    Last = w.get();
    return w;
  }
  TfrmWait* Last = nullptr;
};

struct WaitWindowTest : ::testing::Test {
  void SetUp() override {
    main.setWindowTitle(QStringLiteral("main"));
    main.resize(200, 100);
    main.show();
    database.SetDatabaseName("wait_window_db");
  }
  QWidget main;
  engine::TABSDatabase database;
  WatchedWaitWindows dialogs;
};

TEST_F(WaitWindowTest, LooksAsDesigned) {
  TfrmWait w;
  EXPECT_EQ(w.windowTitle().toStdString(), "Please Wait...");
  EXPECT_EQ(w.size(), QSize(312, 118));
  EXPECT_EQ(w.lMessage->text().toStdString(), "Wait...");
  EXPECT_EQ(w.lMessage->geometry(), QRect(0, 0, 312, 49));
  EXPECT_TRUE(w.lMessage->wordWrap());
  EXPECT_EQ(w.pb->geometry(), QRect(16, 64, 281, 16));
  EXPECT_EQ(w.pb->maximum(), 100);
  EXPECT_EQ(w.btnCancel->text().toStdString(), "Abort");
  EXPECT_EQ(w.btnCancel->geometry(), QRect(104, 89, 75, 25));
  EXPECT_TRUE(w.btnCancel->isDefault());
  EXPECT_EQ(w.btnBgMode->text().toStdString(), "Background Mode");
  EXPECT_EQ(w.btnBgMode->geometry(), QRect(192, 88, 105, 25));
  EXPECT_EQ(w.ShowTimer->interval(), 500);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(w.cursor().shape(), Qt::WaitCursor);
}

// An operation past half way when the timer fires never shows the window;
// one at most half done does, and the other windows wait meanwhile.
TEST_F(WaitWindowTest, TimerShowsOnlyAnOperationAtMostHalfDone) {
  {
    TABSOperationProgress fast(database, TABSDatabaseOperation::dboCompact);
    ASSERT_NE(dialogs.Last, nullptr);
    EXPECT_EQ(dialogs.Last->lMessage->text().toStdString(), "Compacting Database...");
    EXPECT_TRUE(dialogs.Last->ShowTimer->isActive());
    fast.Step(60);
    Pump(650);
    EXPECT_FALSE(dialogs.Last->isVisible());
    EXPECT_FALSE(dialogs.Last->IsShown());
  }
  {
    TABSOperationProgress slow(database, TABSDatabaseOperation::dboChangeSettings);
    slow.Step(50);
    EXPECT_FALSE(dialogs.Last->isVisible());
    Pump(650);
    EXPECT_TRUE(dialogs.Last->isVisible());
    EXPECT_TRUE(dialogs.Last->IsShown());
    EXPECT_FALSE(main.isEnabled());
  }
  EXPECT_TRUE(main.isEnabled());
  // An operation that ends before the timer never shows it either.
  {
    TABSOperationProgress quick(database, TABSDatabaseOperation::dboChangePassword);
    quick.Step(10);
  }
  Pump(650);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(w->isVisible() && w->windowTitle() == QStringLiteral("Please Wait...")) << "a window left behind";
  }
}

TEST_F(WaitWindowTest, RepairShowsAtOnceAndAbortStopsIt) {
  TABSOperationProgress repair(database, TABSDatabaseOperation::dboRepair);
  TfrmWait* w = dialogs.Last;
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->lMessage->text().toStdString(), "Repairing Database...");
  EXPECT_TRUE(repair.Step(20));
  EXPECT_EQ(w->pb->value(), 20);
  w->btnCancel->click();
  EXPECT_TRUE(w->Terminated());
  EXPECT_FALSE(repair.Step(30));
  EXPECT_FALSE(repair.Step(40));
}

TEST_F(WaitWindowTest, BackgroundModeMinimisesAndRestoringBringsItBack) {
  TABSOperationProgress repair(database, TABSDatabaseOperation::dboRepair);
  TfrmWait* w = dialogs.Last;
  ASSERT_TRUE(w->isVisible());
  w->btnBgMode->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(main.isMinimized());
  EXPECT_TRUE(main.isEnabled());
  // Progress goes on in the background without bringing the window back.
  EXPECT_TRUE(repair.Step(40));
  EXPECT_FALSE(w->isVisible());

  main.showNormal();
  Pump(50);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->lMessage->text().toStdString(), "Repairing Database...");
  EXPECT_FALSE(main.isEnabled());
}

// Closing the window while the program is in the background gives the
// program back its windows.
TEST_F(WaitWindowTest, EndingInTheBackgroundRestoresTheProgram) {
  {
    TABSOperationProgress repair(database, TABSDatabaseOperation::dboRepair);
    dialogs.Last->btnBgMode->click();
    EXPECT_TRUE(main.isMinimized());
  }
  EXPECT_FALSE(main.isMinimized());
  EXPECT_TRUE(main.isEnabled());
}

// A Windows source that was not closed properly: the run asks, repairs it
// with the wait window, keeps a copy, shows the log and goes on.
TEST(RepairInTheRun, SourceNeedingRepairIsRepairedAndConverted) {
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "Yes" : "No");
    kestrel::test::TemplateDatabase db;
    {
      auto sites = db.OpenTable("Site", "IndexCode");
      for (uint16_t code = 1; code <= 4; ++code) {
        sites->Append();
        sites->FieldByName("code")->SetValue(code);
        sites->FieldByName("name")->SetValue(u"place " + std::u16string(1, static_cast<char16_t>(u'0' + code)));
        sites->Post();
      }
    }
    db.Database().Close();
    std::string bytes = kestrel::test::ReadFileBytes(db.Path());
    bytes[42] = 1;
    kestrel::test::WriteFileBytes(db.Path(), bytes);

    testing::FakeDialogs dialogs;
    dialogs.ConfirmAnswer = answer;
    testing::FakeFileManager fileManager;
    {
      TFormMain form(ProgramWindowsSideFactory(), dialogs, fileManager);
      dialogs.Window = &form;
      form.show();
      form.RadioButton1->click();
      dialogs.Files.push_back(db.Path());
      form.BitBtn1->click();
      form.BitBtn2->click();
    }
    EXPECT_EQ(dialogs.Texts("error"), std::vector<std::string>{});
    EXPECT_EQ(dialogs.Texts("confirm"),
              std::vector<std::string>{"Database file was not correctly closed last time. Do you want to repair it?"});
    EXPECT_EQ(dialogs.Texts("info"), std::vector<std::string>{"Конвертация закончена."});
    EXPECT_TRUE(std::filesystem::exists(db.Path() + "n"));
    if (answer) {
      EXPECT_EQ(dialogs.Texts("wait").size(), 1u);
      EXPECT_EQ(dialogs.WaitLog.front(), "show Repairing Database...");
      EXPECT_TRUE(dialogs.WaitVisible);
      EXPECT_EQ(dialogs.Texts("warning"),
                std::vector<std::string>{"The file as it was before the repair is kept as '" + db.Path() + ".bak'.\n"});
      EXPECT_EQ(kestrel::test::ReadFileBytes(db.Path() + ".bak"), bytes);
      EXPECT_EQ(kestrel::test::ReadFileBytes(db.Path())[42], 2);
    } else {
      EXPECT_TRUE(dialogs.Texts("wait").empty());
      EXPECT_EQ(kestrel::test::ReadFileBytes(db.Path()), bytes);
      EXPECT_FALSE(std::filesystem::exists(db.Path() + ".bak"));
    }
  }
}

}  // namespace
}  // namespace kestrel::app
