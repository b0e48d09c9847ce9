/*
 * Keeps one table's records on record pages and locates them through a B-tree of those pages,
 * which records how many records each page holds. Init must run first: it checks the field layout
 * and fixes the per-page record capacity used by every TABSSmallRecordPage view and by the page
 * index. Add, update and delete convert records between memory and disk layout through one shared
 * scratch buffer, then change the page. After changing a page they update the page index, the
 * record count and the table state. Navigation, record numbers and bitmap bit numbers move from
 * page to page through the page index. RebuildRecordPageIndex recreates that index by scanning
 * every page of the file.
 */
#include "engine/index/record_manager.h"

#include <cstring>
#include <exception>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/index/page_index.h"
#include "engine/storage/db_header.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/page_manager.h"
#include "engine/records/field_defs.h"
#include "engine/records/most_updated.h"
#include "engine/index/record_page.h"
#include "engine/records/table_metadata_stream.h"

namespace kestrel::engine {

namespace {

// States above this mark a removed page.
constexpr int32_t kMaxRecordPageState = 0x7FFFFFFD;

}  // namespace

// LDiskPageManager is null when the page manager is not a disk page manager, and
// HeaderChecksRelaxed then reports false.
TABSDiskRecordManager::TABSDiskRecordManager(TABSPageManager* PageManager,
                                             const TABSFieldDefs* FieldManager,
                                             TABSInternalDBTransactedAccessFile* MostUpdatedFile,
                                             int32_t TableID)
    : FRecordPageIndex(std::make_unique<TABSBTreeRecordPageIndex>(PageManager)),
      LPageManager(PageManager),
      LDiskPageManager(dynamic_cast<TABSDiskPageManager*>(PageManager)),
      LFieldManager(FieldManager),
      LMostUpdatedFile(MostUpdatedFile),
      FTableID(TableID) {}

TABSDiskRecordManager::~TABSDiskRecordManager() = default;

void TABSDiskRecordManager::Init(int32_t RecordBufferSize, int32_t DiskRecordBufferSize,
                                 int32_t FieldCount) {
  if (!LFieldManager) throw EABSException(20161, msg::PointerIsNil);
  if (FieldCount <= 0 || DiskRecordBufferSize <= 0) {
    throw EABSException(20142, msg::NoFieldsSpecified);
  }
  // The layout built from the field definitions must match all three given sizes; otherwise Init
  // raises 10002 with them.
  TABSRecordLayout layout(*LFieldManager);
  if (layout.FieldCount() != FieldCount || layout.MemoryRecordSize() != RecordBufferSize ||
      layout.DiskRecordSize() != DiskRecordBufferSize) {
    throw EABSException(10002, msg::ErrorGettingFieldData, FieldCount, RecordBufferSize,
                        DiskRecordBufferSize);
  }
  const int32_t maxRecords = CalcMaxRecordsOnPage(LPageManager->PageDataSize(), DiskRecordBufferSize);
  // A capacity of zero or less means not even one record fits on a page.
  if (maxRecords <= 0) throw EABSException(20174, msg::RecordTooLarge);
  // Members change only after every check has passed, so a failed Init leaves the earlier settings
  // in place.
  FLayout = std::move(layout);
  FRecordBufferSize = RecordBufferSize;
  FDiskRecordBufferSize = DiskRecordBufferSize;
  FTempDiskRecordBuffer.assign(static_cast<size_t>(DiskRecordBufferSize), 0);
  FMaxRecordsOnPage = maxRecords;
  FRecordPageIndex->SetMaxRecordsOnPage(maxRecords);
  FLastAutoIncValues.assign(static_cast<size_t>(FieldCount), 0);
  FRecordCount = 0;
  FTableState = 0;
}

// ---- stored state ---------------------------------------------------------------

void TABSDiskRecordManager::LoadMetadata(TABSStream& Stream) {
  // The record page index is opened at the root page number that SaveMetadata stored.
  FRecordPageIndex->OpenIndex(LoadRootPageNo(Stream));
}

void TABSDiskRecordManager::SaveMetadata(TABSStream& Stream) const {
  SaveRootPageNo(Stream, FRecordPageIndex->RootPageNo());
}

void TABSDiskRecordManager::CreateRecordPageIndex(int32_t SessionID) {
  FRecordPageIndex->CreateIndex(SessionID);
}

void TABSDiskRecordManager::LoadMostUpdated(const uint8_t* Buffer, int32_t Size, int32_t& Offset) {
  LoadRecordCounters(Buffer, Size, Offset, FTableState, FRecordCount);
}

void TABSDiskRecordManager::SaveMostUpdated(std::vector<uint8_t>& Buffer, int32_t& Offset) const {
  SaveRecordCounters(Buffer, Offset, FTableState, FRecordCount);
}

// ---- pages -----------------------------------------------------------------------

bool TABSDiskRecordManager::HeaderChecksRelaxed() const {
  // Checks are relaxed only on disk, when the free space manager suppresses header errors or the
  // header version is below kMinimumSoundVersion. Any page then passes as a record page of this
  // table.
  if (!LDiskPageManager) return false;
  const TABSDatabaseFreeSpaceManager* fsm = LDiskPageManager->FreeSpaceManager();
  return (fsm && fsm->SuppressDBHeaderErrors()) ||
         LDiskPageManager->DBHeader().Version < kMinimumSoundVersion;
}

bool TABSDiskRecordManager::IsRecordPageOfTable(const TABSPage* Page) const {
  if (HeaderChecksRelaxed()) return true;
  // A state above kMaxRecordPageState marks a removed page.
  if (Page->State() > kMaxRecordPageState) return false;
  return Page->PageType() == ptTableRecord && Page->ObjectID() == FTableID;
}

TABSPageGuard TABSDiskRecordManager::TryGetRecordPage(int32_t SessionID, int32_t PageNo,
                                                      bool RequireRecords) {
  TABSPageGuard guard;
  try {
    guard = TABSPageGuard(LPageManager, LPageManager->GetPage(SessionID, PageNo, kAnyPageType));
  } catch (const EABSException&) {
    // Unreadable, beyond the file, a map page: no record page there now.
    return TABSPageGuard();
  }
  // A page of another type or another table yields an empty guard rather than an error.
  if (!IsRecordPageOfTable(guard.get())) return TABSPageGuard();
  // With RequireRecords, a page with no records also yields an empty guard.
  if (RequireRecords &&
      TABSSmallRecordPage(guard.get(), FMaxRecordsOnPage, FDiskRecordBufferSize).RecordCount() == 0) {
    return TABSPageGuard();
  }
  return guard;
}

void TABSDiskRecordManager::Found(TABSNavigationInfo& Nav) {
  // With no RecordBuffer, only the ID and result are set. Callers must fill FTempDiskRecordBuffer
  // before calling this.
  if (Nav.RecordBuffer) {
    FLayout.DiskRecordBufferToMemRecordBuffer(FTempDiskRecordBuffer.data(), Nav.RecordBuffer);
  }
  Nav.GetRecordResult = grrOK;
  // Clearing both flags makes the next navigation step start from RecordID.
  Nav.FirstPosition = false;
  Nav.LastPosition = false;
}

void TABSDiskRecordManager::ReadSlot(const TABSPage* Page, const TABSPageItemID& RecordID,
                                     TABSNavigationInfo& Nav) {
  TABSSmallRecordPage page(const_cast<TABSPage*>(Page), FMaxRecordsOnPage, FDiskRecordBufferSize);
  // An empty slot raises 20145.
  if (!page.GetRecordBuffer(RecordID, FTempDiskRecordBuffer.data())) {
    throw EABSException(20145, msg::RecordNotFound);
  }
  Nav.RecordID = RecordID;
  Found(Nav);
}

void TABSDiskRecordManager::ReadEdgeRecord(int32_t SessionID, int32_t PageNo, bool Last,
                                           TABSNavigationInfo& Nav, int32_t NotRecordPageCode,
                                           int32_t EmptyCode) {
  // Callers pass the codes: forward reads use 20145 and 20146, backward reads 20147 and 20148.
  TABSPageGuard guard(LPageManager, LPageManager->GetPage(SessionID, PageNo, kAnyPageType));
  if (!IsRecordPageOfTable(guard.get())) throw EABSException(NotRecordPageCode, msg::RecordNotFound);
  TABSSmallRecordPage page(guard.get(), FMaxRecordsOnPage, FDiskRecordBufferSize);
  if (page.RecordCount() == 0) throw EABSException(EmptyCode, msg::RecordNotFound);
  const TABSPageItemID id = Last ? page.GetLastRecordID() : page.GetFirstRecordID();
  // The result is not checked because RecordCount is above zero, so a first and a last ID exist.
  page.GetRecordBuffer(id, FTempDiskRecordBuffer.data());
  Nav.RecordID = id;
  Found(Nav);
}

// ---- changes -----------------------------------------------------------------------

bool TABSDiskRecordManager::AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                      TABSPageItemID& RecordID) {
  try {
    // Any std::exception in the steps below turns into false, and the record count and table state
    // stay unchanged.
    if (!RecordBuffer || FMaxRecordsOnPage <= 0) return false;
    TABSPageGuard guard;
    int32_t pageNo = -1;
    // Uses a page the index offers; otherwise a new page is added, tagged with the table ID and
    // zeroed before the first record goes in.
    if (FRecordPageIndex->FindPageForNewRecord(SessionID, pageNo)) {
      guard = TABSPageGuard(LPageManager, LPageManager->GetPage(SessionID, pageNo, ptTableRecord));
      if (!IsRecordPageOfTable(guard.get())) return false;
    } else {
      guard = TABSPageGuard(LPageManager, LPageManager->AddPage(SessionID, ptTableRecord));
      guard->SetObjectID(FTableID);
      std::memset(guard->PageData(), 0, static_cast<size_t>(guard->PageDataSize()));
    }
    FLayout.MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.data());
    TABSPageItemID id;
    TABSSmallRecordPage(guard.get(), FMaxRecordsOnPage, FDiskRecordBufferSize)
        .AddRecord(FTempDiskRecordBuffer.data(), id);
    // The page number is read before the guard lets go of the page.
    pageNo = guard->PageNo();
    guard.Reset();
    // The page index learns of one more record on that page only after the page itself holds it.
    FRecordPageIndex->AddRecord(SessionID, pageNo, 1);
    // Counted only once the record and its page's entry are both in place.
    RecordID = id;
    ++FRecordCount;
    IncTableState();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TABSDiskRecordManager::UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                         const TABSPageItemID& RecordID) {
  if (!RecordBuffer) return false;
  // Returns false when the page is not a record page of this table.
  TABSPageGuard guard = TryGetRecordPage(SessionID, RecordID.PageNo, false);
  if (!guard) return false;
  FLayout.MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.data());
  if (!TABSSmallRecordPage(guard.get(), FMaxRecordsOnPage, FDiskRecordBufferSize)
           .UpdateRecord(FTempDiskRecordBuffer.data(), RecordID)) {
    return false;
  }
  // An update leaves the record count alone but still changes the table state.
  IncTableState();
  return true;
}

