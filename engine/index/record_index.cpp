/*
 * Keeps a B-tree index over a table's records: it builds the key description from the index
 * definition, keeps leaf entries in step with record inserts, deletes and updates, and answers
 * navigation, record-number, scan, distinct and range-size queries. Each leaf entry pairs a short
 * key with a six-byte record reference, and entries with the same key are ordered by that
 * reference. Nearly every operation opens the root through Root(), which throws the caller's own
 * code when the definition has no root page. The key description FKeyRef is shared: scans,
 * distinct views and buffer comparisons narrow it for one call, and TWholeKeyRestorer widens it
 * again on every exit. Navigation can skip a fresh key search through a position cache stamped
 * with the tree generation and the table state.
 */
#include "engine/index/record_index.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/index/btree_bulk_build.h"
#include "engine/index/index_manager.h"
#include "engine/index/indexed_table.h"
#include "engine/platform/coding.h"
#include "engine/storage/page_manager.h"
#include "engine/records/bits_array.h"
#include "engine/records/field_defs.h"
#include "engine/index/record_bitmap.h"
#include "engine/index/record_manager.h"

namespace kestrel::engine {

namespace {

// A record reference takes four bytes for the page number and two for the item number, and it
// follows the short key in every leaf entry and every bulk entry.
constexpr int32_t kRecordReferenceSize = 6;
using TReference = std::array<uint8_t, kRecordReferenceSize>;

// The reference starts zeroed, then takes the page number at offset 0 and the item number at
// offset 4.
TReference EncodeRef(const TABSPageItemID& id) {
  TReference ref{};
  EncodeInt32(ref.data(), id.PageNo);
  EncodeFixed16(ref.data() + 4, id.PageItemNo);
  return ref;
}

// Reads the same layout that EncodeRef writes, so the pointer must reach at least six readable
// bytes.
TABSPageItemID DecodeRef(const uint8_t* ref) { return {DecodeInt32(ref), DecodeFixed16(ref + 4)}; }

// Scans and distinct views narrow the comparison of the shared key
// description; every other use expects whole keys, so put them back.
class TWholeKeyRestorer {
 public:
  // Only a reference is held, so the key description must outlive the restorer; callers construct
  // it before narrowing, so the destructor undoes the narrowing even when a search throws.
  explicit TWholeKeyRestorer(TABSRecordKeyRef& KeyRef) : FKeyRef(KeyRef) {}
  // Runs on every way out of the scope, so a narrowed compare count or a partial compare buffer
  // never carries over into inserts, deletes or navigation.
  ~TWholeKeyRestorer() {
    FKeyRef.SetCompareFieldCount(FKeyRef.PartCount());
    FKeyRef.SetPartialCompare(nullptr, false);
  }
  // Copying is forbidden, so each narrowing is undone exactly once.
  TWholeKeyRestorer(const TWholeKeyRestorer&) = delete;
  TWholeKeyRestorer& operator=(const TWholeKeyRestorer&) = delete;

