// One conversion run: the start button's handler. It creates the target from
// its template next to the source, copies games, players, tournaments and
// places record by record through the record-set contract, and reports. The
// same code serves both directions; only which side reads differs.
#pragma once

#include <cstdint>
#include <string>

#include "app/conversion_window.h"
#include "app/record_set.h"
#include "app/resource_registry.h"

namespace kestrel::app {

// The window's database objects, owned by the window for the program's life.
// On the window: FDConnection1, FD_BParty, FD_name, FD_event, FD_site, FDQuery1.
struct AndroidObjects {
  IConnection& Connection;
  ITable& Games;
  ITable& Players;
  ITable& Tournaments;
  ITable& Places;
  IQuery& Query;
};

// On the window: ABS_basa, ABS_BParty, ABS_name, ABS_event, ABS_site.
struct WindowsObjects {
  IConnection& Connection;
  ITable& Games;
  ITable& Players;
  ITable& Tournaments;
  ITable& Places;
};

namespace caption {
inline constexpr const char* kIdle = "Kestrel";
inline constexpr const char* kGames = "Kestrel - копируем базу партий";
inline constexpr const char* kPlayers = "Kestrel - копируем список игроков";
inline constexpr const char* kEvents = "Kestrel - копируем список турниров";
inline constexpr const char* kSites = "Kestrel - копируем список мест";
}  // namespace caption

inline constexpr const char* kRunFinishedText = "Конвертация закончена.";
inline constexpr const char* kRunFinishedCaption = "Сообщение";

// The progress bar moves every this many games, by this much.
inline constexpr uint16_t kGamesPerProgressStep = 2048;
// Android to Windows groups its posts into engine transactions of as many
// games as a progress step and of this many names, each committed when
// full, at the end of its table and after a failure.
inline constexpr int64_t kNamesPerCommit = 2048;
// A transaction is committed early once the pages it changed, which stay in
// memory until its commit, reach this size: the larger the file, the more
// index pages each game touches, and memory must not grow with the file.
inline constexpr int64_t kMaxBatchChangeBytes = 24 << 20;

class ConversionRun {
 public:
  ConversionRun(IConversionWindow& window, AndroidObjects android, WindowsObjects windows,
                const ResourceRegistry& resources = ResourceRegistry::Program());

  // Runs one conversion (the start button's BitBtn2Click). Every failure leaves as an exception for the
  // window's error display, except a player the Windows side refuses in
  // Android to Windows, which is reported and skipped.
  void Run();

 private:
  void CopyWindowsToAndroid();
  void CopyAndroidToWindows();
  // One game: append, the value fields in order, the blob, post.
  void CopyGame(IDataSet& source, ITable& target);
  void CopyNameRecord(IDataSet& source, ITable& target);
  // One value; a value the target refuses stops the run with the table,
  // the record (its place in the walk and its key) and the field named.
  void CopyValue(IDataSet& source, ITable& target, const char* field);
  // First (or Next) on the source; a record it cannot give stops the run
  // naming the table and the record's place in the walk.
  void MoveSource(IDataSet& source, bool first);
  std::string WalkPlace() const;
  // The table whose records the copy walks, for messages.
  void StartTable(const char* table, const char* keyField);

  // One name table (players, tournaments or places) from source to target.
  enum class NameCount { kRecordCount, kLastRecNo };
  enum class RefusedName { kEndsRun, kReportAndSkip };
  struct NameLoop {
    const char* Caption;
    const char* TableName;
    ITable& Source;
    ITable& Target;
    NameCount Count = NameCount::kRecordCount;
    RefusedName Refused = RefusedName::kEndsRun;
    // The walk must match the source table's stored count (a Windows
    // source, whose damage can hide records).
    bool CheckStoredCount = false;
  };
  void CopyNames(const NameLoop& loop);
  static void RequireWholeTable(const char* table, int64_t walked, int64_t stored);
  // Moves the bar once the games counter completes a progress step.
  void CountGame();
  void StepProgress();
  // The Windows side's batch of posts in Android to Windows.
  void BeginBatchIfNeeded();
  void CommitBatch();
  // Commits the open batch when its changed pages reached the memory bound.
  void CommitBatchIfFull();
  // The games go in as one bulk append: the target may bring its indexes
  // in step once at the end instead of at every post.
  void BeginBulkAppend(ITable& target);
  void FinishBulkAppend();

  IConversionWindow& FWindow;
  AndroidObjects FAndroid;
  WindowsObjects FWindows;
  const ResourceRegistry& FResources;
  uint16_t FGamesCounter = 0;
  // Records stored in the target by this run, and how many of them a
  // commit has made durable.
  int64_t FCopied = 0;
  int64_t FCommitted = 0;
  // The source table being walked, its key field and the 1-based place of
  // the record being copied.
  const char* FTable = "";
  const char* FKeyField = "";
  int64_t FRow = 0;
  bool FBatchPosts = false;
  // The target's games table whose indexes are out of step until
  // FinishBulkAppend; null when none is.
  ITable* FBulkTable = nullptr;
  bool FInBatch = false;
  // Records posted in the open batch.
  int64_t FBatchRecords = 0;
};

}  // namespace kestrel::app