bool TABSDiskRecordManager::DeleteRecord(int32_t SessionID, const TABSPageItemID& RecordID) {
  TABSPageGuard guard = TryGetRecordPage(SessionID, RecordID.PageNo, false);
  if (!guard) return false;
  TABSSmallRecordPage page(guard.get(), FMaxRecordsOnPage, FDiskRecordBufferSize);
  if (!page.DeleteRecord(RecordID)) return false;
  const int32_t left = page.RecordCount();
  const int32_t pageNo = guard->PageNo();
  guard.Reset();
  // A page left empty is removed first; the index is then told that the page holds 0 records.
  if (left == 0) LPageManager->RemovePage(SessionID, pageNo);
  FRecordPageIndex->DeleteRecord(SessionID, pageNo, left);
  --FRecordCount;
  IncTableState();
  return true;
}

std::vector<int32_t> TABSDiskRecordManager::ListRecordPages(int32_t SessionID) {
  std::vector<int32_t> pages;
  // Listing more pages than the page count hint means the index loops.
  const int64_t limit = LPageManager->PageCountHint();
  for (int32_t p = FRecordPageIndex->GetFirstRecordPage(SessionID); p >= 0;) {
    pages.push_back(p);
    const int32_t next = FRecordPageIndex->GetNextRecordPage(SessionID, p);
    // Page order only ascends; anything else is a damaged index.
    if ((next >= 0 && next <= p) || static_cast<int64_t>(pages.size()) > limit) {
      // For example, page 5 following page 7 raises 20115.
      throw EABSException(20115, msg::IndexInvalidPageNumber);
    }
    p = next;
  }
  return pages;
}

