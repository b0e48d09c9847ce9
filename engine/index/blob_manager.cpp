/*
 * Keeps the blob field values of a table. Each slot in a record buffer carries a reference to the
 * stored image and a handle to an in-memory cache that the manager owns in FBlobCacheList. Reading
 * loads the stored image into a new cache; edits through blob streams or direct transfer replace
 * that cache and mark it modified; WriteBlob then frees the old stored image, stores the new one
 * and releases the cache. Images go either to a shared blob page, whose free space the page index
 * tracks, or to pages of their own through TABSLargeBlobImage, and ByForm resolves references with
 * item number 255 to one form or the other.
 */
#include "engine/index/blob_manager.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/index/blob_header.h"
#include "engine/index/blob_large_image.h"
#include "engine/index/blob_page.h"
#include "engine/storage/page_manager.h"
#include "engine/records/field_defs.h"
#include "engine/records/record_buffer.h"
#include "engine/index/record_manager.h"
#include "engine/records/table_metadata_stream.h"

namespace kestrel::engine {

namespace {

// Streams move at most a signed 32-bit count per call.
constexpr int64_t kMaxStreamChunk = 1 << 30;

// Example: a 2.5 GiB image goes out as 1 GiB, 1 GiB and 0.5 GiB. A short write raises 10147 with
// the stream's position and size and the wanted and written counts.
void WriteImage(TABSStream& Stream, const TABSBlobImage& Image) {
  const int64_t size = Image.Size();
  for (int64_t done = 0; done < size;) {
    const auto chunk = static_cast<int32_t>(std::min(size - done, kMaxStreamChunk));
    const int32_t written = Stream.Write(Image.Data() + done, chunk);
    if (written != chunk)
      throw EABSException(10147, msg::CannotWriteToStream, Stream.GetPosition(), Stream.GetSize(), chunk, written);
    done += chunk;
  }
}

// The whole content of Stream, its position left as it was.
TABSBlobImage ReadWholeStream(TABSStream& Stream) {
  // The image is sized from GetSize and read from offset 0 whatever the current position. A short
  // read raises 10146 with the bytes done so far.
  const int64_t position = Stream.GetPosition();
  const int64_t size = Stream.GetSize();
  TABSBlobImage image;
  image.Allocate(size);
  Stream.Seek(0, soBeginning);
  for (int64_t done = 0; done < size;) {
    const auto chunk = static_cast<int32_t>(std::min(size - done, kMaxStreamChunk));
    const int32_t got = Stream.Read(image.Data() + done, chunk);
    if (got != chunk) throw EABSException(10146, msg::CannotReadFromStream, done, size, chunk, got);
    done += chunk;
  }
  Stream.Seek(position, soBeginning);
  return image;
}

}  // namespace

bool CanTransferBlobDirectly(const TABSFieldDef& Source, const TABSFieldDef& Target) {
  if (Source.BLOBCompressionAlgorithm() != Target.BLOBCompressionAlgorithm()) return false;
  // Two uncompressed fields match whatever their block sizes are; two fields with the same
  // compression algorithm match only with equal block sizes.
  return Source.BLOBCompressionAlgorithm() == acaNone || Source.BLOBBlockSize() == Target.BLOBBlockSize();
}

TABSDiskBlobManager::TABSDiskBlobManager(TABSPageManager* PageManager, TABSBaseRecordManager* RecordManager,
                                         const TABSFieldDefs* FieldManager)
    : LPageManager(PageManager),
      LFieldManager(FieldManager),
      LRecordManager(RecordManager),
      FBlobPageIndex(std::make_unique<TABSBTreeBlobPageIndex>(PageManager)) {
  // RecordManager may be null; Empty then skips the record walk and only empties the page index.
  if (!PageManager || !FieldManager) throw EABSException(20161, msg::PointerIsNil);
}

TABSDiskBlobManager::~TABSDiskBlobManager() = default;

void TABSDiskBlobManager::CheckCachesReleased() const {
  if (!FBlobCacheList.empty()) throw EABSException(20150, msg::BlobCacheNotReleased);
}

void TABSDiskBlobManager::CreateBlobPageIndex(int32_t SessionID) { FBlobPageIndex->CreateIndex(SessionID); }

// The root page number read here is the one SaveMetadata writes.
void TABSDiskBlobManager::LoadMetadata(TABSStream& Stream) { FBlobPageIndex->OpenIndex(LoadRootPageNo(Stream)); }

void TABSDiskBlobManager::SaveMetadata(TABSStream& Stream) const {
  SaveRootPageNo(Stream, FBlobPageIndex->RootPageNo());
}

// ---- record buffer slots and caches -------------------------------------

const TABSFieldDef& TABSDiskBlobManager::BlobField(int32_t FieldNo) const {
  const int32_t count = LFieldManager->Count();
  // Both an out-of-range number and a field that is not a blob, or whose memory slot is smaller
  // than kBlobSlotMemorySize, raise 10000.
  if (FieldNo < 0 || FieldNo >= count) throw EABSException(10000, msg::InvalidFieldNumber, FieldNo, count);
  const TABSFieldDef& def = *LFieldManager->Items(FieldNo);
  if (!IsBlobBaseType(def.BaseFieldType()) || def.MemoryDataSize() < kBlobSlotMemorySize)
    throw EABSException(10000, msg::InvalidFieldNumber, FieldNo, count);
  return def;
}

uint8_t* TABSDiskBlobManager::Slot(uint8_t* RecordBuffer, int32_t FieldNo) const {
  if (!RecordBuffer) throw EABSException(20161, msg::PointerIsNil);
  return RecordBuffer + BlobField(FieldNo).MemoryOffset();
}

TABSDiskBLOBCache* TABSDiskBlobManager::FindCache(const uint8_t* RecordBuffer, int32_t FieldNo) const {
  if (!RecordBuffer) throw EABSException(20161, msg::PointerIsNil);
  const uint32_t handle = ReadBlobCacheHandle(RecordBuffer + BlobField(FieldNo).MemoryOffset());
  // A zero handle means no cache. A handle that is unknown, or whose cache belongs to another
  // field number, also yields null rather than a wrong cache.
  if (handle == 0) return nullptr;
  const auto it = FBlobCacheList.find(handle);
  if (it == FBlobCacheList.end() || it->second->FieldNo != FieldNo) return nullptr;
  return it->second.get();
}

TABSDiskBLOBCache& TABSDiskBlobManager::AddCache(uint8_t* RecordBuffer, int32_t FieldNo) {
  // The map owns the cache, so the returned reference stays valid until ReleaseCache erases it. A
  // cache the slot named before is not released here, so callers release it first.
  auto cache = std::make_unique<TABSDiskBLOBCache>();
  cache->Handle = NewBlobCacheHandle();
  cache->FieldNo = FieldNo;
  TABSDiskBLOBCache& ref = *cache;
  FBlobCacheList.emplace(cache->Handle, std::move(cache));
  WriteBlobCacheHandle(Slot(RecordBuffer, FieldNo), ref.Handle);
  return ref;
}

void TABSDiskBlobManager::ReleaseCache(uint8_t* RecordBuffer, int32_t FieldNo, TABSDiskBLOBCache* Cache) {
  if (Cache) FBlobCacheList.erase(Cache->Handle);
  // The handle is zeroed even when no cache was found, which also clears a handle the map no
  // longer knows.
  WriteBlobCacheHandle(Slot(RecordBuffer, FieldNo), 0);
}

void TABSDiskBlobManager::ClearBlobInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo, bool ForceClear) {
  TABSDiskBLOBCache* cache = FindCache(RecordBuffer, FieldNo);
  // Without ForceClear a modified cache survives, so its edits wait for WriteBlob.
  if (cache && cache->Modified && !ForceClear) return;
  ReleaseCache(RecordBuffer, FieldNo, cache);
}

