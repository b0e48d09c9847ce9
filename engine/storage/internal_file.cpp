/*
 * Stores byte streams inside the database as chains of pages linked by each page's next-page
 * number, with a file header at the start of the first page's data holding the stored size, the
 * decompressed size and the compression algorithm. The transacted file works through a
 * TABSPageManager's page guards and session IDs: WriteFile replaces the whole content, optionally
 * compressed, and ReadFile or ReadAll read it back, while SetFileSize lengthens or cuts the chain
 * to fit. The direct file works on a TABSDiskPageManager by reading and writing page regions in
 * place, keeps its chain's page numbers from CreateFile or OpenFile, and can lock single bytes.
 * Both treat a start page of -1 as closed, and both check chain walks against the file's page
 * count and against repeated page numbers before trusting sizes read from disk.
 */
#include "engine/storage/internal_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/io/compression.h"
#include "engine/platform/coding.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/page_manager.h"

namespace kestrel::engine {

// Header layout: byte 0 is the header length, bytes 1-4 the stored size, bytes 5-8 the
// decompressed size and byte 9 the algorithm; Decode reads the same offsets back.
void TABSInternalFileHeader::Encode(uint8_t* d) const {
  d[0] = HeaderLength;
  EncodeInt32(d + 1, Size);
  EncodeInt32(d + 5, DecompressedSize);
  d[9] = CompressionAlgorithm;
}

TABSInternalFileHeader TABSInternalFileHeader::Decode(const uint8_t* s) {
  return {s[0], DecodeInt32(s + 1), DecodeInt32(s + 5), s[9]};
}

// Counts the pages needed for the header plus size bytes, rounding up, with never fewer than one.
// A negative size counts as empty, so size 0 gives one page. A size that exactly fills d pages
// once the header is added gives d pages, and one byte more gives an extra page.
int64_t InternalFilePagesNeeded(int64_t size, int32_t d) {
  if (size < 0) size = 0;
  return std::max<int64_t>(1, (size + kInternalFileHeaderSize + d - 1) / d);
}

// ---- transacted file -------------------------------------------------------

TABSInternalDBTransactedAccessFile::TABSInternalDBTransactedAccessFile(TABSPageManager* PageManager,
                                                                       uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {}

// A start page of -1 marks the file as closed. The operation name is passed only into the error
// message.
void TABSInternalDBTransactedAccessFile::CheckOpened(const char* operation) const {
  if (FStartPageNo == -1) throw EABSException(30389, msg::OperationOnClosedInternalFile, std::string(operation));
}

// The cheap hint is checked first, and the manager's real page count is asked for only when the
// hint is lower. If a chain would need more pages than the file has, the stored size must be
// damaged, so this throws rather than walk or allocate for it.
void TABSInternalDBTransactedAccessFile::CheckPageCount(int64_t pages) {
  if (pages <= LPageManager->PageCountHint()) return;
  if (pages <= LPageManager->GetPageCount()) return;
  throw EABSException(20300, msg::ErrorGettingTableFilePage, static_cast<int32_t>(std::min<int64_t>(pages, INT32_MAX)));
}

void TABSInternalDBTransactedAccessFile::CreateFile(int32_t SessionID) {
  if (FStartPageNo != -1) throw EABSException(30383, msg::InternalFileExists, FStartPageNo);
  TABSPageGuard page(LPageManager, LPageManager->AddPage(SessionID, FPageTypeID));
  TABSInternalFileHeader{}.Encode(page->PageData());
  page->SetIsDirty(true);
  FStartPageNo = page->PageNo();
}

void TABSInternalDBTransactedAccessFile::OpenFile(int32_t StartPageNo) {
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
}

// Returns the first count page numbers of the chain. A negative or repeated page number means a
// broken or cyclic chain and throws with the position reached. The last page is not read, since
// its next-page number is not needed.
std::vector<int32_t> TABSInternalDBTransactedAccessFile::WalkChain(int32_t SessionID, int64_t count,
                                                                   bool SynchronizeAllowed) {
  CheckPageCount(count);
  std::vector<int32_t> pages;
  pages.reserve(static_cast<size_t>(count));
  std::unordered_set<int32_t> seen;
  int32_t pageNo = FStartPageNo;
  for (int64_t i = 0; i < count; ++i) {
    if (pageNo < 0 || !seen.insert(pageNo).second) {
      throw EABSException(20300, msg::ErrorGettingTableFilePage, static_cast<int32_t>(i));
    }
    pages.push_back(pageNo);
    if (i + 1 < count) {
      TABSPageGuard page(LPageManager, LPageManager->GetPage(SessionID, pageNo, FPageTypeID, SynchronizeAllowed));
      pageNo = page->NextPageNo();
    }
  }
  return pages;
}

void TABSInternalDBTransactedAccessFile::GetFileSize(int32_t SessionID, int32_t& Size,
                                                     bool SynchronizeAllowed, bool& FileWasChanged,
                                                     uint8_t& CompressionAlgorithm,
                                                     int32_t& DecompressedSize) {
  CheckOpened("GetSize");
  TABSPageGuard page(LPageManager, LPageManager->GetPage(SessionID, FStartPageNo, FPageTypeID, SynchronizeAllowed));
  const TABSInternalFileHeader h = TABSInternalFileHeader::Decode(page->PageData());
  Size = h.Size;
  DecompressedSize = h.DecompressedSize;
  CompressionAlgorithm = h.CompressionAlgorithm;
  // Reports the page guard's Reloaded flag as FileWasChanged.
  FileWasChanged = page->Reloaded();
}

int32_t TABSInternalDBTransactedAccessFile::GetSize(int32_t SessionID) {
  int32_t size = 0, decompressed = 0;
  bool changed = false;
  uint8_t algorithm = 0;
  GetFileSize(SessionID, size, true, changed, algorithm, decompressed);
  // Returns the decompressed size, which is the content length callers see, rather than the stored
  // size.
  return decompressed;
}

void TABSInternalDBTransactedAccessFile::SetFileSize(int32_t SessionID, int32_t NewSize,
                                                     uint8_t CompressionAlgorithm,
                                                     int32_t DecompressedSize) {
  CheckOpened("SetSize");
  const int32_t d = LPageManager->PageDataSize();
  int32_t storedSize = 0;
  {
    TABSPageGuard first(LPageManager, LPageManager->GetPage(SessionID, FStartPageNo, FPageTypeID));
    storedSize = TABSInternalFileHeader::Decode(first->PageData()).Size;
  }
  // A negative stored size, from a damaged header, is replaced by NewSize. Then b equals c, the
  // chain is left untouched and only the header below is rewritten.
  const int64_t b = InternalFilePagesNeeded(storedSize < 0 ? NewSize : storedSize, d);
  const int64_t c = InternalFilePagesNeeded(NewSize, d);
  // Growing walks the b existing pages to reach the tail, then adds c - b pages one at a time,
  // each linked from the previous tail. Move-assigning the new guard into last releases the old
  // tail after it is marked dirty.
  if (c > b) {
    const std::vector<int32_t> chain = WalkChain(SessionID, b, true);
    TABSPageGuard last(LPageManager, LPageManager->GetPage(SessionID, chain.back(), FPageTypeID));
    for (int64_t i = b; i < c; ++i) {
      TABSPageGuard added(LPageManager, LPageManager->AddPage(SessionID, FPageTypeID));
      last->SetNextPageNo(added->PageNo());
      last->SetIsDirty(true);
      last = std::move(added);
    }
  } else if (c < b) {
    // Pages cut off go back to the free space rather than staying allocated.
    const std::vector<int32_t> chain = WalkChain(SessionID, b, true);
    {
      // chain[c - 1] becomes the new end. For example, with b = 5 and c = 2, chain[0] and chain[1]
      // stay and chain[2] to chain[4] are removed.
      TABSPageGuard newLast(LPageManager, LPageManager->GetPage(SessionID, chain[static_cast<size_t>(c - 1)], FPageTypeID));
      newLast->SetNextPageNo(-1);
      newLast->SetIsDirty(true);
    }
    for (int64_t i = c; i < b; ++i) LPageManager->RemovePage(SessionID, chain[static_cast<size_t>(i)]);
  }
  // The header is written only after the chain matches NewSize, so the size it records agrees with
  // the pages linked.
  TABSPageGuard first(LPageManager, LPageManager->GetPage(SessionID, FStartPageNo, FPageTypeID));
  TABSInternalFileHeader{kInternalFileHeaderSize, NewSize, DecompressedSize, CompressionAlgorithm}.Encode(
      first->PageData());
  first->SetIsDirty(true);
}

void TABSInternalDBTransactedAccessFile::WriteFile(int32_t SessionID, const uint8_t* Buffer,
                                                   uint8_t CompressionMode, uint8_t Algorithm,
                                                   int32_t Count) {
  CheckOpened("WriteFile");
  std::vector<uint8_t> compressed;
  const uint8_t* stored = Buffer;
  int32_t storedSize = Count;
  // A failed compression, or output too large for an int32 size, throws before anything in the
  // file has been changed.
  if (Algorithm != acaNone) {
    if (!CompressBuffer(static_cast<TABSCompressionAlgorithm>(Algorithm), CompressionMode, Buffer, Count, compressed) ||
        compressed.size() > INT32_MAX) {
      throw EABSException(20187, msg::TableFileCompressionError);
    }
    stored = compressed.data();
    storedSize = static_cast<int32_t>(compressed.size());
  }
  // Sizes the chain for the stored (possibly compressed) byte count, and records Count as the
  // decompressed size that GetSize and ReadFile use as the content length.
  SetFileSize(SessionID, storedSize, Algorithm, Count);

  const int32_t d = LPageManager->PageDataSize();
  const std::vector<int32_t> chain = WalkChain(SessionID, InternalFilePagesNeeded(storedSize, d), true);
  int64_t done = 0;
  for (size_t i = 0; i < chain.size() && done < storedSize; ++i) {
    TABSPageGuard page(LPageManager, LPageManager->GetPage(SessionID, chain[i], FPageTypeID));
    // Data on the first page starts after the file header. Every later page uses its whole data
    // area.
    const int32_t offset = i == 0 ? kInternalFileHeaderSize : 0;
    const int64_t n = std::min<int64_t>(d - offset, storedSize - done);
    std::memcpy(page->PageData() + offset, stored + done, static_cast<size_t>(n));
    page->SetIsDirty(true);
    done += n;
  }
}

void TABSInternalDBTransactedAccessFile::ReadFile(int32_t SessionID, uint8_t* Buffer,
                                                  bool SynchronizeAllowed, int32_t Count) {
  CheckOpened("ReadFile");
  int32_t size = 0, decompressed = 0;
  bool changed = false;
  uint8_t algorithm = 0;
  GetFileSize(SessionID, size, SynchronizeAllowed, changed, algorithm, decompressed);
  // Rejects requests larger than the content and sizes that cannot be valid. An uncompressed file
  // must store exactly as many bytes as its decompressed size.
  if (Count > decompressed || Count < 0 || size < 0 || decompressed > kMaxInternalFileSize ||
      (algorithm == acaNone && size != decompressed)) {
    throw EABSException(30387, msg::CannotReadInternalFile, decompressed, Count);
  }
  const int32_t d = LPageManager->PageDataSize();
  // An uncompressed file is read straight into Buffer, and only Count bytes are needed. A
  // compressed stream must be read whole into work before it can be decompressed.
  const int32_t wanted = algorithm == acaNone ? Count : size;
  const int64_t pagesNeeded = InternalFilePagesNeeded(wanted, d);
  CheckPageCount(pagesNeeded);

  std::vector<uint8_t> work;
  uint8_t* target = Buffer;
  if (algorithm != acaNone) {
    work.resize(static_cast<size_t>(size));
    target = work.data();
  }
  std::unordered_set<int32_t> seen;
  int64_t found = 0;
  int32_t pageNo = FStartPageNo;
  // Stops at the chain's end marker, at a negative or repeated page number, or after the pages the
  // size calls for. A short chain shows up as found < wanted below instead of throwing inside the
  // loop.
  for (int64_t i = 0; found < wanted && pageNo != -1 && i < pagesNeeded; ++i) {
    if (pageNo < 0 || !seen.insert(pageNo).second) break;
    TABSPageGuard page(LPageManager, LPageManager->GetPage(SessionID, pageNo, FPageTypeID, SynchronizeAllowed));
    const int32_t offset = i == 0 ? kInternalFileHeaderSize : 0;
    const int64_t n = std::min<int64_t>(d - offset, wanted - found);
    std::memcpy(target + found, page->PageData() + offset, static_cast<size_t>(n));
    found += n;
    pageNo = page->NextPageNo();
  }
  if (found < wanted) {
    throw EABSException(30388, msg::CannotReadBytesFromInternalFile, wanted, static_cast<int32_t>(found), size);
  }
  if (algorithm == acaNone) return;

  std::vector<uint8_t> plain;
  int64_t outSize = decompressed;
  // Decompression must yield at least Count bytes. outSize starts at the recorded decompressed
  // size and comes back as the amount actually produced, which the error message reports.
  if (!DecompressBuffer(static_cast<TABSCompressionAlgorithm>(algorithm), work.data(), size, outSize, plain) ||
      outSize < Count) {
    throw EABSException(20189, msg::TableFileDecompressionError,
                        std::string("decompressed ") + std::to_string(outSize) + " of " +
                            std::to_string(decompressed) + " bytes");
  }
  if (Count > 0) std::memcpy(Buffer, plain.data(), static_cast<size_t>(Count));
}

std::vector<uint8_t> TABSInternalDBTransactedAccessFile::ReadAll(int32_t SessionID, bool SynchronizeAllowed) {
  int32_t size = 0, decompressed = 0;
  bool changed = false;
  uint8_t algorithm = 0;
  GetFileSize(SessionID, size, SynchronizeAllowed, changed, algorithm, decompressed);
  // Sizes come from the file: check them before allocating anything.
  if (decompressed < 0 || decompressed > kMaxInternalFileSize || size < 0 ||
      (algorithm == acaNone && size != decompressed)) {
    // The sizes are checked here, and ReadFile checks them again, because the buffer below is
    // sized from the decompressed size before ReadFile runs.
    throw EABSException(30387, msg::CannotReadInternalFile, decompressed, decompressed);
  }
  CheckPageCount(InternalFilePagesNeeded(size, LPageManager->PageDataSize()));
  std::vector<uint8_t> content(static_cast<size_t>(decompressed));
  ReadFile(SessionID, content.data(), SynchronizeAllowed, decompressed);
  return content;
}

void TABSInternalDBTransactedAccessFile::DeleteFile(int32_t SessionID, int32_t StartPageNo) {
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
  CheckOpened("DeleteFile");
  std::unordered_set<int32_t> seen;
  int32_t pageNo = FStartPageNo;
  // Caps the walk at the page count hint, with at least one step, so a damaged chain cannot loop
  // forever. A cycle or a negative page number ends the loop early without throwing, and the file
  // is marked closed either way.
  const int64_t limit = std::max<int32_t>(LPageManager->PageCountHint(), 1);
  for (int64_t i = 0; pageNo != -1 && i < limit; ++i) {
    if (pageNo < 0 || !seen.insert(pageNo).second) break;
    int32_t next;
    {
      TABSPageGuard page(LPageManager, LPageManager->GetPage(SessionID, pageNo, FPageTypeID));
      next = page->NextPageNo();
    }
    LPageManager->RemovePage(SessionID, pageNo);
    pageNo = next;
  }
  FStartPageNo = -1;
}

bool TABSInternalDBTransactedAccessFile::LockFile() {
  CheckOpened("LockFile");
  // Only a disk page manager supports byte locks. With any other manager, locking and unlocking
  // report success without doing anything.
  auto* disk = dynamic_cast<TABSDiskPageManager*>(LPageManager);
  return !disk || disk->LockPageByte(FStartPageNo, 0);
}

bool TABSInternalDBTransactedAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  auto* disk = dynamic_cast<TABSDiskPageManager*>(LPageManager);
  return !disk || disk->UnlockPageByte(FStartPageNo, 0);
}

void TABSInternalDBTransactedAccessFile::InitFileHeader(int32_t SessionID) {
  if (FStartPageNo == -1) throw EABSException(20301, msg::InvalidPageNumber);
  // CRC errors are ignored while the possibly damaged first page is read. The previous setting is
  // restored on both the normal and the exception path.
  const bool ignore = LPageManager->IgnoreCRCErrors();
  LPageManager->SetIgnoreCRCErrors(true);
  try {
    TABSPageGuard page(LPageManager, LPageManager->GetPage(SessionID, FStartPageNo, FPageTypeID));
    const TABSInternalFileHeader old = TABSInternalFileHeader::Decode(page->PageData());
    page->InitHeader();
    page->SetPageType(FPageTypeID);
    // Rewrites a fresh header with a stored size of 0 and no compression, but keeps the
    // decompressed size decoded from the old header.
    TABSInternalFileHeader{kInternalFileHeaderSize, 0, old.DecompressedSize, 0}.Encode(page->PageData());
    page->SetIsDirty(true);
  } catch (...) {
    LPageManager->SetIgnoreCRCErrors(ignore);
    throw;
  }
  LPageManager->SetIgnoreCRCErrors(ignore);
}

// ---- direct file -----------------------------------------------------------

TABSInternalDBDirectAccessFile::TABSInternalDBDirectAccessFile(TABSDiskPageManager* PageManager,
                                                               uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {}

void TABSInternalDBDirectAccessFile::CheckOpened(const char* operation) const {
  if (FStartPageNo == -1) throw EABSException(20156, msg::OperationOnClosedInternalFile, std::string(operation));
}

// Allocates every page the size needs at once and links each to the previous one. Only the first
// page gets the file header. The page list and size are kept so later reads and writes need no
// chain walk.
void TABSInternalDBDirectAccessFile::CreateFile(int32_t Size) {
  if (FStartPageNo != -1) throw EABSException(20157, msg::InternalFileExists, FStartPageNo);
  if (Size < 0) throw EABSException(20158, msg::CannotWriteAfterEof, 0, 0, Size);
  const int32_t d = LPageManager->PageDataSize();
  const int64_t count = InternalFilePagesNeeded(Size, d);
  std::vector<int32_t> pages;
  TABSPageGuard previous;
  for (int64_t i = 0; i < count; ++i) {
    TABSPageGuard page(LPageManager, LPageManager->AddPage(kSystemSessionID, FPageTypeID));
    // Encryption is turned off for these pages, which are later read and written as raw regions
    // through ReadPageRegion and WritePageRegion.
    page->SetEncryptionEnabled(false);
    if (i == 0) TABSInternalFileHeader{kInternalFileHeaderSize, Size, 0, 0}.Encode(page->PageData());
    page->SetIsDirty(true);
    if (previous) previous->SetNextPageNo(page->PageNo());
    pages.push_back(page->PageNo());
    previous = std::move(page);
  }
  FStartPageNo = pages.front();
  FFilePages = std::move(pages);
  FFileSize = Size;
}

int32_t TABSInternalDBDirectAccessFile::GetSize() {
  CheckOpened("GetSize");
  uint8_t header[kInternalFileHeaderSize];
  // Reads only the file header, which sits right after the page header on the start page, without
  // loading the whole page.
  LPageManager->ReadPageRegion(header, FStartPageNo, kPageHeaderSize, kInternalFileHeaderSize);
  return TABSInternalFileHeader::Decode(header).Size;
}

void TABSInternalDBDirectAccessFile::OpenFile(int32_t StartPageNo) {
  if (StartPageNo == -1) return;
  FStartPageNo = StartPageNo;
  FFilePages.clear();
  const int32_t d = LPageManager->PageDataSize();
  int32_t size = GetSize();
  if (size < 0) size = 0;
  const int64_t expected = InternalFilePagesNeeded(size, d);
  // A stored size that would need more pages than the file holds leaves the file closed and
  // throws. Each failure below also resets the start page first.
  if (expected > LPageManager->PageCountHint()) {
    FStartPageNo = -1;
    throw EABSException(20300, msg::ErrorGettingTableFilePage, static_cast<int32_t>(LPageManager->PageCountHint()));
  }
  std::unordered_set<int32_t> seen;
  int32_t pageNo = StartPageNo;
  for (int64_t i = 0; i < expected; ++i) {
    if (pageNo < 0 || !seen.insert(pageNo).second) {
      FStartPageNo = -1;
      throw EABSException(20300, msg::ErrorGettingTableFilePage, static_cast<int32_t>(i));
    }
    uint8_t header[kPageHeaderSize];
    LPageManager->ReadPageRegion(header, pageNo, 0, kPageHeaderSize);
    // Only the page header is read for each page. The page type sits at bytes 8-9 and the
    // next-page number at bytes 10-13.
    const uint16_t type = DecodeFixed16(header + 8);
    if (type != FPageTypeID) {
      FStartPageNo = -1;
      throw EABSException(20155, msg::InvalidPageTypeFound, type, FPageTypeID);
    }
    FFilePages.push_back(pageNo);
    const int32_t next = DecodeInt32(header + 10);
    if (next == -1 && i + 1 < expected) {
      // A chain that ends early cuts the size to what its pages can hold, which is (i + 1) * d
      // minus the file header. For example, a size that needs three pages, in a chain ending at
      // its second page, becomes 2 * d minus the header size.
      if (i == 0) size = d - kInternalFileHeaderSize;
      else size = static_cast<int32_t>((i + 1) * d - kInternalFileHeaderSize);
      break;
    }
    pageNo = next;
  }
  FFileSize = size;
}

void TABSInternalDBDirectAccessFile::CloseFile() {
  FStartPageNo = -1;
  FFilePages.clear();
  FFileSize = 0;
}

// Maps file byte n to a page and an offset in that page. The offset is shifted by the file header
// because the first page's data starts with it, and by the page header because offsets count from
// the start of the page. n may equal the file size when a page exists for that position.
void TABSInternalDBDirectAccessFile::Locate(int64_t n, int32_t& pageNo, int32_t& pageOffset) const {
  const int32_t d = LPageManager->PageDataSize();
  const int64_t pos = n + kInternalFileHeaderSize;
  const int64_t index = pos / d;
  if (n < 0 || n > FFileSize || index >= static_cast<int64_t>(FFilePages.size())) {
    throw EABSException(20159, msg::SeekBeyondFileSize, FFileSize, static_cast<int32_t>(n));
  }
  pageNo = FFilePages[static_cast<size_t>(index)];
  // For example, byte d minus the header size is the first data byte of the second page, giving
  // FFilePages[1] at offset kPageHeaderSize.
  pageOffset = kPageHeaderSize + static_cast<int32_t>(pos % d);
}

void TABSInternalDBDirectAccessFile::MoveBytes(uint8_t* buffer, int32_t Count, int32_t Position, bool write) {
  const int32_t d = LPageManager->PageDataSize();
  int64_t done = 0;
  while (done < Count) {
    int32_t pageNo, offset;
    Locate(Position + done, pageNo, offset);
    // Each step moves at most the bytes left in the current page's data area, so a transfer that
    // spans pages is split at page boundaries.
    const int64_t n = std::min<int64_t>(Count - done, kPageHeaderSize + d - offset);
    if (write) LPageManager->WritePageRegion(buffer + done, pageNo, static_cast<uint16_t>(offset), static_cast<uint16_t>(n));
    else LPageManager->ReadPageRegion(buffer + done, pageNo, static_cast<uint16_t>(offset), static_cast<uint16_t>(n));
    done += n;
  }
}

void TABSInternalDBDirectAccessFile::ReadBuffer(void* Buffer, int32_t Count, int32_t Position) {
  CheckOpened("DirectReadBuffer");
  if (Count <= 0) return;
  // The end is computed in 64 bits so that a large Position plus Count cannot wrap. A negative
  // Position is rejected when Locate runs.
  if (static_cast<int64_t>(Position) + Count > FFileSize) {
    throw EABSException(20159, msg::SeekBeyondFileSize, FFileSize, Position + Count);
  }
  MoveBytes(static_cast<uint8_t*>(Buffer), Count, Position, false);
}

void TABSInternalDBDirectAccessFile::WriteBuffer(const void* Buffer, int32_t Count, int32_t Position) {
  CheckOpened("DirectWriteBuffer");
  if (Count <= 0) return;
  // Writes can never extend the file: the whole range must lie within the size fixed at creation
  // or open.
  if (Position < 0 || static_cast<int64_t>(Position) + Count > FFileSize) {
    throw EABSException(20158, msg::CannotWriteAfterEof, FFileSize, Position, Count);
  }
  MoveBytes(static_cast<uint8_t*>(const_cast<void*>(Buffer)), Count, Position, true);
}

bool TABSInternalDBDirectAccessFile::LockFile() {
  CheckOpened("LockFile");
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TABSInternalDBDirectAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

bool TABSInternalDBDirectAccessFile::LockByte(int32_t ByteNo) {
  CheckOpened("LockByte");
  int32_t pageNo, offset;
  Locate(ByteNo, pageNo, offset);
  return LPageManager->LockPageByte(pageNo, static_cast<uint16_t>(offset));
}

bool TABSInternalDBDirectAccessFile::UnlockByte(int32_t ByteNo) {
  CheckOpened("UnlockByte");
  int32_t pageNo, offset;
  Locate(ByteNo, pageNo, offset);
  return LPageManager->UnlockPageByte(pageNo, static_cast<uint16_t>(offset));
}

bool TABSInternalDBDirectAccessFile::IsByteLocked(int32_t ByteNo) {
  CheckOpened("IsByteLocked");
  int32_t pageNo, offset;
  Locate(ByteNo, pageNo, offset);
  return LPageManager->IsPageByteLocked(pageNo, static_cast<uint16_t>(offset));
}

// Checks each page-sized piece of the range separately and reports true as soon as any piece is
// locked.
bool TABSInternalDBDirectAccessFile::IsRegionLocked(int32_t ByteNo, int32_t ByteCount) {
  CheckOpened("IsRegionLocked");
  if (ByteCount <= 0) return false;
  const int32_t d = LPageManager->PageDataSize();
  int64_t done = 0;
  while (done < ByteCount) {
    int32_t pageNo, offset;
    Locate(ByteNo + done, pageNo, offset);
    const int64_t n = std::min<int64_t>(ByteCount - done, kPageHeaderSize + d - offset);
    if (LPageManager->IsPageRegionLocked(pageNo, static_cast<uint16_t>(offset), static_cast<uint16_t>(n))) return true;
    done += n;
  }
  return false;
}

void TABSInternalDBDirectAccessFile::DeleteFile(int32_t StartPageNo) {
  // Opening with the given start page rebuilds the page list. All pages in the list are then
  // removed and the object is left closed.
  if (StartPageNo != -1) OpenFile(StartPageNo);
  CheckOpened("DeleteFile");
  for (int32_t pageNo : FFilePages) LPageManager->RemovePage(kSystemSessionID, pageNo);
  CloseFile();
}

}  // namespace kestrel::engine