 private:
  TABSRecordKeyRef& FKeyRef;
};

// Lower bounds (greater, greater-or-equal) rank -1 and upper bounds (lower, lower-or-equal) rank
// 1; every other condition ranks 0, so a lower bound always sorts before an upper one.
int32_t ConditionRank(TABSSearchCondition c) {
  if (c == scGreater || c == scGreaterEqual) return -1;
  if (c == scLower || c == scLowerEqual) return 1;
  return 0;
}

// After EOF the cursor sits past the last entry; GetRecordBuffer then answers a prior move with
// the last entry and a next move with EOF again.
void SetEOF(TABSNavigationInfo& Nav) {
  Nav.GetRecordResult = grrEOF;
  Nav.LastPosition = true;
  Nav.FirstPosition = false;
}

// After BOF the cursor sits before the first entry; a next move from there starts at the first
// entry.
void SetBOF(TABSNavigationInfo& Nav) {
  Nav.GetRecordResult = grrBOF;
  Nav.FirstPosition = true;
  Nav.LastPosition = false;
}

}  // namespace

// Walks both paths from the root down, and the first level whose entry numbers differ decides.
// Example: (root entry 2, leaf entry 7) against (root entry 3, leaf entry 0) gives -1 at the root
// level, whatever the leaf entries are.
int CompareIndexPositions(const TABSKeyPath& Position1, const TABSKeyPath& Position2) {
  // Only the shared levels are read; a difference in depth is caught after the loop, so neither
  // path is read past its end.
  const int32_t levels = std::min(Position1.Count, Position2.Count);
  for (int32_t i = 0; i < levels; ++i) {
    const TABSKeyPathItem& a = Position1.Item(i);
    const TABSKeyPathItem& b = Position2.Item(i);
    // Equal entries above lead to the same page here.
    if (a.PageNo != b.PageNo) throw EABSException(20051, msg::InvalidIndexKeyPath);
    if (a.EntryNo != b.EntryNo) return a.EntryNo < b.EntryNo ? -1 : 1;
  }
  // Reached only when every shared level is equal, so paths of different depth are rejected
  // instead of being called equal.
  if (Position1.Count != Position2.Count) throw EABSException(20051, msg::InvalidIndexKeyPath);
  return 0;
}

// Example: scGreaterEqual (-1) against scLower (1) gives d = -2 and the result -1, so the first
// condition is the lower bound.
int TABSIndex::CompareConditions(const TABSScanSearchCondition& Condition1,
                                 const TABSScanSearchCondition& Condition2) {
  const int32_t d = ConditionRank(Condition1.Condition) - ConditionRank(Condition2.Condition);
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// ---- key description and tree ----------------------------------------------------

void TABSBTreeRecordIndex::BuildKeyRef() {
  // Starting from an empty description keeps parts from an earlier definition from piling up when
  // the index is opened or created again.
  FKeyRef = TABSRecordKeyRef();
  const TABSFieldDefs& fields = FIndexManager->TableData()->GetFieldDefs();
  // An index without columns is rejected before any part is added.
  if (FIndexDef.ColumnCount() < 1) throw EABSException(20078, msg::IndexInvalidParams);
  for (int32_t i = 0; i < FIndexDef.ColumnCount(); ++i) {
    const TABSIndexColumn& column = FIndexDef.GetIndexColumn(i);
    // Columns are matched to fields by name; an unknown name throws with that name.
    const int32_t fieldNo = fields.GetDefNumberByName(column.FFieldName);
    if (fieldNo < 0) throw EABSException(20043, msg::CannotFindIndexField, column.FFieldName);
    const TABSFieldDef* field = fields.Items(fieldNo);
    // Blob fields are rejected, so every part reads a fixed place in the record buffer.
    if (IsBlobBaseType(field->BaseFieldType())) {
      throw EABSException(20295, msg::CannotIndexBlobField, column.FFieldName);
    }
    // A column without a size of its own is cut where definitions made from
    // names are.
    const int32_t maxIndexedSize = column.FMaxIndexedSize > 0 ? column.FMaxIndexedSize : kDefaultMaxIndexedSize;
    // Each part takes the field's number, its offset and size in the record buffer, its type, its
    // sort order and case flag, and the size at which its value is cut.
    FKeyRef.AddPart(fieldNo, field->MemoryOffset(), field->MemoryDataSize(), field->BaseFieldType(),
                    column.FDescending, column.FCaseInsensitive, maxIndexedSize);
  }
  // Splits need room for a few entries per page; a key too long for that
  // would leave a page that no split can relieve.
  const int64_t leafEntry = static_cast<int64_t>(FKeyRef.ShortKeySize()) + kRecordReferenceSize;
  // The 64-bit sum keeps three times a huge key from overflowing. Example: with 4000 data bytes
  // and a 40-byte header, three leaf entries fit while the key is at most 1314 bytes (3 × 1320 +
  // 40 = 4000).
  if (FKeyRef.ShortKeySize() > UINT16_MAX ||
      kBTreePageHeaderSize + 3 * leafEntry > PageManager()->PageDataSize()) {
    throw EABSException(20078, msg::IndexInvalidParams);
  }
  // The loader lets the key description fetch a whole record by its ID; it holds the manager
  // pointer rather than this index, so it works as long as the manager lives.
  TABSBaseIndexManager* manager = FIndexManager;
  FKeyRef.SetRecordLoader([manager](int32_t SessionID, const TABSPageItemID& RecordID, std::vector<uint8_t>& Buffer) {
    return manager->ReadRecord(SessionID, RecordID, Buffer);
  });
}

// The manager chooses the page manager for this index, so every page of the tree goes through the
// same one.
TABSPageManager* TABSBTreeRecordIndex::PageManager() const { return FIndexManager->GetPageManager(this); }

// Each caller passes its own error code, so a missing root tells which operation failed; the root
// page is opened afresh on every call and released when the pointer goes.
std::unique_ptr<TABSBTreePage> TABSBTreeRecordIndex::Root(int32_t SessionID, int32_t MissingRootCode) {
  if (FIndexDef.RootPageNo() < 0) throw EABSException(MissingRootCode, msg::InvalidPageNumber);
  return TABSBTreePage::Open(PageManager(), &FKeyRef, SessionID, FIndexDef.RootPageNo());
}

// The key is made in a fresh buffer sized by the key description, so calls never share a key.
std::vector<uint8_t> TABSBTreeRecordIndex::MakeShortKey(const uint8_t* RecordBuffer) {
  std::vector<uint8_t> key = FKeyRef.AllocShortKeyBuffer();
  FKeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, key.data());
  return key;
}

// Both records are turned into full keys and compared over the whole key; update and uniqueness
// checks use it to skip index work when the indexed values did not change.
bool TABSBTreeRecordIndex::FullKeysEqual(const uint8_t* Buffer1, const uint8_t* Buffer2) {
  std::vector<uint8_t> key1 = FKeyRef.AllocFullKeyBuffer();
  std::vector<uint8_t> key2 = FKeyRef.AllocFullKeyBuffer();
  FKeyRef.MakeFullKeyFromRecordBuffer(Buffer1, key1.data());
  FKeyRef.MakeFullKeyFromRecordBuffer(Buffer2, key2.data());
  return FKeyRef.CompareFullKeys(key1.data(), key2.data()) == 0;
}

// The root page number is cleared before the key description is built, so a definition that
// BuildKeyRef rejects leaves no page number behind.
void TABSBTreeRecordIndex::CreateIndex(int32_t SessionID, const TABSIndexDef& aIndexDef, bool FillFromTable) {
  FIndexDef.Assign(aIndexDef);
  FIndexDef.SetRootPageNo(-1);
  BuildKeyRef();
  {
    // The inner scope releases the new root before filling, since every insert opens the root
    // again.
    auto root = TABSBTreePage::AddRoot(PageManager(), &FKeyRef, SessionID);
    FIndexDef.SetRootPageNo(root->PageNo());
  }
  // this-> calls the method, which the bool parameter of the same name would otherwise hide.
  if (FillFromTable) this->FillFromTable(SessionID);
}

// Each record is inserted alone, with a full descent from the root; uniqueness is not checked on
// the way.
void TABSBTreeRecordIndex::FillFromTable(int32_t SessionID) {
  FIndexManager->ForEachRecord(SessionID, [&](const uint8_t* record, const TABSPageItemID& id) {
    InsertRecord(SessionID, record, id);
  });
}

// Every page is freed, the root included, and the page number then becomes -1, so any later Root()
// call throws.
void TABSBTreeRecordIndex::DropIndex(int32_t SessionID) {
  {
    // The scope releases the root handle before the definition loses its page number.
    auto root = Root(SessionID, 20119);
    root->FreeAllPages(SessionID, false);
  }
  FIndexDef.SetRootPageNo(-1);
}

// Frees the pages while keeping the root (the true flag), then makes the root an empty leaf, so
// the root page number stays the same.
void TABSBTreeRecordIndex::EmptyIndex(int32_t SessionID) {
  auto root = Root(SessionID, 20120);
  root->FreeAllPages(SessionID, true);
  root->InitAsRoot();
}

// No page is touched: the root page number comes from the given definition as it is.
void TABSBTreeRecordIndex::OpenIndex(const TABSIndexDef& aIndexDef) {
  FIndexDef.Assign(aIndexDef);
  BuildKeyRef();
}

// A temporary index gets a root the first time and is emptied on later rebuilds; in both cases
// every record is then inserted again.
void TABSBTreeRecordIndex::RebuildTemporaryIndex(int32_t SessionID) {
  if (FIndexDef.RootPageNo() < 0) {
    auto root = TABSBTreePage::AddRoot(PageManager(), &FKeyRef, SessionID);
    FIndexDef.SetRootPageNo(root->PageNo());
  } else {
    EmptyIndex(SessionID);
  }
  FillFromTable(SessionID);
}

// The check walks the tree from the root with a path that starts empty.
void TABSBTreeRecordIndex::CheckIntegrity(int32_t SessionID) {
  auto root = Root(SessionID, 20126);
  TABSKeyPath path;
  root->CheckIntegrity(SessionID, path);
}

// ---- building in bulk -----------------------------------------------------------------

bool TABSBTreeRecordIndex::CanBuildInBulk() const {
  // Bulk entries are compared by short key and then reference only, with nothing passed from which
  // a record could be loaded, so the order is complete only when keys are never cut; an existing
  // root is needed because the builder writes under it.
  return !FIndexDef.Unique() && !FIndexDef.Primary() && !FIndexDef.Temporary() && FIndexDef.RootPageNo() >= 0 &&
         FKeyRef.KeysAreNeverTruncated();
}

// Example: a 20-byte short key makes 26-byte entries.
int32_t TABSBTreeRecordIndex::BulkEntrySize() const { return FKeyRef.ShortKeySize() + kRecordReferenceSize; }

// Lays out one bulk entry as the short key followed by the encoded record reference.
void TABSBTreeRecordIndex::MakeBulkEntry(const uint8_t* RecordBuffer, const TABSPageItemID& RecordID,
                                         uint8_t* Entry) {
  const int32_t keySize = FKeyRef.ShortKeySize();
  // The key area is zeroed first, so no bytes from an earlier entry in the same buffer survive
  // past the key.
  std::memset(Entry, 0, static_cast<size_t>(keySize));
  FKeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, Entry);
  const TReference ref = EncodeRef(RecordID);
  std::memcpy(Entry + keySize, ref.data(), ref.size());
}

