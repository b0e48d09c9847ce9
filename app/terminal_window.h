// The conversion window of the command line: the run's inputs come from the
// arguments, its questions are asked on the terminal, its progress is a bar
// on standard error and its messages go to standard output. The streams are
// reached through ITerminal so that tests can play the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversion_window.h"

namespace kestrel::app {

class ITerminal {
 public:
  virtual ~ITerminal() = default;
  // Someone can answer a question (standard input is a terminal).
  virtual bool InputIsInteractive() const = 0;
  // Someone watches standard error, so a progress bar there is worth drawing.
  virtual bool ErrorIsTerminal() const = 0;
  // One line of standard input without its line end; nothing at its end.
  virtual std::optional<std::string> ReadLine() = 0;
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;
};

// The process's own standard streams.
class StandardTerminal final : public ITerminal {
 public:
  bool InputIsInteractive() const override;
  bool ErrorIsTerminal() const override;
  std::optional<std::string> ReadLine() override;
  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
};

class TerminalWindow final : public IConversionWindow {
 public:
  // assumeYes: an existing target is replaced without asking.
  TerminalWindow(ITerminal& terminal, std::string sourcePath, bool windowsToAndroid, bool assumeYes);

  std::string SourcePath() const override { return FSourcePath; }
  bool WindowsToAndroid() const override { return FWindowsToAndroid; }
  void SetTargetPath(const std::string& path) override { FTargetPath = path; }

  void SetProgressMax(int64_t maximum) override;
  int64_t ProgressPosition() const override { return FPosition; }
  void SetProgressPosition(int64_t position) override;

  void SetCaption(const std::string& caption) override;
  void SetInputsEnabled(bool enabled) override {}

  // On a terminal the question is asked there and answered with y or n
  // (also д or да); without one, or at the end of input, the answer is No.
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  void ShowInformation(const std::string& text, const std::string& caption) override;
  // The run reports each player it had to leave out this way.
  void ShowMessage(const std::string& text) override;

  void ProcessMessages() override {}
  // A command line never starts a desktop program; the new file's path is
  // printed instead once the run is over.
  void ShowInFileManager(const std::string& path) override {}

  const std::string& TargetPath() const { return FTargetPath; }
  const std::string& Caption() const { return FCaption; }
  int64_t ProgressMax() const { return FMax; }
  // The user (or the lack of one) kept an existing target: nothing was written.
  bool Declined() const { return FDeclined; }
  // The run reached its completion message.
  bool Finished() const { return FFinished; }
  const std::vector<std::string>& LeftOut() const { return FLeftOut; }

  // Clears the progress bar's line, if one is drawn, so that whatever
  // follows starts on a clean line.
  void EndProgress();

  // The completion message and the players left out are kept, not printed:
  // standard output then carries one JSON document that reports them.
  void KeepMessagesQuiet() { FQuiet = true; }

  // The bar as drawn: the table being copied, 30 cells and the percentage.
  static std::string ProgressLine(std::string_view caption, int64_t position, int64_t maximum);

 private:
  void DrawProgress();

  ITerminal& FTerminal;
  std::string FSourcePath;
  bool FWindowsToAndroid;
  bool FAssumeYes;
  std::string FTargetPath;
  std::string FCaption;
  int64_t FMax = 100;
  int64_t FPosition = 0;
  std::string FDrawn;  // the bar line now on the terminal, "" for none
  bool FDeclined = false;
  bool FFinished = false;
  bool FQuiet = false;
  std::vector<std::string> FLeftOut;
};

// Message texts use "\n\r" for a line break, as message boxes always have;
// a terminal wants "\n" alone.
std::string TerminalLines(std::string_view text);

}  // namespace kestrel::app
