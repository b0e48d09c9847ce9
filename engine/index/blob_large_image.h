// An image with pages of its own (a large image), all pages of type 11:
//
// - head page: blob header at 0, page-list locator at 22, the first image
//   bytes from 32 to the end of the page data;
// - further data pages: image bytes from 0, the last one partly filled;
// - page list: PageCount page numbers, the head first, then the data pages in
//   image order. It begins right after the image bytes of the last data page
//   (or at 0 of a new page when those bytes fill it), and continues at 0 of
//   the page named by the NextPageNo of each full list page.
//
// Everything read back is checked before it is used: PageCount must be the
// number of pages DataSize needs (which also bounds the allocation by the
// file's size), the list must start with the head page and name distinct
// pages, and every page must be a live blob page. Damage raises 20248
// "Invalid blob field size" or 20171 "Cannot find blob field".
#pragma once

#include <cstdint>
#include <vector>

#include "engine/index/blob_cache.h"
#include "engine/index/blob_header.h"

namespace kestrel::engine {

class TABSPageManager;

class TABSLargeBlobImage {
 public:
  TABSLargeBlobImage(TABSPageManager* PageManager, int32_t SessionID)
      : LPageManager(PageManager), FSessionID(SessionID) {}

  // Stores the cache's image and returns the head page number.
  int32_t WriteBlob(const TABSDiskBLOBCache& BlobCache);
  void ReadBlob(int32_t HeadPageNo, TABSDiskBLOBCache& BlobCache);
  // Frees the data pages and the list pages (after checking all of them).
  void DeleteBlob(int32_t HeadPageNo);
  // The test that decides item ID 255: the page read as a head page has
  // (PageCount - 2) * page data size < DataSize < PageCount * page data size.
  // Any error while reading means no.
  bool LooksLikeHeadPage(int32_t PageNo);

  // Data pages (head included) an image of DataSize bytes takes.
  static int64_t DataPageCount(int64_t DataSize, int32_t PageDataSize);
  // Image bytes on the last data page, counted from its page data start
  // (the head's 32 bytes of header and locator included when it is the last).
  static int64_t LastPageUsed(int64_t DataSize, int32_t PageDataSize);

 private:
  struct TLayout {
    TABSBlobHeader Header;
    TABSBlobPageListLocator Locator;
    std::vector<int32_t> DataPages;
    std::vector<int32_t> ListPages;
  };
  TLayout LoadLayout(int32_t HeadPageNo);
  void CheckPageNo(int32_t PageNo) const;

  TABSPageManager* LPageManager;
  int32_t FSessionID;
};

}  // namespace kestrel::engine