// Orders entries by key and, on equal keys, by reference, which is the order the tree keeps for
// entries with the same key.
int TABSBTreeRecordIndex::CompareBulkEntries(int32_t SessionID, const uint8_t* Entry1, const uint8_t* Entry2) {
  const int c = FKeyRef.CompareShortKeys(Entry1, Entry2, false, SessionID, nullptr, nullptr);
  if (c != 0) return c;
  const int32_t keySize = FKeyRef.ShortKeySize();
  return TABSBTreeKeyRef::CompareReferences(Entry1 + keySize, Entry2 + keySize, kRecordReferenceSize);
}

// NextEntry returns entries one at a time and ends the loop by returning null; PagesChanged is
// handed to the builder as given.
void TABSBTreeRecordIndex::BuildInBulk(int32_t SessionID, const std::function<const uint8_t*()>& NextEntry,
                                       const std::function<void()>& PagesChanged, bool OldTreeSound) {
  if (!CanBuildInBulk()) throw EABSException(20020, msg::InternalIndexError);
  // The entries come again in full. What a build that failed left is not
  // walked (a commit that broke off may have left it half written): its
  // pages stay taken until the file is repaired.
  if (OldTreeSound) {
    // Only a sound old tree is walked to free its pages; otherwise the root alone is reset and the
    // old pages stay taken.
    EmptyIndex(SessionID);
  } else {
    Root(SessionID, 20126)->InitAsRoot();
  }
  TABSBTreeBulkBuilder builder(PageManager(), &FKeyRef, SessionID, FIndexDef.RootPageNo(), PagesChanged);
  const int32_t keySize = FKeyRef.ShortKeySize();
  while (const uint8_t* entry = NextEntry()) builder.Add(entry, entry + keySize);
  builder.Finish();
}

