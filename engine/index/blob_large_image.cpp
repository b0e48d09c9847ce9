/*
 * Stores an image too large for a shared page on blob pages of its own, and reads it back, frees
 * it or recognizes its head page again. WriteBlob fills the head page and then the further data
 * pages, appends the page list after the last image byte, and only then writes the locator into
 * the head, because only then is the list position known. ReadBlob and DeleteBlob both go through
 * LoadLayout, which decodes the header and locator, walks the list and checks it before any byte
 * is copied or any page freed. DataPageCount and LastPageUsed hold the arithmetic that the writer
 * and these checks share.
 */
#include "engine/index/blob_large_image.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/index/blob_page.h"
#include "engine/platform/coding.h"
#include "engine/storage/page_manager.h"

namespace kestrel::engine {

namespace {
// Each list entry is one encoded 32-bit page number, so a list page of page data size S holds S /
// 4 entries counted from offset 0.
constexpr int32_t kPageNoSize = 4;
}  // namespace

// Example with page data size 1000: the head carries 968 bytes, so 968 bytes take 1 page; 3000
// bytes leave 2032, which is two full pages and 32 bytes over, giving 1 + 2 + 1 = 4.
int64_t TABSLargeBlobImage::DataPageCount(int64_t DataSize, int32_t PageDataSize) {
  const int64_t onHead = PageDataSize - kLargeBlobDataOffset;
  if (DataSize <= onHead) return 1;
  const int64_t rest = DataSize - onHead;  // no rounding addition: DataSize comes from the file
  return 1 + rest / PageDataSize + (rest % PageDataSize != 0 ? 1 : 0);
}

// Same example: 3000 bytes on 4 pages give 3000 - 968 - 2 * 1000 = 32 bytes on the last page; 2968
// bytes on 3 pages give exactly 1000, a full last page; 500 bytes on one page give 32 + 500 = 532.
int64_t TABSLargeBlobImage::LastPageUsed(int64_t DataSize, int32_t PageDataSize) {
  const int64_t pages = DataPageCount(DataSize, PageDataSize);
  if (pages == 1) return kLargeBlobDataOffset + DataSize;
  return DataSize - (PageDataSize - kLargeBlobDataOffset) - (pages - 2) * PageDataSize;
}

void TABSLargeBlobImage::CheckPageNo(int32_t PageNo) const {
  const int32_t pageCount = LPageManager->PageCountHint();
  // Page 0 and negative numbers are always refused; the upper bound applies only when the page
  // manager reports a positive page count hint.
  if (PageNo <= 0 || (pageCount > 0 && PageNo >= pageCount)) throw EABSException(20171, msg::CannotFindBlobField);
}

int32_t TABSLargeBlobImage::WriteBlob(const TABSDiskBLOBCache& BlobCache) {
  const int32_t pageDataSize = LPageManager->PageDataSize();
  const int64_t size = BlobCache.BlobData.Size();
  const int64_t pageCount = DataPageCount(size, pageDataSize);
  // The locator stores PageCount as int32, and the cast further down relies on this check.
  if (pageCount > INT32_MAX) throw EABSException(20248, msg::InvalidBlobFieldSize);
  const uint8_t* src = BlobCache.BlobData.Data();

  std::vector<int32_t> pages;
  pages.reserve(static_cast<size_t>(pageCount));
  int64_t done = 0;
  {
    // The head guard lives only in this block. The head gets the header and the first chunk here;
    // its locator is written at the end, once the list position is known.
    TABSPageGuard head(LPageManager, LPageManager->AddPage(FSessionID, ptTableBlob));
    TABSBlobHeader header;
    header.ItemNo = -1;  // not significant in front of a large image
    header.NumBlocks = BlobCache.NumBlocks;
    header.DataSize = size;
    header.UncompressedSize = BlobCache.UncompressedSize;
    header.Encode(head->PageData());
    // An empty image copies nothing but still takes the head page, because DataPageCount returns 1
    // for size 0.
    const int64_t chunk = std::min<int64_t>(size, pageDataSize - kLargeBlobDataOffset);
    if (chunk > 0) std::memcpy(head->PageData() + kLargeBlobDataOffset, src, static_cast<size_t>(chunk));
    done = chunk;
    pages.push_back(head->PageNo());
  }
  while (static_cast<int64_t>(pages.size()) < pageCount) {
    TABSPageGuard page(LPageManager, LPageManager->AddPage(FSessionID, ptTableBlob));
    // Every middle page is filled completely and only the last takes the remainder, which is what
    // LastPageUsed computes.
    const int64_t chunk = std::min<int64_t>(size - done, pageDataSize);
    std::memcpy(page->PageData(), src + done, static_cast<size_t>(chunk));
    done += chunk;
    pages.push_back(page->PageNo());
  }

  // The page list, after the image bytes of the last data page when they
  // leave room to start it there.
  const int64_t used = LastPageUsed(size, pageDataSize);
  TABSPageGuard list;
  int64_t offset = 0;
  // When used equals the page data size, the list starts at 0 of a fresh page; in the example
  // above that happens with a full last page or a one-page image of exactly 968 bytes.
  if (used < pageDataSize) {
    list = GetLiveBlobPage(LPageManager, FSessionID, pages.back());
    offset = used;
  } else {
    list = TABSPageGuard(LPageManager, LPageManager->AddPage(FSessionID, ptTableBlob));
  }
  TABSBlobPageListLocator locator;
  locator.ListPageNo = list->PageNo();
  locator.ListOffset = static_cast<uint16_t>(offset);
  locator.PageCount = static_cast<int32_t>(pageCount);
  size_t k = 0;
  for (;;) {
    // An entry is written only when all 4 bytes fit. If the last data page has fewer than 4 bytes
    // left, nothing goes there and a new page is linked through that page's NextPageNo.
    for (; k < pages.size() && offset + kPageNoSize <= pageDataSize; ++k, offset += kPageNoSize)
      EncodeInt32(list->PageData() + offset, pages[k]);
    list->SetIsDirty(true);
    if (k == pages.size()) break;
    // Every page added here starts at offset 0 and takes at least one entry, which is what lets
    // LoadLayout bound its walk.
    TABSPageGuard next(LPageManager, LPageManager->AddPage(FSessionID, ptTableBlob));
    list->SetNextPageNo(next->PageNo());
    list = std::move(next);
    offset = 0;
  }
  // For a one-page image the list page is the head itself; releasing it first means the head is
  // never held by two guards at once.
  list.Reset();

  TABSPageGuard head = GetLiveBlobPage(LPageManager, FSessionID, pages.front());
  locator.Encode(head->PageData() + kLargeBlobLocatorOffset);
  head->SetIsDirty(true);
  return pages.front();
}

TABSLargeBlobImage::TLayout TABSLargeBlobImage::LoadLayout(int32_t HeadPageNo) {
  const int32_t pageDataSize = LPageManager->PageDataSize();
  CheckPageNo(HeadPageNo);
  TLayout layout;
  {
    TABSPageGuard head = GetLiveBlobPage(LPageManager, FSessionID, HeadPageNo);
    layout.Header = TABSBlobHeader::Decode(head->PageData());
    layout.Locator = TABSBlobPageListLocator::Decode(head->PageData() + kLargeBlobLocatorOffset);
  }
  const TABSBlobHeader& h = layout.Header;
  const TABSBlobPageListLocator& loc = layout.Locator;
  // PageCount must equal what DataSize needs. DataPageCount never returns less than 1, so the list
  // has at least one entry and front() below has an element.
  if (h.DataSize < 0 || h.NumBlocks < 0 || h.UncompressedSize < 0 ||
      DataPageCount(h.DataSize, pageDataSize) != loc.PageCount) {
    throw EABSException(20248, msg::InvalidBlobFieldSize);
  }
  // The pages must exist in the file, which bounds everything sized by them.
  const int32_t filePages = LPageManager->PageCountHint();
  // Example: a file of 50 pages refuses a PageCount of 50 or more, which also bounds the reserve
  // below.
  if (filePages > 0 && loc.PageCount >= filePages) throw EABSException(20248, msg::InvalidBlobFieldSize);
  // An offset equal to the page data size is accepted: no entries are read there, and the walk
  // continues at NextPageNo.
  if (loc.ListOffset > pageDataSize) throw EABSException(20171, msg::CannotFindBlobField);

  // Every list page after the first holds at least one entry, so the walk
  // ends even when NextPageNo links run in a circle.
  layout.DataPages.reserve(static_cast<size_t>(loc.PageCount));
  int32_t pageNo = loc.ListPageNo;
  int64_t offset = loc.ListOffset;
  while (static_cast<int32_t>(layout.DataPages.size()) < loc.PageCount) {
    // A NextPageNo of 0 or beyond the file stops the walk here with 20171.
    CheckPageNo(pageNo);
    TABSPageGuard list = GetLiveBlobPage(LPageManager, FSessionID, pageNo);
    layout.ListPages.push_back(pageNo);
    for (; static_cast<int32_t>(layout.DataPages.size()) < loc.PageCount && offset + kPageNoSize <= pageDataSize;
         offset += kPageNoSize) {
      layout.DataPages.push_back(DecodeInt32(list->PageData() + offset));
    }
    pageNo = list->NextPageNo();
    offset = 0;
  }

  if (layout.DataPages.front() != HeadPageNo) throw EABSException(20171, msg::CannotFindBlobField);
  // Duplicates are found on a sorted copy, so DataPages keeps its image order for ReadBlob.
  std::vector<int32_t> sorted = layout.DataPages;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw EABSException(20171, msg::CannotFindBlobField);
  for (int32_t p : sorted) CheckPageNo(p);
  return layout;
}

void TABSLargeBlobImage::ReadBlob(int32_t HeadPageNo, TABSDiskBLOBCache& BlobCache) {
  const int32_t pageDataSize = LPageManager->PageDataSize();
  const TLayout layout = LoadLayout(HeadPageNo);
  const int64_t size = layout.Header.DataSize;
  TABSBlobImage image;
  image.Allocate(size);
  int64_t done = 0;
  for (size_t i = 0; i < layout.DataPages.size(); ++i) {
    TABSPageGuard page = GetLiveBlobPage(LPageManager, FSessionID, layout.DataPages[i]);
    // The head's bytes start after its header and locator; chunk is 0 only for an empty image.
    const int64_t start = i == 0 ? kLargeBlobDataOffset : 0;
    const int64_t chunk = std::min<int64_t>(size - done, pageDataSize - start);
    if (chunk > 0) std::memcpy(image.Data() + done, page->PageData() + start, static_cast<size_t>(chunk));
    done += chunk;
  }
  // The cache is filled only after every page was read, so a failing read leaves BlobCache
  // unchanged.
  BlobCache.BlobData = std::move(image);
  BlobCache.NumBlocks = layout.Header.NumBlocks;
  BlobCache.UncompressedSize = layout.Header.UncompressedSize;
}

void TABSLargeBlobImage::DeleteBlob(int32_t HeadPageNo) {
  const TLayout layout = LoadLayout(HeadPageNo);
  // Nothing is freed unless every page is a live blob page: a damaged list
  // must not hand another structure's page to the free space.
  for (size_t i = 1; i < layout.DataPages.size(); ++i) GetLiveBlobPage(LPageManager, FSessionID, layout.DataPages[i]);
  // The list usually starts on the last data page, so list pages already among the data pages are
  // skipped, and a list page met twice is added once.
  std::vector<int32_t> pages = layout.DataPages;
  for (int32_t p : layout.ListPages) {
    if (std::find(pages.begin(), pages.end(), p) == pages.end()) pages.push_back(p);
  }
  for (int32_t p : pages) LPageManager->RemovePage(FSessionID, p);
}

bool TABSLargeBlobImage::LooksLikeHeadPage(int32_t PageNo) {
  try {
    const int64_t pageDataSize = LPageManager->PageDataSize();
    TABSPageGuard page = GetLiveBlobPage(LPageManager, FSessionID, PageNo);
    const TABSBlobHeader header = TABSBlobHeader::Decode(page->PageData());
    const TABSBlobPageListLocator locator =
        TABSBlobPageListLocator::Decode(page->PageData() + kLargeBlobLocatorOffset);
    const int64_t count = locator.PageCount;
    // Example with page data size 1000 and PageCount 4: the page passes for any DataSize from 2001
    // to 3999. Both products are taken in 64 bits from the widened count.
    return (count - 2) * pageDataSize < header.DataSize && header.DataSize < count * pageDataSize;
  } catch (const EABSException&) {
    return false;
  }
}

}  // namespace kestrel::engine