void TABSDiskBlobManager::ClearBlobsInRecordBuffer(uint8_t* RecordBuffer, bool ForceClear) {
  for (int32_t i = 0; i < LFieldManager->Count(); ++i) {
    if (IsBlobBaseType(LFieldManager->Items(i)->BaseFieldType())) ClearBlobInRecordBuffer(RecordBuffer, i, ForceClear);
  }
}

// ---- stored images --------------------------------------------------------

template <typename SharedFn, typename LargeFn>
void TABSDiskBlobManager::ByForm(int32_t SessionID, const TABSPageItemID& Reference, SharedFn&& Shared,
                                 LargeFn&& Large) {
  // kLargeBlobItemNo always means a large image, and any other number except 255 means a shared
  // entry.
  if (Reference.PageItemNo == kLargeBlobItemNo) return Large();
  if (Reference.PageItemNo != kAmbiguousBlobItemNo) return Shared();
  // 255 names either form: decide by the head-page test, and if the chosen
  // form fails, try the other one.
  const bool large = TABSLargeBlobImage(LPageManager, SessionID).LooksLikeHeadPage(Reference.PageNo);
  try {
    large ? Large() : Shared();
  } catch (const EABSException&) {
    // Only EABSException starts the second try, and other exception types pass through. When the
    // second form also fails, the caller gets the first form's error.
    std::exception_ptr first = std::current_exception();
    try {
      large ? Shared() : Large();
    } catch (const EABSException&) {
      std::rethrow_exception(first);
    }
  }
}

