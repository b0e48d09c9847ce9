// A conversion window that answers Yes to every question and keeps what the
// run shows, for runs through the real table engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/conversion_window.h"

namespace kestrel::app::testing {

class QuietWindow : public IConversionWindow {
 public:
  std::string SourcePath() const override { return Source; }
  bool WindowsToAndroid() const override { return ToAndroid; }
  void SetTargetPath(const std::string& path) override { Target = path; }
  // Lowering the maximum also pulls the position down, so the position never sits above it; for
  // example, a position of 50 becomes 10 after SetProgressMax(10).
  void SetProgressMax(int64_t maximum) override {
    Max = maximum;
    Position = std::min(Position, Max);
  }
  int64_t ProgressPosition() const override { return Position; }
  // The position is clamped to 0..Max, so while Max is still 0 every position set is held at 0;
  // SetProgressMax must come first.
  void SetProgressPosition(int64_t position) override { Position = std::clamp<int64_t>(position, 0, Max); }
  void SetCaption(const std::string& caption) override { Caption = caption; }
  void SetInputsEnabled(bool enabled) override { Enabled = enabled; }
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  // Only the text is kept, and the caption is dropped; texts are appended in the order they
  // arrive.
  void ShowInformation(const std::string& text, const std::string&) override { Informations.push_back(text); }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  void ProcessMessages() override {}
  void ShowInFileManager(const std::string&) override {}
  // Each report overwrites the one before, so Kept holds only the last.
  void ReportKeptAfterFailure(const std::string& text) override { Kept = text; }

  std::string Source, Target, Caption, Kept;
  bool ToAndroid = true;
  bool Enabled = true;
  int64_t Max = 0, Position = 0;
  std::vector<std::string> Informations, Messages;
};

}  // namespace kestrel::app::testing
