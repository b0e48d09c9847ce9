// How a long operation of the database component reaches the user: the
// application's handler when assigned, nothing in silent mode, otherwise
// the program's wait window; and the repair question of opening a file,
// asked through the program's dialogs.
#include "engine/components/long_operation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/native_code.h"

namespace kestrel::engine {
namespace {

using kestrel::test::NativeCode;
using kestrel::test::ReadFileBytes;
using kestrel::test::TemplateDatabase;
using kestrel::test::WriteFileBytes;

// The byte the test sets to 1 to mark the file as left during a commit; after a repair it is
// expected to be 2.
constexpr size_t kWriteChangesStateAt = 42;

// Registers itself as the engine's dialogs for its lifetime and records every call in Log and
// Progress.
class RecordingDialogs final : public TABSEngineDialogs {
 public:
  class Window final : public TABSWaitWindow {
   public:
    explicit Window(RecordingDialogs& owner) : FOwner(owner) {}
    void Show(const std::string& text) override { FOwner.Log.push_back("show " + text); }
    void SetProgress(int32_t percent) override {
      FOwner.Progress.push_back(percent);
      FLast = percent;
    }
    // Logs "visible" only once in a row, so repeated calls show as a single entry.
    void MakeVisible() override {
      if (FOwner.Log.empty() || FOwner.Log.back() != "visible") FOwner.Log.push_back("visible");
    }
    void ProcessMessages() override {}
    // With AbortAt at -1 it never stops; otherwise it stops once the last reported progress
    // reaches AbortAt.
    bool Terminated() const override { return FOwner.AbortAt >= 0 && FLast >= FOwner.AbortAt; }
    void Close() override { FOwner.Log.push_back("close"); }

   private:
    RecordingDialogs& FOwner;
    int32_t FLast = 0;
  };

  RecordingDialogs() { SetEngineDialogs(this); }
  ~RecordingDialogs() override { SetEngineDialogs(nullptr); }

  bool ConfirmRepair(TABSDatabase&, const std::string& question) override {
    Log.push_back("confirm " + question);
    return Answer;
  }
  void ShowInformation(const std::string& text) override { Log.push_back("info " + text); }
  void ShowWarning(const std::string& text) override { Log.push_back("warning " + text); }
  std::unique_ptr<TABSWaitWindow> CreateWaitWindow() override { return std::make_unique<Window>(*this); }

  bool Answer = true;
  int32_t AbortAt = -1;
  std::vector<std::string> Log;
  std::vector<int32_t> Progress;
};

// A closed template database with a few places, its file marked as left in
// the middle of a commit.
class LongOperationTest : public ::testing::Test {
 protected:
  // Fills the Site table, closes the database, and marks the file as left mid-commit. FBefore
  // keeps the marked bytes for later comparison.
  void SetUp() override {
    {
      auto sites = FDb.OpenTable("Site", "IndexCode");
      for (uint16_t code = 1; code <= 5; ++code) {
        sites->Append();
        sites->FieldByName("code")->SetValue(code);
        sites->FieldByName("name")->SetValue(std::u16string(3, static_cast<char16_t>(u'a' + code)));
        sites->Post();
      }
    }
    FDb.Database().Close();
    std::string bytes = ReadFileBytes(Path());
    bytes[kWriteChangesStateAt] = 1;
    WriteFileBytes(Path(), bytes);
    FBefore = bytes;
    FComponent.SetDatabaseName("long_operation_db");
    FComponent.SetDatabaseFileName(Path());
  }
  const std::string& Path() const { return FDb.Path(); }
  // Counts every entry in the database's directory, including the file itself.
  size_t FilesBeside() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(Path()).parent_path()))
      ++n;
    return n;
  }

  TemplateDatabase FDb;
  TABSDatabase FComponent;
  std::string FBefore;
};

TEST_F(LongOperationTest, HandlerTakesOverFromTheWaitWindow) {
  RecordingDialogs dialogs;
  std::vector<std::string> events;
  std::vector<int32_t> percents;
  FComponent.OnRepair.OnBefore = [&](TABSDatabase&) { events.push_back("before"); };
  FComponent.OnRepair.OnProgress = [&](TABSDatabase&, int32_t percent, bool&) { percents.push_back(percent); };
  FComponent.OnRepair.OnAfter = [&](TABSDatabase&) { events.push_back("after"); };
  FComponent.RepairDatabase(false);
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  // With a handler assigned, the program's dialogs are never used.
  EXPECT_TRUE(dialogs.Log.empty());
}

TEST_F(LongOperationTest, RepairShowsTheWaitWindowAtOnceUnlessSilent) {
  RecordingDialogs dialogs;
  FComponent.RepairDatabase(false);
  ASSERT_GE(dialogs.Log.size(), 3u);
  EXPECT_EQ(dialogs.Log[0], "show Repairing Database...");
  // Repair makes the window visible before any progress is reported.
  EXPECT_EQ(dialogs.Log[1], "visible");  // before any progress
  EXPECT_EQ(dialogs.Log.back(), "close");
  EXPECT_EQ(dialogs.Progress.front(), 0);
  EXPECT_EQ(dialogs.Progress.back(), 100);

  dialogs.Log.clear();
  FComponent.SilentMode = true;
  FComponent.RepairDatabase(false);
  EXPECT_TRUE(dialogs.Log.empty());
}

