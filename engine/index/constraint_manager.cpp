/*
 * Keeps one table's constraint definitions tied to its fields and indexes, and checks records
 * against them. Definitions come in three ways: loaded from the metadata stream, copied at table
 * creation, or added one at a time for unique and primary indexes. Each of these ends by resolving
 * column and index names to object ids, through the table's field definitions and the index
 * manager. Unnamed not-null and check definitions then get generated names that no other
 * definition's DefNameKey matches. CheckConstraints walks the definitions in list order, reading
 * fields from the raw record buffer by object id and asking the index manager about uniqueness.
 */
#include "engine/index/constraint_manager.h"

#include <memory>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/index/index_manager.h"
#include "engine/index/indexed_table.h"
#include "engine/platform/system.h"
#include "engine/records/field_defs.h"
#include "engine/records/index_defs.h"
#include "engine/records/meta_object_def.h"
#include "engine/records/record_buffer.h"
#include "engine/records/value_compare.h"

namespace kestrel::engine {

namespace {

// The limit covers the whole name, any numeric suffix included.
constexpr size_t kMaxNameLength = 255;
// The sequential fallback in FreeName walks these same 65535 suffixes, so one base can yield at
// most that many generated names.
constexpr uint32_t kNameSuffixRange = 65535;  // suffixes 0 .. 65534

// Returns s unchanged when it has at most n characters; Cut("abcdef", 4) gives "abcd".
std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

}  // namespace

TABSBaseConstraintManager::TABSBaseConstraintManager(TABSIndexedTable* aTableData, TABSBaseIndexManager* IndexManager)
    : FTableData(aTableData), LIndexManager(IndexManager) {
  // Neither pointer is owned. A null one fails construction with 20045 instead of failing at first
  // use.
  if (!FTableData || !LIndexManager) throw EABSException(20045, msg::PointerIsNil);
}

// Reads the definitions only; nothing here links or names them.
void TABSBaseConstraintManager::LoadMetadata(TABSStream& Stream) { FConstraintDefs.LoadFromStream(Stream); }

void TABSBaseConstraintManager::SaveMetadata(TABSStream& Stream) const { FConstraintDefs.SaveToStream(Stream); }

void TABSBaseConstraintManager::CreateConstraintDefs(const TABSConstraintDefs& aConstraintDefs) {
  // Every type is checked before anything is cleared, so a rejected set leaves the current
  // definitions untouched.
  for (int32_t i = 0; i < aConstraintDefs.Count(); ++i) {
    const TABSConstraintType type = aConstraintDefs.Items(i)->ConstraintType();
    if (type == ctFK) throw EABSException(30040, msg::NotImplementedYet);
    if (type > ctCheck) throw EABSException(30058, msg::NotImplementedYet);
  }
  // Copied one by one: unnamed definitions all share the empty name until
  // FillConstraintAutoNames gives them theirs; named ones must differ.
  FConstraintDefs.Clear();
  for (int32_t i = 0; i < aConstraintDefs.Count(); ++i) {
    const TABSConstraintDef* src = aConstraintDefs.Items(i);
    // A repeated non-empty name fails with 10424, by which time FConstraintDefs is already cleared
    // and partly refilled.
    if (!src->Name().empty() && FConstraintDefs.GetDefNumberByName(src->Name()) >= 0) {
      throw EABSException(10424, msg::DuplicateFieldName, src->Name());
    }
    std::unique_ptr<TABSConstraintDef> def = CreateConstraintDef(src->ConstraintType());
    // A type with no definition class fails with 30035.
    if (!def) throw EABSException(30035, msg::NotImplementedYet);
    def->Assign(*src);
    FConstraintDefs.Add(std::move(def));
  }
  const std::string tableName = FTableData->GetTableName();
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TABSConstraintDef* def = FConstraintDefs.Items(i);
    // Each copy gets a fresh object id from the table, in list order, whatever id the source
    // carried.
    def->SetObjectID(FTableData->GetNewObjectId());
    def->SetTableName(tableName);
  }
  // This runs after the table names are set, because auto names read them through TableNameOf.
  LinkConstraintDefs();
}

void TABSBaseConstraintManager::LinkConstraintDefs() {
  // Linking comes first, so a missing field or index throws before any name is generated.
  LinkObjectIds();
  FillConstraintAutoNames();
}

// ---- links and names -------------------------------------------------------------------

