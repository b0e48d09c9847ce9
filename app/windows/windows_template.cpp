/*
 * Builds an empty template database file with the table engine. It creates and opens the database,
 * then reuses one table object to define and create eight tables in turn: two with the games
 * layout and six with a code-and-name layout. Finally it truncates and closes the file. Before
 * each create, the helpers overwrite all three definition lists of the shared table object, so no
 * definitions carry over from the previous table.
 */
#include "app/windows/windows_template.h"

#include "engine/components/database.h"
#include "engine/components/dataset.h"

namespace kestrel::app {

namespace {

using namespace kestrel::engine;

void AddGamesTable(TABSTable& t) {
  t.FieldDefs = {
      {"nomer", aftCardinal},  {"w_name", aftWord}, {"b_name", aftWord},     {"Event_name", aftWord},
      {"Site_name", aftWord},  {"Pos_mas", aftBlob}, {"kom_name", aftMemo},  {"rasmer", aftLargeint},
      {"data", aftCardinal},   {"result", aftByte},  {"rnd", aftWord},       {"info", aftByte},
  };
  const char* indexes[][2] = {{"IndexWName", "w_name"},     {"IndexBName", "b_name"}, {"IndexEName", "Event_name"},
                              {"IndexSName", "Site_name"}, {"IndexData", "data"},    {"IndexNomer", "nomer"}};
  t.IndexDefs.clear();
  // Every games index gets the same trailing settings; only the index name and the field differ.
  for (const auto& ix : indexes) t.IndexDefs.push_back({ix[0], ix[1], "", "", false, false, "20"});
  // The games layout has no unique constraints, but the shared table object may still hold
  // constraints set by an earlier call, so they are emptied.
  t.UniqueConstraints.clear();
}

void AddNameTable(TABSTable& t, const char* codeIndexName) {
  t.FieldDefs = {{"code", aftWord}, {"name", aftWideChar, 150}};
  t.IndexDefs = {{codeIndexName, "code", "", "", true, false, "20"}, {"IndexName", "name", "", "", true, false, "20"}};
  // Both code and name must be unique, and each constraint names the index built on its own field.
  t.UniqueConstraints = {{"C_Unique$code", codeIndexName, "code"}, {"C_Unique$name", "IndexName", "name"}};
}

}  // namespace

void CreateWindowsTemplate(const std::string& path) {
  TABSDatabase db;
  db.SetDatabaseName("kestrel_template");
  db.SetDatabaseFileName(path);
  db.PageSize = 4056;
  db.PageCountInExtent = 8;
  db.MaxConnections = 1;
  db.CreateDatabase();
  db.Open();

  TABSTable table;
  table.SetDatabaseName("kestrel_template");
  const struct {
    const char* name;
    bool games;
    const char* codeIndex;
  } tables[] = {{"BParty", true, nullptr},       {"Dubl", true, nullptr},         {"Event", false, "IndexCode"},
                {"me_name", false, "IndexCode"}, {"mp_name", false, "IndexCode"}, {"ms_name", false, "IndexCode"},
                {"p_name", false, "IndexCode"},  {"Site", false, "Indexcode"}};
  // Array order is creation order: set the name, replace the definitions, then CreateTable.
  for (const auto& t : tables) {
    table.SetTableName(t.name);
    if (t.games) AddGamesTable(table);
    else AddNameTable(table, t.codeIndex);
    table.CreateTable();
  }
  // Runs only after all eight tables exist, dropping the free pages left at the end of the file.
  db.TruncateDatabase();
  db.Close();
}

}  // namespace kestrel::app
