// Pieces of the dialogs and the file manager that need no user: the file
// dialog's filter, message line breaks, the URI of the file to select.
#include "app/gui/dialogs.h"

#include <gtest/gtest.h>

#include "app/gui/desktop_file_manager.h"

namespace kestrel::app {
namespace {

TEST(DialogsTest, FileDialogFilters) {
  struct Case {
    const char* Filter;
    const char* Qt;
  };
  const Case cases[] = {
      {"База партий Orvan7 WINDOWS (*.rbp)|*.rbp", "База партий Orvan7 WINDOWS (*.rbp)"},
      {"База партий Orvan7 ABDROID (*.rbpn)|*.rbpn", "База партий Orvan7 ABDROID (*.rbpn)"},
      {"Games|*.rbp", "Games (*.rbp)"},
      {"Games|*.rbp;*.rbpn|All (*.*)|*.*", "Games (*.rbp *.rbpn);;All (*.*)"},
      {"|*.x", "(*.x)"},
  };
  for (const Case& c : cases) EXPECT_EQ(QtFileFilter(c.Filter), c.Qt) << c.Filter;
}

TEST(DialogsTest, MessageLineBreaks) {
  EXPECT_EQ(DialogLines("Файл \"a\" существует. \n\rХотите?"), "Файл \"a\" существует. \nХотите?");
  EXPECT_EQ(DialogLines("a\r\nb\rc\n"), "a\nb\nc\n");
}

TEST(DesktopFileManagerTest, TheItemIsAFileUriWithEverythingOddEncoded) {
  EXPECT_EQ(FileItemUri("/home/user/games.rbpn").toStdString(), "file:///home/user/games.rbpn");
  EXPECT_EQ(FileItemUri("/home/user/Мои партии/a #1?.rbp").toStdString(),
            "file:///home/user/%D0%9C%D0%BE%D0%B8%20%D0%BF%D0%B0%D1%80%D1%82%D0%B8%D0%B8/a%20%231%3F.rbp");
}

}  // namespace
}  // namespace kestrel::app
