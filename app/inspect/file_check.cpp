/*
 * Runs the whole-file check. It opens the database and walks, through one PageReach, every page
 * chain and tree reached from the system directory and the table list. It lets the engine open
 * each table and run CheckIntegrity on it. It then compares the reached pages with the free-space
 * maps and checks the fixed file start against the object IDs gathered along the way. Every
 * finding lands in the one CheckReport that PageReach and the check functions share. The end steps
 * must come after the table loop, because the table IDs and used object IDs are complete only
 * then.
 */
#include "app/inspect/file_check.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <unordered_set>

#include "app/app_error.h"
#include "app/inspect/engine_file.h"
#include "app/inspect/header_check.h"
#include "app/inspect/record_check.h"
#include "engine/components/dataset.h"
#include "engine/index/blob_manager.h"
#include "engine/index/page_index.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/system_files.h"
#include "engine/tables/cursor.h"
#include "engine/records/field_defs.h"
#include "engine/records/field_types.h"
#include "engine/records/index_defs.h"
#include "engine/index/record_manager.h"
#include "engine/tables/table_data.h"

namespace kestrel::app::inspect {

namespace {

using namespace kestrel::engine;

// Stops at the first field whose base type is a blob type, so the blob page index is walked only
// for tables that can hold blobs.
bool HasBlobFields(const TABSFieldDefs& fields) {
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (IsBlobBaseType(fields.Items(i)->BaseFieldType())) return true;
  }
  return false;
}

// The trees and pages of one open table; with entries, the record IDs of
// every index are collected for the full read.
void WalkTable(TABSTable& table, const std::string& name, PageReach& reach, std::vector<IndexEntries>* entries) {
  TABSLocalCursor& cursor = *table.Handle();
  TABSDiskTableData& data = *cursor.TableData();
  const TABSIndexDefs& indexes = cursor.IndexDefs();
  // Indexes are walked in definition order. With entries, one IndexEntries per non-temporary index
  // is appended just before its tree walk, so WalkTree can fill it with that index's record IDs.
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TABSIndexDef& x = *indexes.Items(i);
    // Temporary indexes are skipped here and also left out of the used object IDs in
    // CheckDatabaseFile, which keeps the two in step.
    if (x.Temporary()) continue;
    IndexEntries* e = nullptr;
    if (entries) {
      // The pointer into entries is used only within this pass of the loop, before the next
      // emplace_back can move the elements.
      e = &entries->emplace_back();
      e->IndexID = x.ObjectID();
      e->Name = FromFileText(x.Name());
    }
    reach.WalkTree(x.RootPageNo(), fmt::format("table {} index {}", name, FromFileText(x.Name())), nullptr,
                   e);
  }
  // The record page index walk fills recordPages, and WalkRecordPages then reads those pages.
  // blobPages is gathered first so the record walk receives the table's blob pages.
  std::vector<int32_t> recordPages;
  reach.WalkTree(data.RecordManager().RecordPageIndex().RootPageNo(),
                 fmt::format("table {} record page index", name), &recordPages);
  std::vector<int32_t> blobPages;
  // Only a table with a blob field and a blob manager has a blob page index to walk; otherwise
  // blobPages stays empty for the record walk.
  if (HasBlobFields(cursor.FieldDefs()) && data.BlobManager()) {
    reach.WalkTree(data.BlobManager()->BlobPageIndex().RootPageNo(), fmt::format("table {} blob page index", name),
                   &blobPages);
    // The blob pages listed by the index are claimed as ptTableBlob under the table's
    // shared-blob-pages label.
    reach.ClaimListed(blobPages, ptTableBlob, fmt::format("table {} shared blob pages", name));
  }
  reach.WalkRecordPages(recordPages, cursor.FieldDefs(), blobPages, fmt::format("table {}", name));
}

}  // namespace

