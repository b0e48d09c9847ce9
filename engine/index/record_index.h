// Record indexes: TABSIndex, the index object the index manager opens for
// one index definition, and TABSBTreeRecordIndex, the only kind there is, a
// B-tree (btree_page.h) whose entries are (short key of a record, record ID).
//
// Keys are built by TABSRecordKeyRef (record_key_ref.h) from memory record
// buffers of the table. Entries with equal keys are ordered by record ID, so
// every record has exactly one place in an index; that place is what
// navigation, record numbers and range scans work with.
//
// An index object holds its own copy of the definition. Positions (key
// paths) stay valid only while the tree is unchanged; callers stamp them
// with the table state (TABSIndexPositionCache) and search again otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/index/btree_key.h"
#include "engine/index/btree_page.h"
#include "engine/index/key_path.h"
#include "engine/index/record_key_ref.h"
#include "engine/records/index_defs.h"
#include "engine/records/record_buffer.h"

namespace kestrel::engine {

class TABSBaseIndexManager;
class TABSPageManager;
class TABSRecordBitmap;

// The last index position a cursor looked up, trusted while the index,
// record and table state are the same.
struct TABSIndexPositionCache {
  TABSKeyPath Position;
  int32_t IndexID = -1;
  TABSPageItemID RecordID;
  int32_t TableState = -1;
};

// One bound of a scan: the relation (entry key <Condition> key) and the key
// values in a record buffer of the table's layout. KeyFieldCount leading key
// parts take part (0 or more than the index has: all of them); with
// PartialCompare, string parts compare as prefixes of the given values.
struct TABSScanSearchCondition {
  TABSSearchCondition Condition = scNone;
  const uint8_t* KeyRecordBuffer = nullptr;
  int32_t KeyFieldCount = 0;
  bool PartialCompare = false;
  int32_t IndexID = -1;
};

// The state of a range scan between FindRecord calls.
struct TABSIndexSearchInfo {
  TABSKeyPath Position;
  TABSKeyPath EndPosition;
  bool HasEndPosition = false;
  bool Started = false;
  bool GoForward = true;
};

class TABSIndex {
 public:
  explicit TABSIndex(TABSBaseIndexManager* IndexManager) : FIndexManager(IndexManager) {}
  virtual ~TABSIndex() = default;
  TABSIndex(const TABSIndex&) = delete;
  TABSIndex& operator=(const TABSIndex&) = delete;

  // Builds the tree of a new index (its root page number goes into the
  // object's copy of the definition); with FillFromTable every record of the
  // table is inserted.
  virtual void CreateIndex(int32_t SessionID, const TABSIndexDef& aIndexDef, bool FillFromTable) = 0;
  // Frees every page, root included (20119 without a tree).
  virtual void DropIndex(int32_t SessionID) = 0;
  // Frees every page but the root, which becomes an empty leaf (20120).
  virtual void EmptyIndex(int32_t SessionID) = 0;
  virtual void OpenIndex(const TABSIndexDef& aIndexDef) = 0;
  // Empties the tree and inserts every record of the table again.
  virtual void RebuildTemporaryIndex(int32_t SessionID) = 0;

  // Navigation in index order (grmNext / grmPrior from NavigationInfo's
  // position); the found record is read into NavigationInfo.
  virtual void GetRecordBuffer(int32_t SessionID, TABSNavigationInfo& NavigationInfo,
                               TABSIndexPositionCache* IndexPositionCache, int32_t TableState) = 0;
  // The same from a record that is no longer in the table: NavigationInfo's
  // RecordBuffer holds its last values.
  virtual void GetClosestRecordBuffer(int32_t SessionID, TABSNavigationInfo& NavigationInfo,
                                      TABSIndexPositionCache* IndexPositionCache, int32_t TableState) = 0;

  // The position of the entry (key of RecordBuffer, RecordID); false when
  // the index has no such entry.
  virtual bool GetIndexPosition(int32_t SessionID, const TABSPageItemID& RecordID, const uint8_t* RecordBuffer,
                                TABSKeyPath& IndexPosition) = 0;
  // Orders two positions of this index (10384 / 10385 for a missing one).
  virtual int CompareRecordPositionsInIndex(const TABSKeyPath* RecordPosition1,
                                            const TABSKeyPath* RecordPosition2) = 0;
  // Record numbers count from 1 in index order. GetRecNoByRecordID gives -1
  // for a record the index does not hold; GetRecordIDByRecNo fails with
  // 20074 on an empty index and 20075 beyond the last entry.
  virtual int64_t GetRecNoByRecordID(int32_t SessionID, const TABSPageItemID& RecordID,
                                     const uint8_t* RecordBuffer) = 0;
  virtual TABSPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) = 0;
  // Of each run of visible records whose first DistinctFieldCount key parts
  // are equal, only the first stays visible (an index-based bitmap).
  virtual void ApplyDistinctToRecordBitmap(int32_t SessionID, TABSRecordBitmap* Bitmap,
                                           int32_t DistinctFieldCount) = 0;

