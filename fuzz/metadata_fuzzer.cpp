// Parses arbitrary bytes as a table's stored definition (metadata stream)
// and as its counters (most-updated stream). Any outcome but an engine error
// or success (a crash, a hang, a sanitizer report) is a finding; so is a
// definition that loads but does not store and load again to the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/platform/abs_exception.h"
#include "engine/records/constraint_defs.h"
#include "engine/records/field_defs.h"
#include "engine/records/index_defs.h"
#include "engine/records/most_updated.h"
#include "engine/records/record_buffer.h"
#include "engine/index/record_page.h"
#include "engine/records/table_metadata_stream.h"

using namespace kestrel::engine;

namespace {

struct TDefs {
  TABSFieldDefs Fields;
  TABSIndexDefs Indexes;
  TABSConstraintDefs Constraints;
  TABSTableMetadata Metadata{&Fields, &Indexes, &Constraints};
};

void FuzzMetadata(const std::vector<uint8_t>& bytes) {
  TDefs defs;
  try {
    TableMetadataFromBytes(bytes, defs.Metadata);
  } catch (const EABSException&) {
    return;
  }
  // What loads must describe a usable record and store again unchanged.
  // Only records that fit a page of the largest size get buffers.
  if (defs.Fields.Count() > 0) {
    try {
      TABSRecordLayout layout(defs.Fields);
      if (CalcMaxRecordsOnPage(65535 - 40, layout.DiskRecordSize()) > 0) {
        std::vector<uint8_t> memory(static_cast<size_t>(layout.MemoryRecordSize()), 0x5A);
        std::vector<uint8_t> disk(static_cast<size_t>(layout.DiskRecordSize()));
        layout.MemRecordBufferToDiskRecordBuffer(memory.data(), disk.data());
        layout.DiskRecordBufferToMemRecordBuffer(disk.data(), memory.data());
      }
    } catch (const EABSException&) {
    }
  }
  const std::vector<uint8_t> stored = TableMetadataToBytes(defs.Metadata);
  TDefs again;
  TableMetadataFromBytes(stored, again.Metadata);
  if (TableMetadataToBytes(again.Metadata) != stored) std::abort();
}

void FuzzMostUpdated(const std::vector<uint8_t>& bytes) {
  try {
    const TABSMostUpdatedData data =
        LoadMostUpdatedStream(bytes.data(), static_cast<int32_t>(bytes.size()));
    const std::vector<uint8_t> stored =
        SaveMostUpdatedStream(data, static_cast<int32_t>(data.LastAutoIncValues.size()));
    if (stored.size() > bytes.size() || !std::equal(stored.begin(), stored.end(), bytes.begin())) {
      std::abort();
    }
  } catch (const EABSException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  FuzzMetadata(bytes);
  FuzzMostUpdated(bytes);
  return 0;
}