// Example: 4000 data bytes and 40 bytes per key and node reference give 100.
// ApplyDistinctToRecordBitmap uses this count to turn a path into a bit number.
int32_t TABSBTreeRecordIndex::GetMaxEntriesPerPage() {
  return PageManager()->PageDataSize() / (FKeyRef.ShortKeySize() + kBTreeNodeReferenceSize);
}

// ---- keeping in step ---------------------------------------------------------------

void TABSBTreeRecordIndex::InsertRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                        const TABSPageItemID& RecordID) {
  // Uniqueness is not checked here; CanInsertRecord answers that question separately.
  auto root = Root(SessionID, 20126);
  const std::vector<uint8_t> key = MakeShortKey(RecordBuffer);
  const TReference ref = EncodeRef(RecordID);
  TABSKeyPath path;
  root->InsertLeafEntry(SessionID, key.data(), ref.data(), path);
}

// The old record's values rebuild the stored key and the reference singles out this record among
// entries with the same key; when no entry matches, the caller's code is thrown.
void TABSBTreeRecordIndex::DeleteRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                        const TABSPageItemID& RecordID, int32_t NotFoundCode) {
  auto root = Root(SessionID, 20127);
  const std::vector<uint8_t> key = MakeShortKey(RecordBuffer);
  const TReference ref = EncodeRef(RecordID);
  TABSKeyPath path;
  if (!root->DeleteLeafEntry(SessionID, key.data(), ref.data(), path)) {
    throw EABSException(NotFoundCode, msg::IndexEntryNotFound);
  }
}

// Called before and after the new record is stored: the first call deletes the old entry and the
// second inserts the new one. When the full keys are equal both calls return at once, since the
// entry stays valid.
void TABSBTreeRecordIndex::UpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                        const uint8_t* NewRecordBuffer, const TABSPageItemID& RecordID,
                                        bool BeforeNewRecordIsStored) {
  if (FullKeysEqual(OldRecordBuffer, NewRecordBuffer)) return;
  if (BeforeNewRecordIsStored) {
    DeleteRecord(SessionID, OldRecordBuffer, RecordID, 20250);
  } else {
    InsertRecord(SessionID, NewRecordBuffer, RecordID);
  }
}

bool TABSBTreeRecordIndex::CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) {
  // Only unique and primary indexes refuse records; any other index accepts every key.
  if (!FIndexDef.Unique() && !FIndexDef.Primary()) return true;
  auto root = Root(SessionID, 20293);
  const std::vector<uint8_t> key = MakeShortKey(RecordBuffer);
  TABSKeyPath path;
  // Any entry equal to the key means a duplicate, so the record cannot be added.
  return !root->FindByCondition(SessionID, true, key.data(), scEqual, path);
}

bool TABSBTreeRecordIndex::CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                           const uint8_t* NewRecordBuffer) {
  if (!FIndexDef.Unique() && !FIndexDef.Primary()) return true;
  // With unchanged key values the record can only meet its own entry, so the update is allowed
  // without a search.
  if (FullKeysEqual(OldRecordBuffer, NewRecordBuffer)) return true;
  return CanInsertRecord(SessionID, NewRecordBuffer);
}

// ---- positions and navigation -------------------------------------------------------

bool TABSBTreeRecordIndex::GetIndexPosition(int32_t SessionID, const TABSPageItemID& RecordID,
                                            const uint8_t* RecordBuffer, TABSKeyPath& IndexPosition) {
  // The key is rebuilt from the record's values and searched together with the reference, so the
  // exact entry is found among records with the same key.
  if (!RecordBuffer) throw EABSException(10384, msg::NilPointer);
  auto root = Root(SessionID, 20121);
  const std::vector<uint8_t> key = MakeShortKey(RecordBuffer);
  const TReference ref = EncodeRef(RecordID);
  return root->FindEntry(SessionID, key.data(), ref.data(), IndexPosition);
}

// The two error codes tell which argument was null.
int TABSBTreeRecordIndex::CompareRecordPositionsInIndex(const TABSKeyPath* RecordPosition1,
                                                        const TABSKeyPath* RecordPosition2) {
  if (!RecordPosition1) throw EABSException(10384, msg::NilPointer);
  if (!RecordPosition2) throw EABSException(10385, msg::NilPointer);
  return CompareIndexPositions(*RecordPosition1, *RecordPosition2);
}

