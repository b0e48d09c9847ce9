/*
 * Keeps the table's index definitions in FIndexDefs and opens one index object per definition on
 * first use, holding it in FOpenIndexList until a close, drop, empty or definition change removes
 * it. Record inserts, updates and deletes reach the indexes in definition order, and after each
 * change IndexChanged raises that definition's table state by one and copies back the index's root
 * page. SuspendIndexes marks bulk-buildable indexes so that inserts skip their trees;
 * BuildSuspendedIndexes then scans the records once, feeds one TABSEntrySorter per index and lets
 * each index build its tree from the sorted entries. FTreeGeneration rises whenever a tree is
 * dropped, emptied or rebuilt.
 */
#include "engine/index/index_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/index/indexed_table.h"
#include "engine/platform/system.h"
#include "engine/records/field_defs.h"
#include "engine/records/meta_object_def.h"
#include "engine/index/entry_sorter.h"
#include "engine/index/record_manager.h"

namespace kestrel::engine {

namespace {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", a random (version 4) GUID.
std::string NewGuidText() {
  // Fills all 16 bytes at random, then forces the version nibble and variant bits: b[6]=0xAB
  // becomes 0x4B, and b[8]=0xFF becomes 0xBF.
  uint8_t b[16];
  for (uint8_t& x : b) x = static_cast<uint8_t>(platform::RandomBelow(256));
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char* const kHex = "0123456789ABCDEF";
  std::string out = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 group the 32 hex digits as 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  out += '}';
  return out;
}

// Record buffers of cursors are memory record buffers of the field layout.
size_t CallerRecordSize(const TABSIndexedTable& Table) {
  // This is the size used to copy records into the caller's buffers, so RecordBufferSize's extra
  // bytes, when the record manager's size is larger, are never copied out.
  return static_cast<size_t>(Table.GetFieldDefs().GetMemoryRecordBufferSize());
}

// A bulk entry ends with the record ID; a node entry has a page number there.
constexpr int64_t kRecordIDSize = 6;
// Memory the sorts of one bulk build share.
constexpr int64_t kBulkBuildSortMemory = 8 << 20;
// How often a bulk build's pass over the records lets its caller breathe.
constexpr int64_t kIdleEveryRecords = 16384;

// Sets the flag for its lifetime and clears it when destroyed, even when an exception unwinds the
// scope. It sets false rather than the earlier value.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

TABSBaseIndexManager::TABSBaseIndexManager(TABSIndexedTable* aTableData, TABSPageManager* PageManager,
                                           TABSPageManager* TempPageManager)
    : FTableData(aTableData), FPageManager(PageManager), FTemporaryPageManager(TempPageManager) {
  // A null table raises 20045; the page managers are checked only when GetPageManager is called.
  if (!FTableData) throw EABSException(20045, msg::PointerIsNil);
}

TABSBaseIndexManager::~TABSBaseIndexManager() { FOpenIndexList.clear(); }

// ---- definitions ---------------------------------------------------------------------

void TABSBaseIndexManager::LoadMetadata(TABSStream& Stream) {
  // Open objects were opened from the old definitions, so they go before the new ones are loaded.
  FOpenIndexList.clear();
  FIndexDefs.LoadFromStream(Stream);
}

void TABSBaseIndexManager::SaveMetadata(TABSStream& Stream) const { FIndexDefs.SaveToStream(Stream); }

void TABSBaseIndexManager::CreateIndexDefs(const TABSIndexDefs& aIndexDefs) {
  FOpenIndexList.clear();
  FIndexDefs.Assign(aIndexDefs);
}

TABSIndexDef* TABSBaseIndexManager::IndexDefByID(int32_t IndexID) const {
  return static_cast<TABSIndexDef*>(FIndexDefs.GetDefByObjectId(IndexID));
}

std::unique_ptr<TABSIndex> TABSBaseIndexManager::MakeIndex() {
  return std::make_unique<TABSBTreeRecordIndex>(this);
}

TABSPageManager* TABSBaseIndexManager::GetPageManager(const TABSIndex* Index) const {
  // A temporary index uses the temporary page manager; a null Index, or a permanent one, uses the
  // main one. A null choice raises 20045.
  TABSPageManager* pm = Index && Index->IndexDef().Temporary() ? FTemporaryPageManager : FPageManager;
  if (!pm) throw EABSException(20045, msg::PointerIsNil);
  return pm;
}

int32_t TABSBaseIndexManager::RecordBufferSize() const {
  const int32_t fromFields = FTableData->GetFieldDefs().GetMemoryRecordBufferSize();
  // The buffer must fit both layouts: fields needing 120 bytes and a record manager needing 128
  // give 128.
  return std::max(fromFields, FTableData->GetRecordManager().RecordBufferSize());
}

void TABSBaseIndexManager::ForEachRecord(
    int32_t SessionID, const std::function<void(const uint8_t* RecordBuffer, const TABSPageItemID& RecordID)>& Visit) {
  TABSBaseRecordManager& records = FTableData->GetRecordManager();
  std::vector<uint8_t> buffer(static_cast<size_t>(RecordBufferSize()), 0);
  TABSNavigationInfo nav;
  // The first call with FirstPosition set and grmNext yields the first record; later calls clear
  // both position flags and continue from nav.RecordID.
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = buffer.data();
  while (true) {
    records.GetRecordBuffer(SessionID, nav);
    // Any result other than grrOK ends the walk, so an error simply stops the scan early.
    if (nav.GetRecordResult != grrOK) break;
    // The same buffer is reused for every record, so Visit must copy whatever it keeps.
    Visit(buffer.data(), nav.RecordID);
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = false;
    nav.LastPosition = false;
  }
}

bool TABSBaseIndexManager::ReadRecord(int32_t SessionID, const TABSPageItemID& RecordID,
                                      std::vector<uint8_t>& Buffer) {
  // Sized and zeroed on every call, so bytes the record manager does not fill read as zero.
  Buffer.assign(static_cast<size_t>(RecordBufferSize()), 0);
  TABSNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = RecordID;
  nav.RecordBuffer = Buffer.data();
  FTableData->GetRecordManager().GetRecordBuffer(SessionID, nav);
  return nav.GetRecordResult == grrOK;
}

// ---- index objects --------------------------------------------------------------------

TABSIndex* TABSBaseIndexManager::FindOpenIndex(int32_t IndexID) const {
  for (const auto& index : FOpenIndexList) {
    if (index->IndexID() == IndexID) return index.get();
  }
  return nullptr;
}

TABSIndex* TABSBaseIndexManager::OpenIndex(int32_t IndexID) {
  // A suspended index is built first, together with every other suspended index, under the session
  // that suspended them and with no PagesChanged callback.
  if (IsSuspended(IndexID)) BuildSuspendedIndexes(FSuspendingSessionID, {});
  return OpenIndexObject(IndexID);
}

TABSIndex* TABSBaseIndexManager::OpenIndexObject(int32_t IndexID) {
  if (TABSIndex* open = FindOpenIndex(IndexID)) return open;
  const TABSIndexDef* def = IndexDefByID(IndexID);
  if (!def) throw EABSException(20018, msg::IndexNotFound);
  std::unique_ptr<TABSIndex> index = MakeIndex();
  // OpenIndexObject never builds a suspended index; that is left to OpenIndex.
  index->OpenIndex(*def);
  FOpenIndexList.push_back(std::move(index));
  return FOpenIndexList.back().get();
}

void TABSBaseIndexManager::CloseIndex(int32_t IndexID) {
  // Destroys the object, so a pointer that OpenIndex returned for this id is dangling afterwards.
  std::erase_if(FOpenIndexList, [IndexID](const auto& index) { return index->IndexID() == IndexID; });
}

void TABSBaseIndexManager::ForgetIndex(int32_t IndexID) {
  CloseIndex(IndexID);
  const int32_t n = FIndexDefs.GetDefNumberByObjectId(IndexID);
  // An id with no definition leaves FIndexDefs unchanged.
  if (n >= 0) FIndexDefs.Delete(n);
}

void TABSBaseIndexManager::CreateIndexesByIndexDefs(int32_t SessionID) {
  // Decided once for every definition: whether CreateIndex has records to fill the tree from.
  const bool hasRecords = FTableData->GetRecordManager().RecordCount() > 0;
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TABSIndexDef* def = FIndexDefs.Items(i);
    // Any open object for the definition is replaced by the newly created one.
    CloseIndex(def->ObjectID());
    std::unique_ptr<TABSIndex> index = MakeIndex();
    index->CreateIndex(SessionID, *def, hasRecords);
    // The root of the new tree goes back into the definition, so metadata saved afterwards names
    // it.
    def->SetRootPageNo(index->IndexDef().RootPageNo());
    FOpenIndexList.push_back(std::move(index));
  }
}

int32_t TABSBaseIndexManager::CreateIndex(int32_t SessionID, const TABSIndexDef& IndexDef) {
  auto def = std::make_unique<TABSIndexDef>();
  def->Assign(IndexDef);
  def->SetObjectID(FTableData->GetNewObjectId());
  // -1 marks the root as not yet built; it is replaced after CreateIndex.
  def->SetRootPageNo(-1);
  TABSIndexDef* added = def.get();
  const int32_t id = added->ObjectID();
  // The definition now belongs to FIndexDefs, but `added` still points to it because moving the
  // unique_ptr does not move the object.
  FIndexDefs.Add(std::move(def));
  try {
    std::unique_ptr<TABSIndex> index = MakeIndex();
    index->CreateIndex(SessionID, *added, true);
    added->SetRootPageNo(index->IndexDef().RootPageNo());
    FOpenIndexList.push_back(std::move(index));
  } catch (...) {
    // Removes the definition and any open object again, so a failed create leaves no trace in the
    // lists.
    ForgetIndex(id);
    throw;
  }
  return id;
}

void TABSBaseIndexManager::DropIndex(int32_t SessionID, int32_t IndexID) {
  // OpenIndex builds suspended indexes first, so a suspended index has a tree before it is
  // dropped.
  TABSIndex* index = OpenIndex(IndexID);
  index->DropIndex(SessionID);
  // Cached positions in the dropped tree must not be trusted.
  ++FTreeGeneration;
  ForgetIndex(IndexID);
}

void TABSBaseIndexManager::DropAllIndexes(int32_t SessionID) {
  while (FIndexDefs.Count() > 0) DropIndex(SessionID, FIndexDefs.Items(FIndexDefs.Count() - 1)->ObjectID());
}

void TABSBaseIndexManager::EmptyIndex(int32_t SessionID, int32_t IndexID) {
  TABSIndex* index = OpenIndex(IndexID);
  index->EmptyIndex(SessionID);
  ++FTreeGeneration;
  // The next use reopens the index from its definition.
  CloseIndex(IndexID);
}

void TABSBaseIndexManager::EmptyAllIndexes(int32_t SessionID) {
  // Emptying keeps every definition, so the forward loop sees each one exactly once.
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) EmptyIndex(SessionID, FIndexDefs.Items(i)->ObjectID());
}