void TABSDiskBlobManager::ReadSharedImage(int32_t SessionID, const TABSPageItemID& Reference,
                                          TABSDiskBLOBCache& Cache) {
  TABSPageGuard page = GetLiveBlobPage(LPageManager, SessionID, Reference.PageNo);
  TABSSmallBlobPage(page.get()).ReadBlob(Cache, Reference);
}

void TABSDiskBlobManager::ReadStoredImage(int32_t SessionID, const TABSPageItemID& Reference,
                                          TABSDiskBLOBCache& Cache) {
  ByForm(
      SessionID, Reference, [&] { ReadSharedImage(SessionID, Reference, Cache); },
      [&] { TABSLargeBlobImage(LPageManager, SessionID).ReadBlob(Reference.PageNo, Cache); });
}

void TABSDiskBlobManager::RemoveSharedImage(int32_t SessionID, const TABSPageItemID& Reference) {
  const int32_t pageNo = Reference.PageNo;
  TABSPageGuard page = GetLiveBlobPage(LPageManager, SessionID, pageNo);
  TABSSmallBlobPage blobPage(page.get());
  int32_t offset = 0;
  TABSBlobHeader header;
  if (!blobPage.FindEntry(Reference.PageItemNo, offset, header)) throw EABSException(20171, msg::CannotFindBlobField);
  blobPage.EntriesEnd();  // the whole page must be sound before anything changes
  // The index first: when it refuses, the page is left as it was.
  FBlobPageIndex->DeleteBlob(SessionID, kBlobHeaderSize + static_cast<int32_t>(header.DataSize), pageNo);
  int64_t size = 0;
  // The amount taken from the index above, header plus DataSize, is the same need that
  // StoreSharedImage added for this entry.
  blobPage.DeleteBlob(Reference, size);
  if (blobPage.BlobCount() > 0) return;
  // A page on its way to the free space must not be offered for new images,
  // even when the index counted more on it than the page held.
  const int32_t left = FBlobPageIndex->GetBlobPageAllocatedSpace(SessionID, pageNo);
  if (left > 0) FBlobPageIndex->DeleteBlob(SessionID, left, pageNo);
  // The guard is released before the page is freed.
  page.Reset();
  LPageManager->RemovePage(SessionID, pageNo);
}

void TABSDiskBlobManager::RemoveStoredImage(int32_t SessionID, const TABSPageItemID& Reference) {
  ByForm(
      SessionID, Reference, [&] { RemoveSharedImage(SessionID, Reference); },
      [&] { TABSLargeBlobImage(LPageManager, SessionID).DeleteBlob(Reference.PageNo); });
}