// Reads the reference at the position, loads that record into the caller's buffer through the
// record manager, and only on success fills in the navigation result and stamps the cache.
void TABSBTreeRecordIndex::DeliverPosition(TABSBTreePage& Root, int32_t SessionID, const TABSKeyPath& Position,
                                           TABSNavigationInfo& NavigationInfo,
                                           TABSIndexPositionCache* IndexPositionCache, int32_t TableState) {
  std::vector<uint8_t> ref;
  Root.GetEntryAtPosition(SessionID, Position, nullptr, &ref);
  const TABSPageItemID id = DecodeRef(ref.data());
  TABSNavigationInfo fetch;
  fetch.GetRecordMode = grmCurrent;
  fetch.IndexID = NavigationInfo.IndexID;
  fetch.RecordID = id;
  fetch.RecordBuffer = NavigationInfo.RecordBuffer;
  // The record is read straight into the caller's buffer.
  FIndexManager->TableData()->GetRecordManager().GetRecordBuffer(SessionID, fetch);
  if (fetch.GetRecordResult != grrOK) {
    // The index names a record the table no longer has.
    NavigationInfo.GetRecordResult = grrError;
    return;
  }
  NavigationInfo.RecordID = id;
  NavigationInfo.GetRecordResult = grrOK;
  NavigationInfo.FirstPosition = false;
  NavigationInfo.LastPosition = false;
  // The cache keeps the position with the tree generation and table state, the stamps
  // CachedPosition later checks.
  if (IndexPositionCache) {
    IndexPositionCache->Position = Position;
    IndexPositionCache->Position.IndexState = FIndexManager->TreeGeneration();
    IndexPositionCache->IndexID = IndexID();
    IndexPositionCache->RecordID = id;
    IndexPositionCache->TableState = TableState;
  }
}

// Reuses the cached path only when it was made for this index, this record and this table state,
// starts at the current root, and carries the current tree generation.
bool TABSBTreeRecordIndex::CachedPosition(TABSBTreePage& Root, int32_t SessionID,
                                          const TABSNavigationInfo& NavigationInfo,
                                          const TABSIndexPositionCache* IndexPositionCache, int32_t TableState,
                                          TABSKeyPath& Position) {
  if (!IndexPositionCache || IndexPositionCache->IndexID != IndexID() ||
      !(IndexPositionCache->RecordID == NavigationInfo.RecordID) || IndexPositionCache->TableState != TableState) {
    return false;
  }
  const TABSKeyPath& cached = IndexPositionCache->Position;
  if (cached.Count < 1 || cached.Item(0).PageNo != Root.PageNo() ||
      cached.IndexState != FIndexManager->TreeGeneration()) {
    return false;
  }
  // The stamps say the tree is unchanged; the entry itself confirms it, and
  // a position that no longer reads is simply searched again.
  try {
    std::vector<uint8_t> ref;
    Root.GetEntryAtPosition(SessionID, cached, nullptr, &ref);
    if (!(DecodeRef(ref.data()) == NavigationInfo.RecordID)) return false;
  } catch (const EABSException&) {
    return false;
  }
  Position = cached;
  return true;
}

// Moves one entry from the current record. From before the first entry a next move gives the first
// entry and a prior move gives BOF; from after the last, a prior move gives the last entry and a
// next move gives EOF.
void TABSBTreeRecordIndex::GetRecordBuffer(int32_t SessionID, TABSNavigationInfo& NavigationInfo,
                                           TABSIndexPositionCache* IndexPositionCache, int32_t TableState) {
  // The index only moves between entries; reading the current record is not its task.
  if (NavigationInfo.GetRecordMode == grmCurrent) throw EABSException(20053, msg::InvalidGetRecordMode);
  auto root = Root(SessionID, 20123);
  const bool forward = NavigationInfo.GetRecordMode == grmNext;
  TABSKeyPath path;
  if (NavigationInfo.FirstPosition || NavigationInfo.LastPosition) {
    const bool beforeFirst = NavigationInfo.FirstPosition;
    if (beforeFirst && !forward) return SetBOF(NavigationInfo);
    if (!beforeFirst && forward) return SetEOF(NavigationInfo);
    // An empty tree ends at EOF going forward and BOF going back.
    const bool found = forward ? root->GetFirstPosition(SessionID, path) : root->GetLastPosition(SessionID, path);
    if (!found) return forward ? SetEOF(NavigationInfo) : SetBOF(NavigationInfo);
  } else {
    // Without a usable cache the current record is searched by its values, which needs its buffer;
    // without one, or when its entry is gone, the result is an error.
    if (!CachedPosition(*root, SessionID, NavigationInfo, IndexPositionCache, TableState, path)) {
      if (!NavigationInfo.RecordBuffer ||
          !GetIndexPosition(SessionID, NavigationInfo.RecordID, NavigationInfo.RecordBuffer, path)) {
        NavigationInfo.GetRecordResult = grrError;
        return;
      }
    }
    // Stepping off either end gives EOF or BOF instead of a record.
    const bool moved = forward ? root->GetNextPosition(SessionID, path) : root->GetPriorPosition(SessionID, path);
    if (!moved) return forward ? SetEOF(NavigationInfo) : SetBOF(NavigationInfo);
  }
  DeliverPosition(*root, SessionID, path, NavigationInfo, IndexPositionCache, TableState);
}