void TABSDiskRecordManager::Empty(int32_t SessionID) {
  // Removes every record page, then resets the state, the index and the count; Delete then drops
  // the index itself.
  for (int32_t pageNo : ListRecordPages(SessionID)) LPageManager->RemovePage(SessionID, pageNo);
  FTableState = 0;
  FRecordPageIndex->EmptyIndex(SessionID);
  FRecordCount = 0;
}

void TABSDiskRecordManager::Delete(int32_t SessionID) {
  Empty(SessionID);
  FRecordPageIndex->DropIndex(SessionID);
}

// ---- reading and walking ---------------------------------------------------------------

void TABSDiskRecordManager::GetRecordBuffer(int32_t SessionID, TABSNavigationInfo& Nav) {
  // The result starts as grrError and stays so when grmCurrent finds nothing or an edge page is
  // missing.
  Nav.GetRecordResult = grrError;
  // With no records, every mode gives grrEOF.
  if (FRecordCount <= 0) {
    Nav.GetRecordResult = grrEOF;
    return;
  }
  const TABSGetRecordMode mode = Nav.GetRecordMode;
  // LastPosition without FirstPosition means after the last record.
  bool afterLast = Nav.LastPosition && !Nav.FirstPosition;

  // Before the first record, grmPrior gives BOF and grmNext reads the first record of the first
  // page.
  if (Nav.FirstPosition) {
    if (mode == grmPrior) {
      Nav.GetRecordResult = grrBOF;
    } else if (mode == grmNext) {
      const int32_t first = FRecordPageIndex->GetFirstRecordPage(SessionID);
      if (first >= 0) ReadEdgeRecord(SessionID, first, false, Nav, 20145, 20146);
    }
    return;
  }

  if (!afterLast) {
    // grmNext and grmPrior need a page that still holds records; grmCurrent accepts any record
    // page of this table.
    TABSPageGuard guard = TryGetRecordPage(SessionID, Nav.RecordID.PageNo, mode != grmCurrent);
    if (mode == grmCurrent) {
      if (guard) {
        TABSSmallRecordPage page(guard.get(), FMaxRecordsOnPage, FDiskRecordBufferSize);
        // grmCurrent succeeds only while the slot still holds a record.
        if (page.GetRecordBuffer(Nav.RecordID, FTempDiskRecordBuffer.data())) Found(Nav);
      }
      return;
    }
    if (mode == grmNext) {
      // When the page is gone or empty, grmNext ends with EOF.
      if (!guard) {
        Nav.GetRecordResult = grrEOF;
        return;
      }
      TABSSmallRecordPage page(guard.get(), FMaxRecordsOnPage, FDiskRecordBufferSize);
      TABSPageItemID next;
      // Tries the next slot on this page, then the first record of the next page.
      if (page.GetNextRecordID(Nav.RecordID, next)) {
        ReadSlot(guard.get(), next, Nav);
        return;
      }
      const int32_t current = guard->PageNo();
      guard.Reset();
      const int32_t nextPage = FRecordPageIndex->GetNextRecordPage(SessionID, current);
      if (nextPage < 0) {
        Nav.GetRecordResult = grrEOF;
      } else {
        ReadEdgeRecord(SessionID, nextPage, false, Nav, 20145, 20146);
      }
      return;
    }
    // grmPrior; a position on a page that is gone counts as after the last.
    if (guard) {
      TABSSmallRecordPage page(guard.get(), FMaxRecordsOnPage, FDiskRecordBufferSize);
      TABSPageItemID prior;
      // Tries the prior slot on this page, then the last record of the prior page.
      if (page.GetPriorRecordID(Nav.RecordID, prior)) {
        ReadSlot(guard.get(), prior, Nav);
        return;
      }
      const int32_t current = guard->PageNo();
      guard.Reset();
      const int32_t priorPage = FRecordPageIndex->GetPriorRecordPage(SessionID, current);
      if (priorPage < 0) {
        Nav.GetRecordResult = grrBOF;
      } else {
        ReadEdgeRecord(SessionID, priorPage, true, Nav, 20147, 20148);
      }
      return;
    }
    // Falling through, grmPrior then reads the last record of the table.
    afterLast = true;
  }

  // After the last record.
  if (mode == grmNext) {
    Nav.GetRecordResult = grrEOF;
  } else if (mode == grmPrior) {
    // With no last page, the result stays grrError.
    const int32_t last = FRecordPageIndex->GetLastRecordPage(SessionID);
    if (last >= 0) ReadEdgeRecord(SessionID, last, true, Nav, 20147, 20148);
  }
}

