// TABSBaseConstraintManager: the constraints of one open table. It owns the
// table's constraint definitions, ties them to the indexes and fields they
// name (object ids), names unnamed ones, adds and removes the constraints
// that come with unique and primary indexes ("C_Unique$col", "C_PK$col"),
// and checks a record against every constraint before it is stored.
//
// What the table data calls, and when:
//   - opening a table: load the definitions into ConstraintDefs() (the
//     metadata stream), then LinkConstraintDefs().
//   - creating a table: CreateConstraintDefs(defs) after the field and index
//     definitions are in place (new object ids, the table name, links,
//     generated names).
//   - AddIndex of a non-temporary index: AddConstraintFromIndex(def);
//     DeleteIndex: DeleteConstraintForIndexID(id) (before the index goes).
//   - a cursor's post (insert or update) unless the table is temporary:
//     CheckConstraints(SessionID, CurrentRecordBuffer, true, true,
//     CurrentRecordID, ToInsert, EditRecordBuffer); a violation raises
//     EABSException (30319, 30320, 30026, 30029, 30030, 30330), which the
//     cursor turns into engine error -8 with the exception's message.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/page.h"
#include "engine/records/constraint_defs.h"

namespace kestrel::engine {

class TABSIndexedTable;
class TABSBaseIndexManager;
class TABSIndexDef;
class TABSStream;

class TABSBaseConstraintManager {
 public:
  TABSBaseConstraintManager(TABSIndexedTable* aTableData, TABSBaseIndexManager* IndexManager);
  virtual ~TABSBaseConstraintManager() = default;
  TABSBaseConstraintManager(const TABSBaseConstraintManager&) = delete;
  TABSBaseConstraintManager& operator=(const TABSBaseConstraintManager&) = delete;

  // The definitions alone (the table's metadata stream holds them after
  // the index definitions).
  void LoadMetadata(TABSStream& Stream);
  void SaveMetadata(TABSStream& Stream) const;
  TABSConstraintDefs& ConstraintDefs() { return FConstraintDefs; }
  const TABSConstraintDefs& ConstraintDefs() const { return FConstraintDefs; }

  // Table creation: copies the definitions (foreign keys and unknown types
  // fail with 30040 / 30058), gives each a new object id and the table name,
  // then links and names them.
  void CreateConstraintDefs(const TABSConstraintDefs& aConstraintDefs);
  // LinkObjectIds and FillConstraintAutoNames, as after loading.
  void LinkConstraintDefs();

  // Resolves index and column names to object ids (30325/30326 for a
  // missing index, 30331/30332 or 30027 for a missing field, 30037 for a
  // foreign key).
  void LinkObjectId(TABSConstraintDef& ConstraintDef);
  void LinkObjectIds();
  // "$C_NotNull$table$column" / "$C_Check$table$column", with a random
  // number appended while the name is taken (30038 for other unnamed kinds).
  void FillConstraintAutoNames();

  // The constraint of a unique or primary index; none for other indexes.
  void AddConstraintFromIndex(const TABSIndexDef& IndexDef);
  void DeleteConstraintForIndexID(int32_t IndexObjectID);

  // True when the record may be stored. The first violation ends the check:
  // raised with RaiseException, else the result is false. Unique and
  // primary-key constraints are checked only with CheckUniqueIndexes;
  // OldRecordBuffer is the record as it was before an update.
  bool CheckConstraints(int32_t SessionID, const uint8_t* NewRecordBuffer, bool CheckUniqueIndexes,
                        bool RaiseException, const TABSPageItemID& CurrentRecordID, bool ToInsert,
                        const uint8_t* OldRecordBuffer);

 private:
  std::string TableNameOf(const TABSConstraintDef& Def) const;
  // Appends a random number to Base, cut so the whole stays within 255
  // characters, until no other definition has the name.
  std::string FreeName(const std::string& Base, const TABSConstraintDef* Self) const;
  bool NameTaken(const std::string& Name, const TABSConstraintDef* Self) const;
  int32_t FieldNoByObjectID(int32_t ObjectID) const;

  TABSConstraintDefs FConstraintDefs;
  TABSIndexedTable* FTableData;
  TABSBaseIndexManager* LIndexManager;
};

// The constraint manager of a table stored in a database file.
class TABSConstraintManager : public TABSBaseConstraintManager {
 public:
  using TABSBaseConstraintManager::TABSBaseConstraintManager;
};

}  // namespace kestrel::engine