int32_t TABSBaseIndexManager::FindIndex(const std::vector<std::string>& FieldNames,
                                        const std::vector<std::string>& AscDescList,
                                        const std::vector<std::string>& CaseSensitivityList,
                                        int32_t SessionID) const {
  return FIndexDefs.FindIndex(&FieldNames, &AscDescList, &CaseSensitivityList, SessionID,
                              &FTableData->GetFieldDefs());
}

void TABSBaseIndexManager::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
  // Both names go through DefNameKey, so a column matches whenever its key equals the old name's
  // key, not only on exact text.
  const std::string key = DefNameKey(FieldName);
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TABSIndexDef* def = FIndexDefs.Items(i);
    for (int32_t c = 0; c < def->ColumnCount(); ++c) {
      TABSIndexColumn& column = def->GetIndexColumn(c);
      if (DefNameKey(column.FFieldName) == key) column.FFieldName = NewFieldName;
    }
  }
  // Open objects hold copies with the old names.
  FOpenIndexList.clear();
}

// ---- temporary indexes ---------------------------------------------------------------

int32_t TABSBaseIndexManager::CreateTemporaryIndex(int32_t SessionID, const std::vector<std::string>& FieldNamesList,
                                                   const std::vector<std::string>& AscDescList,
                                                   const std::vector<std::string>& CaseSensitivityList) {
  TABSIndexDef def;
  std::string name;
  // Tries new random names until none of the definitions already uses it.
  do {
    name = "TEMPORARY_INDEX_" + NewGuidText();
  } while (FIndexDefs.GetDefNumberByName(name) >= 0);
  def.SetName(name);
  def.SetIndexType(itBTree);
  def.SetTemporary(true);
  def.SetUnique(false);
  def.SetPrimary(false);
  def.AssignByNames(FieldNamesList, AscDescList, CaseSensitivityList);
  def.SetSessionID(SessionID);
  // The stamp lets SynchronizeTemporaryIndexes notice later changes to the table.
  def.SetTableState(FTableData->GetRecordManager().TableState());
  // A temporary definition makes GetPageManager choose the temporary page manager for the new
  // tree.
  return CreateIndex(SessionID, def);
}