// Finds the neighbour of a record that has left the index, using its old values still in the
// buffer, so a cursor can move on from it.
void TABSBTreeRecordIndex::GetClosestRecordBuffer(int32_t SessionID, TABSNavigationInfo& NavigationInfo,
                                                  TABSIndexPositionCache* IndexPositionCache, int32_t TableState) {
  if (NavigationInfo.GetRecordMode == grmCurrent) throw EABSException(20053, msg::InvalidGetRecordMode);
  auto root = Root(SessionID, 20123);
  if (!NavigationInfo.RecordBuffer) {
    NavigationInfo.GetRecordResult = grrError;
    return;
  }
  const bool forward = NavigationInfo.GetRecordMode == grmNext;
  // The gone record's values stay put while the found record is read in.
  const std::vector<uint8_t> gone(NavigationInfo.RecordBuffer,
                                  NavigationInfo.RecordBuffer + FIndexManager->RecordBufferSize());
  // The key is made from the saved copy, because delivering the found record overwrites the
  // caller's buffer.
  const std::vector<uint8_t> key = MakeShortKey(gone.data());
  const TReference goneRef = EncodeRef(NavigationInfo.RecordID);
  TABSKeyPath path;
  // Forward starts at the first entry with a key at or above the gone one; backward at the last
  // entry at or below it.
  bool found = root->FindByCondition(SessionID, forward, key.data(), forward ? scGreaterEqual : scLowerEqual, path);
  // Records with the same key are ordered by record ID: the gone record's
  // place among them decides where the walk goes on, so none is skipped. A
  // unique index holds one record per key at a time: one found under the
  // gone record's key is that record added again, which the walk has seen.
  const bool unique = FIndexDef.Unique() || FIndexDef.Primary();
  // Example, non-unique, forward: same-key references 3, 5 and 8 with gone reference 5; entry 3
  // has c < 0 and is passed, 5 has c = 0 and is passed, 8 stops the walk and is delivered. On a
  // unique index every same-key entry is passed.
  while (found) {
    std::vector<uint8_t> entryKey, entryRef;
    root->GetEntryAtPosition(SessionID, path, &entryKey, &entryRef);
    // The first entry with a different key is the neighbour, so the walk ends there.
    if (FKeyRef.CompareShortKeys(key.data(), entryKey.data(), true, SessionID, nullptr, entryRef.data()) != 0) break;
    const int c = TABSBTreeKeyRef::CompareReferences(entryRef.data(), goneRef.data(), kRecordReferenceSize);
    if (!unique && (forward ? c > 0 : c < 0)) break;
    found = forward ? root->GetNextPosition(SessionID, path) : root->GetPriorPosition(SessionID, path);
  }
  if (!found) return forward ? SetEOF(NavigationInfo) : SetBOF(NavigationInfo);
  DeliverPosition(*root, SessionID, path, NavigationInfo, IndexPositionCache, TableState);
}

// ---- record numbers ------------------------------------------------------------------

int64_t TABSBTreeRecordIndex::GetRecNoByRecordID(int32_t SessionID, const TABSPageItemID& RecordID,
                                                 const uint8_t* RecordBuffer) {
  // The record number is the entry's place in its leaf plus the entries of every leaf to its left.
  // Example: entry number 2, with leaves of 10 and 7 entries to the left, gives 3 + 17 = 20.
  TABSKeyPath path;
  if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, path)) return -1;
  int64_t recNo = static_cast<int64_t>(path.LastItem().EntryNo) + 1;
  TABSVisitedPages visited;
  int32_t pageNo = path.LastItem().PageNo;
  visited.Visit(pageNo);
  // Only the left link of the record's own leaf is read here; its entries are already counted
  // through the entry number.
  pageNo = Root(SessionID, 20121)->GetIndexPage(SessionID, pageNo)->LeftPageNo();
  while (pageNo != -1) {
    // A page seen twice means the sibling links form a loop, which would never reach -1.
    if (!visited.Visit(pageNo)) throw EABSException(20032, msg::IndexCircularLinks, pageNo, 0);
    auto page = TABSBTreePage::Open(PageManager(), &FKeyRef, SessionID, pageNo);
    if (!page->IsLeaf()) throw EABSException(20070, msg::IndexInvalidPageNumber);
    recNo += page->EntryCount();
    pageNo = page->LeftPageNo();
  }
  return recNo;
}

// Starts at the first leaf and subtracts whole leaves going right. Example: RecNo 15 with leaves
// of 10 and 7 entries leaves 5 for the second leaf, whose entry 4 is returned.
TABSPageItemID TABSBTreeRecordIndex::GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) {
  auto root = Root(SessionID, 20122);
  TABSKeyPath path;
  // An empty index throws before the record number is checked.
  if (!root->GetFirstPosition(SessionID, path)) throw EABSException(20074, msg::EmptyIndexRecord);
  // Numbers below 1 name no entry; the walk would read before the first.
  if (RecNo < 1) throw EABSException(20078, msg::IndexInvalidParams);
  int64_t remaining = RecNo;
  int32_t pageNo = path.LastItem().PageNo;
  TABSVisitedPages visited;
  while (pageNo != -1) {
    if (!visited.Visit(pageNo)) throw EABSException(20032, msg::IndexCircularLinks, pageNo, 0);
    auto page = TABSBTreePage::Open(PageManager(), &FKeyRef, SessionID, pageNo);
    if (!page->IsLeaf()) throw EABSException(20071, msg::IndexInvalidPageNumber);
    if (remaining <= page->EntryCount()) {
      return DecodeRef(page->GetPReference(static_cast<int32_t>(remaining - 1)));
    }
    remaining -= page->EntryCount();
    pageNo = page->RightPageNo();
  }
  // Reached when the number is above the total of all leaves.
  throw EABSException(20075, msg::RecNoGreaterThanCount);
}

