/*
 * Builds, copies and stores constraint definitions. A collection writes a count, then for each
 * definition its type byte followed by that definition's own fields; loading reads the type byte
 * first and lets CreateConstraintDef pick the class that reads the rest, so each class's save and
 * load must keep the same field order. Not-null and check definitions store their names with a
 * one-byte size. Unique and primary definitions use a four-byte size and add a column list. Names
 * are cut to 255 bytes by the setters and by Assign's copies, and the short-string helpers cap and
 * check the stored text.
 */
#include "engine/records/constraint_defs.h"

#include <algorithm>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/io/abs_stream.h"
#include "engine/records/def_stream.h"

namespace kestrel::engine {

namespace {

// One code per field and per direction, handed to every defstream call and short-string helper;
// ReadSizedShortString raises its exceptions with them.
enum : int32_t {
  kWriteCount = 10343,
  kWriteType = 10344,
  kWriteNameLength = 10345,
  kWriteName = 10346,
  kWriteObjectID = 10347,
  kWriteSchemaObjectID = 10348,
  kWriteTableObjectID = 10349,
  kWriteTargetObjectID = 10350,  // the index or the column
  kWriteTextLength = 10351,
  kWriteText = 10352,
  kWriteColumnCount = 10353,
  kWriteColumnObjectID = 10354,
  kWriteColumnNameLength = 10355,
  kWriteColumnName = 10356,
  kReadCount = 10357,
  kReadType = 10358,
  kReadNameLength = 10359,
  kReadName = 10360,
  kReadObjectID = 10361,
  kReadSchemaObjectID = 30407,
  kReadTableObjectID = 30408,
  kReadTargetObjectID = 30409,
  kReadTextLength = 30410,
  kReadText = 30411,
  kReadColumnCount = 30412,
  kReadColumnObjectID = 30413,
  kReadColumnNameLength = 30414,
  kReadColumnName = 30415,
};

// Write codes, then read codes, for the name length, name and object id that every constraint kind
// stores first.
const TABSMetaObjectDef::TItemCodes kNameCodes = {
    kWriteNameLength, kWriteName, kWriteObjectID, kReadNameLength, kReadName, kReadObjectID};

// Type byte, name length byte and object id at least.
constexpr int32_t kMinStoredConstraintSize = 1 + 1 + 4;
// Object id, length, and the length byte of an empty short string.
constexpr int32_t kMinStoredColumnSize = 4 + 4 + 1;

// Keeps at most the first 255 bytes; shorter strings come back unchanged.
std::string Cut255(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }

// The names of unique and primary constraints are stored as a 32-bit size L
// followed by L bytes holding a whole short string (its length byte included).
void WriteSizedShortString(TABSStream& Stream, const std::string& Value, bool WideLength,
                           int32_t LengthCode, int32_t TextCode) {
  // A one-byte size can count a short string of at most 254 characters.
  const size_t limit = WideLength ? 255 : 254;
  // Caps the text at limit bytes, so with a one-byte size a 255-byte name is stored as its first
  // 254 bytes. L counts the length byte too: 1 for an empty string, at most 255 or 256.
  const uint8_t n = static_cast<uint8_t>(std::min(Value.size(), limit));
  const int32_t L = n + 1;
  if (WideLength) {
    defstream::WriteInt32(Stream, L, LengthCode);
  } else {
    defstream::WriteUInt8(Stream, static_cast<uint8_t>(L), LengthCode);
  }
  // The length byte n and the n text bytes make up exactly the L bytes the size announced.
  defstream::WriteUInt8(Stream, n, TextCode);
  defstream::WriteBytes(Stream, Value.data(), n, TextCode);
}

std::string ReadSizedShortString(TABSStream& Stream, bool WideLength, int32_t LengthCode,
                                 int32_t TextCode) {
  // The size is read in the width it was written with; a one-byte size is already 0 to 255, while
  // a four-byte size can be anything and needs the check below.
  const int32_t L = WideLength ? defstream::ReadInt32(Stream, LengthCode)
                               : defstream::ReadUInt8(Stream, LengthCode);
  // The bytes must hold a short string and nothing a short string cannot.
  if (L < 1 || L > 256) {
    // Any L from 1 to 256 fits the 256-byte buffer below; the exception carries the stream
    // position, its size and the bad L.
    throw EABSException(LengthCode, msg::CannotReadFromStream, Stream.GetPosition(),
                        Stream.GetSize(), L, static_cast<int64_t>(0));
  }
  uint8_t bytes[256];
  defstream::ReadBytes(Stream, bytes, L, TextCode);
  // The first byte is the string's own length and may not claim more than the L - 1 bytes after
  // it; for L = 4, n may be 0 to 3, and bytes beyond n are read and dropped.
  const uint8_t n = bytes[0];
  if (n > L - 1) {
    throw EABSException(TextCode, msg::CannotReadFromStream, Stream.GetPosition(),
                        Stream.GetSize(), static_cast<int32_t>(n) + 1, L);
  }
  return std::string(reinterpret_cast<const char*>(bytes + 1), n);
}

}  // namespace

// Maps a stored type byte to a new empty definition; ctPK gets TABSConstraintDefPrimary, which
// shares the unique layout, and every other code, ctFK included, yields null so each caller raises
// its own error.
std::unique_ptr<TABSConstraintDef> CreateConstraintDef(uint8_t ConstraintType) {
  switch (ConstraintType) {
    case ctPK:
      return std::make_unique<TABSConstraintDefPrimary>();
    case ctUnique:
      return std::make_unique<TABSConstraintDefUnique>();
    case ctNotNull:
      return std::make_unique<TABSConstraintDefNotNull>();
    case ctCheck:
      return std::make_unique<TABSConstraintDefCheck>();
    default:
      return nullptr;
  }
}

// ---- common part ---------------------------------------------------------------

void TABSConstraintDef::SetTableSchemaName(const std::string& Value) {
  FTableSchemaName = Cut255(Value);
}

void TABSConstraintDef::SetTableName(const std::string& Value) { FTableName = Cut255(Value); }

void TABSConstraintDef::Assign(const TABSMetaObjectDef& Source) {
  // The base part is copied first; the table names and ids follow only when Source is also a
  // constraint definition.
  TABSMetaObjectDef::Assign(Source);
  const auto* src = dynamic_cast<const TABSConstraintDef*>(&Source);
  if (!src) return;
  FTableSchemaName = src->FTableSchemaName;
  FTableSchemaObjectID = src->FTableSchemaObjectID;
  FTableName = src->FTableName;
  FTableObjectID = src->FTableObjectID;
}

// ---- not null and check ----------------------------------------------------------

void TABSConstraintDefNotNull::SetNames(const std::string& ColumnName, const std::string& TableName,
                                        const std::string& SchemaName) {
  FColumnName = Cut255(ColumnName);
  FTableName = Cut255(TableName);
  FTableSchemaName = Cut255(SchemaName);
}

void TABSConstraintDefNotNull::Assign(const TABSMetaObjectDef& Source) {
  // Each Assign level copies its parent's part, then its own fields only when the dynamic type
  // matches, so assigning a unique definition into a not-null one copies just the shared table
  // fields.
  TABSConstraintDef::Assign(Source);
  const auto* src = dynamic_cast<const TABSConstraintDefNotNull*>(&Source);
  if (!src) return;
  FColumnName = src->FColumnName;
  FColumnObjectID = src->FColumnObjectID;
}

void TABSConstraintDefNotNull::SaveToStream(TABSStream& Stream) const {
  // LoadFromStream reads in this same order: name and id, schema, table and column object ids,
  // then schema, table and column names.
  SaveNameAndID(Stream, kNameCodes);
  defstream::WriteInt32(Stream, FTableSchemaObjectID, kWriteSchemaObjectID);
  defstream::WriteInt32(Stream, FTableObjectID, kWriteTableObjectID);
  defstream::WriteInt32(Stream, FColumnObjectID, kWriteTargetObjectID);
  WriteSizedShortString(Stream, FTableSchemaName, false, kWriteTextLength, kWriteText);
  WriteSizedShortString(Stream, FTableName, false, kWriteTextLength, kWriteText);
  WriteSizedShortString(Stream, FColumnName, false, kWriteTextLength, kWriteText);
}

void TABSConstraintDefNotNull::LoadFromStream(TABSStream& Stream) {
  LoadNameAndID(Stream, kNameCodes);
  FTableSchemaObjectID = defstream::ReadInt32(Stream, kReadSchemaObjectID);
  FTableObjectID = defstream::ReadInt32(Stream, kReadTableObjectID);
  FColumnObjectID = defstream::ReadInt32(Stream, kReadTargetObjectID);
  // Names use the one-byte size form SaveToStream writes, so each is 0 to 254 bytes long.
  FTableSchemaName = ReadSizedShortString(Stream, false, kReadTextLength, kReadText);
  FTableName = ReadSizedShortString(Stream, false, kReadTextLength, kReadText);
  FColumnName = ReadSizedShortString(Stream, false, kReadTextLength, kReadText);
}

void TABSConstraintDefCheck::Assign(const TABSMetaObjectDef& Source) {
  TABSConstraintDefNotNull::Assign(Source);
  const auto* src = dynamic_cast<const TABSConstraintDefCheck*>(&Source);
  if (!src) return;
  FMinValue.Assign(src->FMinValue, true);
  FMaxValue.Assign(src->FMaxValue, true);
}

void TABSConstraintDefCheck::SaveToStream(TABSStream& Stream) const {
  // The bounds are stored after every not-null field, minimum before maximum, and LoadFromStream
  // reads them in that order.
  TABSConstraintDefNotNull::SaveToStream(Stream);
  FMinValue.SaveToStream(Stream);
  FMaxValue.SaveToStream(Stream);
}

void TABSConstraintDefCheck::LoadFromStream(TABSStream& Stream) {
  TABSConstraintDefNotNull::LoadFromStream(Stream);
  FMinValue.LoadFromStream(Stream);
  FMaxValue.LoadFromStream(Stream);
}

// ---- unique and primary ------------------------------------------------------------

void TABSConstraintDefUnique::SetIndexName(const std::string& Value) { FIndexName = Cut255(Value); }

void TABSConstraintDefUnique::Assign(const TABSMetaObjectDef& Source) {
  TABSConstraintDef::Assign(Source);
  const auto* src = dynamic_cast<const TABSConstraintDefUnique*>(&Source);
  if (!src) return;
  FIndexName = src->FIndexName;
  FIndexObjectID = src->FIndexObjectID;
  // Copies the whole column list, names and object ids together.
  Columns = src->Columns;
}

void TABSConstraintDefUnique::SaveToStream(TABSStream& Stream) const {
  SaveNameAndID(Stream, kNameCodes);
  defstream::WriteInt32(Stream, FTableSchemaObjectID, kWriteSchemaObjectID);
  defstream::WriteInt32(Stream, FTableObjectID, kWriteTableObjectID);
  defstream::WriteInt32(Stream, FIndexObjectID, kWriteTargetObjectID);
  // Four-byte sizes let a name keep all 255 bytes Cut255 allows, with L = 256.
  WriteSizedShortString(Stream, FTableSchemaName, true, kWriteTextLength, kWriteText);
  WriteSizedShortString(Stream, FTableName, true, kWriteTextLength, kWriteText);
  WriteSizedShortString(Stream, FIndexName, true, kWriteTextLength, kWriteText);
  // The column count comes after the three names; each column then stores its object id and a
  // sized name, at least kMinStoredColumnSize bytes.
  defstream::WriteInt32(Stream, static_cast<int32_t>(Columns.size()), kWriteColumnCount);
  for (const TABSConstraintColumn& column : Columns) {
    defstream::WriteInt32(Stream, column.ColumnObjectID, kWriteColumnObjectID);
    WriteSizedShortString(Stream, column.ColumnName, true, kWriteColumnNameLength,
                          kWriteColumnName);
  }
}

void TABSConstraintDefUnique::LoadFromStream(TABSStream& Stream) {
  LoadNameAndID(Stream, kNameCodes);
  FTableSchemaObjectID = defstream::ReadInt32(Stream, kReadSchemaObjectID);
  FTableObjectID = defstream::ReadInt32(Stream, kReadTableObjectID);
  FIndexObjectID = defstream::ReadInt32(Stream, kReadTargetObjectID);
  FTableSchemaName = ReadSizedShortString(Stream, true, kReadTextLength, kReadText);
  FTableName = ReadSizedShortString(Stream, true, kReadTextLength, kReadText);
  FIndexName = ReadSizedShortString(Stream, true, kReadTextLength, kReadText);
  const int32_t count = defstream::ReadInt32(Stream, kReadColumnCount);
  // CheckCount gets the smallest stored size of one column before the count is used to reserve
  // memory.
  defstream::CheckCount(Stream, count, kMinStoredColumnSize, kReadColumnCount);
  // Old columns are dropped only once the header fields are read; a failure inside the loop leaves
  // Columns holding the columns read so far.
  Columns.clear();
  Columns.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TABSConstraintColumn column;
    column.ColumnObjectID = defstream::ReadInt32(Stream, kReadColumnObjectID);
    column.ColumnName =
        ReadSizedShortString(Stream, true, kReadColumnNameLength, kReadColumnName);
    Columns.push_back(std::move(column));
  }
}

