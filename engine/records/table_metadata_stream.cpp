/*
 * Writes a table's field, index and constraint definitions and its two root page numbers into one
 * stream in a fixed order, and reads them back in the same order. The byte-vector helpers wrap
 * these stream functions around a TABSMemoryStream. All three definition collections must be set
 * before either direction runs.
 */
#include "engine/records/table_metadata_stream.h"

#include <climits>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/io/memory_stream.h"
#include "engine/records/constraint_defs.h"
#include "engine/records/def_stream.h"
#include "engine/records/field_defs.h"
#include "engine/records/index_defs.h"

namespace kestrel::engine {

namespace {

// Codes passed to the defstream helpers when writing and when reading a root page number; the read
// code is also raised for an oversized byte vector.
constexpr int32_t kWriteRootPageNo = 20168;
constexpr int32_t kReadRootPageNo = 20169;

void CheckParts(const TABSTableMetadata& Metadata) {
  // Raises 10001 when any of the three collections is missing, before anything is written or read.
  if (!Metadata.FieldDefs || !Metadata.IndexDefs || !Metadata.ConstraintDefs) {
    throw EABSException(10001, msg::NilPointer);
  }
}

}  // namespace

void SaveRootPageNo(TABSStream& Stream, int32_t RootPageNo) {
  defstream::WriteInt32(Stream, RootPageNo, kWriteRootPageNo);
}

int32_t LoadRootPageNo(TABSStream& Stream) { return defstream::ReadInt32(Stream, kReadRootPageNo); }

void SaveTableMetadata(TABSStream& Stream, const TABSTableMetadata& Metadata) {
  CheckParts(Metadata);
  Metadata.FieldDefs->SaveToStream(Stream);
  Metadata.IndexDefs->SaveToStream(Stream);
  Metadata.ConstraintDefs->SaveToStream(Stream);
  SaveRootPageNo(Stream, Metadata.RecordPageIndexRootPageNo);
  SaveRootPageNo(Stream, Metadata.BlobPageIndexRootPageNo);
}

void LoadTableMetadata(TABSStream& Stream, TABSTableMetadata& Metadata) {
  CheckParts(Metadata);
  Metadata.FieldDefs->LoadFromStream(Stream);
  // Runs before the index and constraint definitions are read, so from here on the field
  // definitions hold their recomputed offsets.
  Metadata.FieldDefs->RecalcFieldOffsets();
  Metadata.IndexDefs->LoadFromStream(Stream);
  Metadata.ConstraintDefs->LoadFromStream(Stream);
  // The record root comes before the blob root, matching SaveTableMetadata.
  Metadata.RecordPageIndexRootPageNo = LoadRootPageNo(Stream);
  Metadata.BlobPageIndexRootPageNo = LoadRootPageNo(Stream);
}

std::vector<uint8_t> TableMetadataToBytes(const TABSTableMetadata& Metadata) {
  TABSMemoryStream stream;
  SaveTableMetadata(stream, Metadata);
  const uint8_t* p = stream.Memory();
  // A stream with no memory yields an empty vector instead of a range built from a null pointer.
  return p ? std::vector<uint8_t>(p, p + stream.GetSize()) : std::vector<uint8_t>();
}

void TableMetadataFromBytes(const std::vector<uint8_t>& Bytes, TABSTableMetadata& Metadata) {
  // Write takes an int32 count, so a larger vector is refused with the read code and its size.
  if (Bytes.size() > static_cast<size_t>(INT32_MAX)) {
    throw EABSException(kReadRootPageNo, msg::CannotReadFromStreamSize,
                        static_cast<int64_t>(Bytes.size()));
  }
  TABSMemoryStream stream;
  if (!Bytes.empty()) stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  // Rewinds after the write so that loading starts at the first byte.
  stream.SetPosition(0);
  LoadTableMetadata(stream, Metadata);
}

}  // namespace kestrel::engine
