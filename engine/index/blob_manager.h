// TABSDiskBlobManager: the blob, memo and wide memo values of one open disk
// table. A record keeps a 6-byte reference per blob field; the value's stored
// image (the block-compressed image of TABSCompressedBLOBStream, or the raw
// bytes) lies on blob pages (type 11): small images share pages
// (TABSSmallBlobPage), the others get pages of their own (TABSLargeBlobImage).
// The blob page index lists every shared page with the bytes taken on it.
// While a record is read or edited, a field's image is held in a
// TABSDiskBLOBCache that its record-buffer slot refers to.
//
// What the table data and the cursor call, and when (all under the table
// data's lock, with the cursor's session and record buffer; FieldNo counts in
// the table's full field list and must name a blob field):
//
//   Table life
//   - create table: CreateBlobPageIndex(-2) when the table has a blob field,
//     then SaveMetadata into the stored definition (after the record page
//     index root). Open table: LoadMetadata from the same place.
//   - empty table: Empty(SessionID) before the record manager empties.
//     Delete table: Delete(SessionID) (Empty, then the index is dropped).
//   - close table: CheckCachesReleased() first (20150 "Blob cache not
//     released" while a record buffer still holds a cache), then destroy.
//
//   Records (TABSTableData)
//   - InsertRecord / UpdateRecord: WriteBlobs(SessionID, RecordBuffer) BEFORE
//     the record manager adds or updates the record: it stores every changed
//     value, removes the image it replaces and puts the new references into
//     the record buffer, which is then what gets stored.
//   - DeleteRecord: ClearBlobsInRecordBuffer(RecordBuffer, true), then
//     DeleteBlobs(SessionID, StoredRecordBuffer) with the record as stored,
//     before the record manager deletes it.
//   - ClearBlobsCacheInRecordBuffer / ClearBLOBFieldsInRecordBuffer:
//     ClearBlobsInRecordBuffer(RecordBuffer, ForceClear);
//     ClearBLOBFieldInRecordBuffer: ClearBlobInRecordBuffer(.., FieldNo, ..).
//     Every record buffer that is freed (cursor FreeRecordBuffer) or whose
//     edit is cancelled (modified fields; all blob fields of an insertion)
//     must have its caches released, or CheckCachesReleased fails later.
//   - CopyFieldValue between blob fields (direct transfer, no recompression):
//     GetDirectBlobInfoFromRecordBuffer on the source (the pointer stays
//     owned by the source's cache), SetDirectBlobInfoFromRecordBuffer on the
//     target, then FreeDirectBlobData on the source. Only when
//     CanTransferBlobDirectly(source field, target field): an image is only
//     readable with the compression and block size it was written with.
//
//   Blob streams (TABSLocalCursor)
//   - InternalCreateBlobStream: the table data calls
//     InternalCreateBlobStream(SessionID, CurrentRecordBuffer, FieldNo,
//     OpenMode, HasCurrentRecord, DisableTempFiles) (HasCurrentRecord: the
//     buffer holds a record being read, edited or inserted, not a position
//     before the first or after the last record); the cursor lists the
//     returned TABSCursorBLOBStream and hands it to the dataset. bomWrite, no
//     current record or a null field start from an empty value.
//   - InternalCloseBLOB and post/cancel (ClearBLOBStreams):
//     CloseBlobStream(RecordBuffer, Stream) for each stream of the field,
//     then free the stream. A stream opened for writing that was modified
//     becomes a changed cache (written by the next WriteBlobs); an unmodified
//     one releases the field's loaded cache.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "engine/index/blob_cache.h"
#include "engine/index/blob_stream.h"
#include "engine/io/compressed_blob_stream.h"
#include "engine/index/page_index.h"

namespace kestrel::engine {

class TABSBaseRecordManager;
class TABSFieldDef;
class TABSFieldDefs;
class TABSPageManager;
class TABSStream;

// An image can be copied as it is only between fields that read it the same
// way: the same algorithm and, when compressed, the same block size.
bool CanTransferBlobDirectly(const TABSFieldDef& Source, const TABSFieldDef& Target);

class TABSDiskBlobManager {
 public:
  // FieldManager: the table's field definitions with offsets computed;
  // RecordManager is walked by Empty (may be null for a table without records).
  TABSDiskBlobManager(TABSPageManager* PageManager, TABSBaseRecordManager* RecordManager,
                      const TABSFieldDefs* FieldManager);
  // Frees caches still listed; call CheckCachesReleased first.
  ~TABSDiskBlobManager();
  TABSDiskBlobManager(const TABSDiskBlobManager&) = delete;
  TABSDiskBlobManager& operator=(const TABSDiskBlobManager&) = delete;

  // 20150 "Blob cache not released" while any cache is listed.
  void CheckCachesReleased() const;

  void CreateBlobPageIndex(int32_t SessionID);
  // The index root, signed 32-bit, in the stored definition.
  void LoadMetadata(TABSStream& Stream);
  void SaveMetadata(TABSStream& Stream) const;