  static std::unique_ptr<TABSIndexSearchInfo> CreateSearchInfo() { return std::make_unique<TABSIndexSearchInfo>(); }
  // One step of a range scan; false when the range has no further record.
  virtual bool FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                          const TABSScanSearchCondition* StartScanCondition,
                          const TABSScanSearchCondition* EndScanCondition, const uint8_t* RecordBuffer,
                          TABSPageItemID& RecordID, TABSIndexSearchInfo* SearchInfo) = 0;
  // Two records in index order over their first IndexFieldCount key parts
  // (whole values; 0: all parts).
  virtual int CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                          int32_t IndexFieldCount) = 0;
  // Lower bounds (scGreater, scGreaterEqual) order before upper bounds
  // (scLower, scLowerEqual).
  static int CompareConditions(const TABSScanSearchCondition& Condition1,
                               const TABSScanSearchCondition& Condition2);
  virtual int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                            const TABSScanSearchCondition* RangeCondition1,
                                            const TABSScanSearchCondition* RangeCondition2) = 0;

  // Uniqueness: always true for an index that is neither unique nor
  // primary. Keys compare on whole values; two nulls are equal.
  virtual bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) = 0;
  virtual bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                               const uint8_t* NewRecordBuffer) = 0;

  virtual void InsertRecord(int32_t SessionID, const uint8_t* RecordBuffer, const TABSPageItemID& RecordID) = 0;
  // Raises NotFoundCode when the entry is not in the tree.
  virtual void DeleteRecord(int32_t SessionID, const uint8_t* RecordBuffer, const TABSPageItemID& RecordID,
                            int32_t NotFoundCode) = 0;
  // Called before and after the record itself is rewritten: the old entry
  // leaves before, the new one arrives after, and only when the key changed.
  virtual void UpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer, const uint8_t* NewRecordBuffer,
                            const TABSPageItemID& RecordID, bool BeforeNewRecordIsStored) = 0;
  virtual int32_t GetMaxEntriesPerPage() = 0;
  // The record at a position given by entry numbers only (page numbers
  // are not used); false when the position names no entry.
  virtual bool GetRecordIDByIndexPosition(int32_t SessionID, const TABSKeyPath& IndexPos,
                                          TABSPageItemID& RecordID) = 0;
  // Raises the integrity errors of the tree.
  virtual void CheckIntegrity(int32_t SessionID) = 0;

  // Building in bulk (index_manager.h): whether the tree can be filled
  // bottom-up from sorted entries (neither unique nor primary, so nothing
  // must be refused on the way; keys never cut short, so entries order
  // without the records; on the table's own pages); an entry is the short
  // key of a record followed by its record ID. BuildInBulk empties the tree
  // and fills it from entries given in CompareBulkEntries order.
  virtual bool CanBuildInBulk() const = 0;
  virtual int32_t BulkEntrySize() const = 0;
  virtual void MakeBulkEntry(const uint8_t* RecordBuffer, const TABSPageItemID& RecordID, uint8_t* Entry) = 0;
  virtual int CompareBulkEntries(int32_t SessionID, const uint8_t* Entry1, const uint8_t* Entry2) = 0;
  virtual void BuildInBulk(int32_t SessionID, const std::function<const uint8_t*()>& NextEntry,
                           const std::function<void()>& PagesChanged) = 0;

  const TABSIndexDef& IndexDef() const { return FIndexDef; }
  TABSIndexDef& IndexDef() { return FIndexDef; }
  int32_t IndexID() const { return FIndexDef.ObjectID(); }

 protected:
  TABSBaseIndexManager* FIndexManager;
  TABSIndexDef FIndexDef;
};

class TABSBTreeRecordIndex : public TABSIndex {
 public:
  explicit TABSBTreeRecordIndex(TABSBaseIndexManager* IndexManager) : TABSIndex(IndexManager) {}