// ---- record numbers -------------------------------------------------------------------

void TABSDiskRecordManager::SetRecNo(int32_t SessionID, int64_t RecNo, TABSPageItemID& RecordID) {
  // Record numbers count from 1, and the page index counts from 0.
  if (RecNo < 1) throw EABSException(20113, msg::RecNoGreaterThanCount);
  int32_t pageNo = -1;
  int32_t recNoOnPage = 0;
  FRecordPageIndex->GetRecordByRecNo(SessionID, RecNo - 1, pageNo, recNoOnPage);
  TABSPageGuard guard(LPageManager, LPageManager->GetPage(SessionID, pageNo, kAnyPageType));
  // Raises 20146 when the page the index names is not a record page of this table.
  if (!IsRecordPageOfTable(guard.get())) throw EABSException(20146, msg::RecordNotFound);
  RecordID = TABSSmallRecordPage(guard.get(), FMaxRecordsOnPage, FDiskRecordBufferSize)
                 .GetRecordID(recNoOnPage);
}

void TABSDiskRecordManager::GetRecNo(int32_t SessionID, const TABSPageItemID& RecordID,
                                     int64_t& RecNo) {
  // Stays -1 when the page or the slot holds no record.
  RecNo = -1;
  TABSPageGuard guard = TryGetRecordPage(SessionID, RecordID.PageNo, false);
  if (!guard) return;
  TABSSmallRecordPage page(guard.get(), FMaxRecordsOnPage, FDiskRecordBufferSize);
  if (!page.IsSlotOccupied(RecordID.PageItemNo)) return;
  const int32_t onPage = page.GetRecNoOnPage(RecordID);
  guard.Reset();
  int64_t before = 0;
  FRecordPageIndex->GetRecNoByRecord(SessionID, RecordID.PageNo, onPage, before);
  // Adds the records on earlier pages, the 0-based position on this page and 1 to get the record
  // number.
  RecNo = before + 1;
}

