// Where the command line gets passwords: standard input answers once, the
// terminal up to three times, and neither gives an error that says how.
#include "app/password_prompt.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/app/fake_terminal.h"

namespace kestrel::app {
namespace {

TEST(CommandLinePasswords, SourcesOfThePassword) {
  testing::FakeTerminal terminal;
  terminal.Input = {"first line", "second line"};
  CommandLinePasswords fromStdin(terminal, true);
  PasswordPrompt prompt = fromStdin.ForFile("a.rbp");
  EXPECT_EQ(prompt(), std::optional<std::string>("first line"));
  EXPECT_EQ(prompt(), std::nullopt);  // a wrong password from a script is not retried
  EXPECT_EQ(fromStdin.NewPassword("a.rbp"), "second line");  // once, no repetition

  std::deque<std::string> typed = {"1", "2", "3", "same", "same", "one", "two"};
  terminal.Interactive = true;
  CommandLinePasswords onTerminal(terminal, false, [&](const std::string&) {
    std::optional<std::string> answer = typed.front();
    typed.pop_front();
    return answer;
  });
  PasswordPrompt asking = onTerminal.ForFile("b.rbp");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(asking().has_value());
  EXPECT_EQ(asking(), std::nullopt);  // three tries
  EXPECT_EQ(onTerminal.NewPassword("b.rbp"), "same");  // asked twice, both alike
  EXPECT_THROW(onTerminal.NewPassword("b.rbp"), EPasswordUnavailable);  // the two differ

  terminal.Interactive = false;
  CommandLinePasswords nowhere(terminal, false, [](const std::string&) { return std::optional<std::string>("x"); });
  try {
    nowhere.ForFile("c.rbp")();
    ADD_FAILURE() << "no way to ask, yet a password came";
  } catch (const EPasswordUnavailable& e) {
    EXPECT_NE(std::string(e.what()).find("--password-stdin"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("c.rbp"), std::string::npos);
  }
}

}  // namespace
}  // namespace kestrel::app