// ---- collection ------------------------------------------------------------------

TABSConstraintDefNotNull* TABSConstraintDefs::AddNotNull() {
  // Each Add method creates an empty definition of its kind, gives ownership to FDefsList and
  // returns a pointer that stays valid while the list still holds it.
  auto def = std::make_unique<TABSConstraintDefNotNull>();
  auto* raw = def.get();
  FDefsList.push_back(std::move(def));
  return raw;
}

TABSConstraintDefCheck* TABSConstraintDefs::AddCheck() {
  auto def = std::make_unique<TABSConstraintDefCheck>();
  auto* raw = def.get();
  FDefsList.push_back(std::move(def));
  return raw;
}

TABSConstraintDefPrimary* TABSConstraintDefs::AddPK() {
  auto def = std::make_unique<TABSConstraintDefPrimary>();
  auto* raw = def.get();
  FDefsList.push_back(std::move(def));
  return raw;
}

TABSConstraintDefUnique* TABSConstraintDefs::AddUnique() {
  auto def = std::make_unique<TABSConstraintDefUnique>();
  auto* raw = def.get();
  FDefsList.push_back(std::move(def));
  return raw;
}

void TABSConstraintDefs::Assign(const TABSMetaObjectDefs& Source) {
  // Returns early on self-assignment, since Clear would otherwise empty the source before it is
  // read.
  if (&Source == this) return;
  Clear();
  for (int32_t i = 0; i < Source.Count(); ++i) {
    // Items of any other class, and constraint types with no class such as ctFK, fail with 30035
    // before anything is added for them.
    const auto* src = dynamic_cast<const TABSConstraintDef*>(Source.Items(i));
    std::unique_ptr<TABSConstraintDef> def =
        src ? CreateConstraintDef(src->ConstraintType()) : nullptr;
    if (!def) throw EABSException(30035, msg::NotImplementedYet);
    // Names are checked against the definitions already copied, so a second item with the same
    // name fails; the items copied before it stay in the list.
    if (GetDefNumberByName(src->Name()) >= 0) {
      throw EABSException(10424, msg::DuplicateFieldName, src->Name());
    }
    def->Assign(*src);
    FDefsList.push_back(std::move(def));
  }
}