// Follows only the path's entry numbers from the root down, ignoring its page numbers; a path that
// no longer fits the tree (an entry number out of range, or a leaf met at the wrong depth) gives
// false instead of an exception.
bool TABSBTreeRecordIndex::GetRecordIDByIndexPosition(int32_t SessionID, const TABSKeyPath& IndexPos,
                                                      TABSPageItemID& RecordID) {
  if (IndexPos.Count < 1) throw EABSException(20099, msg::IndexInvalidPosition);
  std::unique_ptr<TABSBTreePage> page = Root(SessionID, 20124);
  for (int32_t level = 0; level < IndexPos.Count; ++level) {
    const int32_t entryNo = IndexPos.Item(level).EntryNo;
    if (entryNo < 0 || entryNo >= page->EntryCount()) return false;
    const bool last = level == IndexPos.Count - 1;
    if (page->IsLeaf() != last) return false;
    if (last) {
      RecordID = DecodeRef(page->GetPReference(entryNo));
      return true;
    }
    const int32_t child = page->GetChildPageNo(entryNo);
    page = page->GetIndexPage(SessionID, child);
  }
  return false;
}

// ---- views and scans ----------------------------------------------------------------

void TABSBTreeRecordIndex::ApplyDistinctToRecordBitmap(int32_t SessionID, TABSRecordBitmap* Bitmap,
                                                       int32_t DistinctFieldCount) {
  // Walks every entry in key order and, among visible entries, keeps the first of each run of
  // equal keys and clears the bits of the rest. Example: keys A, A, B all visible leave bits 1, 0,
  // 1.
  if (!Bitmap) throw EABSException(20076, msg::PointerIsNil);
  auto root = Root(SessionID, 20124);
  TWholeKeyRestorer restore(FKeyRef);
  // A count of zero or less compares whole keys.
  FKeyRef.SetCompareFieldCount(DistinctFieldCount > 0 ? DistinctFieldCount : FKeyRef.PartCount());
  TABSBitsArray& bits = Bitmap->Bitmap();
  const int32_t maxEntries = GetMaxEntriesPerPage();
  TABSKeyPath path;
  bool more = root->GetFirstPosition(SessionID, path);
  std::vector<uint8_t> keptKey, keptRef;
  bool haveKept = false;
  while (more) {
    // The bit comes from the path and the page capacity; a bit outside the bitmap, or a clear one,
    // leaves the entry out, and it does not end a run of kept keys.
    const int64_t bit = path.GetBitmapRecNoByIndexPosition(maxEntries);
    if (bit >= 0 && bit < bits.Size() && bits.GetBit(static_cast<int32_t>(bit))) {
      std::vector<uint8_t> key, ref;
      root->GetEntryAtPosition(SessionID, path, &key, &ref);
      if (haveKept &&
          FKeyRef.CompareShortKeys(keptKey.data(), key.data(), true, SessionID, keptRef.data(), ref.data()) == 0) {
        bits.SetBit(static_cast<int32_t>(bit), false);
      } else {
        keptKey = std::move(key);
        keptRef = std::move(ref);
        haveKept = true;
      }
    }
    more = root->GetNextPosition(SessionID, path);
  }
}

// The key is built before the comparison is narrowed, then the search compares only the
// condition's leading parts, with the partial flag and its record buffer; the restorer widens the
// description again afterwards.
bool TABSBTreeRecordIndex::FindByScanCondition(TABSBTreePage& Root, int32_t SessionID,
                                               const TABSScanSearchCondition& Condition, bool First,
                                               bool PartialCompare, TABSKeyPath& Position) {
  if (!Condition.KeyRecordBuffer) throw EABSException(20077, msg::PointerIsNil);
  const std::vector<uint8_t> key = MakeShortKey(Condition.KeyRecordBuffer);
  TWholeKeyRestorer restore(FKeyRef);
  // Example: KeyFieldCount 5 on a three-part key compares 3 parts; 0 also compares all 3.
  const int32_t parts = Condition.KeyFieldCount > 0 ? std::min(Condition.KeyFieldCount, FKeyRef.PartCount())
                                                    : FKeyRef.PartCount();
  FKeyRef.SetCompareFieldCount(parts);
  FKeyRef.SetPartialCompare(Condition.KeyRecordBuffer, PartialCompare);
  return Root.FindByCondition(SessionID, First, key.data(), Condition.Condition, Position);
}

