// Opens arbitrary bytes as a database file and reads everything in it: header,
// system directory, sessions file, table list, the internal files each table
// entry points at, then every table through a cursor (records in every
// index order, blobs, integrity checks). Any outcome but an engine error
// or success (a crash, a hang, a sanitizer report) is a finding. Encrypted
// inputs are opened with one fixed password ("fuzz"), so seeds encrypted with
// it reach their pages (and damaged ones the page checksum).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/platform/abs_exception.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/internal_file.h"
#include "engine/storage/system_files.h"
#include "engine/tables/base_session.h"
#include "engine/tables/cursor.h"

using namespace kestrel::engine;

namespace {

const TABSPassword& FuzzPassword() {
  static const TABSPassword password("fuzz", 0);
  return password;
}

std::string ScratchPath() {
  static const std::string path = "/tmp/kestrel-fuzz-" + std::to_string(::getpid()) + ".rbp";
  return path;
}

void Exercise(TABSDiskPageManager& pm, std::vector<std::string>& names) {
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
    names.push_back(t.TableName);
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

// Every table opened through a cursor; every index walked, every record
// read with its blobs; the trees checked. Walks are capped: a damaged file
// may claim any number of records.
void ExerciseTables(const std::string& path, const std::vector<std::string>& tables) {
  TABSLocalSession session;
  session.DatabaseFileName = path;
  session.Password = FuzzPassword();
  try {
    session.SetConnected(true);
  } catch (const EABSException&) {
    return;
  }
  for (const std::string& name : tables) {
    TABSLocalCursor cursor(&session, name);
    try {
      cursor.OpenTable();
    } catch (const EABSException&) {
      continue;
    }
    std::vector<std::string> orders{""};
    for (int32_t i = 0; i < cursor.IndexDefs().Count(); ++i) orders.push_back(cursor.IndexDefs().Items(i)->Name());
    for (const std::string& order : orders) {
      try {
        cursor.SetIndexName(order);
        cursor.InternalFirst();
        for (int steps = 0; steps < 2000 && cursor.GetRecordBuffer(grmNext) == grrOK; ++steps) {
          for (int32_t f = 0; f < cursor.FieldDefs().Count(); ++f) {
            if (IsBlobBaseType(cursor.FieldDefs().Items(f)->BaseFieldType())) {
              if (!cursor.IsFieldNull(f)) cursor.ReadBlob(f);
            } else {
              TABSVariant v;
              cursor.GetFieldValue(v, f);
            }
          }
        }
      } catch (const EABSException&) {
      }
    }
    try {
      cursor.CheckIntegrity();
    } catch (const EABSException&) {
    }
    try {
      cursor.CloseTable();
    } catch (const EABSException&) {
    }
  }
  try {
    session.SetConnected(false);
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
  std::vector<std::string> tables;
  {
    TABSDiskPageManager pm;
    pm.SetLockRetry(1, 0);
    try {
      bool readOnly = false, repair = false, multiUser = false;
      pm.OpenDatabase(path, FuzzPassword(), readOnly, repair, false, multiUser);
      Exercise(pm, tables);
    } catch (const EABSException&) {
    }
  }
  if (!tables.empty()) ExerciseTables(path, tables);
  ::unlink(path.c_str());
  return 0;
}