FileCheckResult CheckDatabaseFile(const std::string& path, const CheckOptions& options) {
  FileCheckResult result;
  std::unique_ptr<InspectedDatabase> opened;
  // A FileInUseError is rethrown untouched. Any other open failure falls back to the fixed-start
  // check. If that cannot find or read the start, the original exception propagates. Otherwise the
  // result comes back with only OpenFailure and the header findings.
  try {
    opened = std::make_unique<InspectedDatabase>(path);
  } catch (const FileInUseError&) {
    throw;
  } catch (const std::exception& e) {
    // What the header says still helps, when there is a header.
    if (!CheckFileStartOf(path, result.Report)) throw;
    result.OpenFailure = e.what();
    return result;
  }
  InspectedDatabase& db = *opened;
  TABSDiskPageManager& pm = db.PageManager();
  // reach writes its findings into result.Report and keeps the page state used by the final
  // comparison.
  PageReach reach(pm, db.SessionID(), result.Report);

  TABSSystemDirectory directory(&pm);
  directory.LoadDirectory();
  // The system directory chain starts at a fixed page. The other system files are found through
  // it, and a negative first page number means that file is absent.
  reach.WalkChain(kSystemDirectoryPageNo, ptFileSystemDirectory, "system directory");
  const int32_t sessionsPage = directory.GetFileFirstPageNo(dbftActiveSessionsList);
  if (sessionsPage >= 0) reach.WalkChain(sessionsPage, ptActiveSessionList, "active sessions file");
  const int32_t tablesPage = directory.GetFileFirstPageNo(dbftTablesList);
  std::vector<TABSTableListItem> items;
  if (tablesPage >= 0) {
    // The walk returns the table list's internal header, and its Size lets CheckTableList spot an
    // entry that is cut short.
    const TABSInternalFileHeader listHeader = reach.WalkChain(tablesPage, ptTableList, "table list");
    TABSTableListFile tables(&pm);
    tables.OpenFile(tablesPage);
    tables.Load();
    items = tables.Items();
    CheckTableList(items, listHeader.Size, result.Report);
  } else {
    result.Report.Errors.push_back("the system directory has no table list");
  }

  std::vector<UsedObjectID> usedIDs;
  std::unordered_set<int32_t> tableIDs;
  for (const TABSTableListItem& item : items) {
    TableCheck check;
    check.Name = FromFileText(item.TableName);
    const std::string prefix = "table " + check.Name;
    // The table ID is recorded before the open is tried, so an unopenable table still counts for
    // the last-object-ID check and the page comparison.
    usedIDs.push_back({item.TableID, prefix});
    tableIDs.insert(item.TableID);
    reach.WalkChain(item.MetaDataFilePageNo, ptTableMetaData, prefix + " definition file");
    reach.WalkChain(item.MostUpdatedFilePageNo, ptTableMostUpdated, prefix + " counters file");
    if (item.LocksFilePageNo >= 0) reach.WalkChain(item.LocksFilePageNo, ptTableLocks, prefix + " locks file");
    std::unique_ptr<TABSTable> table;
    // An open or integrity failure becomes the table's Fault and a report error. Records stays -1
    // only when the open or RecordCount failed, and PrintCheck shows that as "cannot be opened".
    try {
      table = db.OpenStoredTable(item.TableName);
      check.Records = table->RecordCount();
      table->CheckIntegrity();
    } catch (const std::exception&) {
      check.Fault = CurrentError().Message;
      result.Report.Errors.push_back(fmt::format("{}: {}", prefix, check.Fault));
    }
    // After a failed open, table is null or inactive, and the definitions, IDs and trees of that
    // table are skipped.
    if (table && table->Active()) {
      const TABSLocalCursor& cursor = *table->Handle();
      CheckTableDefinitions(cursor.FieldDefs(), cursor.IndexDefs(), prefix, result.Report);
      for (int32_t i = 0; i < cursor.FieldDefs().Count(); ++i) {
        const TABSFieldDef& f = *cursor.FieldDefs().Items(i);
        usedIDs.push_back({f.ObjectID(), prefix + " field " + FromFileText(f.Name())});
      }
      for (int32_t i = 0; i < cursor.IndexDefs().Count(); ++i) {
        const TABSIndexDef& x = *cursor.IndexDefs().Items(i);
        if (!x.Temporary()) usedIDs.push_back({x.ObjectID(), prefix + " index " + FromFileText(x.Name())});
      }
      std::vector<IndexEntries> entries;
      try {
        // Quick passes no entries collector and skips CheckTableContents, so only the structure is
        // walked.
        WalkTable(*table, check.Name, reach, options.Quick ? nullptr : &entries);
        if (!options.Quick) {
          RecordProgress progress;
          if (options.Progress) {
            // The wrapper adds the table name to each progress call; progress stays empty when no
            // callback was given.
            progress = [&](int64_t done, int64_t total) { options.Progress(check.Name, done, total); };
          }
          const int64_t found = CheckTableContents(*table, db.SessionID(), entries, prefix, result.Report, progress);
          // Example: the engine counts 100 records and the read finds 98, so Fault becomes
          // "records lost" and PrintCheck shows DAMAGED. A Fault already set by the open is kept.
          if (found != check.Records && check.Fault.empty()) check.Fault = "records lost";
        }
      } catch (const std::exception&) {
        result.Report.Errors.push_back(fmt::format("{}: {}", prefix, CurrentError().Message));
      }
    }
    result.Tables.push_back(std::move(check));
  }
  // Handed over only after the loop, once every listed table ID is known, and before the
  // free-space comparison.
  reach.SetTableIDs(std::move(tableIDs));
  result.Maps = reach.CompareWithFreeSpaceMaps();
  // Runs last because usedIDs is complete only after the loop.
  CheckFileStart(pm, usedIDs, result.Report);
  return result;
}

// Prints one line per table, then the page summary, every warning and error, and a verdict taken
// from Ok(). For example, Records 12 with an empty Fault prints "ok".
void PrintCheck(const FileCheckResult& result, const std::string& path, std::ostream& out) {
  out << fmt::format("Checking {}\n", path);
  for (const TableCheck& t : result.Tables) {
    if (t.Records >= 0) {
      out << fmt::format("  {:<24} {:>10} records  {}\n", t.Name, t.Records, t.Fault.empty() ? "ok" : "DAMAGED");
    } else {
      out << fmt::format("  {:<24} {:>10}          {}\n", t.Name, "-", "cannot be opened");
    }
  }
  const FreeSpaceSummary& m = result.Maps;
  out << fmt::format("Pages: {} in the file, {} free-space map pages, {} marked in use, {} reached\n", m.TotalPages,
                     m.MapPages, m.MarkedUsed, m.Reached);
  for (const std::string& w : result.Report.Warnings) out << "warning: " << w << '\n';
  for (const std::string& e : result.Report.Errors) out << "error: " << e << '\n';
  out << fmt::format("{}: {} error(s), {} warning(s)\n", result.Ok() ? "OK" : "FAILED", result.Report.Errors.size(),
                     result.Report.Warnings.size());
}

}  // namespace kestrel::app::inspect
