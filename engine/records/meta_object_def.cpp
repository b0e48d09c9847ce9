/*
 * Implements the base definition (a name plus object id copied, read and written in that order)
 * and the collection that owns definitions in a vector. Derived collections supply
 * InternalAddCreated, which decides the kind of definition created both by loading and, through
 * CreateCopyTarget, by Assign. Name lookups compare DefNameKey values, and both lookups return the
 * first match or -1.
 */
#include "engine/records/meta_object_def.h"

#include <algorithm>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/collation.h"
#include "engine/records/def_stream.h"

namespace kestrel::engine {

namespace {

// Name and object id of a definition of the base kind (no collection stores
// bare definitions, but the form is the one every derived kind starts with).
constexpr int32_t kBaseCodes[] = {30303, 30304, 30305, 30306, 30307, 30308};
// A position outside the collection.
constexpr int32_t kBadIndexCode = 10272;

}  // namespace

// Both sides of each comparison go through this, so "Name" and "NAME" are equal.
std::string DefNameKey(const std::string& Name) { return platform::AnsiUpperCase(Name); }

void TABSMetaObjectDef::SetName(const std::string& Value) {
  // The limit counts the string's bytes.
  FName = Value.size() > 255 ? Value.substr(0, 255) : Value;
}

void TABSMetaObjectDef::Assign(const TABSMetaObjectDef& Source) {
  // The schema name and id are copied here even though the stored form leaves them out.
  FName = Source.FName;
  FObjectID = Source.FObjectID;
  FSchemaName = Source.FSchemaName;
  FSchemaID = Source.FSchemaID;
}

// Reads the name, then the object id, the same order SaveNameAndID writes.
void TABSMetaObjectDef::LoadNameAndID(TABSStream& Stream, const TItemCodes& Codes) {
  FName = defstream::ReadShortString(Stream, Codes.NameLengthRead, Codes.NameRead);
  FObjectID = defstream::ReadInt32(Stream, Codes.ObjectIDRead);
}

void TABSMetaObjectDef::SaveNameAndID(TABSStream& Stream, const TItemCodes& Codes) const {
  defstream::WriteShortString(Stream, FName, Codes.NameLengthWrite, Codes.NameWrite);
  defstream::WriteInt32(Stream, FObjectID, Codes.ObjectIDWrite);
}

void TABSMetaObjectDef::LoadFromStream(TABSStream& Stream) {
  LoadNameAndID(Stream, {kBaseCodes[0], kBaseCodes[1], kBaseCodes[2], kBaseCodes[3],
                         kBaseCodes[4], kBaseCodes[5]});
}

void TABSMetaObjectDef::SaveToStream(TABSStream& Stream) const {
  SaveNameAndID(Stream, {kBaseCodes[0], kBaseCodes[1], kBaseCodes[2], kBaseCodes[3],
                         kBaseCodes[4], kBaseCodes[5]});
}

// ---- collection --------------------------------------------------------------

void TABSMetaObjectDefs::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EABSException(kBadIndexCode, msg::NilPointer);
}

void TABSMetaObjectDefs::Add(std::unique_ptr<TABSMetaObjectDef> Def) {
  if (!Def) throw EABSException(kBadIndexCode, msg::NilPointer);
  FDefsList.push_back(std::move(Def));
}

TABSMetaObjectDef* TABSMetaObjectDefs::InternalAddCreated() {
  throw EABSException(30339, msg::MethodNotOverrided, "InternalAddCreated", ClassName());
}

// Source is unused. The factory appends its new item to FDefsList, so the item is popped back off
// to hand ownership to the caller.
std::unique_ptr<TABSMetaObjectDef> TABSMetaObjectDefs::CreateCopyTarget(const TABSMetaObjectDef&) {
  // The factory decides the kind; reuse it and detach the new item again.
  InternalAddCreated();
  std::unique_ptr<TABSMetaObjectDef> def = std::move(FDefsList.back());
  FDefsList.pop_back();
  return def;
}

