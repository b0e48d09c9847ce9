/*
 * Implements index definitions and their collection. A definition copies itself from another,
 * resizes or builds its column list from parallel name, direction and case lists, and writes or
 * reads its stored form through the defstream helpers. The collection writes only non-temporary
 * definitions and loads each stored one through AddCreated. FindIndex compares the requested
 * columns with the leading columns of each visible index in collection order.
 */
#include "engine/records/index_defs.h"

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/io/abs_stream.h"
#include "engine/records/def_stream.h"
#include "engine/records/field_defs.h"

namespace kestrel::engine {

namespace {

// Codes passed to the defstream calls, one write code and one read code for each stored item, plus
// the code raised when a loaded index type is neither itBTree nor itAnotherOne.
enum : int32_t {
  kWriteCount = 10219,
  kWriteNameLength = 10220,
  kWriteName = 10221,
  kWriteObjectID = 10222,
  kWriteType = 10223,
  kWriteUnique = 10224,
  kWritePrimary = 10225,
  kWriteColumnCount = 10226,
  kWriteRoot = 10227,
  kWriteColumnNameLength = 10228,
  kWriteColumnName = 10229,
  kWriteDescending = 10230,
  kWriteCaseInsensitive = 10231,
  kWriteMaxIndexedSize = 10232,
  kReadCount = 10233,
  kReadNameLength = 10234,
  kReadName = 10235,
  kReadObjectID = 10236,
  kReadType = 10237,
  kReadUnique = 10238,
  kReadPrimary = 10239,
  kReadColumnCount = 10240,
  kReadRoot = 10241,
  kReadColumnNameLength = 10242,
  kReadColumnName = 10243,
  kReadDescending = 10244,
  kReadCaseInsensitive = 10245,
  kReadMaxIndexedSize = 10246,
  kUnknownIndexType = 10247,
};

// Smallest stored column: name length byte 1 + descending 1 + case 1 + max indexed size 4 = 7
// bytes (an empty name). The smallest stored index is name length 1 + object id 4 + type 1 +
// unique 1 + primary 1 + column count 4 + root 4 = 16 bytes.
constexpr int32_t kMinStoredColumnSize = 7;
constexpr int32_t kMinStoredIndexSize = 1 + 4 + 1 + 1 + 1 + 4 + 4;

}  // namespace

// If Source is not an index definition, only the base part is copied. Unlike loading, this copies
// Temporary, SessionID and TableState too.
void TABSIndexDef::Assign(const TABSMetaObjectDef& Source) {
  TABSMetaObjectDef::Assign(Source);
  const auto* src = dynamic_cast<const TABSIndexDef*>(&Source);
  if (!src) return;
  FIndexType = src->FIndexType;
  FIndexColumns = src->FIndexColumns;
  FUnique = src->FUnique;
  FPrimary = src->FPrimary;
  FRootPageNo = src->FRootPageNo;
  FTemporary = src->FTemporary;
  FSessionID = src->FSessionID;
  FTableState = src->FTableState;
}

// Existing columns keep their values. Added columns are ascending and case-sensitive with a max
// indexed size of 0, not the 20 that AssignByNames uses.
void TABSIndexDef::SetColumnCount(int32_t Value) {
  if (Value < 0) throw EABSException(10272, msg::NilPointer);
  FIndexColumns.resize(static_cast<size_t>(Value));
}

TABSIndexColumn& TABSIndexDef::GetIndexColumn(int32_t Index) {
  if (Index < 0 || Index >= ColumnCount()) throw EABSException(10272, msg::NilPointer);
  return FIndexColumns[Index];
}

const TABSIndexColumn& TABSIndexDef::GetIndexColumn(int32_t Index) const {
  if (Index < 0 || Index >= ColumnCount()) throw EABSException(10272, msg::NilPointer);
  return FIndexColumns[Index];
}

void TABSIndexDef::AssignByNames(const std::vector<std::string>& FieldNames,
                                 const std::vector<std::string>& AscDescList,
                                 const std::vector<std::string>& CaseSensitivityList) {
  // Both lengths are checked before the clear, so a failing call leaves the current columns
  // untouched.
  if (FieldNames.size() != AscDescList.size()) {
    throw EABSException(10278, msg::DifferentListLengths, static_cast<int64_t>(FieldNames.size()),
                        static_cast<int64_t>(AscDescList.size()));
  }
  if (FieldNames.size() != CaseSensitivityList.size()) {
    throw EABSException(10279, msg::DifferentListLengths, static_cast<int64_t>(FieldNames.size()),
                        static_cast<int64_t>(CaseSensitivityList.size()));
  }
  FIndexColumns.clear();
  for (size_t i = 0; i < FieldNames.size(); ++i) {
    TABSIndexColumn column;
    column.FFieldName = FieldNames[i];
    // The test is exact and case-sensitive: "ASC", "" or "desc" all give an ascending column.
    column.FDescending = AscDescList[i] == "DESC";
    column.FCaseInsensitive = CaseSensitivityList[i] == "NO_CASE";
    column.FMaxIndexedSize = kDefaultMaxIndexedSize;
    FIndexColumns.push_back(std::move(column));
  }
}

// The item order here is the stored form and must match LoadFromStream item for item. Temporary,
// SessionID and TableState are not written.
void TABSIndexDef::SaveToStream(TABSStream& Stream) const {
  SaveNameAndID(Stream, {kWriteNameLength, kWriteName, kWriteObjectID, kReadNameLength, kReadName,
                         kReadObjectID});
  defstream::WriteUInt8(Stream, FIndexType, kWriteType);
  // Flags are written as 0xFF/0x00 here and 1/0 for columns; loading treats any nonzero byte as
  // true.
  defstream::WriteUInt8(Stream, FUnique ? 0xFF : 0x00, kWriteUnique);
  defstream::WriteUInt8(Stream, FPrimary ? 0xFF : 0x00, kWritePrimary);
  defstream::WriteInt32(Stream, ColumnCount(), kWriteColumnCount);
  defstream::WriteInt32(Stream, FRootPageNo, kWriteRoot);
  for (const TABSIndexColumn& column : FIndexColumns) {
    defstream::WriteShortString(Stream, column.FFieldName, kWriteColumnNameLength,
                                kWriteColumnName);
    defstream::WriteUInt8(Stream, column.FDescending ? 1 : 0, kWriteDescending);
    defstream::WriteUInt8(Stream, column.FCaseInsensitive ? 1 : 0, kWriteCaseInsensitive);
    defstream::WriteInt32(Stream, column.FMaxIndexedSize, kWriteMaxIndexedSize);
  }
}

void TABSIndexDef::LoadFromStream(TABSStream& Stream) {
  LoadNameAndID(Stream, {kWriteNameLength, kWriteName, kWriteObjectID, kReadNameLength, kReadName,
                         kReadObjectID});
  // The name and object id have already been replaced when an unknown type raises.
  const uint8_t type = defstream::ReadUInt8(Stream, kReadType);
  if (type != itBTree && type != itAnotherOne) {
    throw EABSException(kUnknownIndexType, msg::NotImplementedYet);
  }
  FIndexType = static_cast<TABSIndexType>(type);
  FUnique = defstream::ReadUInt8(Stream, kReadUnique) != 0;
  FPrimary = defstream::ReadUInt8(Stream, kReadPrimary) != 0;
  const int32_t columns = defstream::ReadInt32(Stream, kReadColumnCount);
  FRootPageNo = defstream::ReadInt32(Stream, kReadRoot);
  // Given the 7-byte minimum per column; this runs before reserve uses the count.
  defstream::CheckCount(Stream, columns, kMinStoredColumnSize, kReadColumnCount);
  FIndexColumns.clear();
  FIndexColumns.reserve(static_cast<size_t>(columns));
  for (int32_t i = 0; i < columns; ++i) {
    TABSIndexColumn column;
    column.FFieldName =
        defstream::ReadShortString(Stream, kReadColumnNameLength, kReadColumnName);
    column.FDescending = defstream::ReadUInt8(Stream, kReadDescending) != 0;
    column.FCaseInsensitive = defstream::ReadUInt8(Stream, kReadCaseInsensitive) != 0;
    column.FMaxIndexedSize = defstream::ReadInt32(Stream, kReadMaxIndexedSize);
    FIndexColumns.push_back(std::move(column));
  }
  // Reset so that a reused definition loses any session ownership. TableState keeps its previous
  // value.
  FTemporary = false;
  FSessionID = -1;
}

// ---- collection --------------------------------------------------------------

TABSIndexDef* TABSIndexDefs::AddCreated() {
  // The collection owns the new definition. The returned pointer lasts until the item is deleted
  // or the collection is cleared. InternalAddCreated forwards here, so Assign also makes index
  // definitions.
  auto def = std::make_unique<TABSIndexDef>();
  TABSIndexDef* raw = def.get();
  FDefsList.push_back(std::move(def));
  return raw;
}

void TABSIndexDefs::SaveToStream(TABSStream& Stream) const {
  // The count precedes the items in the stored form, so temporary definitions are counted out in a
  // first pass and skipped in the second.
  int32_t stored = 0;
  for (const auto& def : FDefsList) {
    if (!static_cast<const TABSIndexDef*>(def.get())->Temporary()) ++stored;
  }
  defstream::WriteInt32(Stream, stored, kWriteCount);
  for (const auto& def : FDefsList) {
    if (!static_cast<const TABSIndexDef*>(def.get())->Temporary()) def->SaveToStream(Stream);
  }
}

void TABSIndexDefs::LoadFromStream(TABSStream& Stream) {
  // The collection is emptied before reading. FLoadedItemCount keeps the stored count, and each
  // index is checked against the 16-byte minimum.
  Clear();
  const int32_t count = defstream::ReadInt32(Stream, kReadCount);
  defstream::CheckCount(Stream, count, kMinStoredIndexSize, kReadCount);
  FLoadedItemCount = count;
  for (int32_t i = 0; i < count; ++i) AddCreated()->LoadFromStream(Stream);
}

int32_t TABSIndexDefs::FindIndex(const std::vector<std::string>* FieldNames,
                                 const std::vector<std::string>* AscDescList,
                                 const std::vector<std::string>* CaseSensitivityList,
                                 int32_t SessionID, const TABSFieldDefs* FieldDefs) const {
  if (!FieldNames) throw EABSException(10389, msg::NilPointer);
  if (!AscDescList) throw EABSException(10390, msg::NilPointer);
  if (!CaseSensitivityList) throw EABSException(10391, msg::NilPointer);
  if (FieldNames->size() != AscDescList->size()) {
    throw EABSException(10276, msg::DifferentListLengths, static_cast<int64_t>(FieldNames->size()),
                        static_cast<int64_t>(AscDescList->size()));
  }
  if (FieldNames->size() != CaseSensitivityList->size()) {
    throw EABSException(10277, msg::DifferentListLengths, static_cast<int64_t>(FieldNames->size()),
                        static_cast<int64_t>(CaseSensitivityList->size()));
  }
  // Name keys are upper-cased once here rather than once per index.
  const size_t asked = FieldNames->size();
  std::vector<std::string> keys;
  std::vector<bool> isText;
  keys.reserve(asked);
  for (const std::string& name : *FieldNames) {
    keys.push_back(DefNameKey(name));
    const TABSFieldDef* field = FieldDefs ? FieldDefs->GetFieldDefByName(name) : nullptr;
    // A name absent from FieldDefs, or a null FieldDefs, counts as non-text, so "CASE" never
    // rejects that column.
    isText.push_back(field && IsStringBaseType(field->BaseFieldType()));
  }
  for (const auto& item : FDefsList) {
    const auto* index = static_cast<const TABSIndexDef*>(item.get());
    // Extra trailing columns are allowed: an index on (A, B, C) can answer a request for (A, B).
    // An empty request matches the first visible index.
    if (static_cast<size_t>(index->ColumnCount()) < asked) continue;
    // A temporary index is visible only to its own session; non-temporary ones are visible to all.
    if (index->Temporary() && index->SessionID() != SessionID) continue;
    bool matches = true;
    // Example: a request for NAME / "ASC" / "CASE" on a text field matches an ascending,
    // case-sensitive NAME column and rejects a case-insensitive one. A direction entry of ""
    // accepts either order.
    for (size_t i = 0; i < asked && matches; ++i) {
      const TABSIndexColumn& column = index->GetIndexColumn(static_cast<int32_t>(i));
      const std::string& direction = (*AscDescList)[i];
      const std::string& caseEntry = (*CaseSensitivityList)[i];
      if (DefNameKey(column.FFieldName) != keys[i]) matches = false;
      else if (direction == "ASC" && column.FDescending) matches = false;
      else if (direction == "DESC" && !column.FDescending) matches = false;
      else if (caseEntry == "CASE" && isText[i] && column.FCaseInsensitive) matches = false;
      else if (caseEntry == "NO_CASE" && !column.FCaseInsensitive) matches = false;
    }
    // The first match in collection order wins, and its object id is returned, not its position.
    if (matches) return index->ObjectID();
  }
  return -1;
}

}  // namespace kestrel::engine
