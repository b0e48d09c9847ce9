/*
 * Carries out the conversion window's calls on a terminal reached through ITerminal. Progress
 * calls redraw a one-line bar on standard error, questions are asked there and answered from
 * standard input, and messages go to standard output unless kept quiet. The bar is rewritten in
 * place and FDrawn remembers what it shows; each question or message first clears it through
 * EndProgress, so text never lands on the bar's line. Declined, finished and the players left out
 * are recorded as the calls arrive.
 */
#include "app/terminal_window.h"

#include <algorithm>
#include <iostream>

#include "app/conversion_run.h"
#include "engine/platform/terminal.h"

namespace kestrel::app {
namespace {

constexpr int kBarCells = 30;
constexpr std::string_view kCaptionPrefix = "Kestrel - ";
// Erases from the cursor to the end of the line.
constexpr std::string_view kClearToEnd = "\x1b[K";

// Also drops a trailing '\r', which getline keeps when a line ends with \r\n.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool IsYes(std::string_view answer) {
  // Only ASCII letters are lowered, so the Cyrillic answers are listed in each case that is
  // accepted.
  std::string lower(Trimmed(answer));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Russian answers too: the question itself is Russian.
  return lower == "y" || lower == "yes" || lower == "д" || lower == "да" || lower == "Д" ||
         lower == "Да" || lower == "ДА";
}

}  // namespace

bool StandardTerminal::InputIsInteractive() const {
  return engine::platform::StandardInputIsTerminal();
}

bool StandardTerminal::ErrorIsTerminal() const {
  return engine::platform::StandardErrorIsTerminal();
}

std::optional<std::string> StandardTerminal::ReadLine() {
  std::string line;
  // Returns nothing at end of input or on a stream error; getline itself removes the '\n'.
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

void StandardTerminal::Out(std::string_view text) { std::cout << text << std::flush; }

void StandardTerminal::Err(std::string_view text) { std::cerr << text << std::flush; }

std::string TerminalLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both \n\r and \r\n become one \n, so "a\n\rb" gives "a\nb"; a lone \r or \n is copied
    // unchanged.
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\r') {
      out += '\n';
      ++i;
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

TerminalWindow::TerminalWindow(ITerminal& terminal, std::string sourcePath, bool windowsToAndroid,
                               bool assumeYes)
    : FTerminal(terminal),
      FSourcePath(std::move(sourcePath)),
      FWindowsToAndroid(windowsToAndroid),
      FAssumeYes(assumeYes) {}

std::string TerminalWindow::ProgressLine(std::string_view caption, int64_t position,
                                         int64_t maximum) {
  if (caption.substr(0, kCaptionPrefix.size()) == kCaptionPrefix) {
    caption.remove_prefix(kCaptionPrefix.size());
  }
  // Example: "Kestrel - games" at 45 of 200 gives 22 percent, 22*30/100 = 6 filled cells and 24
  // empty, drawn as "games [######------------------------]  22%" with the number padded to three
  // places; a maximum of 0 draws 0 percent.
  const int64_t percent =
      maximum > 0 ? std::clamp<int64_t>(position, 0, maximum) * 100 / maximum : 0;
  const int64_t filled = percent * kBarCells / 100;
  std::string line(caption);
  line += " [";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(kBarCells - filled), '-');
  line += "] ";
  const std::string number = std::to_string(percent);
  line.append(3 - std::min<size_t>(3, number.size()), ' ');
  line += number;
  line += '%';
  return line;
}

void TerminalWindow::SetProgressMax(int64_t maximum) {
  // A negative maximum counts as 0, and the position is pulled down so it never exceeds the new
  // maximum.
  FMax = std::max<int64_t>(maximum, 0);
  FPosition = std::min(FPosition, FMax);
  DrawProgress();
}

void TerminalWindow::SetProgressPosition(int64_t position) {
  FPosition = std::clamp<int64_t>(position, 0, FMax);
  DrawProgress();
}

void TerminalWindow::SetCaption(const std::string& caption) {
  FCaption = caption;
  if (caption == caption::kIdle) {
    EndProgress();
  } else {
    DrawProgress();
  }
}

void TerminalWindow::DrawProgress() {
  if (FCaption.empty() || FCaption == caption::kIdle || !FTerminal.ErrorIsTerminal()) return;
  std::string line = ProgressLine(FCaption, FPosition, FMax);
  // Redrawn only when it changes: at most once a percent, not once a record.
  if (line == FDrawn) return;
  // \r returns to the line's start, and the erase removes whatever a longer previous bar left
  // behind.
  FTerminal.Err("\r" + line + std::string(kClearToEnd));
  FDrawn = std::move(line);
}

void TerminalWindow::EndProgress() {
  if (FDrawn.empty()) return;
  FTerminal.Err("\r" + std::string(kClearToEnd));
  FDrawn.clear();
}

bool TerminalWindow::AskYesNo(const std::string& text, const std::string& caption) {
  EndProgress();
  if (FAssumeYes) return true;
  // With no one to answer, the answer is No and Declined reports it.
  if (!FTerminal.InputIsInteractive()) {
    FDeclined = true;
    return false;
  }
  FTerminal.Err(TerminalLines(text) + " [y/N] ");
  std::optional<std::string> answer = FTerminal.ReadLine();
  // The prompt left the cursor on its own line, so end of input ends that line before anything
  // else is written.
  if (!answer) FTerminal.Err("\n");
  if (answer && IsYes(*answer)) return true;
  FDeclined = true;
  return false;
}

void TerminalWindow::ShowInformation(const std::string& text, const std::string& caption) {
  EndProgress();
  if (!FQuiet) FTerminal.Out(TerminalLines(text) + "\n");
  // Finished is set by the exact completion text even when quiet.
  if (text == kRunFinishedText) FFinished = true;
}

void TerminalWindow::ShowMessage(const std::string& text) {
  EndProgress();
  // Left-out players are recorded whether or not they are printed.
  FLeftOut.push_back(text);
  if (!FQuiet) FTerminal.Out("Player not stored: " + TerminalLines(text) + "\n");
}

}  // namespace kestrel::app
