/*
 * Keeps a table's field definitions with the record layout computed from them, fills new record
 * buffers with literal defaults and autoincrement values, and tracks one last-issued autoincrement
 * counter per field. RecalcFieldOffsets must run before the layout or any MemoryOffset is used.
 * InitLastAutoIncValues or LoadMostUpdated must size FLastAutoIncValues to the field count before
 * any counter method runs, because those methods index it with at(). Counters reach the
 * most-updated image through SaveMostUpdated, and each change is mirrored into the session's
 * sequence value under the field's object ID when a session is given.
 */
#include "engine/tables/field_manager.h"

#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/tables/base_session.h"
#include "engine/records/most_updated.h"

namespace kestrel::engine {

namespace {

// Reads the slot of an autoincrement field as a signed 64-bit value.
int64_t ReadAutoincSlot(const TABSFieldDef& f, const uint8_t* slot) {
  TABSVariant v;
  // Reads the raw slot bytes using the field's in-memory size and base type, so GetAsInt64
  // converts from whatever type the field stores.
  v.SetData(slot, f.MemoryDataSize(), f.BaseFieldType(), true);
  return v.GetAsInt64();
}

// Builds a signed 64-bit variant, casts it to the field's base type, zero-fills the whole slot and
// copies at most MemoryDataSize bytes, so nothing is written past the slot.
void WriteAutoincSlot(const TABSFieldDef& f, uint8_t* slot, int64_t value) {
  TABSVariant v(bftSignedInt64);
  v.SetAsInt64(value);
  v.Cast(f.BaseFieldType());
  std::memset(slot, 0, static_cast<size_t>(f.MemoryDataSize()));
  // If the cast yields null, the slot is left all zero.
  if (!v.IsNull()) {
    std::memcpy(slot, v.GetDataBuffer(),
                static_cast<size_t>(std::min(v.GetDataSize(), f.MemoryDataSize())));
  }
}

}  // namespace

TABSBaseFieldManager::TABSBaseFieldManager(TABSTableData* TableData) : FTableData(TableData) {}

void TABSBaseFieldManager::RecalcFieldOffsets() {
  // Offsets are recomputed first because the layout is built from the definitions as they now
  // stand.
  FFieldDefs.RecalcFieldOffsets();
  FLayout = TABSRecordLayout(FFieldDefs);
}

void TABSBaseFieldManager::InitLastAutoIncValues() {
  // One counter per field, with zero for fields that are not autoincrement, so the vector can be
  // indexed by field number.
  FLastAutoIncValues.assign(static_cast<size_t>(FFieldDefs.Count()), 0);
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TABSFieldDef* f = FFieldDefs.Items(i);
    if (IsAutoincAdvancedType(f->AdvancedFieldType())) FLastAutoIncValues[static_cast<size_t>(i)] = f->AutoincInitialValue();
  }
}

bool TABSBaseFieldManager::BlobFieldsPresent() const {
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    if (IsBlobBaseType(FFieldDefs.Items(i)->BaseFieldType())) return true;
  }
  return false;
}

void TABSBaseFieldManager::LoadMostUpdated(const uint8_t* Buffer, int32_t Size, int32_t& Offset) {
  std::vector<int64_t> values = LoadAutoincValues(Buffer, Size, Offset);
  // Pads or truncates the loaded counters to the current field count. When fewer counters are
  // stored than there are fields, the missing ones start at zero.
  values.resize(static_cast<size_t>(FFieldDefs.Count()), 0);
  FLastAutoIncValues = std::move(values);
}

void TABSBaseFieldManager::SaveMostUpdated(std::vector<uint8_t>& Buffer, int32_t& Offset) const {
  SaveAutoincValues(Buffer, Offset, FLastAutoIncValues);
}

TABSFieldDef* TABSBaseFieldManager::CheckedField(int32_t FieldNo, int32_t code) const {
  // Throws with the caller's error code for any field number outside 0..Count()-1.
  if (FieldNo < 0 || FieldNo >= FFieldDefs.Count()) throw EABSException(code, msg::FieldNumberNotFound, FieldNo);
  return FFieldDefs.Items(FieldNo);
}

void TABSBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TABSBaseSession*, uint8_t* RecordBuffer) const {
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TABSFieldDef* f = FFieldDefs.Items(i);
    // Blob fields are skipped. Fields whose default is null keep whatever the buffer already
    // holds, including their null flag.
    if (IsBlobBaseType(f->BaseFieldType()) || f->DefaultValue().IsNull()) continue;
    TABSVariant value = f->DefaultValue();
    value.Cast(f->BaseFieldType());
    // A default that does not convert to the field's type is skipped without error.
    if (value.IsNull()) continue;
    uint8_t* slot = RecordBuffer + f->MemoryOffset();
    std::memset(slot, 0, static_cast<size_t>(f->MemoryDataSize()));
    std::memcpy(slot, value.GetDataBuffer(), static_cast<size_t>(std::min(value.GetDataSize(), f->MemoryDataSize())));
    SetFieldNull(RecordBuffer, i, false);
  }
}

void TABSBaseFieldManager::ApplyAutoincsToRecordBuffer(TABSBaseSession* Session, uint8_t* RecordBuffer) {
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TABSFieldDef* f = FFieldDefs.Items(i);
    // A null autoincrement field gets the next counter value. A value the caller supplied is kept
    // and can only raise the counter. Example: last is 5 and the caller inserts 10, so the counter
    // becomes 10 and the next null field gets 11 with increment 1.
    if (!IsAutoincAdvancedType(f->AdvancedFieldType())) continue;
    uint8_t* slot = RecordBuffer + f->MemoryOffset();
    if (IsFieldNull(RecordBuffer, i)) {
      WriteAutoincSlot(*f, slot, GetNextAutoinc(Session, i));
      SetFieldNull(RecordBuffer, i, false);
    } else {
      UpdateLastAutoinc(Session, i, ReadAutoincSlot(*f, slot));
    }
  }
}

int64_t TABSBaseFieldManager::GetNextAutoinc(TABSBaseSession* Session, int32_t FieldNo) {
  const TABSFieldDef* f = CheckedField(FieldNo, 30402);
  int64_t& last = FLastAutoIncValues.at(static_cast<size_t>(FieldNo));
  // An increment of zero counts as 1.
  const int64_t increment = f->AutoincIncrement() == 0 ? 1 : f->AutoincIncrement();
  // Wraps like the 64-bit arithmetic it stands for.
  last = static_cast<int64_t>(static_cast<uint64_t>(last) + static_cast<uint64_t>(increment));
  // A maximum of zero means there is no upper bound. Example: max 10, increment 3, last 9 gives
  // 12, which is over 10. A cycling field then restarts at AutoincMinValue. A non-cycling field
  // puts the counter back to 9 and throws, so the failed call consumes no value.
  if (f->AutoincMaxValue() != 0 && last > f->AutoincMaxValue()) {
    if (!f->AutoincCycled()) {
      last = static_cast<int64_t>(static_cast<uint64_t>(last) - static_cast<uint64_t>(increment));
      throw EABSException(20160, msg::AutoincMaxExceeded, f->Name());
    }
    last = f->AutoincMinValue();
  }
  if (Session) Session->SetSequenceValue(f->ObjectID(), last);
  return last;
}

int64_t TABSBaseFieldManager::GetLastAutoinc(TABSBaseSession* Session, int32_t FieldNo) const {
  const TABSFieldDef* f = CheckedField(FieldNo, 30403);
  int64_t value = 0;
  // The session's sequence value takes priority. In multi-user mode without one, the call throws
  // rather than fall back to the local counter. Otherwise a field that is not autoincrement gives
  // 0.
  if (Session && Session->GetSequenceValue(f->ObjectID(), value)) return value;
  if (Session && Session->MultiUser) throw EABSException(30012, msg::NoSequenceLastValue, f->Name());
  if (!IsAutoincAdvancedType(f->AdvancedFieldType())) return 0;
  return FLastAutoIncValues.at(static_cast<size_t>(FieldNo));
}

void TABSBaseFieldManager::UpdateLastAutoinc(TABSBaseSession* Session, int32_t FieldNo, int64_t InsertedValue) {
  const TABSFieldDef* f = CheckedField(FieldNo, 30402);
  int64_t& last = FLastAutoIncValues.at(static_cast<size_t>(FieldNo));
  // The counter only rises. A smaller or equal inserted value leaves both the counter and the
  // session's sequence untouched.
  if (InsertedValue > last) {
    last = InsertedValue;
    if (Session) Session->SetSequenceValue(f->ObjectID(), last);
  }
}

}  // namespace kestrel::engine
