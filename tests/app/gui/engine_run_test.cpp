// The window with this build's own Windows side, the table engine: a
// database goes from Android to Windows and back through the window alone,
// and comes back with the same games, players, tournaments and places.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QRadioButton>

#include <filesystem>

#include "app/gui/form_main.h"
#include "tests/app/android/test_database.h"
#include "tests/app/gui/fake_dialogs.h"
#include "tests/app/locked_source.h"

namespace kestrel::app {
namespace {

using testing::RawDb;

TEST(EngineRunTest, AndroidToWindowsAndBackThroughTheWindow) {
  testing::ScratchDir dir;
  const std::string phone = dir.File("games.rbpn");
  testing::MakeEmptyGameDatabase(phone);
  {
    RawDb raw(phone);
    raw.Exec("BEGIN");
    for (int i = 1; i <= 300; ++i) {
      raw.Exec("INSERT INTO BParty VALUES (" + std::to_string(i) + ", " + std::to_string(i % 7) + ", " +
               std::to_string(i % 5) + ", 1, 2, randomblob(" + std::to_string(i % 40) + "), " +
               (i % 3 ? "'ход " + std::to_string(i) + "'" : std::string("NULL")) + ", " +
               std::to_string(i * 1000003LL) + ", 20240101, 1, " + std::to_string(i % 65536) + ", 0)");
    }
    raw.Exec("INSERT INTO P_name VALUES (1, 'Иванов'), (2, 'Petrov'), (3, 'Иванов ')");
    raw.Exec("INSERT INTO Event VALUES (1, 'Open'), (2, 'Кубок')");
    raw.Exec("INSERT INTO Site VALUES (1, 'Казань')");
    raw.Exec("COMMIT");
  }

  testing::FakeDialogs dialogs;
  testing::FakeFileManager fileManager;
  TFormMain form(ProgramWindowsSideFactory(), dialogs, fileManager);
  dialogs.Window = &form;
  form.show();

  // Android to Windows: games.rbpn gives games.rbp.
  form.RadioButton2->click();
  dialogs.Files.push_back(phone);
  form.BitBtn1->click();
  form.BitBtn2->click();
  EXPECT_EQ(dialogs.Texts("error"), std::vector<std::string>{});
  EXPECT_EQ(dialogs.Texts("message"), (std::vector<std::string>{"3 Иванов"}));  // the clashing player
  const std::string windows = dir.File("games.rbp");
  ASSERT_TRUE(std::filesystem::exists(windows));

  // And back, into a folder of its own so that the source stays.
  const std::string back = dir.File("back.rbp");
  std::filesystem::copy_file(windows, back);
  form.RadioButton1->click();
  dialogs.Files.push_back(back);
  form.BitBtn1->click();
  form.BitBtn2->click();
  EXPECT_EQ(dialogs.Texts("error"), std::vector<std::string>{});
  EXPECT_EQ(dialogs.Texts("info").size(), 2u);
  EXPECT_EQ(fileManager.Shown, (std::vector<std::string>{windows, back + "n"}));
  EXPECT_EQ(form.windowTitle().toStdString(), "Kestrel");

  RawDb original(phone), returned(back + "n");
  const std::string games =
      "SELECT nomer, w_name, b_name, Event_name, Site_name, hex(Pos_mas), Kom_name, rasmer, data, "
      "result, rnd, info FROM BParty ORDER BY nomer";
  // An empty blob is stored as no value on the way back.
  EXPECT_EQ(returned.Rows(games),
            original.Rows("SELECT nomer, w_name, b_name, Event_name, Site_name, "
                          "CASE WHEN length(Pos_mas) > 0 THEN hex(Pos_mas) END, Kom_name, rasmer, data, "
                          "result, rnd, info FROM BParty ORDER BY nomer"));
  EXPECT_EQ(returned.Rows("SELECT * FROM P_name ORDER BY Code"),
            (std::vector<std::string>{"int:1|text:Иванов", "int:2|text:Petrov"}));
  EXPECT_EQ(returned.Rows("SELECT * FROM Event ORDER BY Code"), original.Rows("SELECT * FROM Event ORDER BY Code"));
  EXPECT_EQ(returned.Rows("SELECT * FROM Site"), original.Rows("SELECT * FROM Site"));
}

// The engine names the file it cannot open; a Cyrillic folder and file name
// reach the error display in UTF-8, as the user typed them.
TEST(EngineRunTest, AFailureNamingACyrillicFileIsShownInUtf8) {
  testing::ScratchDir dir;
  testing::LockedCyrillicSource locked(dir);
  const std::string& source = locked.Path();

  testing::FakeDialogs dialogs;
  testing::FakeFileManager fileManager;
  TFormMain form(ProgramWindowsSideFactory(), dialogs, fileManager);
  dialogs.Window = &form;
  form.show();
  dialogs.Files.push_back(source);
  form.BitBtn1->click();
  form.BitBtn2->click();

  const std::vector<std::string> errors = dialogs.Texts("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("'" + source + "'"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("Native error: 30364"), std::string::npos) << errors[0];
  // Nothing was copied, so nothing is said to be kept.
  EXPECT_EQ(errors[0].find("kept"), std::string::npos) << errors[0];
  EXPECT_FALSE(std::filesystem::exists(source + "n"));
}

// A run that fails after copying keeps what it copied in the new file, and
// the error display says so under the failure.
TEST(EngineRunTest, AFailureAfterCopyingSaysWhatIsKept) {
  testing::ScratchDir dir;
  const std::string phone = dir.File("games.rbpn");
  testing::MakeEmptyGameDatabase(phone);
  {
    RawDb raw(phone);
    raw.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
             "INSERT INTO BParty SELECT i, 1, 2, 3, 4, x'01', NULL, i, 20240101, 1, 2, 0 FROM n");
    raw.Exec("UPDATE BParty SET w_name = x'00' WHERE nomer = 31");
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

  const std::vector<std::string> errors = dialogs.Texts("error");
  ASSERT_EQ(errors.size(), 1u);
  const std::string kept = "\n\r\n\rThe 30 records copied before the failure are kept in \"" + dir.File("games.rbp") + "\".";
  ASSERT_GT(errors[0].size(), kept.size());
  EXPECT_EQ(errors[0].substr(errors[0].size() - kept.size()), kept) << errors[0];
  EXPECT_TRUE(std::filesystem::exists(dir.File("games.rbp")));
  EXPECT_TRUE(form.BitBtn2->isEnabled());
}

}  // namespace
}  // namespace kestrel::app