void TABSMetaObjectDefs::LoadFromStream(TABSStream& Stream) {
  Clear();
  const int32_t count = defstream::ReadInt32(Stream, kBaseCodes[3]);
  // Name length and object id at least.
  defstream::CheckCount(Stream, count, 5, kBaseCodes[3]);
  FLoadedItemCount = count;
  for (int32_t i = 0; i < count; ++i) InternalAddCreated()->LoadFromStream(Stream);
}

void TABSMetaObjectDefs::SaveToStream(TABSStream& Stream) const {
  defstream::WriteInt32(Stream, Count(), kBaseCodes[0]);
  for (const auto& def : FDefsList) def->SaveToStream(Stream);
}

// Self-assignment returns early, because the Clear would otherwise empty Source as well.
void TABSMetaObjectDefs::Assign(const TABSMetaObjectDefs& Source) {
  if (&Source == this) return;
  Clear();
  for (const auto& src : Source.FDefsList) {
    // Checks the names already copied, so a duplicate in Source raises 10424 with the earlier
    // items already in place.
    if (GetDefNumberByName(src->Name()) >= 0) {
      throw EABSException(10424, msg::DuplicateFieldName, src->Name());
    }
    std::unique_ptr<TABSMetaObjectDef> def = CreateCopyTarget(*src);
    def->Assign(*src);
    FDefsList.push_back(std::move(def));
  }
}

void TABSMetaObjectDefs::Delete(int32_t Index) {
  CheckIndex(Index);
  FDefsList.erase(FDefsList.begin() + Index);
}

void TABSMetaObjectDefs::Insert(int32_t Index, std::unique_ptr<TABSMetaObjectDef> Def) {
  // Index == Count() is accepted and appends.
  if (Index < 0 || Index > Count() || !Def) throw EABSException(kBadIndexCode, msg::NilPointer);
  FDefsList.insert(FDefsList.begin() + Index, std::move(Def));
}

void TABSMetaObjectDefs::Move(int32_t CurIndex, int32_t NewIndex) {
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  // NewIndex is a position after removal: A, B, C with Move(0, 2) gives B, C, A.
  if (CurIndex == NewIndex) return;
  std::unique_ptr<TABSMetaObjectDef> def = std::move(FDefsList[CurIndex]);
  FDefsList.erase(FDefsList.begin() + CurIndex);
  FDefsList.insert(FDefsList.begin() + NewIndex, std::move(def));
}

void TABSMetaObjectDefs::Clear() { FDefsList.clear(); }

TABSMetaObjectDef* TABSMetaObjectDefs::Items(int32_t Index) const {
  CheckIndex(Index);
  return FDefsList[Index].get();
}

int32_t TABSMetaObjectDefs::GetDefNumberByName(const std::string& Name) const {
  const std::string key = DefNameKey(Name);
  for (size_t i = 0; i < FDefsList.size(); ++i) {
    if (DefNameKey(FDefsList[i]->Name()) == key) return static_cast<int32_t>(i);
  }
  return -1;
}

TABSMetaObjectDef* TABSMetaObjectDefs::GetDefByName(const std::string& Name) const {
  const int32_t i = GetDefNumberByName(Name);
  return i < 0 ? nullptr : FDefsList[i].get();
}

// The default object id is -1, so looking up -1 finds the first definition whose id was never set.
int32_t TABSMetaObjectDefs::GetDefNumberByObjectId(int32_t ObjectID) const {
  for (size_t i = 0; i < FDefsList.size(); ++i) {
    if (FDefsList[i]->ObjectID() == ObjectID) return static_cast<int32_t>(i);
  }
  return -1;
}

TABSMetaObjectDef* TABSMetaObjectDefs::GetDefByObjectId(int32_t ObjectID) const {
  const int32_t i = GetDefNumberByObjectId(ObjectID);
  return i < 0 ? nullptr : FDefsList[i].get();
}

}  // namespace kestrel::engine