int32_t TABSBaseIndexManager::FindOrCreateIndex(int32_t SessionID, const std::vector<std::string>& FieldNamesList,
                                                const std::vector<std::string>& AscDescList,
                                                const std::vector<std::string>& CaseSensitivityList,
                                                bool& IsCreated) {
  IsCreated = false;
  const int32_t found = FindIndex(FieldNamesList, AscDescList, CaseSensitivityList, SessionID);
  // -1 from FindIndex means no existing index matches.
  if (found != -1) return found;
  IsCreated = true;
  return CreateTemporaryIndex(SessionID, FieldNamesList, AscDescList, CaseSensitivityList);
}

void TABSBaseIndexManager::DropTemporaryIndexes(int32_t SessionID) {
  // Goes from last to first because DropIndex deletes the definition at i; the ones still to visit
  // keep their positions.
  for (int32_t i = FIndexDefs.Count() - 1; i >= 0; --i) {
    const TABSIndexDef* def = FIndexDefs.Items(i);
    if (def->Temporary()) DropIndex(SessionID, def->ObjectID());
  }
}

void TABSBaseIndexManager::SynchronizeTemporaryIndexes(int32_t SessionID, bool& IsChanged) {
  IsChanged = false;
  // A call made while a synchronization is already running returns at once with IsChanged false.
  if (FSynchronizingTemporaryIndexes) return;
  TFlagGuard synchronizing(FSynchronizingTemporaryIndexes);
  const int32_t state = FTableData->GetRecordManager().TableState();
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TABSIndexDef* def = FIndexDefs.Items(i);
    // Skips permanent indexes and temporary ones whose stamp already equals the table state.
    if (!def->Temporary() || def->TableState() == state) continue;
    TABSIndex* index = OpenIndex(def->ObjectID());
    index->RebuildTemporaryIndex(SessionID);
    ++FTreeGeneration;
    // Root and state go into both the definition and the open object's own copy, so the two agree.
    def->SetRootPageNo(index->IndexDef().RootPageNo());
    def->SetTableState(state);
    index->IndexDef().SetTableState(state);
    IsChanged = true;
  }
}

