// Field definitions (TABSFieldDef) and their collection (TABSFieldDefs): a
// field's declared and storage type, its slot widths and offsets in the
// memory and disk record buffers, its default value and its blob and
// autoincrement settings, plus the stored form of each definition.
//
// Record layout: ceil(F / 8) bytes of null bitmap, then every field's slot
// in field order without gaps; the disk form differs only in the blob slots.
//
// Default values: the engine can hold a default as an SQL expression that is
// evaluated for each new record, but the SQL engine is not part of this
// program, so every default is treated as a literal value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/io/compression.h"
#include "engine/records/abs_variant.h"
#include "engine/records/field_types.h"
#include "engine/records/meta_object_def.h"

namespace kestrel::engine {

inline constexpr int32_t kDefaultBLOBBlockSize = 102400;
inline constexpr int64_t kDefaultAutoincMaxValue = INT64_MAX;

class TABSFieldDef : public TABSMetaObjectDef {
 public:
  TABSFieldDef();

  // Sets the declared type and finds the storage type (30007 when none),
  // then the size and the slot widths.
  void SetFieldDefDataType(TABSAdvancedFieldType AdvancedFieldType, int32_t FieldSize);
  // Sets the storage type and finds the declared type (30008 when none),
  // then the size and the slot widths.
  void SetFieldDefDataType(TABSBaseFieldType BaseFieldType, int32_t FieldSize);

  void Assign(const TABSMetaObjectDef& Source) override;
  void LoadFromStream(TABSStream& Stream) override;
  void SaveToStream(TABSStream& Stream) const override;

  TABSBaseFieldType BaseFieldType() const { return FBaseFieldType; }
  TABSAdvancedFieldType AdvancedFieldType() const { return FAdvancedFieldType; }
  int32_t FieldSize() const { return FFieldSize; }
  int32_t DiskDataSize() const { return FDiskDataSize; }
  int32_t MemoryDataSize() const { return FMemoryDataSize; }
  int32_t DiskOffset() const { return FDiskOffset; }
  int32_t MemoryOffset() const { return FMemoryOffset; }
  void SetDiskOffset(int32_t Value) { FDiskOffset = Value; }
  void SetMemoryOffset(int32_t Value) { FMemoryOffset = Value; }
  void SetFieldNoReference(int32_t Value) { FFieldNoReference = Value; }

  const TABSVariant& DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const TABSVariant& Value);

  TABSCompressionAlgorithm BLOBCompressionAlgorithm() const { return FBLOBCompressionAlgorithm; }
  void SetBLOBCompressionAlgorithm(TABSCompressionAlgorithm Value) { FBLOBCompressionAlgorithm = Value; }
  uint8_t BLOBCompressionMode() const { return FBLOBCompressionMode; }
  void SetBLOBCompressionMode(uint8_t Value) { FBLOBCompressionMode = Value; }
  int32_t BLOBBlockSize() const { return FBLOBBlockSize; }
  void SetBLOBBlockSize(int32_t Value) { FBLOBBlockSize = Value; }

  int64_t AutoincIncrement() const { return FAutoincIncrement; }
  void SetAutoincIncrement(int64_t Value) { FAutoincIncrement = Value; }
  int64_t AutoincInitialValue() const { return FAutoincInitialValue; }
  void SetAutoincInitialValue(int64_t Value) { FAutoincInitialValue = Value; }
  int64_t AutoincMinValue() const { return FAutoincMinValue; }
  void SetAutoincMinValue(int64_t Value) { FAutoincMinValue = Value; }
  int64_t AutoincMaxValue() const { return FAutoincMaxValue; }
  void SetAutoincMaxValue(int64_t Value) { FAutoincMaxValue = Value; }
  bool AutoincCycled() const { return FAutoincCycled; }
  void SetAutoincCycled(bool Value) { FAutoincCycled = Value; }

 private:
  void RecalcDataSizes();
  // Decides whether the default is an expression; without an SQL engine it
  // never is, and the default stays a literal value.
  void ExamineDefaultValue() {}

  TABSBaseFieldType FBaseFieldType = bftUnknown;
  TABSAdvancedFieldType FAdvancedFieldType = aftUnknown;
  int32_t FFieldSize = 0;
  int32_t FDiskDataSize = 0;
  int32_t FMemoryDataSize = 0;
  int32_t FDiskOffset = 0;
  int32_t FMemoryOffset = 0;
  int32_t FFieldNoReference = 0;
  TABSVariant FDefaultValue;
  TABSCompressionAlgorithm FBLOBCompressionAlgorithm = acaNone;
  uint8_t FBLOBCompressionMode = 0;
  int32_t FBLOBBlockSize = kDefaultBLOBBlockSize;
  int64_t FAutoincIncrement = 1;
  int64_t FAutoincInitialValue = 0;
  int64_t FAutoincMinValue = 0;
  int64_t FAutoincMaxValue = kDefaultAutoincMaxValue;
  bool FAutoincCycled = false;
};

class TABSFieldDefs : public TABSMetaObjectDefs {
 public:
  TABSMetaObjectDef* InternalAddCreated() override { return AddCreated(); }
  TABSFieldDef* AddCreated();
  void LoadFromStream(TABSStream& Stream) override;
  void SaveToStream(TABSStream& Stream) const override;

  TABSFieldDef* Items(int32_t Index) const {
    return static_cast<TABSFieldDef*>(TABSMetaObjectDefs::Items(Index));
  }
  TABSFieldDef* GetFieldDefByName(const std::string& Name) const {
    return static_cast<TABSFieldDef*>(GetDefByName(Name));
  }

  // Null bitmap bytes for the current field count: ceil(F / 8).
  int32_t NullBitmapSize() const { return (Count() + 7) / 8; }
  // Gives every field its memory and disk offset. Raises 20174 when the
  // record would not fit in 32 bits.
  void RecalcFieldOffsets();
  int32_t GetMemoryRecordBufferSize() const;
  int32_t GetDiskRecordBufferSize() const;

 protected:
  const char* ClassName() const override { return "TABSFieldDefs"; }
};

}  // namespace kestrel::engine