void TABSBaseConstraintManager::LinkObjectId(TABSConstraintDef& ConstraintDef) {
  const TABSFieldDefs& fields = FTableData->GetFieldDefs();
  switch (ConstraintDef.ConstraintType()) {
    case ctPK:
    case ctUnique: {
      const bool primary = ConstraintDef.ConstraintType() == ctPK;
      // Primary definitions derive from the unique class, so one cast serves both. Only the error
      // codes differ, for example 30325 against 30326 for a missing index.
      auto& def = static_cast<TABSConstraintDefUnique&>(ConstraintDef);
      const TABSIndexDef* index = LIndexManager->IndexDefs().GetIndexDefByName(def.IndexName());
      if (!index) throw EABSException(primary ? 30325 : 30326, msg::IndexNameNotFound, def.IndexName());
      def.SetIndexObjectID(index->ObjectID());
      // The first missing field throws, leaving the columns before it already linked.
      for (TABSConstraintColumn& column : def.Columns) {
        const TABSFieldDef* field = fields.GetFieldDefByName(column.ColumnName);
        if (!field) throw EABSException(primary ? 30331 : 30332, msg::FieldNameNotFound, column.ColumnName);
        column.ColumnObjectID = field->ObjectID();
      }
      break;
    }
    case ctNotNull:
    case ctCheck: {
      // Check definitions are reached through the not-null cast, as in FillConstraintAutoNames;
      // both name a single column.
      auto& def = static_cast<TABSConstraintDefNotNull&>(ConstraintDef);
      const TABSFieldDef* field = fields.GetFieldDefByName(def.ColumnName());
      if (!field) throw EABSException(30027, msg::FieldNameNotFound, def.ColumnName());
      def.SetColumnObjectID(field->ObjectID());
      break;
    }
    case ctFK:
      throw EABSException(30037, msg::NotImplementedYet);
    default:
      throw EABSException(30316, msg::UnknownConstraintType, static_cast<int>(ConstraintDef.ConstraintType()));
  }
}

void TABSBaseConstraintManager::LinkObjectIds() {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) LinkObjectId(*FConstraintDefs.Items(i));
}

std::string TABSBaseConstraintManager::TableNameOf(const TABSConstraintDef& Def) const {
  // A definition with no table name falls back to the table's current name.
  return Def.TableName().empty() ? FTableData->GetTableName() : Def.TableName();
}

bool TABSBaseConstraintManager::NameTaken(const std::string& Name, const TABSConstraintDef* Self) const {
  // Both sides go through DefNameKey, so names with the same key count as taken. Self is skipped,
  // so a definition never collides with its own name, and unnamed definitions never collide at
  // all.
  const std::string key = DefNameKey(Name);
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TABSConstraintDef* def = FConstraintDefs.Items(i);
    if (def != Self && !def->Name().empty() && DefNameKey(def->Name()) == key) return true;
  }
  return false;
}

std::string TABSBaseConstraintManager::FreeName(const std::string& Base, const TABSConstraintDef* Self) const {
  // The suffix must survive the cut to 255 characters, or a long base
  // would give the same taken name on every draw.
  auto candidate = [&](uint32_t n) {
    // With n = 42 and a 300-character base, the base is cut to 253 characters and "42" is
    // appended, giving exactly 255.
    const std::string suffix = std::to_string(n);
    return Cut(Base, kMaxNameLength - suffix.size()) + suffix;
  };
  // Up to 4096 random draws come first, then an in-order scan of every suffix.
  for (int attempt = 0; attempt < 4096; ++attempt) {
    const std::string name = candidate(platform::RandomBelow(kNameSuffixRange));
    if (!NameTaken(name, Self)) return name;
  }
  for (uint32_t n = 0; n < kNameSuffixRange; ++n) {
    const std::string name = candidate(n);
    if (!NameTaken(name, Self)) return name;
  }
  // Reached only when every suffixed name of this base is taken.
  throw EABSException(30038, msg::NotImplementedYet);
}