// ---- keeping indexes in step -------------------------------------------------------------

void TABSBaseIndexManager::IndexChanged(TABSIndex& Index) {
  TABSIndexDef* def = IndexDefByID(Index.IndexID());
  if (!def) return;
  // Counts through uint32_t so that 2147483647 wraps to -2147483648 instead of overflowing a
  // signed int.
  def->SetTableState(static_cast<int32_t>(static_cast<uint32_t>(def->TableState()) + 1u));
  Index.IndexDef().SetTableState(def->TableState());
  // The root is copied only when the index reports one different from the definition's.
  if (def->RootPageNo() != Index.IndexDef().RootPageNo()) def->SetRootPageNo(Index.IndexDef().RootPageNo());
}

void TABSBaseIndexManager::InsertRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                        const TABSPageItemID& RecordID) {
  if (!RecordBuffer) throw EABSException(10389, msg::NilPointer);
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    const int32_t id = FIndexDefs.Items(i)->ObjectID();
    // OpenIndexObject keeps a suspended index unbuilt; its tree is skipped, but IndexChanged still
    // counts the insert.
    TABSIndex* index = OpenIndexObject(id);
    if (!IsSuspended(id)) index->InsertRecord(SessionID, RecordBuffer, RecordID);
    IndexChanged(*index);
  }
}

