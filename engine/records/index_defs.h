// Index definitions (TABSIndexDef with its TABSIndexColumn list) and their
// collection (TABSIndexDefs): which columns an index orders by, in which
// direction and case handling, where its B-tree root is, and the stored form.
//
// Temporary indexes belong to the session that made them and are never
// stored; the stored count counts only the others, and loaded definitions
// are never temporary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/records/meta_object_def.h"

namespace kestrel::engine {

class TABSFieldDefs;

enum TABSIndexType : uint8_t {
  itBTree = 0,
  itAnotherOne = 1,
};

// Column indexed size of definitions made from names.
inline constexpr int32_t kDefaultMaxIndexedSize = 20;

struct TABSIndexColumn {
  std::string FFieldName;
  bool FDescending = false;
  bool FCaseInsensitive = false;
  int32_t FMaxIndexedSize = 0;
};

class TABSIndexDef : public TABSMetaObjectDef {
 public:
  void Assign(const TABSMetaObjectDef& Source) override;
  void LoadFromStream(TABSStream& Stream) override;
  void SaveToStream(TABSStream& Stream) const override;

  // One column per name: descending exactly for "DESC", case-insensitive
  // exactly for "NO_CASE", indexed size 20. Lists of different lengths
  // fail with 10278 / 10279.
  void AssignByNames(const std::vector<std::string>& FieldNames,
                     const std::vector<std::string>& AscDescList,
                     const std::vector<std::string>& CaseSensitivityList);

  int32_t ColumnCount() const { return static_cast<int32_t>(FIndexColumns.size()); }
  // Creates or destroys columns at the end.
  void SetColumnCount(int32_t Value);
  TABSIndexColumn& GetIndexColumn(int32_t Index);
  const TABSIndexColumn& GetIndexColumn(int32_t Index) const;

  TABSIndexType IndexType() const { return FIndexType; }
  void SetIndexType(TABSIndexType Value) { FIndexType = Value; }
  bool Unique() const { return FUnique; }
  void SetUnique(bool Value) { FUnique = Value; }
  bool Primary() const { return FPrimary; }
  void SetPrimary(bool Value) { FPrimary = Value; }
  int32_t RootPageNo() const { return FRootPageNo; }
  void SetRootPageNo(int32_t Value) { FRootPageNo = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  int32_t SessionID() const { return FSessionID; }
  void SetSessionID(int32_t Value) { FSessionID = Value; }
  int32_t TableState() const { return FTableState; }
  void SetTableState(int32_t Value) { FTableState = Value; }

 private:
  TABSIndexType FIndexType = itBTree;
  std::vector<TABSIndexColumn> FIndexColumns;
  bool FUnique = false;
  bool FPrimary = false;
  int32_t FRootPageNo = -1;
  bool FTemporary = false;
  int32_t FSessionID = -1;
  int32_t FTableState = 0;
};

class TABSIndexDefs : public TABSMetaObjectDefs {
 public:
  TABSMetaObjectDef* InternalAddCreated() override { return AddCreated(); }
  TABSIndexDef* AddCreated();
  void LoadFromStream(TABSStream& Stream) override;
  void SaveToStream(TABSStream& Stream) const override;

  TABSIndexDef* Items(int32_t Index) const {
    return static_cast<TABSIndexDef*>(TABSMetaObjectDefs::Items(Index));
  }
  TABSIndexDef* GetIndexDefByName(const std::string& Name) const {
    return static_cast<TABSIndexDef*>(GetDefByName(Name));
  }

  // The object id of the first index whose leading columns give the asked
  // order, or -1. A direction entry "ASC"/"DESC" and a case entry
  // "CASE"/"NO_CASE" constrain the column; other entries accept either.
  // "CASE" matters only for text fields. Missing lists fail with 10389 to
  // 10391, lists of different lengths with 10276 / 10277.
  int32_t FindIndex(const std::vector<std::string>* FieldNames,
                    const std::vector<std::string>* AscDescList,
                    const std::vector<std::string>* CaseSensitivityList, int32_t SessionID,
                    const TABSFieldDefs* FieldDefs) const;
  bool IsIndexExists(const std::vector<std::string>* FieldNames,
                     const std::vector<std::string>* AscDescList,
                     const std::vector<std::string>* CaseSensitivityList, int32_t SessionID,
                     const TABSFieldDefs* FieldDefs) const {
    return FindIndex(FieldNames, AscDescList, CaseSensitivityList, SessionID, FieldDefs) != -1;
  }

 protected:
  const char* ClassName() const override { return "TABSIndexDefs"; }
};

}  // namespace kestrel::engine