  void CreateIndex(int32_t SessionID, const TABSIndexDef& aIndexDef, bool FillFromTable) override;
  void DropIndex(int32_t SessionID) override;
  void EmptyIndex(int32_t SessionID) override;
  void OpenIndex(const TABSIndexDef& aIndexDef) override;
  void RebuildTemporaryIndex(int32_t SessionID) override;
  void GetRecordBuffer(int32_t SessionID, TABSNavigationInfo& NavigationInfo,
                       TABSIndexPositionCache* IndexPositionCache, int32_t TableState) override;
  void GetClosestRecordBuffer(int32_t SessionID, TABSNavigationInfo& NavigationInfo,
                              TABSIndexPositionCache* IndexPositionCache, int32_t TableState) override;
  bool GetIndexPosition(int32_t SessionID, const TABSPageItemID& RecordID, const uint8_t* RecordBuffer,
                        TABSKeyPath& IndexPosition) override;
  int CompareRecordPositionsInIndex(const TABSKeyPath* RecordPosition1,
                                    const TABSKeyPath* RecordPosition2) override;
  int64_t GetRecNoByRecordID(int32_t SessionID, const TABSPageItemID& RecordID,
                             const uint8_t* RecordBuffer) override;
  TABSPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) override;
  void ApplyDistinctToRecordBitmap(int32_t SessionID, TABSRecordBitmap* Bitmap,
                                   int32_t DistinctFieldCount) override;
  bool FindRecord(int32_t SessionID, bool Restart, bool GoForward, const TABSScanSearchCondition* StartScanCondition,
                  const TABSScanSearchCondition* EndScanCondition, const uint8_t* RecordBuffer,
                  TABSPageItemID& RecordID, TABSIndexSearchInfo* SearchInfo) override;
  int CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2, int32_t IndexFieldCount) override;
  int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                    const TABSScanSearchCondition* RangeCondition1,
                                    const TABSScanSearchCondition* RangeCondition2) override;
  bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) override;
  bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer, const uint8_t* NewRecordBuffer) override;
  void InsertRecord(int32_t SessionID, const uint8_t* RecordBuffer, const TABSPageItemID& RecordID) override;
  void DeleteRecord(int32_t SessionID, const uint8_t* RecordBuffer, const TABSPageItemID& RecordID,
                    int32_t NotFoundCode) override;
  void UpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer, const uint8_t* NewRecordBuffer,
                    const TABSPageItemID& RecordID, bool BeforeNewRecordIsStored) override;
  int32_t GetMaxEntriesPerPage() override;
  bool GetRecordIDByIndexPosition(int32_t SessionID, const TABSKeyPath& IndexPos, TABSPageItemID& RecordID) override;
  void CheckIntegrity(int32_t SessionID) override;
  bool CanBuildInBulk() const override;
  int32_t BulkEntrySize() const override;
  void MakeBulkEntry(const uint8_t* RecordBuffer, const TABSPageItemID& RecordID, uint8_t* Entry) override;
  int CompareBulkEntries(int32_t SessionID, const uint8_t* Entry1, const uint8_t* Entry2) override;
  void BuildInBulk(int32_t SessionID, const std::function<const uint8_t*()>& NextEntry,
                   const std::function<void()>& PagesChanged) override;

  TABSRecordKeyRef& KeyRef() { return FKeyRef; }

 private:
  // One part per index column, from the table's field definitions (20043
  // for a missing field, 20295 for a blob field).
  void BuildKeyRef();
  TABSPageManager* PageManager() const;
  // The root page; MissingRootCode when the index has no tree.
  std::unique_ptr<TABSBTreePage> Root(int32_t SessionID, int32_t MissingRootCode);
  std::vector<uint8_t> MakeShortKey(const uint8_t* RecordBuffer);
  bool FullKeysEqual(const uint8_t* Buffer1, const uint8_t* Buffer2);
  // The first (or last) entry meeting a scan condition; PartialCompare
  // decides prefix comparison of string parts.
  bool FindByScanCondition(TABSBTreePage& Root, int32_t SessionID, const TABSScanSearchCondition& Condition,
                           bool First, bool PartialCompare, TABSKeyPath& Position);
  // Reads the record at Position into NavigationInfo and refreshes the cache.
  void DeliverPosition(TABSBTreePage& Root, int32_t SessionID, const TABSKeyPath& Position,
                       TABSNavigationInfo& NavigationInfo, TABSIndexPositionCache* IndexPositionCache,
                       int32_t TableState);
  // The cached position of NavigationInfo's record, when it can be trusted.
  bool CachedPosition(TABSBTreePage& Root, int32_t SessionID, const TABSNavigationInfo& NavigationInfo,
                      const TABSIndexPositionCache* IndexPositionCache, int32_t TableState, TABSKeyPath& Position);
  void FillFromTable(int32_t SessionID);

  TABSRecordKeyRef FKeyRef;
};

// Orders two positions of one tree entry by entry from the root down; paths
// that part at a page without parting at an entry above are not positions of
// the same tree (20051).
int CompareIndexPositions(const TABSKeyPath& Position1, const TABSKeyPath& Position2);

}  // namespace kestrel::engine
