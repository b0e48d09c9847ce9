/*
 * Two page managers keep pages outside the database file. The memory manager hands out numbered
 * 4,096-byte blocks tracked by an allocation bitmap and lends each page its block, so edits land
 * in place; it can also save and load every block through a stream. The temporary manager takes
 * numbers from an inner memory manager while under its memory page limit. Past that limit it
 * places pages in a temporary file made on first need and keeps its own map of used numbers. Those
 * file pages own a buffer that is read and written at the page number's offset in the file.
 */
#include "engine/storage/memory_page_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/io/abs_stream.h"
#include "engine/io/file_stream.h"
#include "engine/platform/system.h"
#include "engine/platform/coding.h"
#include "engine/platform/os_file.h"

namespace kestrel::engine {

namespace {

// Neither manager keeps a page header, so all 4,096 bytes are page data and InitHeader leaves
// their pages alone.
void SetPageGeometry(uint16_t& size, uint16_t& header, uint16_t& data) {
  size = kMemoryPageSize;
  header = 0;
  data = kMemoryPageSize;
}

}  // namespace

// ---- memory page manager -----------------------------------------------------

TABSMemoryPageManager::TABSMemoryPageManager() { SetPageGeometry(FPageSize, FPageHeaderSize, FPageDataSize); }

TABSMemoryPageManager::~TABSMemoryPageManager() { FreeAllPages(); }

bool TABSMemoryPageManager::IsAllocated(int32_t PageNo) const {
  return PageNo >= 0 && PageNo < static_cast<int32_t>(FAllocatedPageMap.size()) &&
         FAllocatedPageMap[static_cast<size_t>(PageNo)];
}

// Reuses the lowest free number; only when every slot is taken does it grow the map and the blocks
// together by at least FAllocateBy. Starting empty with FAllocateBy 50, it gives number 0 and both
// grow to 50; once 0 to 49 are taken, it gives 50 and both grow to 100. A released block keeps its
// old bytes until its number is reused.
int32_t TABSMemoryPageManager::AllocatePageNo() {
  auto clear = std::find(FAllocatedPageMap.begin(), FAllocatedPageMap.end(), false);
  int32_t pageNo;
  if (clear != FAllocatedPageMap.end()) {
    pageNo = static_cast<int32_t>(clear - FAllocatedPageMap.begin());
  } else {
    pageNo = LastAllocatedPageNo + 1;
    const size_t want = std::max<size_t>(static_cast<size_t>(pageNo) + 1, FAllocatedPageMap.size() + FAllocateBy);
    FAllocatedPageMap.resize(want, false);
    while (FDataPtrs.size() < want) FDataPtrs.push_back(std::make_unique<uint8_t[]>(kMemoryPageSize));
  }
  if (FAllocatedPageMap[static_cast<size_t>(pageNo)]) throw EABSException(20037, msg::PageAllocationNotReleased);
  FAllocatedPageMap[static_cast<size_t>(pageNo)] = true;
  LastAllocatedPageNo = std::max(LastAllocatedPageNo, pageNo);
  ++FPageCount;
  return pageNo;
}

void TABSMemoryPageManager::ReleasePageNo(int32_t PageNo) {
  if (!IsAllocated(PageNo)) return;
  FAllocatedPageMap[static_cast<size_t>(PageNo)] = false;
  --FPageCount;
}

// The page borrows the block, so its edits need no write-back unless its buffer is later enlarged.
void TABSMemoryPageManager::InternalAddPage(TABSPage* aPage) {
  const int32_t pageNo = AllocatePageNo();
  aPage->SetPageNo(pageNo);
  aPage->SetBorrowedBuffer(Block(pageNo));
}

void TABSMemoryPageManager::InternalRemovePage(int32_t PageNo) { ReleasePageNo(PageNo); }

bool TABSMemoryPageManager::InternalReadPage(TABSPage* aPage) {
  if (!IsAllocated(aPage->PageNo())) throw EABSException(10392, msg::PageAllocationNotReleased);
  aPage->SetBorrowedBuffer(Block(aPage->PageNo()));
  aPage->SetReloaded(true);
  return true;
}

void TABSMemoryPageManager::InternalWritePage(TABSPage* aPage) {
  if (!IsAllocated(aPage->PageNo())) throw EABSException(10393, msg::PageAllocationNotReleased);
  // A page working on a buffer of its own (enlarged) carries its bytes back.
  if (aPage->OwnBuffer()) std::memcpy(Block(aPage->PageNo()), aPage->PageBuffer(), kMemoryPageSize);
}

// Layout is a 20-byte head (map size, last page number, growth step, page size, header size, page
// count), then the map at one bit per page with the low bit first, then every block. 50 slots give
// 7 bitmap bytes and 204,800 block bytes.
void TABSMemoryPageManager::SaveToStream(TABSStream& Stream) {
  uint8_t head[20];
  EncodeInt32(head, static_cast<int32_t>(FAllocatedPageMap.size()));
  EncodeInt32(head + 4, LastAllocatedPageNo);
  EncodeInt32(head + 8, FAllocateBy);
  EncodeFixed16(head + 12, FPageSize);
  EncodeFixed16(head + 14, FPageHeaderSize);
  EncodeInt32(head + 16, FPageCount);
  Stream.Write(head, sizeof head);
  std::vector<uint8_t> bits((FAllocatedPageMap.size() + 7) / 8, 0);
  for (size_t i = 0; i < FAllocatedPageMap.size(); ++i) {
    if (FAllocatedPageMap[i]) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  Stream.Write(bits.data(), static_cast<int32_t>(bits.size()));
  for (const auto& block : FDataPtrs) Stream.Write(block.get(), kMemoryPageSize);
}

// All checks run before FreeAllPages, so a stream too short for its declared count leaves the
// manager as it was. For count 50, at least 7 + 50 × 4,096 = 204,807 bytes must remain after the
// head. The page size and header size in the head are not read back, so the constructor's geometry
// stays.
void TABSMemoryPageManager::LoadFromStream(TABSStream& Stream) {
  uint8_t head[20];
  if (Stream.Read(head, sizeof head) != sizeof head) throw EABSException(10090, msg::CannotReadFromStreamSize, 20);
  const int32_t count = DecodeInt32(head);
  const int64_t remaining = Stream.GetSize() - Stream.GetPosition();
  if (count < 0 || (count + 7) / 8 + static_cast<int64_t>(count) * kMemoryPageSize > remaining) {
    throw EABSException(10092, msg::InvalidStreamSize, static_cast<int32_t>(remaining), count);
  }
  FreeAllPages();
  LastAllocatedPageNo = DecodeInt32(head + 4);
  // Kept at 1 or more, so growth always adds slots.
  FAllocateBy = std::max(1, DecodeInt32(head + 8));
  FPageCount = DecodeInt32(head + 16);
  std::vector<uint8_t> bits(static_cast<size_t>((count + 7) / 8));
  Stream.Read(bits.data(), static_cast<int32_t>(bits.size()));
  FAllocatedPageMap.assign(static_cast<size_t>(count), false);
  for (int32_t i = 0; i < count; ++i) FAllocatedPageMap[static_cast<size_t>(i)] = (bits[static_cast<size_t>(i / 8)] >> (i % 8)) & 1;
  FDataPtrs.clear();
  for (int32_t i = 0; i < count; ++i) {
    FDataPtrs.push_back(std::make_unique<uint8_t[]>(kMemoryPageSize));
    Stream.Read(FDataPtrs.back().get(), kMemoryPageSize);
  }
  // Clamped so that LastAllocatedPageNo + 1 never points past the loaded map; with count 0 it
  // becomes -1.
  LastAllocatedPageNo = std::min(LastAllocatedPageNo, count - 1);
}

// ---- temporary page manager ------------------------------------------------------

TABSTemporaryPageManager::TABSTemporaryPageManager(bool DisableTempFiles)
    : FMemoryPageManager(std::make_unique<TABSMemoryPageManager>()),
      FDisableTempFiles(DisableTempFiles),
      FMaxMemoryPageCount(static_cast<int32_t>(
          std::min<int64_t>(platform::AvailablePhysicalMemory() / 10 / kMemoryPageSize, INT32_MAX))) {
  // The memory limit above is a tenth of the available physical memory, counted in pages: with 8
  // GiB available, 858,993,459 bytes give 209,715 pages.
  SetPageGeometry(FPageSize, FPageHeaderSize, FPageDataSize);
}

TABSTemporaryPageManager::~TABSTemporaryPageManager() { FreeAllPages(); }

bool TABSTemporaryPageManager::IsUsed(int32_t PageNo) const {
  return PageNo >= 0 && PageNo < static_cast<int32_t>(FPageMap.size()) && FPageMap[static_cast<size_t>(PageNo)];
}

void TABSTemporaryPageManager::SetUsed(int32_t PageNo, bool used) {
  if (PageNo >= static_cast<int32_t>(FPageMap.size())) FPageMap.resize(static_cast<size_t>(PageNo) + 1, false);
  FPageMap[static_cast<size_t>(PageNo)] = used;
}

// Below the memory limit, or with temporary files disabled, the number comes from the inner
// manager, which reuses freed numbers, and FAllocatedPageCount stays one past the highest number
// so far. Past the limit, each page takes the next number after all earlier ones and owns a buffer
// that reaches the file only in InternalWritePage.
void TABSTemporaryPageManager::InternalAddPage(TABSPage* aPage) {
  if (FAllocatedPageCount < FMaxMemoryPageCount || FDisableTempFiles) {
    const int32_t pageNo = FMemoryPageManager->AllocatePageNo();
    SetUsed(pageNo, true);
    FAllocatedPageCount = std::max(FAllocatedPageCount, pageNo + 1);
    aPage->SetPageNo(pageNo);
    aPage->SetBorrowedBuffer(FMemoryPageManager->Block(pageNo));
  } else {
    const int32_t pageNo = FAllocatedPageCount++;
    SetUsed(pageNo, true);
    if (!FTempPageFile) {
      FTempPageFile = std::make_unique<TABSFileStream>(platform::NewTemporaryFilePath("ABS"), true, kFileCreate);
    }
    const int64_t needed = static_cast<int64_t>(FAllocatedPageCount) * kMemoryPageSize;
    // The file grows by half again whenever it is short. Raising the count to 101 needs 413,696
    // bytes and sets the size to 620,544, so the following pages need no resize.
    if (FTempPageFile->GetSize() < needed) FTempPageFile->SetSize(needed + needed / 2);
    aPage->SetPageNo(pageNo);
    aPage->AllocPageBuffer();
  }
  ++FPageCount;
}

// A memory number goes back to the inner manager for reuse; a file number is only marked unused.
void TABSTemporaryPageManager::InternalRemovePage(int32_t PageNo) {
  if (!IsUsed(PageNo)) return;
  if (InMemory(PageNo)) FMemoryPageManager->ReleasePageNo(PageNo);
  SetUsed(PageNo, false);
  --FPageCount;
}

bool TABSTemporaryPageManager::InternalReadPage(TABSPage* aPage) {
  const int32_t pageNo = aPage->PageNo();
  if (!IsUsed(pageNo)) throw EABSException(10396, msg::PageAllocationNotReleased);
  if (InMemory(pageNo)) {
    aPage->SetBorrowedBuffer(FMemoryPageManager->Block(pageNo));
  } else {
    if (!FTempPageFile) throw EABSException(30482, msg::InvalidPointer);
    if (!aPage->PageBuffer()) aPage->AllocPageBuffer();
    FTempPageFile->Seek(static_cast<int64_t>(pageNo) * kMemoryPageSize, soBeginning);
    // A short read returns false, which GetPage turns into error 20299 after dropping the page.
    if (FTempPageFile->Read(aPage->PageBuffer(), kMemoryPageSize) != kMemoryPageSize) return false;
  }
  aPage->SetReloaded(true);
  return true;
}

void TABSTemporaryPageManager::InternalWritePage(TABSPage* aPage) {
  const int32_t pageNo = aPage->PageNo();
  if (!IsUsed(pageNo)) throw EABSException(10397, msg::PageAllocationNotReleased);
  if (InMemory(pageNo)) {
    // Memory pages share the block; only an enlarged page has its first 4,096 bytes copied back.
    if (aPage->OwnBuffer()) std::memcpy(FMemoryPageManager->Block(pageNo), aPage->PageBuffer(), kMemoryPageSize);
    return;
  }
  if (!FTempPageFile) throw EABSException(30482, msg::InvalidPointer);
  FTempPageFile->Seek(static_cast<int64_t>(pageNo) * kMemoryPageSize, soBeginning);
  if (FTempPageFile->Write(aPage->PageBuffer(), kMemoryPageSize) != kMemoryPageSize) {
    throw EABSException(10097, msg::CannotWriteToStream, static_cast<int32_t>(pageNo * kMemoryPageSize),
                        static_cast<int32_t>(FTempPageFile->GetSize()), kMemoryPageSize, 0);
  }
}

}  // namespace kestrel::engine