// ---- building in bulk ----------------------------------------------------------------------

bool TABSBaseIndexManager::IsSuspended(int32_t IndexID) const {
  return std::find(FSuspendedIndexIDs.begin(), FSuspendedIndexIDs.end(), IndexID) != FSuspendedIndexIDs.end();
}

int64_t TABSBaseIndexManager::SuspendedIndexPages(int64_t Records) {
  const int64_t room = FPageManager->PageDataSize() - kBTreePageHeaderSize;
  int64_t pages = 0;
  for (int32_t id : FSuspendedIndexIDs) {
    const TABSIndex* index = OpenIndexObject(id);
    // At least one entry per leaf and two per node, so the divisions below never divide by zero
    // and the loop always ends.
    const int64_t perLeaf = std::max<int64_t>(1, room / index->BulkEntrySize());
    const int64_t perNode = std::max<int64_t>(
        2, room / (index->BulkEntrySize() - kRecordIDSize + kBTreeNodeReferenceSize));
    // Every level full but its last page, plus the top page the root takes over.
    int64_t level = (Records + perLeaf - 1) / perLeaf;
    pages += level + 1;
    while (level > 1) {
      level = (level + perNode - 1) / perNode;
      pages += level;
    }
  }
  return pages;
}

bool TABSBaseIndexManager::SuspendIndexes(int32_t SessionID) {
  // Already suspended: nothing changes, and the session that suspended them stays the recorded
  // one.
  if (!FSuspendedIndexIDs.empty()) return true;
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    const int32_t id = FIndexDefs.Items(i)->ObjectID();
    TABSIndex* index = OpenIndexObject(id);
    // Only indexes on the main page manager are suspended, so temporary indexes stay in step.
    if (index->CanBuildInBulk() && GetPageManager(index) == FPageManager) FSuspendedIndexIDs.push_back(id);
  }
  FSuspendingSessionID = SessionID;
  return !FSuspendedIndexIDs.empty();
}

void TABSBaseIndexManager::BuildSuspendedIndexes(int32_t SessionID, const std::function<void()>& PagesChanged,
                                                 const std::function<void()>& Idle) {
  if (FSuspendedIndexIDs.empty()) return;
  // OpenIndex must not start this again while it runs.
  const std::vector<int32_t> ids = std::move(FSuspendedIndexIDs);
  // A moved-from vector is valid but unspecified, so it is cleared; IsSuspended is now false, so
  // OpenIndex cannot start this build again.
  FSuspendedIndexIDs.clear();
  try {
    std::vector<TABSIndex*> indexes;
    std::vector<std::unique_ptr<TABSEntrySorter>> sorters;
    // The sorts share 8 MiB, with at least 64 KiB each: 3 indexes get 2796202 bytes each, while
    // 200 would get 41943 and are raised to 65536.
    const int64_t memory = std::max<int64_t>(kBulkBuildSortMemory / static_cast<int64_t>(ids.size()), 1 << 16);
    for (int32_t id : ids) {
      TABSIndex* index = OpenIndexObject(id);
      indexes.push_back(index);
      sorters.push_back(std::make_unique<TABSEntrySorter>(
          index->BulkEntrySize(), memory, [index, SessionID](const uint8_t* a, const uint8_t* b) {
            return index->CompareBulkEntries(SessionID, a, b);
          }));
    }

    // One pass over the records feeds every sort.
    std::vector<uint8_t> entry;
    int64_t scanned = 0;
    ForEachRecord(SessionID, [&](const uint8_t* record, const TABSPageItemID& id) {
      for (size_t i = 0; i < indexes.size(); ++i) {
        // Re-zeroed for each index, so bytes MakeBulkEntry does not write are zero.
        entry.assign(static_cast<size_t>(indexes[i]->BulkEntrySize()), 0);
        indexes[i]->MakeBulkEntry(record, id, entry.data());
        sorters[i]->Add(entry.data());
      }
      // The counter advances only when Idle is given; with Idle it fires after records 16384,
      // 32768 and so on.
      if (Idle && ++scanned % kIdleEveryRecords == 0) Idle();
    });

    const std::function<void()> pagesChanged = [&] {
      if (PagesChanged) PagesChanged();
      if (Idle) Idle();
    };
    for (size_t i = 0; i < indexes.size(); ++i) {
      TABSEntrySorter& sorter = *sorters[i];
      // Finish must come before Next; BuildInBulk then pulls the entries in sorted order until
      // Next returns nullptr.
      sorter.Finish();
      indexes[i]->BuildInBulk(SessionID, [&sorter] { return sorter.Next(); },
                              PagesChanged || Idle ? pagesChanged : std::function<void()>{}, !FBulkBuildFailed);
      // Frees this sorter's memory and temporary stream before the next index is built.
      sorters[i].reset();
      if (Idle) Idle();
    }
    if (PagesChanged) PagesChanged();
  } catch (...) {
    // Every id goes back on the suspended list, including indexes already built in this call, so
    // the next OpenIndex builds them all again.
    FSuspendedIndexIDs = ids;
    FBulkBuildFailed = true;
    throw;
  }
  // Reached only when every index was built and the final PagesChanged returned.
  FBulkBuildFailed = false;
  ++FTreeGeneration;
}

