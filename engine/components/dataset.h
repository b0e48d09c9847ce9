// TABSDataSet and TABSTable: the record-level components an application
// uses. A table component names a database component (by DatabaseName) and a
// table, opens it through an engine cursor, and offers the data layer's
// contract: states (browse, insert, edit), walking, field objects read and
// written as dynamic values, append/post/cancel/delete, and blob fields.
//
// This data layer is the engine's own minimal one: field objects keep no
// buffers of their own and read and write the cursor's current record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/records/field_defs.h"
#include "engine/records/field_types.h"
#include "engine/records/index_defs.h"
#include "engine/records/constraint_defs.h"
#include "engine/records/variant_value.h"

namespace kestrel::engine {

class TABSDatabase;
class TABSDataSet;
class TABSLocalCursor;
class TABSCursorBLOBStream;

enum TDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

// One field of an open dataset.
class TABSField {
 public:
  TABSField(TABSDataSet* DataSet, int32_t FieldNo, const TABSFieldDef& Def);

  const std::string& FieldName() const { return FFieldName; }
  TFieldType DataType() const { return FDataType; }
  TABSAdvancedFieldType AdvancedFieldType() const { return FAdvancedFieldType; }
  int32_t Size() const { return FSize; }
  bool Required() const { return FRequired; }
  int32_t FieldNo() const { return FFieldNo; }
  bool IsBlob() const { return FIsBlob; }

  bool IsNull() const;
  // Reads the current record; null stays null.
  TVariantValue GetValue() const;
  // Only in insert or edit state (10007 otherwise).
  void SetValue(const TVariantValue& Value);
  void Clear() { SetValue(TVariantNull{}); }

  // Blob fields: the value's bytes (empty for null), and a new value (no
  // bytes make the field null).
  std::vector<uint8_t> GetBlob() const;
  void SetBlob(const std::vector<uint8_t>& Bytes);
  // Copies another blob field's value (null copies as null).
  void AssignBlob(const TABSField& Source);

 private:
  TABSDataSet* FDataSet;
  int32_t FFieldNo;
  std::string FFieldName;
  TFieldType FDataType;
  TABSAdvancedFieldType FAdvancedFieldType;
  int32_t FSize;
  bool FRequired = false;
  bool FIsBlob;
};

class TABSDataSet {
 public:
  TABSDataSet();
  virtual ~TABSDataSet();
  TABSDataSet(const TABSDataSet&) = delete;
  TABSDataSet& operator=(const TABSDataSet&) = delete;

  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Name);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Name);
  bool ReadOnly = false;

  bool Active() const { return FState != dsInactive; }
  void SetActive(bool Value) { Value ? Open() : Close(); }
  void Open();
  void Close();
  TDataSetState State() const { return FState; }

  int64_t RecordCount();
  void First();
  void Last();
  void Next();
  void Prior();
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  bool IsEmpty();
  int64_t RecNo();
  void SetRecNo(int64_t Value);

  int32_t FieldCount() const { return static_cast<int32_t>(FFields.size()); }
  TABSField* Fields(int32_t Index) const { return FFields.at(static_cast<size_t>(Index)).get(); }
  // Names compare without regard to case.
  TABSField* FindField(const std::string& Name) const;
  // As FindField; an unknown name is a data-layer error.
  TABSField* FieldByName(const std::string& Name) const;

  void Append();
  void Insert() { Append(); }
  void Edit();
  void Post();
  void Cancel();
  void Delete();

  // The table's trees and page indexes checked; raises the first fault.
  void CheckIntegrity();
  // A long run of Append and Post outside a transaction: indexes that can
  // be built in bulk are brought in step once, by FinishBulkInsert, which
  // commits as it goes.
  void BeginBulkInsert();
  void FinishBulkInsert();

  TABSDatabase* Database() const { return FDatabase; }
  TABSLocalCursor* Handle() const { return FHandle.get(); }
  std::string CurrentVersion() const;

 protected:
  // The cursor of the dataset's table (TABSTable makes a local cursor).
  virtual std::unique_ptr<TABSLocalCursor> CreateHandle() = 0;
  virtual void AfterOpenCursor() {}
  void CheckActive() const;
  void CheckBrowseMode();

 private:
  friend class TABSField;
  void Fetch(bool forward, bool fromEdge);
  void BuildFields();
  void ReleaseDatabase();

  std::string FDatabaseName;
  std::string FSessionName;
  TABSDatabase* FDatabase = nullptr;
  std::unique_ptr<TABSLocalCursor> FHandle;
  std::vector<std::unique_ptr<TABSField>> FFields;
  TDataSetState FState = dsInactive;
  bool FEof = true;
  bool FBof = true;
  bool FOnRecord = false;
};

// Component definitions for creating a table.
struct TABSAdvFieldDef {
  std::string Name;
  TABSAdvancedFieldType DataType = aftUnknown;
  int32_t Size = 0;
  bool Required = false;
  TABSCompressionAlgorithm BLOBCompressionAlgorithm = acaNone;
  uint8_t BLOBCompressionMode = 0;
};

struct TABSAdvIndexDef {
  std::string Name;
  std::string Fields;         // separated by ";"
  std::string DescFields;     // separated by ";"
  std::string CaseInsFields;  // separated by ";"
  bool Unique = false;
  bool Primary = false;
  std::string MaxIndexedSizes;  // separated by ";"
};

class TABSTable : public TABSDataSet {
 public:
  TABSTable();
  ~TABSTable() override;

  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& Name);
  const std::string& IndexName() const { return FIndexName; }
  // While open: posts or cancels a pending change, switches the index and
  // re-reads the position. Unknown names fail with 10325.
  void SetIndexName(const std::string& Name);
  bool Exclusive = false;
  bool DisableTempFiles = false;

  // Definitions used by CreateTable.
  std::vector<TABSAdvFieldDef> FieldDefs;
  std::vector<TABSAdvIndexDef> IndexDefs;
  // Unique constraints to store with the table: (name, index name, column).
  struct UniqueConstraint {
    std::string Name;
    std::string IndexName;
    std::string ColumnName;
  };
  std::vector<UniqueConstraint> UniqueConstraints;

  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  bool Exists();

 protected:
  std::unique_ptr<TABSLocalCursor> CreateHandle() override;
  void AfterOpenCursor() override;

 private:
  // A cursor on the table for table-level work on a closed component.
  std::unique_ptr<TABSLocalCursor> TableCursor();

  std::string FTableName;
  std::string FIndexName;
};

}  // namespace kestrel::engine
