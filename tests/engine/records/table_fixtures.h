// Definitions of the game database's tables as the Windows template holds
// them (the games table and a name table), for tests of stored definitions
// and record layout.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/platform/abs_exception.h"
#include "engine/records/constraint_defs.h"
#include "engine/records/field_defs.h"
#include "engine/records/index_defs.h"
#include "tests/support/native_code.h"

namespace kestrel::engine::test {

using kestrel::test::NativeCode;

// Bundles the three definition collections of one table so that the builders can fill them and the
// tests can pass all three together to the save and load helpers.
struct TTableDefs {
  TABSFieldDefs Fields;
  TABSIndexDefs Indexes;
  TABSConstraintDefs Constraints;
};

// Appends an index over one column, ascending and with the "CASE" option, and returns it so the
// caller can change it further. The caller picks the object id and root page, so keeping ids
// distinct is the caller's job.
inline TABSIndexDef* AddOneColumnIndex(TABSIndexDefs& indexes, const std::string& name,
                                       int32_t objectId, const std::string& column,
                                       int32_t rootPageNo, bool unique) {
  TABSIndexDef* index = indexes.AddCreated();
  index->SetName(name);
  index->SetObjectID(objectId);
  index->SetUnique(unique);
  index->AssignByNames({column}, {"ASC"}, {"CASE"});
  index->SetRootPageNo(rootPageNo);
  return index;
}

// BParty: object id 1, fields 2..13, indexes 14..19 with roots 10..15.
inline void BuildBParty(TTableDefs& t) {
  // Pairs a field name with its declared type; no object id is listed because it follows from the
  // field's position in the array.
  struct F {
    const char* name;
    TABSAdvancedFieldType type;
  };
  const F fields[] = {{"nomer", aftCardinal},    {"w_name", aftWord},  {"b_name", aftWord},
                      {"Event_name", aftWord},   {"Site_name", aftWord}, {"Pos_mas", aftBlob},
                      {"kom_name", aftMemo},     {"rasmer", aftLargeint}, {"data", aftCardinal},
                      {"result", aftByte},       {"rnd", aftWord},     {"info", aftByte}};
  // One counter runs through both loops. The twelve fields take ids 2..13, and the six indexes
  // then take 14..19, so the counter must not be reset between the loops.
  int32_t id = 2;
  for (const F& f : fields) {
    TABSFieldDef* def = t.Fields.AddCreated();
    def->SetName(f.name);
    def->SetObjectID(id++);
    def->SetFieldDefDataType(f.type, 0);
  }
  // Offsets are recomputed only once every field exists, since the record layout tests show the
  // first offset sits behind a null bitmap whose size depends on the field count.
  t.Fields.RecalcFieldOffsets();
  // Each pair is an index name and the column it covers. IndexNomer is last, so it gets object id
  // 19 and root page 15.
  const char* indexes[][2] = {{"IndexWName", "w_name"},    {"IndexBName", "b_name"},
                              {"IndexEName", "Event_name"}, {"IndexSName", "Site_name"},
                              {"IndexData", "data"},        {"IndexNomer", "nomer"}};
  // Root pages rise by one per index, giving 10..15.
  int32_t root = 10;
  for (const auto& ix : indexes) AddOneColumnIndex(t.Indexes, ix[0], id++, ix[1], root++, false);
}

// A name table (p_name and the others): code WORD, name WIDECHAR(150),
// unique indexes and constraints on both. firstId is the table's id.
inline void BuildNameTable(TTableDefs& t, int32_t firstId, const std::string& tableName) {
  // With firstId 67, as the p_name test uses, code gets id 68 and name gets 69. The indexes get 70
  // and 71 with roots 167 and 168, and the constraints get 72 and 73.
  TABSFieldDef* code = t.Fields.AddCreated();
  code->SetName("code");
  code->SetObjectID(firstId + 1);
  code->SetFieldDefDataType(aftWord, 0);
  TABSFieldDef* name = t.Fields.AddCreated();
  name->SetName("name");
  name->SetObjectID(firstId + 2);
  name->SetFieldDefDataType(aftWideChar, 150);
  t.Fields.RecalcFieldOffsets();
  AddOneColumnIndex(t.Indexes, "IndexCode", firstId + 3, "code", firstId + 100, true);
  AddOneColumnIndex(t.Indexes, "IndexName", firstId + 4, "name", firstId + 101, true);
  // Constraint i refers to the index and column at the same position: index id firstId + 3 + i,
  // column id firstId + 1 + i, and index name IndexCode or IndexName.
  const char* columns[] = {"code", "name"};
  for (int i = 0; i < 2; ++i) {
    TABSConstraintDefUnique* c = t.Constraints.AddUnique();
    c->SetName(std::string("C_Unique$") + columns[i]);
    c->SetObjectID(firstId + 5 + i);
    c->SetTableSchemaName("");
    c->SetTableSchemaObjectID(0);
    c->SetTableName(tableName);
    c->SetTableObjectID(0);
    c->SetIndexName(i == 0 ? "IndexCode" : "IndexName");
    c->SetIndexObjectID(firstId + 3 + i);
    c->Columns.push_back({columns[i], firstId + 1 + i});
  }
}

}  // namespace kestrel::engine::test