void TABSBaseConstraintManager::FillConstraintAutoNames() {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TABSConstraintDef* def = FConstraintDefs.Items(i);
    // Named definitions are left as they are, including generated names, so running this again
    // after loading renames nothing.
    if (!def->Name().empty()) continue;
    const TABSConstraintType type = def->ConstraintType();
    // An unnamed unique or primary definition cannot be named here and fails with 30038.
    if (type != ctNotNull && type != ctCheck) throw EABSException(30038, msg::NotImplementedYet);
    const auto* column = static_cast<const TABSConstraintDefNotNull*>(def);
    // A not-null constraint on column Age of table People gets the base "$C_NotNull$People$Age".
    const std::string base = std::string("$") + (type == ctNotNull ? "C_NotNull" : "C_Check") + "$" +
                             TableNameOf(*def) + "$" + column->ColumnName();
    const std::string name = Cut(base, kMaxNameLength);
    // The cut name is kept when it is free. Otherwise FreeName gets the uncut base and does its
    // own cut around the suffix.
    def->SetName(NameTaken(name, def) ? FreeName(base, def) : name);
  }
}

// ---- constraints of indexes ------------------------------------------------------------

void TABSBaseConstraintManager::AddConstraintFromIndex(const TABSIndexDef& IndexDef) {
  // Primary is tested first, so an index flagged both primary and unique becomes a PK constraint.
  if (!IndexDef.Primary() && !IndexDef.Unique()) return;
  std::unique_ptr<TABSConstraintDefUnique> def;
  std::string name;
  if (IndexDef.Primary()) {
    def = std::make_unique<TABSConstraintDefPrimary>();
    name = "C_PK";
  } else {
    def = std::make_unique<TABSConstraintDefUnique>();
    name = "C_Unique";
  }
  for (int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
    const std::string& field = IndexDef.GetIndexColumn(i).FFieldName;
    // An index on columns A and B gives "C_Unique$A$B", with no leading "$" and no table name,
    // unlike generated not-null names.
    name += "$" + field;
    // The column object id stays -1 until LinkObjectId below fills it.
    def->Columns.push_back({field, -1});
  }
  // Two indexes on the same columns would give two constraints of one
  // name, which no copy of the definitions accepts.
  def->SetName(NameTaken(Cut(name, kMaxNameLength), nullptr) ? FreeName(name, nullptr) : Cut(name, kMaxNameLength));
  def->SetTableSchemaName("");
  def->SetTableSchemaObjectID(0);
  def->SetTableName(FTableData->GetTableName());
  def->SetTableObjectID(0);
  def->SetIndexName(IndexDef.Name());
  def->SetIndexObjectID(IndexDef.ObjectID());
  def->SetObjectID(FTableData->GetNewObjectId());
  // The index is looked up by name in the index manager, so it must already be registered there. A
  // failure throws before the definition is added.
  LinkObjectId(*def);
  FConstraintDefs.Add(std::move(def));
}

void TABSBaseConstraintManager::DeleteConstraintForIndexID(int32_t IndexObjectID) {
  // Only the first unique or primary definition with this index id is removed; an id that matches
  // none changes nothing.
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TABSConstraintDef* def = FConstraintDefs.Items(i);
    if (def->ConstraintType() != ctPK && def->ConstraintType() != ctUnique) continue;
    if (static_cast<const TABSConstraintDefUnique*>(def)->IndexObjectID() == IndexObjectID) {
      FConstraintDefs.Delete(i);
      return;
    }
  }
}

// ---- checking a record -----------------------------------------------------------------

int32_t TABSBaseConstraintManager::FieldNoByObjectID(int32_t ObjectID) const {
  // Negative when no field has this id; each caller turns that into a FieldNumberNotFound
  // exception.
  return FTableData->GetFieldDefs().GetDefNumberByObjectId(ObjectID);
}

