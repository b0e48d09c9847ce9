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
struct AndroidObjects {
  IConnection& FDConnection1;
  ITable& FD_BParty;
  ITable& FD_name;
  ITable& FD_event;
  ITable& FD_site;
  IQuery& FDQuery1;
};

struct WindowsObjects {
  IConnection& ABS_basa;
  ITable& ABS_BParty;
  ITable& ABS_name;
  ITable& ABS_event;
  ITable& ABS_site;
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

class ConversionRun {
 public:
  ConversionRun(IConversionWindow& window, AndroidObjects android, WindowsObjects windows,
                const ResourceRegistry& resources = ResourceRegistry::Program());

  // Runs one conversion. Every failure leaves as an exception for the
  // window's error display, except a player the Windows side refuses in
  // Android to Windows, which is reported and skipped.
  void BitBtn2Click();

 private:
  void CopyWindowsToAndroid();
  void CopyAndroidToWindows();
  // One game: append, the value fields in order, the blob, post.
  void CopyGame(IDataSet& source, ITable& target);
  void CopyNameRecord(IDataSet& source, ITable& target);
  void CountGame();
  void StepProgress();

  IConversionWindow& FWindow;
  AndroidObjects FAndroid;
  WindowsObjects FWindows;
  const ResourceRegistry& FResources;
  uint16_t FGamesCounter = 0;
};

}  // namespace kestrel::app