// ---- repair ----------------------------------------------------------------------------

void TABSDiskRecordManager::RebuildRecordPageIndex(int32_t SessionID) {
  // Starts a fresh index, and the count is summed again from the pages.
  FRecordPageIndex->CreateIndex(SessionID);
  FRecordCount = 0;
  const int32_t total = LPageManager->GetPageCount();
  // Page 0 is never examined; pages that cannot be read are skipped.
  for (int32_t pageNo = 1; pageNo < total; ++pageNo) {
    TABSPageGuard guard;
    try {
      guard = TABSPageGuard(LPageManager, LPageManager->GetPage(SessionID, pageNo, kAnyPageType));
    } catch (const EABSException&) {
      continue;
    }
    // The type is checked even when header checks are relaxed, so that no
    // other page of the table is taken for a record page.
    if (guard->ObjectID() != FTableID || guard->PageType() != ptTableRecord ||
        !IsRecordPageOfTable(guard.get())) {
      continue;
    }
    const int32_t count =
        TABSSmallRecordPage(guard.get(), FMaxRecordsOnPage, FDiskRecordBufferSize).RecordCount();
    // The state is read before the guard is released.
    const bool live = guard->State() <= kMaxRecordPageState;
    guard.Reset();
    if (count == 0) continue;
    // A removed page has its state marked in the file as its bit is cleared,
    // so the state tells removed pages apart even where a damaged map lost
    // the bit of a page in use; a removed page taken again by a commit that
    // never finished still shows the removed state and its stale records.
    if (!live) continue;
    // Each page goes in once with its whole record count.
    FRecordPageIndex->AddRecord(SessionID, pageNo, count);
    FRecordCount += count;
  }
}

void TABSDiskRecordManager::ValidateRecordPageIndex(int32_t SessionID) {
  FRecordPageIndex->Validate(SessionID, FRecordCount);
}

// ---- record bitmap support ---------------------------------------------------------------

int32_t TABSDiskRecordManager::GetBitmapRecordCount(int32_t SessionID) {
  const int32_t last = FRecordPageIndex->GetLastRecordPage(SessionID);
  // With no record pages the bitmap still gets 1 bit.
  if (last < 0) return 1;
  // Bits cover pages 0 to last: last page 9 with 20 records per page gives 200.
  const int64_t bits = (static_cast<int64_t>(last) + 1) * FMaxRecordsOnPage;
  if (bits > INT32_MAX) throw EABSException(10395, msg::InvalidBitNo, bits, INT32_MAX);
  return static_cast<int32_t>(bits);
}

int32_t TABSDiskRecordManager::RecordIDToBitNo(const TABSPageItemID& RecordID) const {
  // Page 3, item 5 with 20 per page gives bit 65.
  const int64_t bit = static_cast<int64_t>(RecordID.PageNo) * FMaxRecordsOnPage + RecordID.PageItemNo;
  if (RecordID.PageNo < 0 || bit > INT32_MAX) {
    throw EABSException(10394, msg::InvalidBitNo, bit, INT32_MAX);
  }
  return static_cast<int32_t>(bit);
}

TABSPageItemID TABSDiskRecordManager::BitNoToRecordID(int32_t BitNo) const {
  if (BitNo < 0 || FMaxRecordsOnPage <= 0) throw EABSException(10394, msg::InvalidBitNo, BitNo, 0);
  // The inverse mapping: bit 65 with 20 per page gives page 3, item 5.
  return {BitNo / FMaxRecordsOnPage, static_cast<uint16_t>(BitNo % FMaxRecordsOnPage)};
}

}  // namespace kestrel::engine