// Returns one record of a range per call; SearchInfo carries the direction, the end position and
// the last position between calls. Only the first call finds the start and the end; later calls
// step on from the saved position.
bool TABSBTreeRecordIndex::FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                                      const TABSScanSearchCondition* StartScanCondition,
                                      const TABSScanSearchCondition* EndScanCondition, const uint8_t* RecordBuffer,
                                      TABSPageItemID& RecordID, TABSIndexSearchInfo* SearchInfo) {
  if (!SearchInfo) throw EABSException(20077, msg::PointerIsNil);
  // A restart is allowed only before the scan has returned anything.
  if (Restart && SearchInfo->Started) throw EABSException(20078, msg::IndexInvalidParams);
  auto root = Root(SessionID, 20124);
  TABSKeyPath position;
  bool step = true;

  if (!SearchInfo->Started) {
    SearchInfo->GoForward = GoForward;
    const bool partial = StartScanCondition && StartScanCondition->PartialCompare;
    const bool hasStart = StartScanCondition && StartScanCondition->KeyRecordBuffer;
    TABSKeyPath start;
    // When no entry meets the start condition the range is empty.
    if (hasStart && !FindByScanCondition(*root, SessionID, *StartScanCondition, GoForward, partial, start)) {
      return false;
    }
    // The record the scan continues from, when it does not restart.
    TABSKeyPath located;
    // When continuing, the given record's own place in the index is looked up.
    const bool hasLocated = !Restart && RecordBuffer && GetIndexPosition(SessionID, RecordID, RecordBuffer, located);

    // The last entry of the range, in scan direction.
    const TABSScanSearchCondition* endCondition =
        EndScanCondition && EndScanCondition->KeyRecordBuffer ? EndScanCondition : (hasStart ? StartScanCondition : nullptr);
    // Without an explicit end the start condition bounds the far end too. Example: scEqual on key
    // K forward finds the first K as start and the last K as end.
    SearchInfo->HasEndPosition = false;
    if (endCondition) {
      // The end is searched from the opposite side, so it lands on the far entry of the range;
      // finding none makes the scan empty.
      if (!FindByScanCondition(*root, SessionID, *endCondition, !GoForward, partial, SearchInfo->EndPosition)) {
        return false;
      }
      SearchInfo->HasEndPosition = true;
    }

    // The start entry is returned without a step, unless the continuing record is at or beyond it
    // in scan direction; then the scan goes on just past that record.
    if (hasStart) {
      position = start;
      step = false;
      if (hasLocated) {
        const int c = CompareIndexPositions(located, start);
        if (GoForward ? c >= 0 : c <= 0) {
          position = located;
          step = true;
        }
      }
    } else if (Restart) {
      // A restart without a start condition begins at the first or last entry, which is returned
      // without a step.
      const bool found = GoForward ? root->GetFirstPosition(SessionID, position)
                                   : root->GetLastPosition(SessionID, position);
      if (!found) return false;
      step = false;
    } else {
      // Neither a start nor a restart: the scan continues after the given record, and ends when
      // its entry cannot be found.
      if (!hasLocated) return false;
      position = located;
    }
  } else {
    // Later calls take the direction from the first call, not from GoForward.
    position = SearchInfo->Position;
  }

  if (step) {
    const bool moved = SearchInfo->GoForward ? root->GetNextPosition(SessionID, position)
                                             : root->GetPriorPosition(SessionID, position);
    if (!moved) return false;
  }
  // The end entry itself is still returned; only entries beyond it end the scan.
  if (SearchInfo->HasEndPosition) {
    const int c = CompareIndexPositions(position, SearchInfo->EndPosition);
    if (SearchInfo->GoForward ? c > 0 : c < 0) return false;
  }
  std::vector<uint8_t> ref;
  root->GetEntryAtPosition(SessionID, position, nullptr, &ref);
  RecordID = DecodeRef(ref.data());
  // The position is saved only when a record is returned.
  SearchInfo->Position = position;
  SearchInfo->Started = true;
  return true;
}

// Keys are built whole before the comparison is narrowed to the leading IndexFieldCount parts (all
// parts when zero or less), and the result is reduced to -1, 0 or 1.
int TABSBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                                      int32_t IndexFieldCount) {
  std::vector<uint8_t> key1 = FKeyRef.AllocFullKeyBuffer();
  std::vector<uint8_t> key2 = FKeyRef.AllocFullKeyBuffer();
  FKeyRef.MakeFullKeyFromRecordBuffer(Buffer1, key1.data());
  FKeyRef.MakeFullKeyFromRecordBuffer(Buffer2, key2.data());
  TWholeKeyRestorer restore(FKeyRef);
  FKeyRef.SetCompareFieldCount(IndexFieldCount > 0 ? IndexFieldCount : FKeyRef.PartCount());
  const int c = FKeyRef.CompareFullKeys(key1.data(), key2.data());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Puts the lower bound first, turns each bound's index position into a fraction of the table, and
// scales the difference by the table's record count.
int64_t TABSBTreeRecordIndex::GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                                        const TABSScanSearchCondition* RangeCondition1,
                                                        const TABSScanSearchCondition* RangeCondition2) {
  auto root = Root(SessionID, 20125);
  const TABSScanSearchCondition* lower = RangeCondition1;
  const TABSScanSearchCondition* upper = RangeCondition2;
  // Both conditions are ordered by rank. Example: scLower given first and scGreater second are
  // swapped.
  if (lower && upper) {
    if (CompareConditions(*lower, *upper) > 0) std::swap(lower, upper);
  } else if (lower && ConditionRank(lower->Condition) > 0) {
    std::swap(lower, upper);
  } else if (upper && ConditionRank(upper->Condition) < 0) {
    std::swap(lower, upper);
  }
  double from = 0;
  double to = 1;
  TABSKeyPath path;
  if (lower && lower->KeyRecordBuffer) {
    // The lower bound is searched from the front and the upper bound from the back; a bound that
    // matches nothing makes the range empty.
    if (!FindByScanCondition(*root, SessionID, *lower, true, lower->PartialCompare, path)) return 0;
    from = path.GetApproxRecNoInPercents();
  }
  if (upper && upper->KeyRecordBuffer) {
    if (!FindByScanCondition(*root, SessionID, *upper, false, upper->PartialCompare, path)) return 0;
    to = path.GetApproxRecNoInPercents();
  }
  // Positions work as fractions, 0 to 1 for the whole table. Example: 0.25 to 0.75 over 1000
  // records gives 500.
  const int64_t count = std::llround((to - from) * static_cast<double>(TableRecordCount));
  // A negative difference or a negative table count gives 0, and the result never exceeds the
  // table count.
  return std::clamp<int64_t>(count, 0, std::max<int64_t>(0, TableRecordCount));
}

}  // namespace kestrel::engine
