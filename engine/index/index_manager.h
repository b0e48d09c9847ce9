// TABSBaseIndexManager: the record indexes of one open table. It owns the
// table's index definitions, opens an index object (record_index.h) per
// definition on demand, keeps every index in step with the table's records,
// creates, empties and drops indexes, keeps session-owned temporary indexes
// (on the table's temporary page manager) in step, and answers the cursors'
// questions in index order: navigation, record numbers, key searches and
// uniqueness.
//
// What the table data calls, and when (all under the table's lock; the
// manager takes no lock of its own):
//   - construction: TABSBaseIndexManager(table, PageManager, TemporaryPageManager)
//     where `table` implements TABSIndexedTable (indexed_table.h).
//   - opening a table: load the index definitions into IndexDefs() (the
//     metadata stream of table_metadata_stream.h reads them; or LoadMetadata).
//   - creating a table: CreateIndexDefs(defs) (each with its object id), then,
//     after the record manager exists, CreateIndexesByIndexDefs(-2); the
//     definitions now carry their root pages: save them with the metadata.
//   - AddIndex: CreateIndex(SessionID, def) -> index id (fills it from the
//     table); DeleteIndex: DropIndex; DeleteAllIndexes: DropAllIndexes;
//     EmptyTable: EmptyAllIndexes; then save the metadata (not for
//     temporary indexes).
//   - InsertRecord: after the record manager stored the record, call
//     InsertRecord(SessionID, CurrentRecordBuffer, CurrentRecordID).
//   - UpdateRecord: UpdateRecord(SessionID, EditRecordBuffer,
//     CurrentRecordBuffer, CurrentRecordID, true) before the record manager
//     rewrites the record, and the same with false after it.
//   - DeleteRecord: DeleteRecord(SessionID, CurrentRecordID) before the
//     record manager deletes the record (the stored record gives the keys).
//   - GetRecordBuffer with an index: GetRecordBuffer(SessionID, Nav,
//     &cursor's TABSIndexPositionCache, record manager's TableState()).
//   - record numbers in index order: GetRecNoByRecordID / GetRecordIDByRecNo.
//   - FindKey: FindKey(SessionID, IndexID, condition, buffer, id).
//   - constraint check before insert/update: the constraint manager
//     (constraint_manager.h) asks IsUniqueConstraintFailed here.
//   - temporary indexes: FindOrCreateIndex / CreateTemporaryIndex,
//     SynchronizeTemporaryIndexes before reading in multi-user mode,
//     DropTemporaryIndexes when the table closes.
//   - RenameField after a field was renamed.
//
// The manager updates the indexes one after another; when one fails, the
// ones before it have changed already and the caller's transaction (or the
// cancelled change set of its session) undoes their pages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/record_index.h"
#include "engine/records/index_defs.h"
#include "engine/records/record_buffer.h"

namespace kestrel::engine {

class TABSIndexedTable;
class TABSPageManager;
class TABSStream;

class TABSBaseIndexManager {
 public:
  TABSBaseIndexManager(TABSIndexedTable* aTableData, TABSPageManager* PageManager,
                       TABSPageManager* TempPageManager);
  virtual ~TABSBaseIndexManager();
  TABSBaseIndexManager(const TABSBaseIndexManager&) = delete;
  TABSBaseIndexManager& operator=(const TABSBaseIndexManager&) = delete;

  // The index definitions alone (the table's metadata stream holds them
  // between the field and the constraint definitions). Loading closes
  // every open index.
  virtual void LoadMetadata(TABSStream& Stream);
  virtual void SaveMetadata(TABSStream& Stream) const;
  // Copies the definitions (table creation).
  virtual void CreateIndexDefs(const TABSIndexDefs& aIndexDefs);
  TABSIndexDefs& IndexDefs() { return FIndexDefs; }
  const TABSIndexDefs& IndexDefs() const { return FIndexDefs; }

