// The stored definition of a table (the content of its metadata file):
// field, index and constraint definitions followed by the root page numbers
// of the record page index and the blob page index (-1 without blobs).
// The metadata file holds this stream compressed with zlib.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel::engine {

class TABSStream;
class TABSFieldDefs;
class TABSIndexDefs;
class TABSConstraintDefs;

// Root page numbers as stored by the record and blob managers.
void SaveRootPageNo(TABSStream& Stream, int32_t RootPageNo);
int32_t LoadRootPageNo(TABSStream& Stream);

struct TABSTableMetadata {
  TABSFieldDefs* FieldDefs = nullptr;
  TABSIndexDefs* IndexDefs = nullptr;
  TABSConstraintDefs* ConstraintDefs = nullptr;
  int32_t RecordPageIndexRootPageNo = -1;
  int32_t BlobPageIndexRootPageNo = -1;
};

void SaveTableMetadata(TABSStream& Stream, const TABSTableMetadata& Metadata);
// Fills the three collections (field offsets recomputed) and the two roots.
void LoadTableMetadata(TABSStream& Stream, TABSTableMetadata& Metadata);

std::vector<uint8_t> TableMetadataToBytes(const TABSTableMetadata& Metadata);
void TableMetadataFromBytes(const std::vector<uint8_t>& Bytes, TABSTableMetadata& Metadata);

}  // namespace kestrel::engine
