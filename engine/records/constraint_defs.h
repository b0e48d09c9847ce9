// Constraint definitions and their collection: not-null and check
// constraints on one column, unique and primary-key constraints on an index
// and its columns, and the stored form of each. The stored form starts with
// the constraint type byte, which decides the class that reads the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/records/abs_variant.h"
#include "engine/records/meta_object_def.h"

namespace kestrel::engine {

enum TABSConstraintType : uint8_t {
  ctPK = 0,
  ctFK = 1,
  ctUnique = 2,
  ctNotNull = 3,
  ctCheck = 4,
};

struct TABSConstraintColumn {
  std::string ColumnName;
  int32_t ColumnObjectID = -1;
};

class TABSConstraintDef : public TABSMetaObjectDef {
 public:
  explicit TABSConstraintDef(TABSConstraintType ConstraintType) : FConstraintType(ConstraintType) {}
  TABSConstraintType ConstraintType() const { return FConstraintType; }

  // Names and object ids of the constrained table (shared by every kind).
  const std::string& TableSchemaName() const { return FTableSchemaName; }
  void SetTableSchemaName(const std::string& Value);
  void SetTableSchemaObjectID(int32_t Value) { FTableSchemaObjectID = Value; }
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& Value);
  void SetTableObjectID(int32_t Value) { FTableObjectID = Value; }

  void Assign(const TABSMetaObjectDef& Source) override;

 protected:
  TABSConstraintType FConstraintType;
  std::string FTableSchemaName;
  int32_t FTableSchemaObjectID = 0;
  std::string FTableName;
  int32_t FTableObjectID = 0;
};

// ctNotNull: one column must have a value.
class TABSConstraintDefNotNull : public TABSConstraintDef {
 public:
  TABSConstraintDefNotNull() : TABSConstraintDef(ctNotNull) {}

  // Each name cut to 255 characters.
  void SetNames(const std::string& ColumnName, const std::string& TableName,
                const std::string& SchemaName);
  const std::string& ColumnName() const { return FColumnName; }
  int32_t ColumnObjectID() const { return FColumnObjectID; }
  void SetColumnObjectID(int32_t Value) { FColumnObjectID = Value; }

  void Assign(const TABSMetaObjectDef& Source) override;
  void LoadFromStream(TABSStream& Stream) override;
  void SaveToStream(TABSStream& Stream) const override;

 protected:
  explicit TABSConstraintDefNotNull(TABSConstraintType Type) : TABSConstraintDef(Type) {}

  std::string FColumnName;
  int32_t FColumnObjectID = 0;
};

// ctCheck: one column's value lies between two bounds (null = unbounded).
class TABSConstraintDefCheck : public TABSConstraintDefNotNull {
 public:
  TABSConstraintDefCheck() : TABSConstraintDefNotNull(ctCheck) {}

  const TABSVariant& MinValue() const { return FMinValue; }
  void SetMinValue(const TABSVariant& Value) { FMinValue.Assign(Value, true); }
  const TABSVariant& MaxValue() const { return FMaxValue; }
  void SetMaxValue(const TABSVariant& Value) { FMaxValue.Assign(Value, true); }

  void Assign(const TABSMetaObjectDef& Source) override;
  void LoadFromStream(TABSStream& Stream) override;
  void SaveToStream(TABSStream& Stream) const override;

 private:
  TABSVariant FMinValue;
  TABSVariant FMaxValue;
};

// ctUnique: the columns of an index hold no two equal keys.
class TABSConstraintDefUnique : public TABSConstraintDef {
 public:
  TABSConstraintDefUnique() : TABSConstraintDef(ctUnique) {}

  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(const std::string& Value);
  int32_t IndexObjectID() const { return FIndexObjectID; }
  void SetIndexObjectID(int32_t Value) { FIndexObjectID = Value; }
  std::vector<TABSConstraintColumn> Columns;

  void Assign(const TABSMetaObjectDef& Source) override;
  void LoadFromStream(TABSStream& Stream) override;
  void SaveToStream(TABSStream& Stream) const override;

 protected:
  explicit TABSConstraintDefUnique(TABSConstraintType Type) : TABSConstraintDef(Type) {}

  std::string FIndexName;
  int32_t FIndexObjectID = 0;
};

// ctPK: a unique constraint that is the table's primary key.
class TABSConstraintDefPrimary : public TABSConstraintDefUnique {
 public:
  TABSConstraintDefPrimary() : TABSConstraintDefUnique(ctPK) {}
};

class TABSConstraintDefs : public TABSMetaObjectDefs {
 public:
  TABSConstraintDefNotNull* AddNotNull();
  TABSConstraintDefCheck* AddCheck();
  TABSConstraintDefPrimary* AddPK();
  TABSConstraintDefUnique* AddUnique();

  // Copies each definition into a new object of the class its type names;
  // an unknown type fails with 30035, a repeated name with 10424.
  void Assign(const TABSMetaObjectDefs& Source) override;
  // A type with no class fails with 30316.
  void LoadFromStream(TABSStream& Stream) override;
  void SaveToStream(TABSStream& Stream) const override;

  TABSConstraintDef* Items(int32_t Index) const {
    return static_cast<TABSConstraintDef*>(TABSMetaObjectDefs::Items(Index));
  }

 protected:
  const char* ClassName() const override { return "TABSConstraintDefs"; }
};

// A new, empty definition of the class a constraint type names; null for
// types that have none (foreign keys, unknown codes).
std::unique_ptr<TABSConstraintDef> CreateConstraintDef(uint8_t ConstraintType);

}  // namespace kestrel::engine
