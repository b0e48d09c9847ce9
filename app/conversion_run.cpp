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

void ConversionRun::BitBtn2Click() {
  const std::string source = FWindow.SourcePath();
  if (source.empty()) return;
  const bool toAndroid = FWindow.WindowsToAndroid();

  FAndroid.FDConnection1.Disconnect();
  FAndroid.FDConnection1.SetDatabaseFileName("");
  FWindows.ABS_basa.Disconnect();
  FWindow.SetProgressPosition(0);
  FGamesCounter = 0;

  const std::string target = TargetPath(source, toAndroid);
  if (engine::platform::FileExists(target) &&
      !FWindow.AskYesNo(OverwriteQuestionText(target), kOverwriteQuestionCaption)) {
    return;
  }

  SaveTemplateToFile(FResources, kTemplateType, toAndroid ? kAndroidTemplate : kWindowsTemplate,
                     target);

  FAndroid.FDConnection1.SetDatabaseFileName(toAndroid ? target : source);
  FWindows.ABS_basa.SetDatabaseFileName(toAndroid ? source : target);
  FWindow.SetTargetPath(target);

  FAndroid.FDConnection1.Connect();
  FAndroid.FD_BParty.Open();
  FAndroid.FD_name.Open();
  FAndroid.FD_event.Open();
  FAndroid.FD_site.Open();
  FWindows.ABS_basa.Connect();
  FWindows.ABS_BParty.Open();
  FWindows.ABS_name.Open();
  FWindows.ABS_event.Open();
  FWindows.ABS_site.Open();

  FAndroid.FDQuery1.SetSQL({"SELECT * FROM BParty", "ORDER BY nomer"});
  FAndroid.FDQuery1.Open();

  FWindow.SetInputsEnabled(false);
  if (toAndroid) {
    CopyWindowsToAndroid();
  } else {
    CopyAndroidToWindows();
  }

  FAndroid.FDConnection1.Disconnect();
  FWindows.ABS_basa.Disconnect();
  FWindow.ShowInformation(kRunFinishedText, kRunFinishedCaption);
  if (engine::platform::FileExists(target)) FWindow.ShowInFileManager(target);
  FWindow.SetCaption(caption::kIdle);
}

void ConversionRun::CopyWindowsToAndroid() {
  FWindow.SetCaption(caption::kGames);
  // The controls are already disabled: a transaction that cannot be started
  // must not leave them so.
  try {
    FAndroid.FDConnection1.StartTransaction();
    FWindows.ABS_basa.StartTransaction();
  } catch (...) {
    FWindow.SetInputsEnabled(true);
    throw;
  }

  std::exception_ptr failure;
  try {
    ITable& games = FWindows.ABS_BParty;
    FWindow.SetProgressMax(games.RecordCount());
    for (games.First(); !games.Eof(); games.Next()) {
      CopyGame(games, FAndroid.FD_BParty);
      CountGame();
      FWindow.ProcessMessages();
    }

    struct NameLoop {
      const char* Caption;
      ITable& Source;
      ITable& Target;
    };
    const NameLoop loops[] = {{caption::kPlayers, FWindows.ABS_name, FAndroid.FD_name},
                              {caption::kEvents, FWindows.ABS_event, FAndroid.FD_event},
                              {caption::kSites, FWindows.ABS_site, FAndroid.FD_site}};
    for (const NameLoop& loop : loops) {
      FWindow.SetCaption(loop.Caption);
      ControlsDisabled quiet(loop.Source, loop.Target);
      FWindow.SetProgressMax(loop.Source.RecordCount());
      FWindow.SetProgressPosition(0);
      for (loop.Source.First(); !loop.Source.Eof(); loop.Source.Next()) {
        CopyNameRecord(loop.Source, loop.Target);
        StepProgress();
        FWindow.ProcessMessages();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // The guarded end commits what was copied so far even after a failure. Both
  // commits are tried and the controls come back whatever happens; the first
  // failure is the one reported.
  try {
    FAndroid.FDConnection1.Commit();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    FWindows.ABS_basa.Commit();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  FWindow.SetInputsEnabled(true);
  if (failure) std::rethrow_exception(failure);
}

void ConversionRun::CopyAndroidToWindows() {
  FWindow.SetCaption(caption::kGames);
  try {
    IQuery& games = FAndroid.FDQuery1;
    games.Last();
    FWindow.SetProgressMax(games.RecNo());
    for (games.First(); !games.Eof(); games.Next()) {
      CopyGame(games, FWindows.ABS_BParty);
      CountGame();
      FWindow.ProcessMessages();
    }

    {
      FWindow.SetCaption(caption::kPlayers);
      ITable& players = FAndroid.FD_name;
      ITable& target = FWindows.ABS_name;
      ControlsDisabled quiet(players, target);
      FWindow.SetProgressMax(players.RecordCount());
      FWindow.SetProgressPosition(0);
      for (players.First(); !players.Eof(); players.Next()) {
        try {
          CopyNameRecord(players, target);
        } catch (const std::exception&) {
          // A player the Windows side refuses (typically a duplicate code or
          // name) is reported and left out; the rest still go across.
          target.Cancel();
          FWindow.ShowMessage(std::to_string(VarToInt64(players.FieldByName("code").GetValue())) +
                              " " + players.FieldByName("name").DisplayText());
        }
        StepProgress();
        FWindow.ProcessMessages();
      }
    }

    struct NameLoop {
      const char* Caption;
      ITable& Source;
      ITable& Target;
    };
    const NameLoop loops[] = {{caption::kEvents, FAndroid.FD_event, FWindows.ABS_event},
                              {caption::kSites, FAndroid.FD_site, FWindows.ABS_site}};
    for (const NameLoop& loop : loops) {
      FWindow.SetCaption(loop.Caption);
      ControlsDisabled quiet(loop.Source, loop.Target);
      loop.Source.Last();
      FWindow.SetProgressMax(loop.Source.RecNo());
      FWindow.SetProgressPosition(0);
      for (loop.Source.First(); !loop.Source.Eof(); loop.Source.Next()) {
        CopyNameRecord(loop.Source, loop.Target);
        StepProgress();
        FWindow.ProcessMessages();
      }
    }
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

void ConversionRun::CountGame() {
  if (++FGamesCounter == kGamesPerProgressStep) {
    FWindow.SetProgressPosition(FWindow.ProgressPosition() + kGamesPerProgressStep);
    FGamesCounter = 0;
  }
}

void ConversionRun::StepProgress() { FWindow.SetProgressPosition(FWindow.ProgressPosition() + 1); }

}  // namespace kestrel::app
