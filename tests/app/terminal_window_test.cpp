// The command line's window: questions on the terminal, the progress bar on
// standard error, the run's messages on standard output.
#include "app/terminal_window.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/conversion_run.h"
#include "tests/app/fake_terminal.h"

namespace kestrel::app {
namespace {

using testing::FakeTerminal;

TEST(TerminalWindowTest, ProgressLineShowsTheTableAndThePercentage) {
  struct Case {
    const char* Caption;
    int64_t Position, Maximum;
    const char* Line;
  };
  // Each line is the caption, a space, a 30-cell bar, a space and the percentage padded to three
  // digits. For example, 4096 of 5000 is 81.92%, shown as 81, and fills 24 cells.
  const Case cases[] = {
      {caption::kGames, 0, 5000, "копируем базу партий [------------------------------]   0%"},
      {caption::kGames, 4096, 5000, "копируем базу партий [########################------]  81%"},
      {caption::kPlayers, 3, 3, "копируем список игроков [##############################] 100%"},
      // An empty table has nothing to show, not a division by zero.
      {caption::kSites, 0, 0, "копируем список мест [------------------------------]   0%"},
      {"plain", 7, 5, "plain [##############################] 100%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalWindow::ProgressLine(c.Caption, c.Position, c.Maximum), c.Line) << c.Caption;
  }
}

TEST(TerminalWindowTest, TheBarIsDrawnOnlyOnATerminalAndOnlyWhenItChanges) {
  FakeTerminal terminal;
  terminal.ErrTty = true;
  TerminalWindow window(terminal, "a.rbp", true, false);
  window.SetCaption(caption::kPlayers);
  window.SetProgressMax(1000);
  window.SetProgressPosition(0);
  const size_t afterStart = terminal.Stderr.size();
  // With a maximum of 1000, positions 1 to 9 are all under 1%, so the shown percentage stays 0 and
  // nothing is written. Position 10 reaches 1% and redraws.
  for (int i = 1; i <= 9; ++i) window.SetProgressPosition(i);  // still 0%
  EXPECT_EQ(terminal.Stderr.size(), afterStart);
  window.SetProgressPosition(10);
  // A redraw starts with a carriage return and ends with the erase-to-end-of-line escape, so a
  // shorter line leaves no remains of the old one.
  EXPECT_NE(terminal.Stderr.find("\r" + TerminalWindow::ProgressLine(caption::kPlayers, 10, 1000) + "\x1b[K"),
            std::string::npos);
  // The idle caption clears the line and draws nothing more.
  window.SetCaption(caption::kIdle);
  EXPECT_TRUE(terminal.Stderr.ends_with("\r\x1b[K"));
  const size_t afterEnd = terminal.Stderr.size();
  window.SetProgressPosition(500);
  // Once idle, a position change writes nothing at all.
  EXPECT_EQ(terminal.Stderr.size(), afterEnd);
  window.EndProgress();  // nothing drawn, nothing to clear
  EXPECT_EQ(terminal.Stderr.size(), afterEnd);

  FakeTerminal piped;
  // ErrTty is left unset here, so no bar reaches standard error, yet the position is still kept
  // and clamped.
  TerminalWindow quiet(piped, "a.rbp", true, false);
  quiet.SetCaption(caption::kGames);
  quiet.SetProgressMax(10);
  quiet.SetProgressPosition(5);
  EXPECT_EQ(piped.Stderr, "");
  EXPECT_EQ(quiet.ProgressPosition(), 5);
  quiet.SetProgressPosition(50);  // kept within 0..maximum, as a progress bar does
  EXPECT_EQ(quiet.ProgressPosition(), 10);
  // Lowering the maximum below the position pulls the position down with it, so 10 becomes 4.
  quiet.SetProgressMax(4);
  EXPECT_EQ(quiet.ProgressPosition(), 4);
}

TEST(TerminalWindowTest, AQuestionIsAskedOnlyWhereSomeoneCanAnswer) {
  const std::string question = "Файл \"x\" существует. \n\rХотите очистить его и поместить туда данные?";
  struct Case {
    bool Interactive;
    bool AssumeYes;
    std::vector<std::string> Input;  // empty: end of input
    bool Answer;
    bool Prompted;
  };
  // Yes ignores blanks and case and accepts Cyrillic forms. An empty line, other text or end of
  // input means no. Without a terminal the answer is no unless AssumeYes is set. AssumeYes answers
  // yes without asking, even on a terminal.
  const Case cases[] = {
      {true, false, {"y"}, true, true},      {true, false, {"  YES "}, true, true},
      {true, false, {"да"}, true, true},     {true, false, {"Д"}, true, true},
      {true, false, {"n"}, false, true},     {true, false, {""}, false, true},
      {true, false, {"maybe"}, false, true}, {true, false, {}, false, true},
      {false, false, {"y"}, false, false},   {false, true, {}, true, false},
      {true, true, {"n"}, true, false},
  };
  for (const Case& c : cases) {
    FakeTerminal terminal;
    terminal.Interactive = c.Interactive;
    terminal.Input.assign(c.Input.begin(), c.Input.end());
    TerminalWindow window(terminal, "a.rbp", true, c.AssumeYes);
    const std::string label = (c.Input.empty() ? std::string("<eof>") : c.Input[0]) +
                              (c.Interactive ? " tty" : " pipe") + (c.AssumeYes ? " --yes" : "");
    EXPECT_EQ(window.AskYesNo(question, "Запрос на замену данных в файле"), c.Answer) << label;
    EXPECT_EQ(window.Declined(), !c.Answer) << label;
    if (c.Prompted) {
      // The prompt drops the message box's carriage return and appends "[y/N]"; an empty answer
      // gives no.
      EXPECT_TRUE(terminal.Stderr.starts_with("Файл \"x\" существует. \nХотите очистить его и поместить "
                                           "туда данные? [y/N] "))
          << label;
    } else {
      EXPECT_EQ(terminal.Stderr, "") << label;
      EXPECT_EQ(terminal.Input.size(), c.Input.size()) << label;  // nothing was read
    }
  }
}

TEST(TerminalWindowTest, MessagesGoToStandardOutputOnACleanLine) {
  FakeTerminal terminal;
  terminal.ErrTty = true;
  TerminalWindow window(terminal, "a.rbpn", false, false);
  window.SetCaption(caption::kPlayers);
  window.SetProgressMax(4);
  window.SetProgressPosition(1);
  // The message first clears the drawn bar so the two never share a line. It then goes to standard
  // output with a prefix and is kept in LeftOut.
  window.ShowMessage("17 Ivanov");
  EXPECT_TRUE(terminal.Stderr.ends_with("\r\x1b[K"));
  window.ShowInformation(kRunFinishedText, kRunFinishedCaption);
  EXPECT_EQ(terminal.Stdout, "Player not stored: 17 Ivanov\nКонвертация закончена.\n");
  EXPECT_EQ(window.LeftOut(), (std::vector<std::string>{"17 Ivanov"}));
  EXPECT_TRUE(window.Finished());
  // WindowsToAndroid and SourcePath hand back what the constructor was given.
  EXPECT_FALSE(window.WindowsToAndroid());
  EXPECT_EQ(window.SourcePath(), "a.rbpn");
}

TEST(TerminalWindowTest, LineBreaksOfMessageBoxesBecomePlainLineFeeds) {
  // Both "\n\r" and "\r\n" collapse to one "\n", and a lone "\n" stays as it is.
  EXPECT_EQ(TerminalLines("a\n\rb\r\nc\nd"), "a\nb\nc\nd");
  EXPECT_EQ(TerminalLines("end\n\r"), "end\n");
  EXPECT_EQ(TerminalLines(""), "");
}

}  // namespace
}  // namespace kestrel::app