// Other operations rely on the window's timer: nothing makes it visible.
TEST_F(LongOperationTest, CompactionLeavesTheWindowToItsTimer) {
  RecordingDialogs dialogs;
  {
    TABSOperationProgress progress(FComponent, TABSDatabaseOperation::dboCompact);
    // Step returns true while the operation has not been stopped; the window is closed when
    // progress goes out of scope.
    EXPECT_TRUE(progress.Step(60));
  }
  EXPECT_EQ(dialogs.Log, (std::vector<std::string>{"show Compacting Database...", "close"}));
  // The window starts at 0 before the first Step.
  EXPECT_EQ(dialogs.Progress, (std::vector<int32_t>{0, 60}));
}

TEST_F(LongOperationTest, AbortLeavesTheFileAsItWas) {
  RecordingDialogs dialogs;
  // The window reports stopping at the first progress of 1 or more, and the repair then fails with
  // 20238.
  dialogs.AbortAt = 1;
  EXPECT_EQ(NativeCode([&] { FComponent.RepairDatabase(true); }), 20238);
  EXPECT_EQ(ReadFileBytes(Path()), FBefore);
  EXPECT_EQ(FilesBeside(), 1u);  // neither a backup nor the repair's own files

  // The same through a handler that says stop.
  FComponent.OnRepair.OnProgress = [](TABSDatabase&, int32_t percent, bool& go) { go = percent < 50; };
  EXPECT_EQ(NativeCode([&] { FComponent.RepairDatabase(true); }), 20238);
  EXPECT_EQ(ReadFileBytes(Path()), FBefore);
  EXPECT_EQ(FilesBeside(), 1u);
}

TEST_F(LongOperationTest, OpeningAsksThroughTheDialogsAndKeepsACopy) {
  RecordingDialogs dialogs;
  dialogs.Answer = false;
  // Declining the question still opens the file, unrepaired, and after Close the file is
  // unchanged.
  FComponent.Open();
  EXPECT_EQ(dialogs.Log,
            (std::vector<std::string>{"confirm Database file was not correctly closed last time. Do you want to repair it?"}));
  FComponent.Close();
  EXPECT_EQ(ReadFileBytes(Path()), FBefore);

  dialogs.Log.clear();
  dialogs.Answer = true;
  FComponent.Open();
  ASSERT_GE(dialogs.Log.size(), 2u);
  EXPECT_EQ(dialogs.Log.front().rfind("confirm ", 0), 0u);
  // After a repair, a warning names the backup copy, which must hold the marked file as it was.
  EXPECT_EQ(dialogs.Log.back(), "warning The file as it was before the repair is kept as '" + Path() + ".bak'.\n");
  EXPECT_EQ(ReadFileBytes(Path() + ".bak"), FBefore);
  EXPECT_EQ(ReadFileBytes(Path())[kWriteChangesStateAt], 2);

  TABSTable sites;
  sites.SetDatabaseName("long_operation_db");
  sites.SetTableName("Site");
  sites.Open();
  EXPECT_EQ(sites.RecordCount(), 5);
  sites.CheckIntegrity();
}

// Without a handler or the program's dialogs, opening goes on unrepaired.
TEST_F(LongOperationTest, NoDialogsNoQuestion) {
  // No RecordingDialogs exists here, so there is no one to ask.
  FComponent.Open();
  EXPECT_TRUE(FComponent.Connected());
  FComponent.Close();
  EXPECT_EQ(ReadFileBytes(Path()), FBefore);
}

// Compaction (like password and settings changes) without handlers of its
// own shows the wait window, whose Abort leaves the file as it was.
TEST(RewriteWaitWindowTest, CompactionShowsTheWaitWindowAndAbortKeepsTheFile) {
  TemplateDatabase db;
  // The template database is closed first, so the component can compact the file.
  db.Database().Close();
  RecordingDialogs dialogs;
  TABSDatabase component;
  component.SetDatabaseName("rewrite_wait_db");
  component.SetDatabaseFileName(db.Path());
  component.CompactDatabase();
  ASSERT_FALSE(dialogs.Log.empty());
  EXPECT_EQ(dialogs.Log.front(), "show Compacting Database...");
  EXPECT_EQ(dialogs.Log.back(), "close");
  ASSERT_FALSE(dialogs.Progress.empty());
  EXPECT_EQ(dialogs.Progress.back(), 100);

  const std::string compacted = ReadFileBytes(db.Path());
  dialogs.Log.clear();
  // An AbortAt of 0 stops at the first progress report, since 0 >= 0, so compaction throws and
  // leaves the compacted file as it was.
  dialogs.AbortAt = 0;
  EXPECT_ANY_THROW(component.CompactDatabase());
  EXPECT_EQ(ReadFileBytes(db.Path()), compacted);
}


}  // namespace
}  // namespace kestrel::engine
