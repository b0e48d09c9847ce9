/*
 * Implements field definitions and their collection. A definition's declared and storage types are
 * kept as a pair found through the field type table. Every change of type or size goes through
 * RecalcDataSizes so the memory and disk slot widths follow. The stored form is written and read
 * in one fixed order, with blob settings present only for blob storage types, and loading
 * validates type codes and counts before objects are built. The collection lays slots out after
 * the null bitmap and sums them into buffer sizes, raising 20174 for records past 32 bits.
 */
#include "engine/records/field_defs.h"

#include <climits>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/io/abs_stream.h"
#include "engine/records/def_stream.h"

namespace kestrel::engine {

namespace {

// Native codes of the stored items, in stream order.
enum : int32_t {
  kWriteCount = 10158,
  kWriteNameLength = 10159,
  kWriteName = 10160,
  kWriteObjectID = 10161,
  kWriteBaseType = 10162,
  kWriteAdvancedType = 10163,
  kWriteSize = 10164,
  kWriteAlgorithm = 10165,
  kWriteMode = 10166,
  kWriteBlockSize = 10167,
  kWriteIncrement = 10168,
  kWriteInitial = 10169,
  kWriteMin = 10170,
  kWriteMax = 10171,
  kWriteCycled = 10172,
  kReadNameLength = 10173,
  kReadName = 10174,
  kReadObjectID = 10175,
  kReadBaseType = 10176,
  kReadAdvancedType = 10177,
  kReadSize = 10178,
  kReadAlgorithm = 10187,
  kReadMode = 10188,
  kReadBlockSize = 10189,
  kReadIncrement = 10190,
  kReadInitial = 10191,
  kReadMin = 10192,
  kReadMax = 10193,
  kReadCycled = 10194,
  kReadCount = 30309,
};

// The smallest stored field: empty name, no blob settings, null default.
constexpr int32_t kMinStoredFieldSize = 1 + 4 + 1 + 1 + 4 + 4 * 8 + 1 + 2;

}  // namespace

// The default starts as a value of type bftUnknown until a type is set or a definition is loaded.
TABSFieldDef::TABSFieldDef() : FDefaultValue(bftUnknown) {}

void TABSFieldDef::RecalcDataSizes() {
  // Blob slots on disk take the fixed kBlobDiskDataSize, while every other type uses the same
  // width in memory and on disk. CalcDataSize raises for a negative or oversized size.
  FMemoryDataSize = CalcDataSize(FBaseFieldType, FFieldSize);
  FDiskDataSize = IsBlobBaseType(FBaseFieldType) ? kBlobDiskDataSize : FMemoryDataSize;
}

void TABSFieldDef::SetFieldDefDataType(TABSAdvancedFieldType AdvancedFieldType, int32_t FieldSize) {
  const TABSBaseFieldType base = AdvancedToBaseFieldType(AdvancedFieldType);
  // The type is checked before any member changes, so a failed call leaves the definition as it
  // was.
  if (base == bftUnknown) {
    throw EABSException(30007, msg::UnsupportedDataType, GetAdvancedFieldTypeName(AdvancedFieldType));
  }
  FAdvancedFieldType = AdvancedFieldType;
  FBaseFieldType = base;
  FFieldSize = FieldSize;
  RecalcDataSizes();
  // Only a null default is passed to Clear with the new storage type; a default that is set is
  // kept as it is.
  if (FDefaultValue.IsNull()) FDefaultValue.Clear(FBaseFieldType);
}

void TABSFieldDef::SetFieldDefDataType(TABSBaseFieldType BaseFieldType, int32_t FieldSize) {
  const TABSAdvancedFieldType advanced = BaseToAdvancedFieldType(BaseFieldType);
  if (advanced == aftUnknown) {
    throw EABSException(30008, msg::UnsupportedDataType, GetBaseFieldTypeName(BaseFieldType));
  }
  FBaseFieldType = BaseFieldType;
  FAdvancedFieldType = advanced;
  FFieldSize = FieldSize;
  RecalcDataSizes();
  if (FDefaultValue.IsNull()) FDefaultValue.Clear(FBaseFieldType);
}

void TABSFieldDef::SetDefaultValue(const TABSVariant& Value) {
  // ExamineDefaultValue follows every change to the default: here, in Assign and after loading.
  FDefaultValue.Assign(Value, true);
  ExamineDefaultValue();
}

void TABSFieldDef::Assign(const TABSMetaObjectDef& Source) {
  TABSMetaObjectDef::Assign(Source);
  // When Source is some other kind of definition, only the base part is copied.
  const auto* src = dynamic_cast<const TABSFieldDef*>(&Source);
  if (!src) return;
  FBaseFieldType = src->FBaseFieldType;
  FAdvancedFieldType = src->FAdvancedFieldType;
  FFieldSize = src->FFieldSize;
  FDiskDataSize = src->FDiskDataSize;
  FMemoryDataSize = src->FMemoryDataSize;
  // Offsets and slot widths are copied as they stand rather than recalculated from the copied
  // type.
  FDiskOffset = src->FDiskOffset;
  FMemoryOffset = src->FMemoryOffset;
  FFieldNoReference = src->FFieldNoReference;
  FDefaultValue.Assign(src->FDefaultValue, true);
  FBLOBCompressionAlgorithm = src->FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = src->FBLOBCompressionMode;
  FBLOBBlockSize = src->FBLOBBlockSize;
  FAutoincIncrement = src->FAutoincIncrement;
  FAutoincInitialValue = src->FAutoincInitialValue;
  FAutoincMinValue = src->FAutoincMinValue;
  FAutoincMaxValue = src->FAutoincMaxValue;
  FAutoincCycled = src->FAutoincCycled;
  ExamineDefaultValue();
}

void TABSFieldDef::SaveToStream(TABSStream& Stream) const {
  SaveNameAndID(Stream, {kWriteNameLength, kWriteName, kWriteObjectID, kReadNameLength, kReadName,
                         kReadObjectID});
  defstream::WriteUInt8(Stream, FBaseFieldType, kWriteBaseType);
  defstream::WriteUInt8(Stream, FAdvancedFieldType, kWriteAdvancedType);
  defstream::WriteInt32(Stream, FFieldSize, kWriteSize);
  // Blob settings are written only for blob storage types, and LoadFromStream reads them under the
  // same test, so the two must stay in step.
  if (IsBlobBaseType(FBaseFieldType)) {
    defstream::WriteUInt8(Stream, FBLOBCompressionAlgorithm, kWriteAlgorithm);
    defstream::WriteUInt8(Stream, FBLOBCompressionMode, kWriteMode);
    defstream::WriteInt32(Stream, FBLOBBlockSize, kWriteBlockSize);
  }
  defstream::WriteInt64(Stream, FAutoincIncrement, kWriteIncrement);
  defstream::WriteInt64(Stream, FAutoincInitialValue, kWriteInitial);
  defstream::WriteInt64(Stream, FAutoincMinValue, kWriteMin);
  defstream::WriteInt64(Stream, FAutoincMaxValue, kWriteMax);
  defstream::WriteUInt8(Stream, FAutoincCycled ? 1 : 0, kWriteCycled);
  // The default comes last, after the autoincrement block.
  FDefaultValue.SaveToStream(Stream);
}

void TABSFieldDef::LoadFromStream(TABSStream& Stream) {
  LoadNameAndID(Stream, {kWriteNameLength, kWriteName, kWriteObjectID, kReadNameLength, kReadName,
                         kReadObjectID});
  const uint8_t base = defstream::ReadUInt8(Stream, kReadBaseType);
  const uint8_t advanced = defstream::ReadUInt8(Stream, kReadAdvancedType);
  // Codes outside the field type table cannot be given a slot width.
  if (advanced > kLastAdvancedFieldType ||
      AdvancedToBaseFieldType(static_cast<TABSAdvancedFieldType>(advanced)) == bftUnknown) {
    throw EABSException(30007, msg::UnsupportedDataType,
                        GetAdvancedFieldTypeName(static_cast<TABSAdvancedFieldType>(advanced)));
  }
  // The storage code is checked the same way but raises 30008. Members are set only once both
  // codes pass.
  if (base > kLastBaseFieldType ||
      BaseToAdvancedFieldType(static_cast<TABSBaseFieldType>(base)) == aftUnknown) {
    throw EABSException(30008, msg::UnsupportedDataType,
                        GetBaseFieldTypeName(static_cast<TABSBaseFieldType>(base)));
  }
  FBaseFieldType = static_cast<TABSBaseFieldType>(base);
  FAdvancedFieldType = static_cast<TABSAdvancedFieldType>(advanced);
  // A negative or oversized size is not refused here but later, by CalcDataSize inside
  // RecalcDataSizes at the end of loading.
  FFieldSize = defstream::ReadInt32(Stream, kReadSize);
  if (IsBlobBaseType(FBaseFieldType)) {
    FBLOBCompressionAlgorithm =
        static_cast<TABSCompressionAlgorithm>(defstream::ReadUInt8(Stream, kReadAlgorithm));
    FBLOBCompressionMode = defstream::ReadUInt8(Stream, kReadMode);
    FBLOBBlockSize = defstream::ReadInt32(Stream, kReadBlockSize);
  }
  FAutoincIncrement = defstream::ReadInt64(Stream, kReadIncrement);
  FAutoincInitialValue = defstream::ReadInt64(Stream, kReadInitial);
  FAutoincMinValue = defstream::ReadInt64(Stream, kReadMin);
  FAutoincMaxValue = defstream::ReadInt64(Stream, kReadMax);
  FAutoincCycled = defstream::ReadUInt8(Stream, kReadCycled) != 0;
  // The default is reset to bftUnknown before its own stored form is read.
  FDefaultValue.Clear(bftUnknown);
  FDefaultValue.LoadFromStream(Stream);
  ExamineDefaultValue();
  // Slot widths are recomputed from the loaded type and size; they are never taken from the
  // stream.
  RecalcDataSizes();
}

// ---- collection --------------------------------------------------------------

TABSFieldDef* TABSFieldDefs::AddCreated() {
  // The collection owns each definition through a unique_ptr in FDefsList and hands back a
  // non-owning pointer.
  auto def = std::make_unique<TABSFieldDef>();
  TABSFieldDef* raw = def.get();
  FDefsList.push_back(std::move(def));
  return raw;
}

void TABSFieldDefs::SaveToStream(TABSStream& Stream) const {
  defstream::WriteInt32(Stream, Count(), kWriteCount);
  for (const auto& def : FDefsList) def->SaveToStream(Stream);
}

void TABSFieldDefs::LoadFromStream(TABSStream& Stream) {
  // Existing items are dropped first, so a load that fails partway leaves only the items read so
  // far.
  Clear();
  const int32_t count = defstream::ReadInt32(Stream, kReadCount);
  // Each stored field takes at least kMinStoredFieldSize (46) bytes. A count of 1000 therefore
  // needs 46000 bytes left, or the load fails before any item is created.
  defstream::CheckCount(Stream, count, kMinStoredFieldSize, kReadCount);
  FLoadedItemCount = count;
  for (int32_t i = 0; i < count; ++i) AddCreated()->LoadFromStream(Stream);
}

void TABSFieldDefs::RecalcFieldOffsets() {
  // Both offsets start right after the null bitmap. For example, with two fields the bitmap is 1
  // byte, a CHAR(10) slot of 11 bytes sits at offset 1 and an INTEGER slot at offset 12.
  int64_t memoryOffset = NullBitmapSize();
  int64_t diskOffset = memoryOffset;
  for (const auto& item : FDefsList) {
    auto* def = static_cast<TABSFieldDef*>(item.get());
    def->SetMemoryOffset(static_cast<int32_t>(memoryOffset));
    def->SetDiskOffset(static_cast<int32_t>(diskOffset));
    memoryOffset += def->MemoryDataSize();
    diskOffset += def->DiskDataSize();
    // The sums run in 64 bits and are checked after each slot, so the field whose slot ends past
    // INT32_MAX raises 20174 after its own offsets were already set.
    if (memoryOffset > INT32_MAX || diskOffset > INT32_MAX) {
      throw EABSException(20174, msg::RecordTooLarge);
    }
  }
}

// Same sum as the memory offsets, the bitmap plus every memory slot; the two-field example above
// gives 1 + 11 + 4 = 16 bytes.
int32_t TABSFieldDefs::GetMemoryRecordBufferSize() const {
  int64_t size = NullBitmapSize();
  for (const auto& item : FDefsList) {
    size += static_cast<const TABSFieldDef*>(item.get())->MemoryDataSize();
    if (size > INT32_MAX) throw EABSException(20174, msg::RecordTooLarge);
  }
  return static_cast<int32_t>(size);
}

int32_t TABSFieldDefs::GetDiskRecordBufferSize() const {
  // Differs from the memory size only where blob slots use kBlobDiskDataSize.
  int64_t size = NullBitmapSize();
  for (const auto& item : FDefsList) {
    size += static_cast<const TABSFieldDef*>(item.get())->DiskDataSize();
    if (size > INT32_MAX) throw EABSException(20174, msg::RecordTooLarge);
  }
  return static_cast<int32_t>(size);
}

}  // namespace kestrel::engine
