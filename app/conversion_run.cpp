#include "app/conversion_run.h"

#include <exception>

#include "app/target_name.h"
#include "app/template_file.h"
#include "engine/platform/os_file.h"

namespace kestrel::app {
namespace {

// Copied value by value, in this order; "pos_mas" follows as a blob.
constexpr const char* kGameFields[] = {"nomer", "w_name", "b_name", "event_name",
                                       "site_name", "data", "rnd", "result",
                                       "info", "rasmer", "kom_name"};
constexpr const char* kGameBlobField = "pos_mas";
constexpr const char* kNameFields[] = {"code", "name"};

constexpr const char* kTemplateType = "Basa";
constexpr const char* kAndroidTemplate = "Base_A";
constexpr const char* kWindowsTemplate = "Base_W";

// Notifications of the tables of a name loop stay suspended for the loop.
class ControlsDisabled {
 public:
  ControlsDisabled(ITable& a, ITable& b) : FA(a), FB(b) {
    FA.DisableControls();
    FB.DisableControls();
  }
  ~ControlsDisabled() {
    FB.EnableControls();
    FA.EnableControls();
  }
  ControlsDisabled(const ControlsDisabled&) = delete;
  ControlsDisabled& operator=(const ControlsDisabled&) = delete;

 private:
  ITable& FA;
  ITable& FB;
};

}  // namespace

ConversionRun::ConversionRun(IConversionWindow& window, AndroidObjects android,
                             WindowsObjects windows, const ResourceRegistry& resources)
    : FWindow(window), FAndroid(android), FWindows(windows), FResources(resources) {}

void ConversionRun::Run() {
  const std::string source = FWindow.SourcePath();
  if (source.empty()) return;
  const bool toAndroid = FWindow.WindowsToAndroid();

  FAndroid.Connection.Disconnect();
  FAndroid.Connection.SetDatabaseFileName("");
  FWindows.Connection.Disconnect();
  FWindow.SetProgressPosition(0);
  FGamesCounter = 0;

  const std::string target = TargetPath(source, toAndroid);
  if (engine::platform::FileExists(target) &&
      !FWindow.AskYesNo(OverwriteQuestionText(target), kOverwriteQuestionCaption)) {
    return;
  }

  SaveTemplateToFile(FResources, kTemplateType, toAndroid ? kAndroidTemplate : kWindowsTemplate,
                     target);

  FAndroid.Connection.SetDatabaseFileName(toAndroid ? target : source);
  FWindows.Connection.SetDatabaseFileName(toAndroid ? source : target);
  FWindow.SetTargetPath(target);

  FAndroid.Connection.Connect();
  FAndroid.Games.Open();
  FAndroid.Players.Open();
  FAndroid.Tournaments.Open();
  FAndroid.Places.Open();
  FWindows.Connection.Connect();
  FWindows.Games.Open();
  FWindows.Players.Open();
  FWindows.Tournaments.Open();
  FWindows.Places.Open();

  FAndroid.Query.SetSQL({"SELECT * FROM BParty", "ORDER BY nomer"});
  FAndroid.Query.Open();

  FWindow.SetInputsEnabled(false);
  if (toAndroid) {
    CopyWindowsToAndroid();
  } else {
    CopyAndroidToWindows();
  }

  FAndroid.Connection.Disconnect();
  FWindows.Connection.Disconnect();
  FWindow.ShowInformation(kRunFinishedText, kRunFinishedCaption);
  if (engine::platform::FileExists(target)) FWindow.ShowInFileManager(target);
  FWindow.SetCaption(caption::kIdle);
}

void ConversionRun::CopyWindowsToAndroid() {
  FWindow.SetCaption(caption::kGames);
  // The controls are already disabled: a transaction that cannot be started
  // must not leave them so.
  try {
    FAndroid.Connection.StartTransaction();
    FWindows.Connection.StartTransaction();
  } catch (...) {
    FWindow.SetInputsEnabled(true);
    throw;
  }

  std::exception_ptr failure;
  try {
    ITable& games = FWindows.Games;
    FWindow.SetProgressMax(games.RecordCount());
    for (games.First(); !games.Eof(); games.Next()) {
      CopyGame(games, FAndroid.Games);
      CountGame();
      FWindow.ProcessMessages();
    }

    CopyNames({caption::kPlayers, FWindows.Players, FAndroid.Players});
    CopyNames({caption::kEvents, FWindows.Tournaments, FAndroid.Tournaments});
    CopyNames({caption::kSites, FWindows.Places, FAndroid.Places});
  } catch (...) {
    failure = std::current_exception();
  }

  // The guarded end commits what was copied so far even after a failure. Both
  // commits are tried and the controls come back whatever happens; the first
  // failure is the one reported.
  try {
    FAndroid.Connection.Commit();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    FWindows.Connection.Commit();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  FWindow.SetInputsEnabled(true);
  if (failure) std::rethrow_exception(failure);
}

void ConversionRun::CopyAndroidToWindows() {
  FWindow.SetCaption(caption::kGames);
  try {
    IQuery& games = FAndroid.Query;
    games.Last();
    FWindow.SetProgressMax(games.RecNo());
    for (games.First(); !games.Eof(); games.Next()) {
      CopyGame(games, FWindows.Games);
      CountGame();
      FWindow.ProcessMessages();
    }

    // The Android tables are read without an index: the tournament and
    // place counts come from the last row's number. A player the Windows side
    // refuses (typically a duplicate code or name) is reported and left out;
    // the rest still go across.
    CopyNames({caption::kPlayers, FAndroid.Players, FWindows.Players, NameCount::kRecordCount,
               RefusedName::kReportAndSkip});
    CopyNames({caption::kEvents, FAndroid.Tournaments, FWindows.Tournaments, NameCount::kLastRecNo});
    CopyNames({caption::kSites, FAndroid.Places, FWindows.Places, NameCount::kLastRecNo});
  } catch (...) {
    FWindow.SetInputsEnabled(true);
    throw;
  }
  FWindow.SetInputsEnabled(true);
}

void ConversionRun::CopyGame(IDataSet& source, ITable& target) {
  target.Append();
  for (const char* name : kGameFields) {
    target.FieldByName(name).SetValue(source.FieldByName(name).GetValue());
  }
  target.FieldByName(kGameBlobField).AssignBlob(source.FieldByName(kGameBlobField));
  target.Post();
}

void ConversionRun::CopyNameRecord(IDataSet& source, ITable& target) {
  target.Append();
  for (const char* name : kNameFields) {
    target.FieldByName(name).SetValue(source.FieldByName(name).GetValue());
  }
  target.Post();
}

void ConversionRun::CopyNames(const NameLoop& loop) {
  FWindow.SetCaption(loop.Caption);
  ControlsDisabled quiet(loop.Source, loop.Target);
  if (loop.Count == NameCount::kLastRecNo) {
    loop.Source.Last();
    FWindow.SetProgressMax(loop.Source.RecNo());
  } else {
    FWindow.SetProgressMax(loop.Source.RecordCount());
  }
  FWindow.SetProgressPosition(0);
  for (loop.Source.First(); !loop.Source.Eof(); loop.Source.Next()) {
    if (loop.Refused == RefusedName::kReportAndSkip) {
      try {
        CopyNameRecord(loop.Source, loop.Target);
      } catch (const std::exception&) {
        loop.Target.Cancel();
        FWindow.ShowMessage(std::to_string(VarToInt64(loop.Source.FieldByName("code").GetValue())) +
                            " " + loop.Source.FieldByName("name").DisplayText());
      }
    } else {
      CopyNameRecord(loop.Source, loop.Target);
    }
    StepProgress();
    FWindow.ProcessMessages();
  }
}

void ConversionRun::CountGame() {
  if (++FGamesCounter == kGamesPerProgressStep) {
    FWindow.SetProgressPosition(FWindow.ProgressPosition() + kGamesPerProgressStep);
    FGamesCounter = 0;
  }
}

void ConversionRun::StepProgress() { FWindow.SetProgressPosition(FWindow.ProgressPosition() + 1); }

}  // namespace kestrel::app