void TABSConstraintDefs::SaveToStream(TABSStream& Stream) const {
  defstream::WriteInt32(Stream, Count(), kWriteCount);
  for (const auto& item : FDefsList) {
    // The static cast relies on the list holding only constraint definitions, which every Add
    // method, Assign and LoadFromStream keep.
    const auto* def = static_cast<const TABSConstraintDef*>(item.get());
    // The type byte goes first because LoadFromStream needs it to create the right class before
    // any field is read.
    defstream::WriteUInt8(Stream, def->ConstraintType(), kWriteType);
    def->SaveToStream(Stream);
  }
}

void TABSConstraintDefs::LoadFromStream(TABSStream& Stream) {
  Clear();
  const int32_t count = defstream::ReadInt32(Stream, kReadCount);
  // The stored count is checked against kMinStoredConstraintSize per item and recorded in
  // FLoadedItemCount before any item is read.
  defstream::CheckCount(Stream, count, kMinStoredConstraintSize, kReadCount);
  FLoadedItemCount = count;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t type = defstream::ReadUInt8(Stream, kReadType);
    std::unique_ptr<TABSConstraintDef> def = CreateConstraintDef(type);
    // An unknown type byte stops loading; definitions read before it stay in the list.
    if (!def) throw EABSException(30316, msg::UnknownConstraintType, static_cast<int32_t>(type));
    def->LoadFromStream(Stream);
    FDefsList.push_back(std::move(def));
  }
}

}  // namespace kestrel::engine
