// The "Auric" style: applied from the program's resources; a style that
// cannot be applied is reported and the standard look stays.
#include "app/gui/visual_style.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <string>
#include <vector>

#include "tests/app/gui/fake_dialogs.h"

namespace kestrel::app {
namespace {

class VisualStyleTest : public ::testing::Test {
 protected:
  // Clears the application-wide style sheet after each test, so a sheet one test applies cannot
  // change what the next one sees, since qApp outlives every fixture.
  ~VisualStyleTest() override { qApp->setStyleSheet(QString()); }

  // Views the string's bytes without copying them, so the span is valid only while that string
  // lives; here the strings are locals of the test body.
  static std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }
};

TEST_F(VisualStyleTest, TheProgramCarriesAuricAndItApplies) {
  testing::FakeDialogs dialogs;
  ApplyVisualStyleOrReport(*qApp, ResourceRegistry::Program(), dialogs);
  EXPECT_TRUE(dialogs.Calls.empty());
  EXPECT_TRUE(qApp->styleSheet().contains(QLatin1String("QProgressBar::chunk")));
  // Found whatever the case of its type and name.
  qApp->setStyleSheet(QString());
  ApplyVisualStyle(*qApp, ResourceRegistry::Program(), "auric");
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
}

TEST_F(VisualStyleTest, AStyleThatCannotBeAppliedIsReportedAndStartUpGoesOn) {
  const std::string broken = "QWidget { color: red; } }} {{ QPushButton {";
  const std::string notText = "QWidget { color: \xff\xfe; }";
  const std::string empty;
  struct Case {
    const char* Label;
    const std::string* Sheet;  // nullptr: no such resource
    const char* Error;
  };
  const Case cases[] = {
      {"missing", nullptr, "Style resource Auric not found"},
      {"empty", &empty, "Style resource Auric is empty"},
      {"not UTF-8", &notText, "Style resource Auric is not UTF-8 text"},
      {"does not parse", &broken, "Style Auric cannot be applied: its style sheet does not parse"},
  };
  for (const Case& c : cases) {
    ResourceRegistry resources;
    // A null Sheet leaves the registry empty, which gives the missing-resource case; every other
    // case registers its bytes as the style resource AURIC.
    if (c.Sheet) resources.Add("VCLSTYLE", "AURIC", Bytes(*c.Sheet));
    testing::FakeDialogs dialogs;
    // Each case starts from no sheet, so the check below shows that a failed apply kept the
    // standard look rather than a sheet from an earlier case.
    qApp->setStyleSheet(QString());
    ApplyVisualStyleOrReport(*qApp, resources, dialogs);
    EXPECT_EQ(dialogs.Texts("error"), std::vector<std::string>{c.Error}) << c.Label;
    EXPECT_TRUE(qApp->styleSheet().isEmpty()) << c.Label;
  }
}

}  // namespace
}  // namespace kestrel::app
