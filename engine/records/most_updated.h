// The counters of a table that change with every record change (the
// content of its most-updated file, stored uncompressed):
//
//   autoinc count F (int32) | F last autoincrement values (int64) |
//   table state (int32) | record count, low 32 bits (uint32)
//
// The field manager owns the first two parts, the record manager the last
// two; each reads and writes its part at a running offset in one buffer.
// The buffer comes from a file and is untrusted: every part is checked
// against the buffer's end (20164 "Invalid table header data").
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel::engine {

// Bytes a writer reserves for a table of FieldCount fields.
int32_t MostUpdatedReservedSize(int32_t FieldCount);

// Autoincrement part.
void SaveAutoincValues(std::vector<uint8_t>& Buffer, int32_t& Offset,
                       const std::vector<int64_t>& LastAutoIncValues);
std::vector<int64_t> LoadAutoincValues(const uint8_t* Buffer, int32_t Size, int32_t& Offset);

// Record manager part.
void SaveRecordCounters(std::vector<uint8_t>& Buffer, int32_t& Offset, int32_t TableState,
                        int64_t RecordCount);
void LoadRecordCounters(const uint8_t* Buffer, int32_t Size, int32_t& Offset, int32_t& TableState,
                        int64_t& RecordCount);

struct TABSMostUpdatedData {
  std::vector<int64_t> LastAutoIncValues;
  int32_t TableState = 0;
  int64_t RecordCount = 0;
};

// The whole image for a table of FieldCount fields (the used part of the
// reserved buffer); 20164 when it would not fit in the reservation.
std::vector<uint8_t> SaveMostUpdatedStream(const TABSMostUpdatedData& Data, int32_t FieldCount);
TABSMostUpdatedData LoadMostUpdatedStream(const uint8_t* Buffer, int32_t Size);

}  // namespace kestrel::engine