  // Loads the stored image into a new cache, unless one is listed, the field
  // is null or nothing is stored.
  void ReadBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo);
  // Stores a changed value (listed cache with Modified): the old image is
  // removed first, a value of 0 bytes is not stored and leaves the field null
  // with the reference (-1, 0xFFFF); the cache is released.
  void WriteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo);
  void WriteBlobs(int32_t SessionID, uint8_t* RecordBuffer);
  // Removes the stored image of a field that is not null; a listed cache
  // loses its Modified flag.
  void DeleteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo);
  void DeleteBlobs(int32_t SessionID, uint8_t* RecordBuffer);

  // Writes the field's image into Stream at its position and sets the
  // descriptor's NumBlocks and UncompressedSize (0 and 0 for a null field).
  // 20162 when a non-null field has no image.
  void CopyBlobFromRecordBufferToStream(int32_t SessionID, uint8_t* RecordBuffer, TABSStream& Stream,
                                        TABSBLOBDescriptor& BLOBDescriptor, int32_t FieldNo);
  // Takes the value of a modified stream into the record buffer as a changed
  // cache (replacing any cache of the field) and sets the null flag when the
  // value is empty. Nothing happens when the stream is not modified.
  void CopyBlobFromStreamToRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo, TABSCompressedBLOBStream& Stream);
  // Releases the field's cache; a Modified one only with ForceClear.
  void ClearBlobInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo, bool ForceClear);
  void ClearBlobsInRecordBuffer(uint8_t* RecordBuffer, bool ForceClear);

  // Direct transfer. Get hands out the stored image (the pointer stays owned
  // by the field's cache and is valid until that cache is released) and an
  // all-zero descriptor with no data for a null field; 20291 when a
  // non-null field has no image. Set makes a changed cache from a copy of
  // CompressedSize bytes; the field is null exactly when CompressedSize is 0.
  void GetDirectBlobInfoFromRecordBuffer(int32_t SessionID, uint8_t* RecordBuffer, const uint8_t*& pBlobData,
                                         TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor, int32_t FieldNo);
  void SetDirectBlobInfoFromRecordBuffer(int32_t SessionID, uint8_t* RecordBuffer, const uint8_t* pBlobData,
                                         const TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor, int32_t FieldNo);
  // Releases the source's loaded cache once the image has been copied.
  void FreeDirectBlobData(uint8_t* RecordBuffer, int32_t FieldNo) {
    ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
  }

  // A stream over the field's value (see the top of this file). 20149 for a
  // field with block size 0, 20248 for a stored negative size; on any failure
  // the field's cache is released (forced).
  std::unique_ptr<TABSCursorBLOBStream> InternalCreateBlobStream(int32_t SessionID, uint8_t* RecordBuffer,
                                                                 int32_t FieldNo, TABSBLOBOpenMode OpenMode,
                                                                 bool HasCurrentRecord, bool DisableTempFiles);
  // What closing one stream of a field does to the record buffer.
  void CloseBlobStream(uint8_t* RecordBuffer, TABSCursorBLOBStream& Stream);

  // Removes every stored image of the table (each record visited through the
  // record manager) and empties the index. Delete also drops the index.
  void Empty(int32_t SessionID);
  void Delete(int32_t SessionID);

  TABSBTreeBlobPageIndex& BlobPageIndex() { return *FBlobPageIndex; }
  int32_t BlobCacheCount() const { return static_cast<int32_t>(FBlobCacheList.size()); }
  // The listed cache of a slot, or null.
  TABSDiskBLOBCache* FindCache(const uint8_t* RecordBuffer, int32_t FieldNo) const;

 private:
  const TABSFieldDef& BlobField(int32_t FieldNo) const;
  uint8_t* Slot(uint8_t* RecordBuffer, int32_t FieldNo) const;
  TABSDiskBLOBCache& AddCache(uint8_t* RecordBuffer, int32_t FieldNo);
  void ReleaseCache(uint8_t* RecordBuffer, int32_t FieldNo, TABSDiskBLOBCache* Cache);

  // The two forms; a PageItemNo of 255 may name either.
  void ReadStoredImage(int32_t SessionID, const TABSPageItemID& Reference, TABSDiskBLOBCache& Cache);
  void RemoveStoredImage(int32_t SessionID, const TABSPageItemID& Reference);
  TABSPageItemID StoreImage(int32_t SessionID, const TABSDiskBLOBCache& Cache);
  void ReadSharedImage(int32_t SessionID, const TABSPageItemID& Reference, TABSDiskBLOBCache& Cache);
  void RemoveSharedImage(int32_t SessionID, const TABSPageItemID& Reference);
  TABSPageItemID StoreSharedImage(int32_t SessionID, const TABSDiskBLOBCache& Cache);
  template <typename SharedFn, typename LargeFn>
  void ByForm(int32_t SessionID, const TABSPageItemID& Reference, SharedFn&& Shared, LargeFn&& Large);

  TABSPageManager* LPageManager;
  const TABSFieldDefs* LFieldManager;
  TABSBaseRecordManager* LRecordManager;
  std::unordered_map<uint32_t, std::unique_ptr<TABSDiskBLOBCache>> FBlobCacheList;
  std::unique_ptr<TABSBTreeBlobPageIndex> FBlobPageIndex;
};

}  // namespace kestrel::engine
