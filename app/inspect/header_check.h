// The parts of a database file outside its page structures, held against
// the format and against the file: the fixed start (database header, crypto
// header, locked bytes, last object ID), the table list's entries and each
// table's stored definitions. Damage the engine would stumble over is an
// error; what it would open unharmed (stray bytes in reserved fields) a
// warning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/inspect/page_reach.h"

namespace kestrel::engine {
class TABSDiskPageManager;
class TABSFieldDefs;
class TABSIndexDefs;
struct TABSTableListItem;
}  // namespace kestrel::engine

namespace kestrel::app::inspect {

// An object ID in use and what holds it, for the last-object-ID check.
struct UsedObjectID {
  int32_t ID = 0;
  std::string Owner;
};

void CheckFileStart(engine::TABSDiskPageManager& pm, const std::vector<UsedObjectID>& used, CheckReport& report);
// The same for a file the engine cannot open, when it starts with the
// database signature (a header that names more pages than the file has);
// false when it does not.
bool CheckFileStartOf(const std::string& path, CheckReport& report);
// tableListSize: the table list file's stored size in bytes.
void CheckTableList(const std::vector<engine::TABSTableListItem>& items, int64_t tableListSize, CheckReport& report);
void CheckTableDefinitions(const engine::TABSFieldDefs& fields, const engine::TABSIndexDefs& indexes,
                           const std::string& owner, CheckReport& report);

}  // namespace kestrel::app::inspect