TABSPageItemID TABSDiskBlobManager::StoreSharedImage(int32_t SessionID, const TABSDiskBLOBCache& Cache) {
  const int32_t need = kBlobHeaderSize + static_cast<int32_t>(Cache.BlobData.Size());
  int32_t pageNo = -1;
  TABSPageGuard page;
  // The index may count room the page does not have, so the page itself must confirm it; otherwise
  // 20290 reports the blob count, entries end, need, page data size and the index's figure.
  if (FBlobPageIndex->FindPageForNewBlob(SessionID, need, pageNo)) {
    page = GetLiveBlobPage(LPageManager, SessionID, pageNo);
    TABSSmallBlobPage blobPage(page.get());
    if (!blobPage.HasRoom(need)) {
      throw EABSException(20290, msg::CannotAddBlobPageFull, static_cast<int32_t>(blobPage.BlobCount()),
                          blobPage.EntriesEnd(), need, LPageManager->PageDataSize(),
                          FBlobPageIndex->GetBlobPageAllocatedSpace(SessionID, pageNo));
    }
  } else {
    page = TABSPageGuard(LPageManager, LPageManager->AddPage(SessionID, ptTableBlob));
    pageNo = page->PageNo();
    // A fresh page starts with a blob count of zero before its first entry is chosen.
    TABSSmallBlobPage(page.get()).SetBlobCount(0);
  }
  TABSSmallBlobPage blobPage(page.get());
  const uint16_t itemNo = blobPage.ChooseItemID();
  // The index first: when it refuses, nothing was written to the page.
  FBlobPageIndex->AddBlob(SessionID, need, pageNo);
  blobPage.AppendEntry(itemNo, Cache);
  return {pageNo, itemNo};
}

TABSPageItemID TABSDiskBlobManager::StoreImage(int32_t SessionID, const TABSDiskBLOBCache& Cache) {
  // An image that does not fit a shared page gets pages of its own and a reference with item
  // number kLargeBlobItemNo.
  if (BlobFitsSharedPage(Cache.BlobData.Size(), LPageManager->PageDataSize()))
    return StoreSharedImage(SessionID, Cache);
  return {TABSLargeBlobImage(LPageManager, SessionID).WriteBlob(Cache), kLargeBlobItemNo};
}

// ---- field values ---------------------------------------------------------

void TABSDiskBlobManager::ReadBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  // Slot runs first, so a null buffer or a bad field number raises even when nothing needs
  // loading.
  uint8_t* slot = Slot(RecordBuffer, FieldNo);
  // An existing cache takes precedence, whether it was just loaded or holds unsaved edits.
  if (FindCache(RecordBuffer, FieldNo)) return;
  if (IsFieldNull(RecordBuffer, FieldNo)) return;
  const TABSPageItemID reference = ReadBlobReference(slot);
  if (!IsBlobReferenceStored(reference)) return;
  // The image is loaded into a local first, so a failed read adds no cache to the slot.
  TABSDiskBLOBCache loaded;
  ReadStoredImage(SessionID, reference, loaded);
  TABSDiskBLOBCache& cache = AddCache(RecordBuffer, FieldNo);
  cache.NumBlocks = loaded.NumBlocks;
  cache.UncompressedSize = loaded.UncompressedSize;
  cache.BlobData = std::move(loaded.BlobData);
}

void TABSDiskBlobManager::WriteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  uint8_t* slot = Slot(RecordBuffer, FieldNo);
  TABSDiskBLOBCache* cache = FindCache(RecordBuffer, FieldNo);
  // Only a modified cache is written; otherwise the stored image stays as it is.
  if (!cache || !cache->Modified) return;
  const TABSPageItemID old = ReadBlobReference(slot);
  if (IsBlobReferenceStored(old)) {
    // The old image is freed and its reference cleared before the new one is stored, so the slot
    // does not name freed pages. If storing then throws, the slot holds no reference and the cache
    // stays modified.
    RemoveStoredImage(SessionID, old);
    WriteBlobReference(slot, kNoBlobReference);
  }
  // Both sizes must be positive: a value with no bytes, or one that reports no uncompressed
  // content, is not stored.
  if (cache->UncompressedSize > 0 && cache->BlobData.Size() > 0) {
    WriteBlobReference(slot, StoreImage(SessionID, *cache));
  } else {
    // Nothing is stored for an empty value, so the field must read as null.
    SetFieldNull(RecordBuffer, FieldNo, true);
  }
  cache->Modified = false;
  // After a successful write the cache is dropped, and the next ReadBlob loads the stored image
  // again.
  ReleaseCache(RecordBuffer, FieldNo, cache);
}

