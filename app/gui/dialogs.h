// The message boxes and the file-open dialog of the main window, behind one
// small interface so that tests can answer them. QtDialogs shows the real
// ones; texts arrive exactly as the run and the window give them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/components/long_operation.h"

namespace kestrel::app {

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // Yes and No buttons, No the default, information icon; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
  // OK button, information icon, owned by the application.
  virtual void ShowInformation(const std::string& text, const std::string& caption) = 0;
  // The simple message box: OK, captioned with the application's title.
  virtual void ShowMessage(const std::string& text) = 0;
  // The application's standard error display: the exception's text.
  virtual void ShowError(const std::string& text) = 0;
  // The file-open dialog with a filter of "description|pattern" entries;
  // the chosen file's full path, or nothing when cancelled.
  virtual std::optional<std::string> GetOpenFileName(const std::string& filter,
                                                     const std::string& initialDir) = 0;
  // The table engine's password dialog: the password typed (UTF-8) on OK,
  // nothing on Cancel.
  virtual std::optional<std::string> AskPassword(const std::string& text) = 0;
  // The table engine's confirmation: Yes and No, question icon, captioned
  // "Confirm"; true for Yes.
  virtual bool AskConfirmation(const std::string& text) = 0;
  // The table engine's warning: OK, warning icon, captioned "Warning".
  virtual void ShowWarning(const std::string& text) = 0;
  // A new wait window for one long database operation (wait_window.h).
  virtual std::unique_ptr<engine::TABSWaitWindow> CreateWaitWindow() = 0;
};

class QtDialogs final : public IDialogs {
 public:
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  void ShowInformation(const std::string& text, const std::string& caption) override;
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  std::optional<std::string> GetOpenFileName(const std::string& filter,
                                             const std::string& initialDir) override;
  std::optional<std::string> AskPassword(const std::string& text) override;
  bool AskConfirmation(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  std::unique_ptr<engine::TABSWaitWindow> CreateWaitWindow() override;
};

// The table engine's dialogs (its repair question, notices and wait window)
// shown through a program's dialogs. While one is installed, a database
// that needs repair when it is opened is offered for repair.
class EngineDialogs final : public engine::TABSEngineDialogs {
 public:
  explicit EngineDialogs(IDialogs& dialogs) : FDialogs(dialogs) {}
  bool ConfirmRepair(engine::TABSDatabase& database, const std::string& question) override;
  void ShowInformation(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  std::unique_ptr<engine::TABSWaitWindow> CreateWaitWindow() override;

 private:
  IDialogs& FDialogs;
};

inline constexpr const char* kConfirmCaption = "Confirm";
inline constexpr const char* kWarningCaption = "Warning";
inline constexpr const char* kInformationCaption = "Information";

// The application's title: the caption of simple message boxes and errors.
inline constexpr const char* kApplicationTitle = "Kestrel";

// "description|pattern[|description|pattern...]" as a Qt file dialog filter:
// entries joined by ";;", each "description (patterns)" with the patterns
// blank-separated; a description that already ends with its patterns in
// parentheses is taken as it is.
std::string QtFileFilter(std::string_view filter);

// Message texts break lines with "\n\r" or "\r\n"; a Qt label wants "\n".
std::string DialogLines(std::string_view text);

}  // namespace kestrel::app
