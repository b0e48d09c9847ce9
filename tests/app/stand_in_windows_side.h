// A Windows side for tests of the window and the command line while the
// table engine's components are not at hand: Android-schema SQLite files
// play the Windows database (made from a BASE_W that is the Android
// template), reached through the Android connection and tables.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/android/android_connection.h"
#include "app/android/android_table.h"
#include "app/resource_registry.h"
#include "app/windows_side.h"
#include "tests/app/android/test_database.h"

namespace kestrel::app::testing {

// Calls a hook before every post: tests look at the window mid-run there.
class PostProbeTable final : public ITable {
 public:
  PostProbeTable(ITable& inner, std::function<void()> beforePost)
      : FInner(inner), FBeforePost(std::move(beforePost)) {}
  void Open() override { FInner.Open(); }
  void Close() override { FInner.Close(); }
  bool Active() const override { return FInner.Active(); }
  void First() override { FInner.First(); }
  void Next() override { FInner.Next(); }
  bool Eof() const override { return FInner.Eof(); }
  void Last() override { FInner.Last(); }
  int64_t RecNo() const override { return FInner.RecNo(); }
  IField& FieldByName(std::string_view name) override { return FInner.FieldByName(name); }
  IField* FindField(std::string_view name) override { return FInner.FindField(name); }
  int64_t RecordCount() override { return FInner.RecordCount(); }
  void Append() override { FInner.Append(); }
  void Post() override {
    if (FBeforePost) FBeforePost();
    FInner.Post();
  }
  void Cancel() override { FInner.Cancel(); }
  void DisableControls() override { FInner.DisableControls(); }
  void BeginBulkAppend() override { FInner.BeginBulkAppend(); }
  void FinishBulkAppend(const std::function<void()>& Idle) override { FInner.FinishBulkAppend(Idle); }
  void ReserveBulkAppend(int64_t More) override { FInner.ReserveBulkAppend(More); }
  void EnableControls() override { FInner.EnableControls(); }

 private:
  ITable& FInner;
  std::function<void()> FBeforePost;
};

class StandInWindowsSide final : public IWindowsSide {
 public:
  explicit StandInWindowsSide(std::function<void()> beforePost)
      : FGames(Connection, "BParty"),
        FPlayers(Connection, "p_name"),
        FTournaments(Connection, "event"),
        FPlaces(Connection, "site"),
        Games(FGames, beforePost),
        Players(FPlayers, beforePost),
        Tournaments(FTournaments, beforePost),
        Places(FPlaces, beforePost) {}

  WindowsObjects Objects() override {
    return WindowsObjects{Connection, Games, Players, Tournaments, Places};
  }

  AndroidConnection Connection;

 private:
  AndroidTable FGames, FPlayers, FTournaments, FPlaces;

 public:
  PostProbeTable Games, Players, Tournaments, Places;
};

class StandInWindowsSideFactory final : public IWindowsSideFactory {
 public:
  std::unique_ptr<IWindowsSide> CreateWindowsSide() override {
    ++Created;
    auto side = std::make_unique<StandInWindowsSide>(BeforePost);
    Last = side.get();
    return side;
  }
  // Called before every post on the Windows side.
  std::function<void()> BeforePost;
  int Created = 0;
  StandInWindowsSide* Last = nullptr;
};

// A build without the engine, as the program's own factory is today.
class UnavailableWindowsSideFactory final : public IWindowsSideFactory {
 public:
  std::unique_ptr<IWindowsSide> CreateWindowsSide() override {
    ++Asked;
    throw EWindowsSideUnavailable(kWindowsSideUnavailableText);
  }
  int Asked = 0;
};

// The program's resources with the Android template standing in as BASE_W.
inline ResourceRegistry StandInResources(const std::vector<uint8_t>& baseA) {
  ResourceRegistry resources;
  resources.Add("BASA", "BASE_A", baseA);
  resources.Add("BASA", "BASE_W", baseA);
  if (auto style = ResourceRegistry::Program().Find("VCLSTYLE", "AURIC")) {
    resources.Add("VCLSTYLE", "AURIC", *style);
  }
  return resources;
}

}  // namespace kestrel::app::testing
