// Dialogs and a file manager that the test answers; every call is recorded
// with the window's caption at that moment.
#pragma once

#include <QWidget>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/desktop_file_manager.h"
#include "app/gui/dialogs.h"

namespace kestrel::app::testing {

class FakeDialogs final : public IDialogs {
 public:
  struct Call {
    std::string Kind;  // "ask", "info", "message", "error", "open", "confirm", "warning", "wait", "password"
    std::string Text;
    std::string Caption;
    std::string WindowCaption;
    std::string InitialDir;
  };

  bool AskYesNo(const std::string& text, const std::string& caption) override {
    Record("ask", text, caption);
    return Answer;
  }
  void ShowInformation(const std::string& text, const std::string& caption) override {
    Record("info", text, caption);
  }
  void ShowMessage(const std::string& text) override { Record("message", text, ""); }
  void ShowError(const std::string& text) override { Record("error", text, ""); }
  std::optional<std::string> GetOpenFileName(const std::string& filter,
                                             const std::string& initialDir) override {
    Record("open", filter, "");
    Calls.back().InitialDir = initialDir;
    std::optional<std::string> answer;
    if (!Files.empty()) {
      answer = Files.front();
      Files.pop_front();
    }
    return answer;
  }

  std::optional<std::string> AskPassword(const std::string& text) override {
    Record("password", text, "");
    std::optional<std::string> answer;
    if (!Passwords.empty()) {
      answer = Passwords.front();
      Passwords.pop_front();
    }
    return answer;
  }

  bool AskConfirmation(const std::string& text) override {
    Record("confirm", text, "");
    return ConfirmAnswer;
  }
  void ShowWarning(const std::string& text) override { Record("warning", text, ""); }
  // A wait window that records what the operation did with it.
  class FakeWaitWindow final : public engine::TABSWaitWindow {
   public:
    explicit FakeWaitWindow(FakeDialogs& owner) : FOwner(owner) {}
    void Show(const std::string& text) override { FOwner.WaitLog.push_back("show " + text); }
    void SetProgress(int32_t percent) override { FOwner.WaitProgress.push_back(percent); }
    void MakeVisible() override { FOwner.WaitVisible = true; }
    void ProcessMessages() override {}
    bool Terminated() const override {
      return FOwner.AbortAtPercent >= 0 && !FOwner.WaitProgress.empty() &&
             FOwner.WaitProgress.back() >= FOwner.AbortAtPercent;
    }
    void Close() override { FOwner.WaitLog.push_back("close"); }

   private:
    FakeDialogs& FOwner;
  };
  std::unique_ptr<engine::TABSWaitWindow> CreateWaitWindow() override {
    Record("wait", "", "");
    return std::make_unique<FakeWaitWindow>(*this);
  }

  std::vector<std::string> Texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const Call& c : Calls) {
      if (c.Kind == kind) out.push_back(c.Text);
    }
    return out;
  }

  QWidget* Window = nullptr;
  bool Answer = true;
  bool ConfirmAnswer = true;
  // The wait window's "Abort" is pressed once progress reaches this; -1 never.
  int32_t AbortAtPercent = -1;
  std::vector<std::string> WaitLog;
  std::vector<int32_t> WaitProgress;
  bool WaitVisible = false;
  // Answers of the file dialog in turn; nullopt (or none left) is Cancel.
  std::deque<std::optional<std::string>> Files;
  // Answers of the password dialog in turn; nullopt (or none left) is Cancel.
  std::deque<std::optional<std::string>> Passwords;
  std::vector<Call> Calls;

 private:
  void Record(const char* kind, const std::string& text, const std::string& caption) {
    Calls.push_back({kind, text, caption, Window ? Window->windowTitle().toStdString() : "", ""});
  }
};

class FakeFileManager final : public IFileManager {
 public:
  void ShowItem(const std::string& path) override { Shown.push_back(path); }
  std::vector<std::string> Shown;
};

}  // namespace kestrel::app::testing
