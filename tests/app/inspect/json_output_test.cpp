// --json of `tables` and `check`: one document on standard output holding
// what the text shows; complaints stay on standard error.
#include <gtest/gtest.h>

#include "app/inspect/inspect_commands.h"
#include "tests/app/inspect/inspect_fixture.h"

namespace kestrel::app::inspect {
namespace {

using test::Capture;

// Two games and two players, one name holding quotes, in a closed database for the --json form of
// tables and check.
class JsonOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::AddGames(FDb, {{1, {1, 2, 3}, ""}, {2, {4}, ""}});
    test::AddPlayers(FDb, {{1, u"Ivanov"}, {2, u"Петров \"П\""}});
    FDb.Database().Close();
  }
  kestrel::test::TemplateDatabase FDb;
};

TEST_F(JsonOutputTest, TablesAsOneDocument) {
  // The final true asks for the JSON document instead of the text table.
  const auto r = Capture([&](auto& out, auto& err) { return RunTables(FDb.Path(), out, err, true); });
  ASSERT_EQ(r.Status, kExitOk) << r.Err;
  // Nothing goes to standard error when the command succeeds.
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(r.Out.starts_with("{\n  \"file\": \"" + FDb.Path() + "\",\n  \"tables\": [\n")) << r.Out;
  // Each table is an object of name and record count, indented inside the tables array.
  EXPECT_NE(r.Out.find("    {\n      \"name\": \"BParty\",\n      \"records\": 2\n    }"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("\"name\": \"p_name\",\n      \"records\": 2\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("\"name\": \"Site\",\n      \"records\": 0\n"), std::string::npos) << r.Out;
  EXPECT_TRUE(r.Out.ends_with("\n  ]\n}\n")) << r.Out;
}

TEST_F(JsonOutputTest, CheckAsOneDocument) {
  const auto r = Capture([&](auto& out, auto& err) { return RunCheck(FDb.Path(), out, err, true); });
  ASSERT_EQ(r.Status, kExitOk) << r.Out << r.Err;
  EXPECT_TRUE(r.Out.starts_with("{\n  \"file\": \"" + FDb.Path() + "\",\n  \"ok\": true,\n  \"tables\": [\n"))
      << r.Out;
  // check adds whether each table opened and its fault, null when it has none.
  EXPECT_NE(r.Out.find("\"name\": \"BParty\",\n      \"records\": 2,\n      \"opened\": true,\n      \"fault\": null\n"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("  \"pages\": {\n    \"in_file\": "), std::string::npos) << r.Out;
  // Empty errors and warnings arrays close the document.
  EXPECT_TRUE(r.Out.ends_with("  \"errors\": [],\n  \"warnings\": []\n}\n")) << r.Out;
}

TEST_F(JsonOutputTest, FailuresStayOnStandardError) {
  const std::string missing = FDb.Path() + ".missing";
  // Both commands, asked for JSON on a missing file, must print nothing to standard output and
  // report on standard error.
  for (bool check : {false, true}) {
    const auto r = Capture([&](auto& out, auto& err) {
      return check ? RunCheck(missing, out, err, true) : RunTables(missing, out, err, true);
    });
    EXPECT_EQ(r.Status, kExitFailure);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("no such file"), std::string::npos) << r.Err;
  }
}

}  // namespace
}  // namespace kestrel::app::inspect
