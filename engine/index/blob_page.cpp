/*
 * Reads and edits shared blob pages. GetLiveBlobPage lends a page once its type and state show it
 * is a live blob page, and TABSSmallBlobPage works directly on the packed entries of that page. No
 * entry table is kept: EntriesEnd, ChooseItemID and FindEntry each walk the entries from offset 2
 * through ForEachEntry, which checks every step against the page bounds. AddBlob checks for room,
 * picks an item ID and appends through AppendEntry. DeleteBlob finds an entry by ID and moves the
 * later bytes down. ReadBlob copies an entry into a cache. Each change writes the count at offset
 * 0 after the entry bytes and marks the page dirty.
 */
#include "engine/index/blob_page.h"

#include <cstring>
#include <vector>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"

namespace kestrel::engine {

namespace {
// States above this mark a removed page.
constexpr int32_t kMaxBlobPageState = 0x7FFFFFFD;
}  // namespace

TABSPageGuard GetLiveBlobPage(TABSPageManager* PageManager, int32_t SessionID, int32_t PageNo) {
  // The page is asked for as ptTableBlob, but the two checks below still catch a page that the
  // manager already held under another type, and a page that was freed.
  TABSPageGuard page(PageManager, PageManager->GetPage(SessionID, PageNo, ptTableBlob));
  // The page manager checks the type only when it reads a page from the file,
  // not for a page it already holds.
  if (page->PageType() != ptTableBlob)
    throw EABSException(20153, msg::InvalidPageTypeCorruption, static_cast<int32_t>(ptTableBlob),
                        static_cast<int32_t>(page->PageType()));
  // A freed page keeps its old bytes; its state word tells it apart.
  if (page->State() > kMaxBlobPageState) throw EABSException(20171, msg::CannotFindBlobField);
  return page;
}

// The count is the first two bytes of the page data, so a page holds at most 0xFFFF entries;
// AppendEntry refuses to go past that.
uint16_t TABSSmallBlobPage::BlobCount() const { return DecodeFixed16(LPage->PageData()); }

void TABSSmallBlobPage::SetBlobCount(uint16_t Value) { EncodeFixed16(LPage->PageData(), Value); }

template <typename Fn>
void TABSSmallBlobPage::ForEachEntry(Fn&& Visit) const {
  // Visit returns false to stop the walk early, as FindEntry does on a match. Sizes are checked
  // against the space left rather than added to the offset, so a huge stored DataSize cannot wrap
  // around. Example: with 100 bytes of page data and an entry at offset 2, a DataSize of 80 fails
  // because 80 > 100 - 2 - 22 = 76.
  const uint8_t* data = LPage->PageData();
  const int64_t pageDataSize = LPage->PageDataSize();
  const int32_t count = BlobCount();
  int64_t offset = kSmallBlobEntriesOffset;
  for (int32_t i = 0; i < count; ++i) {
    if (offset + kBlobHeaderSize > pageDataSize) throw EABSException(20248, msg::InvalidBlobFieldSize);
    const TABSBlobHeader header = TABSBlobHeader::Decode(data + offset);
    if (header.DataSize < 0 || header.DataSize > pageDataSize - offset - kBlobHeaderSize)
      throw EABSException(20248, msg::InvalidBlobFieldSize);
    // Visit sees each entry before the offset moves past it, so the offset it is given is where
    // that entry's header starts.
    if (!Visit(static_cast<int32_t>(offset), header)) return;
    offset += kBlobHeaderSize + header.DataSize;
  }
}

int32_t TABSSmallBlobPage::EntriesEnd() const {
  // An empty page ends at 2. Example: entries of 10 and 30 image bytes end at 2 + 22 + 10 = 34 and
  // then at 34 + 22 + 30 = 86.
  int32_t end = kSmallBlobEntriesOffset;
  ForEachEntry([&](int32_t offset, const TABSBlobHeader& h) {
    end = offset + kBlobHeaderSize + static_cast<int32_t>(h.DataSize);
    return true;
  });
  return end;
}

bool TABSSmallBlobPage::HasRoom(int32_t Need) const {
  // The sum is done in 64 bits. Need must already include the 22-byte header.
  return static_cast<int64_t>(EntriesEnd()) + Need <= LPage->PageDataSize();
}

uint16_t TABSSmallBlobPage::ChooseItemID() const {
  // One flag for each possible 16-bit ID, so the search below looks each one up directly.
  std::vector<bool> taken(0x10000, false);
  ForEachEntry([&](int32_t, const TABSBlobHeader& h) {
    // The stored ItemNo is signed 16-bit. The cast maps it back to 0..0xFFFF, so -1 marks 0xFFFF.
    taken[static_cast<uint16_t>(h.ItemNo)] = true;
    return true;
  });
  // At most BlobCount IDs are taken, so the search ends within BlobCount + 1 steps.
  uint32_t id = BlobCount();
  while (id != 0xFFFF && taken[id]) id = id == 0xFFFE ? 0 : id + 1;
  if (id == 0xFFFF) throw EABSException(20172, msg::InvalidBlobFieldId);
  return static_cast<uint16_t>(id);
}

// Returns the first entry with that ID. Offset and Header are left untouched when nothing matches.
bool TABSSmallBlobPage::FindEntry(uint16_t ItemNo, int32_t& Offset, TABSBlobHeader& Header) const {
  bool found = false;
  ForEachEntry([&](int32_t offset, const TABSBlobHeader& h) {
    if (static_cast<uint16_t>(h.ItemNo) != ItemNo) return true;
    Offset = offset;
    Header = h;
    found = true;
    return false;
  });
  return found;
}

void TABSSmallBlobPage::AddBlob(const TABSDiskBLOBCache& BlobCache, TABSPageItemID& PageItemID,
                                int32_t SizeInBlobPageIndex) {
  const int64_t need = kBlobHeaderSize + BlobCache.BlobData.Size();
  const int32_t end = EntriesEnd();
  // Room is checked here so that the index's size can go into the message. AppendEntry checks room
  // again and also checks the count limit.
  if (end + need > LPage->PageDataSize()) {
    throw EABSException(20290, msg::CannotAddBlobPageFull, static_cast<int32_t>(BlobCount()), end,
                        static_cast<int32_t>(need), LPage->PageDataSize(), SizeInBlobPageIndex);
  }
  const uint16_t id = ChooseItemID();
  AppendEntry(id, BlobCache);
  // A reference names the page and the item ID, not the offset, because removing an earlier entry
  // moves every later entry down.
  PageItemID = {LPage->PageNo(), id};
}

// The new entry starts at the current end, with the header first and the image right after it. The
// count goes up only after the bytes are written.
void TABSSmallBlobPage::AppendEntry(uint16_t ItemNo, const TABSDiskBLOBCache& BlobCache) {
  const int32_t end = EntriesEnd();
  const int64_t size = BlobCache.BlobData.Size();
  if (end + kBlobHeaderSize + size > LPage->PageDataSize() || BlobCount() == 0xFFFF)
    throw EABSException(20290, msg::CannotAddBlobPageFull, static_cast<int32_t>(BlobCount()), end,
                        static_cast<int32_t>(kBlobHeaderSize + size), LPage->PageDataSize(), -1);
  TABSBlobHeader header;
  // IDs above 0x7FFF are stored as negative int16 values. The uint16 casts used when reading turn
  // them back.
  header.ItemNo = static_cast<int16_t>(ItemNo);
  header.NumBlocks = BlobCache.NumBlocks;
  header.DataSize = size;
  header.UncompressedSize = BlobCache.UncompressedSize;
  uint8_t* data = LPage->PageData();
  header.Encode(data + end);
  // An empty image leaves an entry that is just its header.
  if (size > 0) std::memcpy(data + end + kBlobHeaderSize, BlobCache.BlobData.Data(), static_cast<size_t>(size));
  SetBlobCount(static_cast<uint16_t>(BlobCount() + 1));
  LPage->SetIsDirty(true);
}

// Example: entry A at offset 2 takes 22 + 10 = 32 bytes and entry B at 34 takes 22 + 30 = 52, so
// the end is 86. Deleting A moves 86 - 2 - 32 = 52 bytes from 34 down to 2 and zeroes bytes 54 to
// 86. B then starts at 2 and keeps its item ID, so its reference still holds.
void TABSSmallBlobPage::DeleteBlob(const TABSPageItemID& PageItemID, int64_t& BlobSize) {
  int32_t offset = 0;
  TABSBlobHeader header;
  if (!FindEntry(PageItemID.PageItemNo, offset, header)) throw EABSException(20171, msg::CannotFindBlobField);
  const int32_t end = EntriesEnd();
  const int32_t entrySize = kBlobHeaderSize + static_cast<int32_t>(header.DataSize);
  uint8_t* data = LPage->PageData();
  std::memmove(data + offset, data + offset + entrySize, static_cast<size_t>(end - offset - entrySize));
  // Nothing of the removed entry stays behind the new end.
  std::memset(data + end - entrySize, 0, static_cast<size_t>(entrySize));
  SetBlobCount(static_cast<uint16_t>(BlobCount() - 1));
  LPage->SetIsDirty(true);
  // Only the image bytes are returned, without the 22-byte header.
  BlobSize = header.DataSize;
}

void TABSSmallBlobPage::ReadBlob(TABSDiskBLOBCache& BlobCache, const TABSPageItemID& PageItemID) const {
  int32_t offset = 0;
  TABSBlobHeader header;
  if (!FindEntry(PageItemID.PageItemNo, offset, header)) throw EABSException(20171, msg::CannotFindBlobField);
  // DataSize was already checked by the walk. The other two sizes come from the file as well, so
  // they are checked here before they reach the cache.
  if (header.NumBlocks < 0 || header.UncompressedSize < 0) throw EABSException(20248, msg::InvalidBlobFieldSize);
  BlobCache.BlobData.Assign(LPage->PageData() + offset + kBlobHeaderSize, header.DataSize);
  BlobCache.NumBlocks = header.NumBlocks;
  BlobCache.UncompressedSize = header.UncompressedSize;
}

}  // namespace kestrel::engine