void TABSBaseIndexManager::UpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                        const uint8_t* NewRecordBuffer, const TABSPageItemID& RecordID,
                                        bool BeforeNewRecordIsStored) {
  if (!OldRecordBuffer || !NewRecordBuffer) throw EABSException(10389, msg::NilPointer);
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    // Unlike InsertRecord, this uses OpenIndex, so a suspended index is built before the update
    // reaches it.
    TABSIndex* index = OpenIndex(FIndexDefs.Items(i)->ObjectID());
    index->UpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer, RecordID, BeforeNewRecordIsStored);
    // The state is raised only on the call after the record was stored, so one update counts once.
    if (!BeforeNewRecordIsStored) IndexChanged(*index);
  }
}

void TABSBaseIndexManager::DeleteRecord(int32_t SessionID, const TABSPageItemID& RecordID) {
  // The stored record, not the cursor's copy, says where its entries are.
  std::vector<uint8_t> stored;
  // The index entries are found by the stored keys, so an unreadable record leaves every index
  // unchanged.
  if (!ReadRecord(SessionID, RecordID, stored)) return;
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TABSIndex* index = OpenIndex(FIndexDefs.Items(i)->ObjectID());
    index->DeleteRecord(SessionID, stored.data(), RecordID, 20027);
    IndexChanged(*index);
  }
}

// ---- questions in index order ----------------------------------------------------------

void TABSBaseIndexManager::GetRecordBuffer(int32_t SessionID, TABSNavigationInfo& NavigationInfo,
                                           TABSIndexPositionCache* IndexPositionCache, int32_t TableState) {
  TABSIndex* index = OpenIndex(NavigationInfo.IndexID);
  // First and last positions need no current record, so the index answers directly.
  if (NavigationInfo.FirstPosition || NavigationInfo.LastPosition) {
    index->GetRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
    return;
  }
  // The record as stored now gives the key to search by; a record that is
  // gone is found by the values the cursor still holds. A deleted record's
  // slot goes to the next record added on its page, so a record found there
  // under another key is not the cursor's: the walk goes on from where the
  // cursor's record was, never from the stranger's place.
  std::vector<uint8_t> current;
  // The record counts as the cursor's only if it can be read and, when the cursor has a copy, its
  // key under this index is unchanged.
  const bool exists = ReadRecord(SessionID, NavigationInfo.RecordID, current) &&
                      (!NavigationInfo.RecordBuffer || SameKey(*index, current.data(), NavigationInfo.RecordBuffer));
  if (!exists) {
    // With neither a stored record nor the cursor's copy, there is no key to search from.
    if (!NavigationInfo.RecordBuffer) {
      NavigationInfo.GetRecordResult = grrError;
      return;
    }
    // The cursor's values stand in for the missing record, and the index searches for the entry
    // closest to them.
    std::memcpy(current.data(), NavigationInfo.RecordBuffer, CallerRecordSize(*FTableData));
  }
  // The index works on a copy holding the local buffer, so the caller's buffer is written only on
  // success.
  TABSNavigationInfo work = NavigationInfo;
  work.RecordBuffer = current.data();
  if (exists) {
    index->GetRecordBuffer(SessionID, work, IndexPositionCache, TableState);
  } else {
    index->GetClosestRecordBuffer(SessionID, work, IndexPositionCache, TableState);
  }
  NavigationInfo.GetRecordResult = work.GetRecordResult;
  NavigationInfo.FirstPosition = work.FirstPosition;
  NavigationInfo.LastPosition = work.LastPosition;
  // On any result other than grrOK, RecordID and the caller's buffer keep their old values.
  if (work.GetRecordResult == grrOK) {
    NavigationInfo.RecordID = work.RecordID;
    if (NavigationInfo.RecordBuffer) {
      std::memcpy(NavigationInfo.RecordBuffer, current.data(), CallerRecordSize(*FTableData));
    }
  }
}

