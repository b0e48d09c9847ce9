// Opens arbitrary bytes as a database file and reads everything the storage
// layer offers: header, system directory, sessions file, table list, and the
// internal files each table entry points at. Any outcome but an engine error
// or success (a crash, a hang, a sanitizer report) is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/components/abs_exception.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/internal_file.h"
#include "engine/storage/system_files.h"

using namespace kestrel::engine;

namespace {

std::string ScratchPath() {
  static const std::string path = "/tmp/kestrel-fuzz-" + std::to_string(::getpid()) + ".rbp";
  return path;
}

void Exercise(TABSDiskPageManager& pm) {
  TABSSystemDirectory directory(&pm);
  directory.LoadDirectory();
  const int32_t sessionsPage = directory.GetFileFirstPageNo(dbftActiveSessionsList);
  if (sessionsPage >= 0) {
    TABSActiveSessionsFile sessions(&pm);
    try {
      sessions.OpenFile(sessionsPage);
      sessions.GetDBFileConnectionsCount();
    } catch (const EABSException&) {
    }
  }
  const int32_t tablesPage = directory.GetFileFirstPageNo(dbftTablesList);
  if (tablesPage < 0) return;
  TABSTableListFile tables(&pm);
  tables.OpenFile(tablesPage);
  tables.Load();
  for (const auto& t : tables.Items()) {
    for (auto [page, type] : {std::pair{t.MetaDataFilePageNo, ptTableMetaData},
                              std::pair{t.MostUpdatedFilePageNo, ptTableMostUpdated}}) {
      try {
        TABSInternalDBTransactedAccessFile f(&pm, type);
        f.OpenFile(page);
        f.ReadAll(0);
      } catch (const EABSException&) {
      }
    }
    try {
      TABSInternalDBDirectAccessFile locks(&pm, ptTableLocks);
      locks.OpenFile(t.LocksFilePageNo);
      locks.IsRegionLocked(0, locks.FileSize());
    } catch (const EABSException&) {
    }
  }
  // Allocation on a damaged map must fail cleanly too.
  try {
    pm.FreeSpaceManager()->GetPage(-1);
  } catch (const EABSException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = ScratchPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  {
    TABSDiskPageManager pm;
    pm.SetLockRetry(1, 0);
    try {
      bool readOnly = false, repair = false, multiUser = false;
      pm.OpenDatabase(path, {}, readOnly, repair, false, multiUser);
      Exercise(pm);
    } catch (const EABSException&) {
    }
  }
  ::unlink(path.c_str());
  return 0;
}