void TABSDiskBlobManager::WriteBlobs(int32_t SessionID, uint8_t* RecordBuffer) {
  for (int32_t i = 0; i < LFieldManager->Count(); ++i) {
    if (IsBlobBaseType(LFieldManager->Items(i)->BaseFieldType())) WriteBlob(SessionID, RecordBuffer, i);
  }
}

void TABSDiskBlobManager::DeleteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  uint8_t* slot = Slot(RecordBuffer, FieldNo);
  // A null field has nothing stored, so nothing is removed.
  if (IsFieldNull(RecordBuffer, FieldNo)) return;
  const TABSPageItemID reference = ReadBlobReference(slot);
  if (IsBlobReferenceStored(reference)) {
    RemoveStoredImage(SessionID, reference);
    WriteBlobReference(slot, kNoBlobReference);
  }
  // The cache is kept but unmarked, so a later WriteBlob does not store it again.
  if (TABSDiskBLOBCache* cache = FindCache(RecordBuffer, FieldNo)) cache->Modified = false;
}

void TABSDiskBlobManager::DeleteBlobs(int32_t SessionID, uint8_t* RecordBuffer) {
  for (int32_t i = 0; i < LFieldManager->Count(); ++i) {
    if (IsBlobBaseType(LFieldManager->Items(i)->BaseFieldType())) DeleteBlob(SessionID, RecordBuffer, i);
  }
}

void TABSDiskBlobManager::CopyBlobFromRecordBufferToStream(int32_t SessionID, uint8_t* RecordBuffer,
                                                           TABSStream& Stream, TABSBLOBDescriptor& BLOBDescriptor,
                                                           int32_t FieldNo) {
  // Called only for its checks of buffer and field number; the same holds in the copy and
  // direct-transfer methods below.
  Slot(RecordBuffer, FieldNo);
  // A null field writes nothing to Stream and reports zero blocks and zero size.
  if (IsFieldNull(RecordBuffer, FieldNo)) {
    BLOBDescriptor.NumBlocks = 0;
    BLOBDescriptor.UncompressedSize = 0;
    return;
  }
  ReadBlob(SessionID, RecordBuffer, FieldNo);
  const TABSDiskBLOBCache* cache = FindCache(RecordBuffer, FieldNo);
  // A non-null field whose reference names no stored image gets no cache from ReadBlob, which
  // raises 20162 here.
  if (!cache) throw EABSException(20162, msg::CannotReadBlob);
  // The stored bytes are written as they are, still in their compressed form, and the cache stays
  // loaded afterwards.
  WriteImage(Stream, cache->BlobData);
  BLOBDescriptor.NumBlocks = cache->NumBlocks;
  BLOBDescriptor.UncompressedSize = cache->UncompressedSize;
}

void TABSDiskBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                                           TABSCompressedBLOBStream& Stream) {
  Slot(RecordBuffer, FieldNo);
  // An unmodified stream leaves the field and its cache as they are.
  if (!Stream.Modified()) return;
  const TABSBLOBDescriptor& descriptor = Stream.BLOBDescriptor();
  // The cache holds NumBlocks as int32, hence the upper bound.
  if (descriptor.NumBlocks < 0 || descriptor.NumBlocks > INT32_MAX || descriptor.UncompressedSize < 0)
    throw EABSException(20248, msg::InvalidBlobFieldSize);
  // The whole stream is read before the old cache is released, so a failing read keeps the
  // previous value.
  TABSBlobImage image = ReadWholeStream(*Stream.CompressedStream());
  ReleaseCache(RecordBuffer, FieldNo, FindCache(RecordBuffer, FieldNo));
  TABSDiskBLOBCache& cache = AddCache(RecordBuffer, FieldNo);
  cache.Modified = true;
  cache.NumBlocks = static_cast<int32_t>(descriptor.NumBlocks);
  cache.UncompressedSize = descriptor.UncompressedSize;
  cache.BlobData = std::move(image);
  // An empty stream makes the field null, in line with WriteBlob, which stores nothing for an
  // empty value.
  SetFieldNull(RecordBuffer, FieldNo, Stream.GetSize() == 0);
}

