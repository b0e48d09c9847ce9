// Saves a picture of the window in its "Auric" look for the documentation
// when KESTREL_SCREENSHOT names a file; skipped otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QPixmap>

#include <cstdlib>

#include "app/gui/form_main.h"
#include "app/gui/visual_style.h"
#include "tests/app/gui/fake_dialogs.h"
#include "tests/app/stand_in_windows_side.h"

namespace kestrel::app {
namespace {

TEST(ScreenshotTest, MainWindow) {
  const char* path = std::getenv("KESTREL_SCREENSHOT");
  if (!path || !*path) GTEST_SKIP() << "set KESTREL_SCREENSHOT to a .png path";
  testing::FakeDialogs dialogs;
  testing::FakeFileManager fileManager;
  testing::StandInWindowsSideFactory windows;
  ApplyVisualStyle(*qApp, ResourceRegistry::Program());
  {
    TFormMain form(windows, dialogs, fileManager);
    form.show();
    form.Edit1->setText(QString::fromUtf8("/home/anna/Шахматы/partii.rbp"));
    form.SetTargetPath("/home/anna/Шахматы/partii.rbpn");
    form.SetProgressMax(100);
    form.SetProgressPosition(64);
    QApplication::processEvents();
    EXPECT_TRUE(form.TextsFit());
    EXPECT_TRUE(form.grab().save(QString::fromUtf8(path), "PNG"));
  }
  qApp->setStyleSheet(QString());
}

}  // namespace
}  // namespace kestrel::app
