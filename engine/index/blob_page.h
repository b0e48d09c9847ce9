// TABSSmallBlobPage: a shared blob page (page type 11) for the duration of
// one step. Page data: BlobCount (unsigned 16-bit) at 0, then BlobCount
// entries back to back from offset 2, each a 22-byte blob header (whose
// ItemNo is the entry's item ID) followed by DataSize image bytes. Entries
// keep the order in which they were added; removing one moves every later
// byte down.
//
// The entries are read from the file and so are walked with bounds checks:
// an entry that does not fit in the page data, or a negative size, raises
// 20248 "Invalid blob field size" instead of being trusted.
#pragma once

#include <cstdint>

#include "engine/index/blob_cache.h"
#include "engine/index/blob_header.h"
#include "engine/storage/page.h"
#include "engine/storage/page_manager.h"

namespace kestrel::engine {

// Lends page PageNo for one step as a blob page: 20153 when it is of another
// type (page manager), 20171 "Cannot find blob field" when it has been freed.
TABSPageGuard GetLiveBlobPage(TABSPageManager* PageManager, int32_t SessionID, int32_t PageNo);

class TABSSmallBlobPage : public TABSPageController {
 public:
  explicit TABSSmallBlobPage(TABSPage* Page) : TABSPageController(Page) {}

  uint16_t BlobCount() const;
  void SetBlobCount(uint16_t Value);

  // Offset of the end of the last entry (20248 for a damaged page).
  int32_t EntriesEnd() const;
  // Whether an entry of Need bytes (22 + DataSize) fits after the entries.
  bool HasRoom(int32_t Need) const;
  // The item ID of a new entry: the first free one from BlobCount on, after
  // 0xFFFE coming 0; 0xFFFF is 20172 "Invalid blob field ID".
  uint16_t ChooseItemID() const;
  // Finds the entry with the item ID; false when there is none.
  bool FindEntry(uint16_t ItemNo, int32_t& Offset, TABSBlobHeader& Header) const;

  // Appends the cache's image with a chosen item ID (20290 without room,
  // SizeInBlobPageIndex given in the message) and returns its reference.
  void AddBlob(const TABSDiskBLOBCache& BlobCache, TABSPageItemID& PageItemID,
               int32_t SizeInBlobPageIndex = -1);
  // Appends an entry with ItemNo; the caller has checked room and the ID.
  void AppendEntry(uint16_t ItemNo, const TABSDiskBLOBCache& BlobCache);
  // Cuts the entry out and returns its DataSize in BlobSize (20171 when the
  // item is not on the page).
  void DeleteBlob(const TABSPageItemID& PageItemID, int64_t& BlobSize);
  // Copies the entry's image and sizes into the cache (20171 when the item is
  // not on the page, 20248 for negative sizes).
  void ReadBlob(TABSDiskBLOBCache& BlobCache, const TABSPageItemID& PageItemID) const;

 private:
  // Calls Visit(offset, header) for each entry until it returns false;
  // raises 20248 when an entry does not lie inside the page data.
  template <typename Fn>
  void ForEachEntry(Fn&& Visit) const;
};

}  // namespace kestrel::engine