// ---- direct transfer ------------------------------------------------------

void TABSDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(int32_t SessionID, uint8_t* RecordBuffer,
                                                            const uint8_t*& pBlobData,
                                                            TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                                            int32_t FieldNo) {
  Slot(RecordBuffer, FieldNo);
  // The outputs are reset first, so a null field returns a null pointer and a zeroed descriptor.
  pBlobData = nullptr;
  BLOBDescriptor = {};
  if (IsFieldNull(RecordBuffer, FieldNo)) return;
  ReadBlob(SessionID, RecordBuffer, FieldNo);
  const TABSDiskBLOBCache* cache = FindCache(RecordBuffer, FieldNo);
  if (!cache) throw EABSException(20291, msg::CannotReadBlob);
  BLOBDescriptor.NumBlocks = cache->NumBlocks;
  BLOBDescriptor.UncompressedSize = cache->UncompressedSize;
  BLOBDescriptor.CompressedSize = cache->BlobData.Size();
  // The pointer refers to the cache's own bytes and stays valid only until that cache is released
  // or replaced.
  pBlobData = cache->BlobData.Data();
}

void TABSDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(int32_t SessionID, uint8_t* RecordBuffer,
                                                            const uint8_t* pBlobData,
                                                            const TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                                            int32_t FieldNo) {
  const TABSFieldDef& def = BlobField(FieldNo);
  Slot(RecordBuffer, FieldNo);
  const TABSPartialTemporaryBLOBDescriptor& d = BLOBDescriptor;
  if (d.NumBlocks < 0 || d.UncompressedSize < 0 || d.CompressedSize < 0)
    throw EABSException(20248, msg::InvalidBlobFieldSize);
  // Zero bytes may come with a null pointer.
  if (d.CompressedSize > 0 && !pBlobData) throw EABSException(20161, msg::PointerIsNil);
  // An image that this field could not read back is refused rather than
  // stored as a wrong value: raw bytes have no blocks, a compressed value
  // with content has at least one.
  const bool readable = def.BLOBCompressionAlgorithm() == acaNone
                            ? d.NumBlocks == 0 && d.UncompressedSize <= d.CompressedSize
                            : d.UncompressedSize == 0 || d.NumBlocks > 0;
  // Example for an uncompressed field: CompressedSize 100 with UncompressedSize 100 and NumBlocks
  // 0 passes, while UncompressedSize 120 or NumBlocks 1 is refused. For a compressed field,
  // UncompressedSize 500 with NumBlocks 0 is refused.
  if (!readable) throw EABSException(20248, msg::InvalidBlobFieldSize);
  // Copied before the old cache goes: the source may be this very cache.
  TABSBlobImage image;
  image.Assign(pBlobData, d.CompressedSize);
  ReleaseCache(RecordBuffer, FieldNo, FindCache(RecordBuffer, FieldNo));
  TABSDiskBLOBCache& cache = AddCache(RecordBuffer, FieldNo);
  cache.Modified = true;
  cache.NumBlocks = d.NumBlocks;
  cache.UncompressedSize = d.UncompressedSize;
  cache.BlobData = std::move(image);
  // A CompressedSize of 0 makes the field null.
  SetFieldNull(RecordBuffer, FieldNo, d.CompressedSize == 0);
}

// ---- blob streams ---------------------------------------------------------