  // Builds the tree of every definition (table creation, session -2).
  void CreateIndexesByIndexDefs(int32_t SessionID);
  // Adds a definition with a new object id and builds its tree from the
  // table's records; on failure the definition is removed again.
  int32_t CreateIndex(int32_t SessionID, const TABSIndexDef& IndexDef);
  // 20018 when no definition has that id. A suspended index is built
  // first (see SuspendIndexes).
  TABSIndex* OpenIndex(int32_t IndexID);
  void CloseIndex(int32_t IndexID);
  TABSIndex* FindOpenIndex(int32_t IndexID) const;
  void DropIndex(int32_t SessionID, int32_t IndexID);
  void DropAllIndexes(int32_t SessionID);
  void EmptyIndex(int32_t SessionID, int32_t IndexID);
  void EmptyAllIndexes(int32_t SessionID);

  int32_t FindIndex(const std::vector<std::string>& FieldNames, const std::vector<std::string>& AscDescList,
                    const std::vector<std::string>& CaseSensitivityList, int32_t SessionID) const;
  bool IsIndexExists(const std::vector<std::string>& FieldNames, const std::vector<std::string>& AscDescList,
                     const std::vector<std::string>& CaseSensitivityList, int32_t SessionID) const {
    return FindIndex(FieldNames, AscDescList, CaseSensitivityList, SessionID) != -1;
  }

  // A temporary index of the session, named "TEMPORARY_INDEX_{GUID}", built
  // from the table's records and stamped with the table state.
  int32_t CreateTemporaryIndex(int32_t SessionID, const std::vector<std::string>& FieldNamesList,
                               const std::vector<std::string>& AscDescList,
                               const std::vector<std::string>& CaseSensitivityList);
  int32_t FindOrCreateIndex(int32_t SessionID, const std::vector<std::string>& FieldNamesList,
                            const std::vector<std::string>& AscDescList,
                            const std::vector<std::string>& CaseSensitivityList, bool& IsCreated);
  // Drops every temporary index (they live only while the table is open).
  void DropTemporaryIndexes(int32_t SessionID);
  // Rebuilds every temporary index whose stamp differs from the table
  // state (changes made where this manager did not see them).
  void SynchronizeTemporaryIndexes(int32_t SessionID, bool& IsChanged);

  // Navigation in the order of NavigationInfo.IndexID. Positions before the
  // first or after the last record start at the first or last entry; a
  // record deleted meanwhile continues from where its entry was.
  void GetRecordBuffer(int32_t SessionID, TABSNavigationInfo& NavigationInfo,
                       TABSIndexPositionCache* IndexPositionCache, int32_t TableState);

  // Keeping every index in step (definition order); each definition's
  // FTableState grows by one per change it took part in.
  void InsertRecord(int32_t SessionID, const uint8_t* RecordBuffer, const TABSPageItemID& RecordID);
  void UpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer, const uint8_t* NewRecordBuffer,
                    const TABSPageItemID& RecordID, bool BeforeNewRecordIsStored);
  // Reads the stored record first; a record that cannot be read changes
  // nothing.
  void DeleteRecord(int32_t SessionID, const TABSPageItemID& RecordID);

  // A long run of inserts starts (SessionID's): every index that can be
  // built in bulk (TABSIndex::CanBuildInBulk) is left out of step until
  // BuildSuspendedIndexes, which builds it again from all the records; its
  // state still counts every insert.
  // Any other use of a suspended index builds it first, within the caller's
  // changes. False when no index was suspended.
  bool SuspendIndexes(int32_t SessionID);
  bool HasSuspendedIndexes() const { return !FSuspendedIndexIDs.empty(); }
  // Pages a build of the suspended indexes takes for a table of Records
  // records, at most.
  int64_t SuspendedIndexPages(int64_t Records);
  // Builds the suspended indexes from the table's records as they are now:
  // one pass over the records, an external sort per index, each tree
  // written bottom-up, every page once. PagesChanged, when given, is called
  // now and then between pages and once at the end (the caller commits
  // there, so that memory stays bounded). After a failure, the last commit
  // included, the indexes stay suspended. Idle, when given, is called now
  // and then.
  void BuildSuspendedIndexes(int32_t SessionID, const std::function<void()>& PagesChanged,
                             const std::function<void()>& Idle = {});

