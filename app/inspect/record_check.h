// The full read of one table for `check`: every record in physical order,
// every blob value decoded to its stored length, no blob named by two
// records, the count of records found against the table's stored count, and
// every index held against the records: each entry names a live record, each
// record is in each index exactly once and is found there by its own key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/inspect/page_reach.h"
#include "engine/storage/page.h"

namespace kestrel::engine {
class TABSTable;
}

namespace kestrel::app::inspect {

// Records read so far and the table's stored count; called now and then.
using RecordProgress = std::function<void(int64_t done, int64_t total)>;

// Reads the table through its open component; findings go to report, named
// with owner ("table BParty"). Returns the number of records found.
int64_t CheckTableContents(engine::TABSTable& table, int32_t sessionID, const std::vector<IndexEntries>& indexes,
                           const std::string& owner, CheckReport& report, const RecordProgress& progress = {});

}  // namespace kestrel::app::inspect