std::unique_ptr<TABSCursorBLOBStream> TABSDiskBlobManager::InternalCreateBlobStream(
    int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo, TABSBLOBOpenMode OpenMode, bool HasCurrentRecord,
    bool DisableTempFiles) {
  const TABSFieldDef& def = BlobField(FieldNo);
  // A block size of 0 or less is refused before any stream is created.
  if (def.BLOBBlockSize() <= 0) throw EABSException(20149, msg::StreamBlockSizeZero);
  TABSBLOBDescriptor descriptor;
  descriptor.BlockSize = def.BLOBBlockSize();
  descriptor.CompressionAlgorithm = def.BLOBCompressionAlgorithm();
  descriptor.CompressionMode = def.BLOBCompressionMode();
  descriptor.StartPosition = 0;

  auto temporary = std::make_unique<TABSTemporaryStream>(DisableTempFiles);
  std::unique_ptr<TABSCompressedBLOBStream> blob;
  try {
    // A write-mode stream always starts empty, whatever the field held; so does a stream opened
    // without a current record, without a buffer or on a null value.
    const bool empty =
        OpenMode == bomWrite || !HasCurrentRecord || !RecordBuffer || IsFieldNull(RecordBuffer, FieldNo);
    if (empty) {
      blob = std::make_unique<TABSCompressedBLOBStream>(temporary.get(), descriptor, true, false);
    } else {
      CopyBlobFromRecordBufferToStream(SessionID, RecordBuffer, *temporary, descriptor, FieldNo);
      // The copy filled the descriptor's sizes from the cache, and a negative uncompressed size is
      // refused.
      if (descriptor.UncompressedSize < 0) throw EABSException(20248, msg::InvalidBlobFieldSize);
      // The temporary stream is rewound after the copy, so the blob stream reads it from the
      // start.
      temporary->Seek(0, soBeginning);
      blob = std::make_unique<TABSCompressedBLOBStream>(temporary.get(), descriptor, false, false);
    }
  } catch (...) {
    // No half-loaded value stays in the record buffer.
    blob.reset();
    // ForceClear drops this field's cache even when it is modified.
    if (RecordBuffer) ClearBlobInRecordBuffer(RecordBuffer, FieldNo, true);
    throw;
  }
  // The cursor stream takes ownership of both streams; the blob stream was given the temporary as
  // a raw pointer, so the two are handed over together.
  return std::make_unique<TABSCursorBLOBStream>(FieldNo, OpenMode, std::move(temporary), std::move(blob));
}

void TABSDiskBlobManager::CloseBlobStream(uint8_t* RecordBuffer, TABSCursorBLOBStream& Stream) {
  // A modified write stream becomes a modified cache, which reaches disk only through a later
  // WriteBlob. Any other close drops an unmodified cache and keeps a modified one.
  if (Stream.OpenForWriting() && Stream.BLOBStream().Modified()) {
    CopyBlobFromStreamToRecordBuffer(RecordBuffer, Stream.FieldNo(), Stream.BLOBStream());
  } else {
    ClearBlobInRecordBuffer(RecordBuffer, Stream.FieldNo(), false);
  }
}

// ---- the whole table ------------------------------------------------------

void TABSDiskBlobManager::Empty(int32_t SessionID) {
  bool hasBlobFields = false;
  for (int32_t i = 0; i < LFieldManager->Count(); ++i)
    hasBlobFields = hasBlobFields || IsBlobBaseType(LFieldManager->Items(i)->BaseFieldType());
  if (hasBlobFields && LRecordManager) {
    // The buffer is large enough for both the stored and the in-memory record layout, because
    // slots are read at memory offsets.
    std::vector<uint8_t> buffer(static_cast<size_t>(
        std::max(LRecordManager->RecordBufferSize(), LFieldManager->GetMemoryRecordBufferSize())));
    TABSNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    nav.RecordBuffer = buffer.data();
    LRecordManager->GetRecordBuffer(SessionID, nav);
    // Only the first call sets FirstPosition; each later grmNext call continues from the record
    // before.
    while (nav.GetRecordResult == grrOK) {
      DeleteBlobs(SessionID, buffer.data());
      nav.GetRecordMode = grmNext;
      nav.FirstPosition = false;
      nav.LastPosition = false;
      LRecordManager->GetRecordBuffer(SessionID, nav);
    }
  }
  // A negative root page number means no index was created, so there is nothing to empty.
  if (FBlobPageIndex->RootPageNo() >= 0) FBlobPageIndex->EmptyIndex(SessionID);
}

void TABSDiskBlobManager::Delete(int32_t SessionID) {
  Empty(SessionID);
  // Every stored image is freed through Empty before the index itself is dropped.
  if (FBlobPageIndex->RootPageNo() >= 0) FBlobPageIndex->DropIndex(SessionID);
}

}  // namespace kestrel::engine