  // Record numbers (from 1) in the order of an index; -1 for a record the
  // table does not have (RecordBuffer is not needed: the stored record is
  // read).
  int64_t GetRecNoByRecordID(int32_t SessionID, int32_t IndexID, const TABSPageItemID& RecordID,
                             const uint8_t* RecordBuffer);
  TABSPageItemID GetRecordIDByRecNo(int32_t SessionID, int32_t IndexID, int64_t RecNo);
  // The first record whose key meets Condition (the last one for scLower
  // and scLowerEqual), read into RecordBuffer when given; false when none.
  bool FindKey(int32_t SessionID, int32_t IndexID, const TABSScanSearchCondition& Condition,
               uint8_t* RecordBuffer, TABSPageItemID& RecordID);
  // The duplicate test of unique constraints: an empty table never has a
  // duplicate; an insert fails when the index cannot take the key, an update
  // when the key changed to one the index holds.
  bool IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID, const uint8_t* NewRecordBuffer,
                                const uint8_t* OldRecordBuffer, bool ToInsert);

  TABSPageManager* GetPageManager(const TABSIndex* Index) const;
  // Renames the column in every definition that names the field.
  void RenameField(const std::string& FieldName, const std::string& NewFieldName);

  // Every record of the table in physical order, read into a buffer of
  // RecordBufferSize bytes that is lent to Visit for the call.
  void ForEachRecord(int32_t SessionID,
                     const std::function<void(const uint8_t* RecordBuffer, const TABSPageItemID& RecordID)>& Visit);
  // Reads a record of the table into Buffer (resized to the memory record
  // size); false when there is none at RecordID.
  bool ReadRecord(int32_t SessionID, const TABSPageItemID& RecordID, std::vector<uint8_t>& Buffer);
  int32_t RecordBufferSize() const;
  // Whether two records file under the same entry key of an index (whole
  // values): a record read again by its identifier is the one a cursor
  // holds only while its key is the same.
  bool SameKey(int32_t IndexID, const uint8_t* Buffer1, const uint8_t* Buffer2);
  TABSIndexedTable* TableData() const { return FTableData; }
  // Changes whenever a tree is emptied, dropped or rebuilt without the
  // table state changing, so that cached positions in it are not trusted.
  int32_t TreeGeneration() const { return FTreeGeneration; }

 private:
  TABSIndexDef* IndexDefByID(int32_t IndexID) const;
  // OpenIndex without building a suspended index.
  TABSIndex* OpenIndexObject(int32_t IndexID);
  bool IsSuspended(int32_t IndexID) const;
  std::unique_ptr<TABSIndex> MakeIndex();
  // Marks one more change in a definition and copies the index's root.
  void IndexChanged(TABSIndex& Index);
  // Removes the definition and the open object of an index.
  void ForgetIndex(int32_t IndexID);
  static bool SameKey(TABSIndex& Index, const uint8_t* Buffer1, const uint8_t* Buffer2);

  TABSIndexedTable* FTableData;
  TABSIndexDefs FIndexDefs;
  std::vector<std::unique_ptr<TABSIndex>> FOpenIndexList;
  TABSPageManager* FPageManager;
  TABSPageManager* FTemporaryPageManager;
  bool FSynchronizingTemporaryIndexes = false;
  std::vector<int32_t> FSuspendedIndexIDs;
  int32_t FSuspendingSessionID = kInvalidSessionID;
  // The last build broke off: the trees it touched are not to be trusted.
  bool FBulkBuildFailed = false;
  int32_t FTreeGeneration = 0;
};

}  // namespace kestrel::engine