int64_t TABSBaseIndexManager::GetRecNoByRecordID(int32_t SessionID, int32_t IndexID, const TABSPageItemID& RecordID,
                                                 const uint8_t* RecordBuffer) {
  (void)RecordBuffer;
  TABSIndex* index = OpenIndex(IndexID);
  // A record the table no longer has has no number; the stored one gives
  // the key its entry is filed under.
  std::vector<uint8_t> stored;
  // A record that cannot be read has no number, so the index is never asked.
  if (!ReadRecord(SessionID, RecordID, stored)) return -1;
  return index->GetRecNoByRecordID(SessionID, RecordID, stored.data());
}

bool TABSBaseIndexManager::SameKey(TABSIndex& Index, const uint8_t* Buffer1, const uint8_t* Buffer2) {
  // A comparison result of zero under the index's order means the same key.
  return Index.CompareRecordBuffersByIndex(Buffer1, Buffer2, 0) == 0;
}

bool TABSBaseIndexManager::SameKey(int32_t IndexID, const uint8_t* Buffer1, const uint8_t* Buffer2) {
  return SameKey(*OpenIndex(IndexID), Buffer1, Buffer2);
}

TABSPageItemID TABSBaseIndexManager::GetRecordIDByRecNo(int32_t SessionID, int32_t IndexID, int64_t RecNo) {
  return OpenIndex(IndexID)->GetRecordIDByRecNo(SessionID, RecNo);
}

bool TABSBaseIndexManager::FindKey(int32_t SessionID, int32_t IndexID, const TABSScanSearchCondition& Condition,
                                   uint8_t* RecordBuffer, TABSPageItemID& RecordID) {
  TABSIndex* index = OpenIndex(IndexID);
  // The lower conditions search backward so that the last matching record is found.
  const bool backward = Condition.Condition == scLower || Condition.Condition == scLowerEqual;
  std::unique_ptr<TABSIndexSearchInfo> info = TABSIndex::CreateSearchInfo();
  TABSPageItemID found;
  if (!index->FindRecord(SessionID, true, !backward, &Condition, nullptr, nullptr, found, info.get())) return false;
  if (RecordBuffer) {
    std::vector<uint8_t> stored;
    // An entry whose record cannot be read counts as not found, and RecordID is left unchanged.
    if (!ReadRecord(SessionID, found, stored)) return false;
    std::memcpy(RecordBuffer, stored.data(), CallerRecordSize(*FTableData));
  }
  RecordID = found;
  return true;
}

bool TABSBaseIndexManager::IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID,
                                                    const uint8_t* NewRecordBuffer, const uint8_t* OldRecordBuffer,
                                                    bool ToInsert) {
  if (!NewRecordBuffer) throw EABSException(10389, msg::NilPointer);
  // An empty table is answered without opening the index, so a suspended index is not built here.
  if (FTableData->GetRecordManager().RecordCount() <= 0) return false;
  TABSIndex* index = OpenIndex(IndexID);
  // Inserts, and updates with no old buffer, are tested as inserts of the new key.
  if (ToInsert || !OldRecordBuffer) return !index->CanInsertRecord(SessionID, NewRecordBuffer);
  return !index->CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}

}  // namespace kestrel::engine
