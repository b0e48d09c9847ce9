#include "app/inspect/file_info.h"

#include <fmt/format.h>

#include "app/inspect/engine_file.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/system_files.h"

namespace kestrel::app::inspect {

namespace {

using namespace kestrel::engine;

const char* FileTypeName(uint8_t type) {
  switch (type) {
    case dbftTablesList: return "table list";
    case dbftActiveSessionsList: return "active sessions";
    default: return "unknown";
  }
}

}  // namespace

std::string DescribeDatabaseFile(const std::string& path) {
  TABSDiskPageManager pm;
  bool readOnly = true, repairNeeded = false, multiUser = false;
  pm.OpenDatabase(path, {}, readOnly, repairNeeded, false, multiUser);
  const TABSDBHeader& h = pm.DBHeader();
  std::string text;
  text += fmt::format("File:                 {}\n", path);
  text += fmt::format("Signature offset:     {}\n", pm.OffsetToDBHeader());
  text += fmt::format("Format version:       {:.2f}\n", h.Version);
  text += fmt::format("Page size:            {} ({} bytes of data)\n", h.PageSize, pm.PageDataSize());
  text += fmt::format("Pages per extent:     {}\n", h.PageCountInExtent);
  text += fmt::format("Total pages:          {}\n", h.TotalPageCount);
  text += fmt::format("Last used page:       {}\n", h.LastUsedPageNo);
  text += fmt::format("State:                {}\n", h.State);
  text += fmt::format("Write changes state:  {}{}\n", h.WriteChangesState, repairNeeded ? " (repair needed)" : "");
  text += fmt::format("Encrypted:            {}\n", h.Encrypted ? "yes" : "no");
  if (h.TotalPageCount <= 2) {
    text += "System directory:     none (the file holds no pages yet)\n";
    return text;
  }

  TABSSystemDirectory directory(&pm);
  directory.LoadDirectory();
  text += fmt::format("System directory (page {}):\n", kSystemDirectoryPageNo);
  for (const auto& item : directory.Items()) {
    text += fmt::format("  {:<16} first page {}\n", FileTypeName(item.FileID), item.FirstPageNo);
  }
  const int32_t sessionsPage = directory.GetFileFirstPageNo(dbftActiveSessionsList);
  if (sessionsPage >= 0) {
    TABSActiveSessionsFile sessions(&pm);
    sessions.OpenFile(sessionsPage);
    text += fmt::format("Session slots:        {}\n", sessions.MaxSessionCount());
  }
  const int32_t tablesPage = directory.GetFileFirstPageNo(dbftTablesList);
  if (tablesPage >= 0) {
    TABSTableListFile tables(&pm);
    tables.OpenFile(tablesPage);
    tables.Load();
    text += fmt::format("Tables ({}):\n", tables.Items().size());
    text += fmt::format("  {:<24} {:>8} {:>10} {:>12} {:>7}\n", "name", "id", "metadata", "most-updated", "locks");
    for (const auto& t : tables.Items()) {
      text += fmt::format("  {:<24} {:>8} {:>10} {:>12} {:>7}\n", FromFileText(t.TableName), t.TableID,
                          t.MetaDataFilePageNo, t.MostUpdatedFilePageNo, t.LocksFilePageNo);
    }
  }
  return text;
}

}  // namespace kestrel::app::inspect
