/*
 * Writes and reads the most-updated image as two consecutive parts at a running offset: first the
 * autoincrement values, then the table state and record count. Each Save* function grows the
 * output vector through Reserve and advances Offset by the bytes it wrote. Each Load* function
 * checks the bytes it needs with CheckRoom before decoding, then advances Offset the same way. The
 * parts must therefore be loaded in the order they were saved. Every size or bounds failure raises
 * 20164 through InvalidHeader.
 */
#include "engine/records/most_updated.h"

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"

namespace kestrel::engine {

namespace {

constexpr int32_t kInvalidHeaderCode = 20164;

[[noreturn]] void InvalidHeader() { throw EABSException(kInvalidHeaderCode, msg::InvalidTableHeader); }

// Grows Buffer so that Count bytes fit at Offset.
uint8_t* Reserve(std::vector<uint8_t>& Buffer, int32_t Offset, int64_t Count) {
  if (Offset < 0) InvalidHeader();
  const int64_t end = static_cast<int64_t>(Offset) + Count;
  // The end is computed in 64 bits so that a large Count cannot wrap, and an end past INT32_MAX is
  // refused because callers keep the running offset in an int32; the buffer only grows, so bytes
  // already written before Offset stay.
  if (end > INT32_MAX) InvalidHeader();
  if (Buffer.size() < static_cast<size_t>(end)) Buffer.resize(static_cast<size_t>(end));
  return Buffer.data() + Offset;
}

void CheckRoom(const uint8_t* Buffer, int32_t Size, int32_t Offset, int64_t Count) {
  if (!Buffer && Size > 0) InvalidHeader();
  // The Count bytes must lie wholly inside the first Size bytes: for Offset 8, Count 8 and Size
  // 15, the end is 16, which exceeds 15, so the read fails.
  if (Offset < 0 || Size < 0 || Count < 0 || static_cast<int64_t>(Offset) + Count > Size) {
    InvalidHeader();
  }
}

}  // namespace

int32_t MostUpdatedReservedSize(int32_t FieldCount) {
  // Eight bytes per field plus eight, all times four: for 3 fields, (3 * 8 + 8) * 4 = 128 bytes.
  // It is computed in 64 bits so that an oversized count is caught instead of wrapping.
  const int64_t size = (static_cast<int64_t>(FieldCount) * 8 + 8) * 4;
  if (FieldCount < 0 || size > INT32_MAX) InvalidHeader();
  return static_cast<int32_t>(size);
}

void SaveAutoincValues(std::vector<uint8_t>& Buffer, int32_t& Offset,
                       const std::vector<int64_t>& LastAutoIncValues) {
  const int64_t count = static_cast<int64_t>(LastAutoIncValues.size());
  if (count > INT32_MAX) InvalidHeader();
  uint8_t* p = Reserve(Buffer, Offset, 4 + count * 8);
  EncodeInt32(p, static_cast<int32_t>(count));
  for (int64_t i = 0; i < count; ++i) EncodeInt64(p + 4 + i * 8, LastAutoIncValues[i]);
  // Moves past the count and the values: two values advance Offset by 4 + 16 = 20.
  Offset += static_cast<int32_t>(4 + count * 8);
}

std::vector<int64_t> LoadAutoincValues(const uint8_t* Buffer, int32_t Size, int32_t& Offset) {
  CheckRoom(Buffer, Size, Offset, 4);
  const int32_t count = DecodeInt32(Buffer + Offset);
  if (count < 0) InvalidHeader();
  // This second check covers the declared number of values, so a corrupt count larger than the
  // remaining bytes fails before the vector is allocated.
  CheckRoom(Buffer, Size, Offset, 4 + static_cast<int64_t>(count) * 8);
  std::vector<int64_t> values(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) values[i] = DecodeInt64(Buffer + Offset + 4 + i * 8);
  Offset += 4 + count * 8;
  return values;
}

void SaveRecordCounters(std::vector<uint8_t>& Buffer, int32_t& Offset, int32_t TableState,
                        int64_t RecordCount) {
  uint8_t* p = Reserve(Buffer, Offset, 8);
  EncodeInt32(p, TableState);
  // Only the low 32 bits of RecordCount are stored, so loading yields a value from 0 to
  // UINT32_MAX.
  EncodeFixed32(p + 4, static_cast<uint32_t>(RecordCount));
  Offset += 8;
}

void LoadRecordCounters(const uint8_t* Buffer, int32_t Size, int32_t& Offset, int32_t& TableState,
                        int64_t& RecordCount) {
  CheckRoom(Buffer, Size, Offset, 8);
  TableState = DecodeInt32(Buffer + Offset);
  RecordCount = DecodeFixed32(Buffer + Offset + 4);
  Offset += 8;
}

std::vector<uint8_t> SaveMostUpdatedStream(const TABSMostUpdatedData& Data, int32_t FieldCount) {
  const int32_t reserved = MostUpdatedReservedSize(FieldCount);
  std::vector<uint8_t> buffer;
  buffer.reserve(static_cast<size_t>(reserved));
  int32_t offset = 0;
  SaveAutoincValues(buffer, offset, Data.LastAutoIncValues);
  SaveRecordCounters(buffer, offset, Data.TableState, Data.RecordCount);
  // Raises 20164 when more autoincrement values were written than FieldCount allows for.
  if (offset > reserved) InvalidHeader();
  buffer.resize(static_cast<size_t>(offset));
  return buffer;
}

TABSMostUpdatedData LoadMostUpdatedStream(const uint8_t* Buffer, int32_t Size) {
  TABSMostUpdatedData data;
  int32_t offset = 0;
  data.LastAutoIncValues = LoadAutoincValues(Buffer, Size, offset);
  LoadRecordCounters(Buffer, Size, offset, data.TableState, data.RecordCount);
  return data;
}

}  // namespace kestrel::engine
