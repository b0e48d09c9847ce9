/*
 * Checks one table's records through the engine's record, blob and index managers, against the
 * leaf entries PageReach collected from its record indexes. A single walk reads each record and
 * each stored blob value in full, and confirms each open index can find the record. The walk's
 * results in live and order are then compared with each index's entries, to find entries for
 * records that are not live, duplicate entries, and records an index lacks. Findings caps the
 * messages of each kind, and its destructor adds the rest as a count when CheckTableContents
 * returns.
 */
#include "app/inspect/record_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>

#include "app/inspect/engine_file.h"
#include "app/inspect/record_id_map.h"
#include "engine/components/dataset.h"
#include "engine/index/blob_cache.h"
#include "engine/index/blob_manager.h"
#include "engine/index/index_manager.h"
#include "engine/index/record_index.h"
#include "engine/index/record_manager.h"
#include "engine/records/field_defs.h"
#include "engine/records/field_types.h"
#include "engine/records/record_buffer.h"
#include "engine/tables/cursor.h"
#include "engine/tables/table_data.h"

namespace kestrel::app::inspect {

namespace {

using namespace kestrel::engine;

// A damaged table can fail every record the same way; the first few of each
// kind are named and the rest counted.
class Findings {
 public:
  Findings(CheckReport& report, std::string owner) : FReport(report), FOwner(std::move(owner)) {}
  // The summary lines are added on destruction, so they follow every named message of the check.
  ~Findings() {
    for (const auto& [kind, count] : FCounts) {
      if (count > kNamed) {
        FReport.Errors.push_back(fmt::format("{}: {} more of the kind \"{}\"", FOwner, count - kNamed, kind));
      }
    }
  }
  void Error(const std::string& kind, const std::string& text) {
    // Example: the twelfth error of one kind is counted but not named, and the destructor then
    // adds "2 more".
    if (++FCounts[kind] <= kNamed) FReport.Errors.push_back(fmt::format("{}: {}", FOwner, text));
  }

 private:
  static constexpr int kNamed = 10;
  CheckReport& FReport;
  std::string FOwner;
  std::map<std::string, int64_t> FCounts;
};

uint64_t Key(const TABSPageItemID& id) {
  // The page number goes in the bits above 16 and the item number in the low 16. Example: page 3,
  // item 7 gives 3 * 65536 + 7 = 196615, and IdOf splits it back.
  return (static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << 16) | id.PageItemNo;
}

TABSPageItemID IdOf(uint64_t key) {
  return TABSPageItemID{static_cast<int32_t>(static_cast<uint32_t>(key >> 16)), static_cast<uint16_t>(key & 0xFFFF)};
}

std::string Name(const TABSPageItemID& id) { return fmt::format("({}, {})", id.PageNo, id.PageItemNo); }

// Reads one blob value whole through the same stream the components use.
void ReadBlobValue(TABSDiskBlobManager& blobs, int32_t sessionID, uint8_t* buffer, int32_t fieldNo,
                   std::vector<uint8_t>& chunk) {
  auto stream = blobs.InternalCreateBlobStream(sessionID, buffer, fieldNo, bomRead, true, true);
  // The size is taken before reading. A stream that yields a different byte count raises below,
  // and the caller reports it.
  const int64_t size = stream->GetSize();
  int64_t read = 0;
  for (;;) {
    const int32_t got = stream->Read(chunk.data(), static_cast<int32_t>(chunk.size()));
    if (got <= 0) break;
    read += got;
  }
  blobs.CloseBlobStream(buffer, *stream);
  if (read != size) {
    throw std::runtime_error(fmt::format("{} bytes decoded, the value's size is {}", read, size));
  }
}

}  // namespace

int64_t CheckTableContents(TABSTable& table, int32_t sessionID, const std::vector<IndexEntries>& indexes,
                           const std::string& owner, CheckReport& report, const RecordProgress& progress) {
  Findings findings(report, owner);
  TABSLocalCursor& cursor = *table.Handle();
  TABSDiskTableData& data = *cursor.TableData();
  TABSDiskRecordManager& records = data.RecordManager();
  const TABSFieldDefs& fields = cursor.FieldDefs();
  TABSDiskBlobManager* blobs = data.BlobManager();
  const int64_t stored = records.RecordCount();

  std::vector<int32_t> blobFields;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (IsBlobBaseType(fields.Items(i)->BaseFieldType())) blobFields.push_back(i);
  }
  std::vector<TABSIndex*> open;
  // Per index, where each record's entry lies among the collected entries.
  std::vector<RecordIdMap> entryOf(indexes.size());
  for (size_t i = 0; i < indexes.size(); ++i) {
    const IndexEntries& x = indexes[i];
    try {
      open.push_back(data.IndexManager().OpenIndex(x.IndexID));
    } catch (const std::exception& e) {
      // A null entry keeps open aligned with indexes. The index's entries are still compared with
      // the walk at the end.
      open.push_back(nullptr);
      findings.Error("index", fmt::format("index {} cannot be opened: {}", x.Name, e.what()));
    }
    entryOf[i].Reserve(x.Records.size());
    // Maps each record ID to k, its entry's position in Records and in Keys.
    for (size_t k = 0; k < x.Records.size(); ++k) entryOf[i].Emplace(Key(x.Records[k]), k);
  }
  std::vector<uint8_t> key;

  // The buffer takes the larger of the record manager's and the fields' buffer sizes, and at least
  // one byte.
  std::vector<uint8_t> buffer(static_cast<size_t>(
      std::max({records.RecordBufferSize(), fields.GetMemoryRecordBufferSize(), int32_t{1}})));
  RecordIdMap live;  // record ID -> its place in the walk
  std::vector<TABSPageItemID> order;
  RecordIdMap blobOwner;  // blob reference -> record ID
  std::vector<uint8_t> chunk(64 * 1024);

  TABSNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.IndexID = -1;
  nav.FirstPosition = true;
  nav.RecordBuffer = buffer.data();
  for (;;) {
    // Kept so that a failure can name the last record read before it.
    const TABSPageItemID previous = nav.RecordID;
    try {
      records.GetRecordBuffer(sessionID, nav);
    } catch (const std::exception& e) {
      findings.Error("walk", fmt::format("the records after record {} cannot be read: {}", Name(previous), e.what()));
      break;
    }
    if (nav.GetRecordResult == grrError) {
      findings.Error("walk", fmt::format("the records after record {} cannot be read", Name(previous)));
      break;
    }
    // Any result other than OK or an error ends the walk normally.
    if (nav.GetRecordResult != grrOK) break;
    const TABSPageItemID id = nav.RecordID;
    // A record ID that comes back means the walk loops. Stopping here keeps the walk finite.
    if (!live.Emplace(Key(id), order.size()).Added) {
      findings.Error("walk", fmt::format("the walk over the record pages comes back to record {}", Name(id)));
      break;
    }
    order.push_back(id);

    for (int32_t fieldNo : blobFields) {
      if (!blobs || IsFieldNull(buffer.data(), fieldNo)) continue;
      const TABSFieldDef& f = *fields.Items(fieldNo);
      const TABSPageItemID reference = ReadBlobReference(buffer.data() + f.MemoryOffset());
      // Only stored references are recorded. A second record naming the same blob is reported
      // together with the first owner.
      if (IsBlobReferenceStored(reference)) {
        const RecordIdMap::Placed owner = blobOwner.Emplace(Key(reference), Key(id));
        if (!owner.Added) {
          findings.Error("shared blob", fmt::format("the blob at {} is named by record {} and by record {} (field {})",
                                                    Name(reference), Name(IdOf(*owner.Value)), Name(id),
                                                    FromFileText(f.Name())));
        }
      }
      try {
        ReadBlobValue(*blobs, sessionID, buffer.data(), fieldNo, chunk);
      } catch (const std::exception& e) {
        findings.Error("blob", fmt::format("record {} field {}: the value cannot be read: {}", Name(id),
                                           FromFileText(f.Name()), e.what()));
      }
      // Runs after every blob field, whether or not its value could be read.
      blobs->ClearBlobInRecordBuffer(buffer.data(), fieldNo, true);
    }

    for (size_t i = 0; i < open.size(); ++i) {
      if (!open[i]) continue;
      const uint64_t* entry = entryOf[i].Find(Key(id));
      // Not in the index at all: reported with the entries below.
      if (!entry) continue;
      // The entry's stored key is the key made from the record: the usual
      // case, settled without a search. Otherwise the tree is searched for
      // the record by its key, as every navigation does.
      auto* tree = dynamic_cast<TABSBTreeRecordIndex*>(open[i]);
      const IndexEntries& x = indexes[i];
      // Fast path: the short key made from the record buffer is compared with the stored key at
      // the record's entry. Example: entry 5 with KeySize 8 starts at byte 40 of Keys.
      if (tree && x.KeySize == tree->KeyRef().ShortKeySize() && x.KeySize > 0) {
        key.resize(static_cast<size_t>(x.KeySize));
        tree->KeyRef().MakeShortKeyFromRecordBuffer(buffer.data(), key.data());
        if (std::memcmp(key.data(), x.Keys.data() + *entry * static_cast<size_t>(x.KeySize), key.size()) == 0)
          continue;
      }
      // Otherwise the index is searched by the record's key. A false result or an exception is
      // reported.
      try {
        TABSKeyPath position;
        if (!open[i]->GetIndexPosition(sessionID, id, buffer.data(), position)) {
          findings.Error("index key", fmt::format("record {} is not found by its key in index {}", Name(id),
                                                  indexes[i].Name));
        }
      } catch (const std::exception& e) {
        findings.Error("index key", fmt::format("record {} cannot be searched in index {}: {}", Name(id),
                                                indexes[i].Name, e.what()));
      }
    }
    // Progress is reported every 4096 records and once more after the walk.
    if (progress && order.size() % 4096 == 0) progress(static_cast<int64_t>(order.size()), stored);
  }
  const int64_t found = static_cast<int64_t>(order.size());
  if (progress) progress(found, stored);
  if (found != stored) {
    report.Errors.push_back(fmt::format(
        "{}: {} records found on its record pages, the table's stored count (field RecordCount) is {}", owner, found,
        stored));
  }

  for (const IndexEntries& x : indexes) {
    // seen counts how often this index names each walked record, indexed by the record's place in
    // order.
    std::vector<int32_t> seen(order.size(), 0);
    for (const TABSPageItemID& id : x.Records) {
      const uint64_t* place = live.Find(Key(id));
      if (!place) {
        findings.Error("index entry", fmt::format("index {} has an entry for record {}, which is not a live record",
                                                  x.Name, Name(id)));
        continue;
      }
      // Reported once, on the second entry, however many more entries follow.
      if (++seen[static_cast<size_t>(*place)] == 2) {
        findings.Error("index entry", fmt::format("index {} holds record {} more than once", x.Name, Name(id)));
      }
    }
    for (size_t i = 0; i < order.size(); ++i) {
      // A walked record that no entry of this index names.
      if (seen[i] == 0) {
        findings.Error("index entry", fmt::format("record {} is missing from index {}", Name(order[i]), x.Name));
      }
    }
  }
  return found;
}

}  // namespace kestrel::app::inspect