bool TABSBaseConstraintManager::CheckConstraints(int32_t SessionID, const uint8_t* NewRecordBuffer,
                                                 bool CheckUniqueIndexes, bool RaiseException,
                                                 const TABSPageItemID& CurrentRecordID, bool ToInsert,
                                                 const uint8_t* OldRecordBuffer) {
  (void)CurrentRecordID;
  if (!NewRecordBuffer) throw EABSException(10389, msg::NilPointer);
  const TABSFieldDefs& fields = FTableData->GetFieldDefs();
  // With RaiseException set, the built exception is thrown; otherwise the check returns false.
  // Either way, no later constraint is examined.
  auto violated = [RaiseException](const EABSException& e) {
    if (RaiseException) throw e;
    return false;
  };

  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TABSConstraintDef* def = FConstraintDefs.Items(i);
    switch (def->ConstraintType()) {
      case ctPK: {
        if (!CheckUniqueIndexes) break;
        const auto* pk = static_cast<const TABSConstraintDefUnique*>(def);
        // Starts true only for a key with columns, so a column-less key is never rejected as all
        // null.
        bool allNull = !pk->Columns.empty();
        std::string names;
        for (const TABSConstraintColumn& column : pk->Columns) {
          const int32_t fieldNo = FieldNoByObjectID(column.ColumnObjectID);
          if (fieldNo < 0) throw EABSException(30329, msg::FieldNumberNotFound, column.ColumnObjectID);
          // The key fails here only when every column is null; a partly null key goes on to the
          // uniqueness test.
          if (!IsFieldNull(NewRecordBuffer, fieldNo)) allNull = false;
          if (!names.empty()) names += ",";
          names += column.ColumnName;
        }
        if (allNull) return violated(EABSException(30330, msg::ConstraintNotNull, def->Name(), names));
        if (LIndexManager->IsUniqueConstraintFailed(SessionID, pk->IndexObjectID(), NewRecordBuffer,
                                                    OldRecordBuffer, ToInsert)) {
          return violated(EABSException(30319, msg::PrimaryKeyViolated, def->Name()));
        }
        break;
      }
      case ctUnique: {
        if (!CheckUniqueIndexes) break;
        const auto* unique = static_cast<const TABSConstraintDefUnique*>(def);
        if (LIndexManager->IsUniqueConstraintFailed(SessionID, unique->IndexObjectID(), NewRecordBuffer,
                                                    OldRecordBuffer, ToInsert)) {
          return violated(EABSException(30320, msg::UniqueViolated, def->Name()));
        }
        break;
      }
      // Foreign keys pass unchecked. CreateConstraintDefs rejects them, but loaded definitions are
      // not filtered.
      case ctFK:
        break;
      case ctNotNull: {
        const auto* notNull = static_cast<const TABSConstraintDefNotNull*>(def);
        const int32_t fieldNo = FieldNoByObjectID(notNull->ColumnObjectID());
        if (fieldNo < 0) throw EABSException(30024, msg::FieldNumberNotFound, notNull->ColumnObjectID());
        if (IsFieldNull(NewRecordBuffer, fieldNo)) {
          return violated(EABSException(30026, msg::ConstraintNotNull, def->Name(), fields.Items(fieldNo)->Name()));
        }
        break;
      }
      case ctCheck: {
        const auto* check = static_cast<const TABSConstraintDefCheck*>(def);
        const int32_t fieldNo = FieldNoByObjectID(check->ColumnObjectID());
        if (fieldNo < 0) throw EABSException(30028, msg::FieldNumberNotFound, check->ColumnObjectID());
        // A null value passes a check constraint; only a not-null constraint rejects nulls.
        if (IsFieldNull(NewRecordBuffer, fieldNo)) break;
        const TABSFieldDef* field = fields.Items(fieldNo);
        // The value is read in place at the field's offset within the record buffer.
        const uint8_t* value = NewRecordBuffer + field->MemoryOffset();
        // The bound's own type against the field's, case-sensitive, whole values.
        auto compareBound = [&](const TABSVariant& bound) {
          // The bound is the left operand, so with MinValue 10 and a field holding 5, comparing 10
          // to 5 gives cmprGreater and raises 30029. A null bound is skipped, leaving that side
          // open.
          return CompareValueData(bound.GetDataBuffer(), bound.GetDataSize(), value, field->MemoryDataSize(),
                                  bound.GetDataType(), field->BaseFieldType(), false, false, false, -1);
        };
        const TABSVariant& minValue = check->MinValue();
        if (!minValue.IsNull() && compareBound(minValue) == cmprGreater) {
          return violated(EABSException(30029, msg::ConstraintLower, def->Name(), field->Name(),
                                        minValue.GetAsAnsiString()));
        }
        const TABSVariant& maxValue = check->MaxValue();
        // Likewise, MaxValue 100 against 150 gives cmprLower and raises 30030. A value equal to a
        // bound passes.
        if (!maxValue.IsNull() && compareBound(maxValue) == cmprLower) {
          return violated(EABSException(30030, msg::ConstraintGreater, def->Name(), field->Name(),
                                        maxValue.GetAsAnsiString()));
        }
        break;
      }
      default:
        // An unknown type goes through the same raise-or-return-false path as a violation.
        return violated(EABSException(30036, msg::NotImplementedYet));
    }
  }
  return true;
}

}  // namespace kestrel::engine
