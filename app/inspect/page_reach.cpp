/*
 * Walks the structures of an open database file page by page through the disk page manager,
 * recording in FOwner the first owner that claims each page and adding every problem to the shared
 * CheckReport. Each walk passes every page through Claim first. Claim rejects pages outside the
 * file, on free-space map positions, or already owned, and that rejection is also what ends a
 * looping chain or tree. Read or ReadDirect then fetch the page and check its type and header. All
 * walks, and SetTableIDs, must run before CompareWithFreeSpaceMaps, which holds FOwner against the
 * PFS and EAM bitmaps.
 */
#include "app/inspect/page_reach.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "app/app_error.h"
#include "app/inspect/engine_file.h"
#include "engine/index/blob_header.h"
#include "engine/index/blob_large_image.h"
#include "engine/index/btree_page.h"
#include "engine/platform/coding.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/internal_file.h"
#include "engine/io/compression.h"
#include "engine/storage/page_manager.h"
#include "engine/records/field_defs.h"
#include "engine/records/field_types.h"
#include "engine/index/record_page.h"

namespace kestrel::app::inspect {

namespace {

using namespace kestrel::engine;

// A page index maps a 4-byte page number to a 2-byte value.
constexpr int32_t kPageIndexKeySize = 4;
constexpr int32_t kPageIndexValueSize = 2;
// A record index maps a key to a record ID (page number, slot).
constexpr int32_t kRecordReferenceSize = 6;

// When PageTypeName raises for a type value, the raw number is printed instead, so a message about
// a damaged page can still be built.
std::string TypeName(uint16_t type) {
  try {
    return PageTypeName(type);
  } catch (const std::exception&) {
    return fmt::format("type {}", type);
  }
}

}  // namespace

// The total page count and page data size are read from the header once here, and every range
// check below uses these copies.
PageReach::PageReach(TABSDiskPageManager& pageManager, int32_t sessionID, CheckReport& report)
    : FPM(pageManager),
      FSessionID(sessionID),
      FReport(report),
      FTotalPages(pageManager.DBHeader().TotalPageCount),
      FDataSize(pageManager.PageDataSize()) {}

void PageReach::Error(std::string text) { FReport.Errors.push_back(std::move(text)); }

bool PageReach::IsMapPage(int32_t pageNo) const {
  TABSDatabaseFreeSpaceManager* fsm = FPM.FreeSpaceManager();
  return fsm && fsm->IsFreeSpaceMapPage(pageNo);
}

// The checks run in order (range, map position, ownership) and only the first failure is reported.
// A failed claim leaves FOwner unchanged, so a duplicate message names the first owner.
bool PageReach::Claim(int32_t pageNo, const std::string& owner) {
  if (!InFile(pageNo)) {
    Error(fmt::format("{} refers to page {}, outside the file's {} pages", owner, pageNo, FTotalPages));
    return false;
  }
  if (IsMapPage(pageNo)) {
    Error(fmt::format("{} refers to page {}, a free-space map page", owner, pageNo));
    return false;
  }
  const auto [it, added] = FOwner.emplace(pageNo, owner);
  if (!added) {
    Error(fmt::format("page {} is used twice: by {} and by {}", pageNo, it->second, owner));
    return false;
  }
  return true;
}

// Asks for any page type so that a wrong type is reported here, not raised by GetPage. A
// wrong-typed page is given back with PutPage before null is returned. A matching page is the
// caller's to give back, which the walks do through TABSPageGuard.
TABSPage* PageReach::Read(int32_t pageNo, uint16_t pageType, const std::string& owner) {
  TABSPage* page = nullptr;
  try {
    page = FPM.GetPage(FSessionID, pageNo, kAnyPageType);
  } catch (const std::exception&) {
    Error(fmt::format("{}: page {} cannot be read: {}", owner, pageNo, CurrentError().Message));
    return nullptr;
  }
  if (page->PageType() != pageType) {
    Error(fmt::format("{}: page {} is a {} page, expected a {} page", owner, pageNo, TypeName(page->PageType()),
                      TypeName(pageType)));
    FPM.PutPage(page);
    return nullptr;
  }
  CheckPageHeader(*page, owner);
  return page;
}

void PageReach::CheckPageHeader(const TABSPage& page, const std::string& owner) {
  const int32_t pageNo = page.PageNo();
  if (!page.HasSignature()) {
    const uint8_t* b = page.PageBuffer();
    Error(fmt::format("{}: page {} field Signature found \"{}\", expected \"ABSP\"", owner, pageNo,
                      std::string(reinterpret_cast<const char*>(b), 4)));
  }
  if (page.State() == kRemovedPageState) {
    Error(fmt::format("{}: page {} field State found {:#x} (a removed page), expected a live page", owner, pageNo,
                      page.State()));
  }
  // In an encrypted file these fields carry real checksum and cipher values, so they are checked
  // only in a plain file.
  if (FPM.Encrypted()) return;
  // A plain file has no checksums and no cipher on its pages.
  const uint8_t* b = page.PageBuffer();
  // Bytes 18 to 21 of the raw page buffer are read directly, and a non-zero value here is only a
  // warning.
  const std::pair<const char*, uint32_t> fields[] = {
      {"CRC32", page.CRC32()}, {"CRCType", b[18]}, {"HashType", b[19]}, {"Cipherype", b[20]}, {"MACType", b[21]}};
  for (const auto& [name, value] : fields) {
    if (value != 0) {
      FReport.Warnings.push_back(
          fmt::format("{}: page {} field {} found {}, expected 0 in a plain file", owner, pageNo, name, value));
    }
  }
}

// Fills the caller's page object in place, so unlike Read nothing has to be given back afterwards.
bool PageReach::ReadDirect(TABSPage& page, int32_t pageNo, uint16_t pageType, const std::string& owner) {
  page.SetPageNo(pageNo);
  if (!FPM.ReadPageRaw(&page)) {
    Error(fmt::format("{}: page {} cannot be read", owner, pageNo));
    return false;
  }
  if (page.PageType() != pageType) {
    Error(fmt::format("{}: page {} is a {} page, expected a {} page", owner, pageNo, TypeName(page.PageType()),
                      TypeName(pageType)));
    return false;
  }
  CheckPageHeader(page, owner);
  return true;
}

TABSInternalFileHeader PageReach::WalkChain(int32_t firstPageNo, uint16_t pageType, const std::string& owner) {
  int32_t pageNo = firstPageNo;
  TABSInternalFileHeader header;
  int64_t length = 0;
  // The sessions and locks files are stored plain in an encrypted file too
  // and read past the page cache, as the engine reads them.
  const bool direct = IsDirectFileType(pageType);
  // A chain cannot be longer than the file; Claim also stops at a loop.
  for (int32_t steps = 0; pageNo != -1 && steps <= FTotalPages; ++steps) {
    // A failed claim (out of range, a map page, or a page already owned, as when the chain loops
    // back) ends the walk. The header decoded so far is returned without CheckInternalFileHeader.
    if (!Claim(pageNo, owner)) return header;
    // raw is built on every step but used only for direct files. For direct files cached holds
    // null, so exactly one of the two supplies page.
    TABSPage raw(&FPM);
    TABSPageGuard cached(&FPM, direct ? nullptr : Read(pageNo, pageType, owner));
    const TABSPage* page = direct ? (ReadDirect(raw, pageNo, pageType, owner) ? &raw : nullptr) : cached.get();
    if (!page) return header;
    // The internal file header sits at the start of the first page's data.
    if (steps == 0) header = TABSInternalFileHeader::Decode(page->PageData());
    ++length;
    pageNo = page->NextPageNo();
  }
  // Reached when the chain ends at -1 or after more steps than the file has pages.
  CheckInternalFileHeader(firstPageNo, pageType, header, length, owner);
  return header;
}

void PageReach::CheckInternalFileHeader(int32_t firstPageNo, uint16_t pageType, const TABSInternalFileHeader& h,
                                        int64_t chainLength, const std::string& owner) {
  const std::string place = fmt::format("{}: page {}", owner, firstPageNo);
  if (h.HeaderLength != kInternalFileHeaderSize) {
    Error(fmt::format("{} field HeaderLength found {}, expected {}", place, h.HeaderLength, kInternalFileHeaderSize));
  }
  // An out-of-range Size would make the page count below meaningless, so checking stops here.
  if (h.Size < 0 || h.Size > kMaxInternalFileSize) {
    Error(fmt::format("{} field Size found {}, expected 0 to {}", place, h.Size, kMaxInternalFileSize));
    return;
  }
  // Lock and session files are direct files: plain bytes, never compressed.
  const bool direct = IsDirectFileType(pageType);
  // Compared as numbers: direct files allow only acaNone, other files any value up to acaPPM.
  if (h.CompressionAlgorithm > (direct ? acaNone : acaPPM)) {
    Error(fmt::format("{} field CompressionAlgorithm found {}, expected 0 to {}", place, h.CompressionAlgorithm,
                      direct ? acaNone : acaPPM));
  }
  if (!direct && h.CompressionAlgorithm == acaNone && h.DecompressedSize != h.Size) {
    Error(fmt::format("{} field DecompressedSize found {}, expected {} (the stored size of an uncompressed file)",
                      place, h.DecompressedSize, h.Size));
  }
  if (!direct && (h.DecompressedSize < 0 || h.DecompressedSize > kMaxInternalFileSize)) {
    Error(fmt::format("{} field DecompressedSize found {}, expected 0 to {}", place, h.DecompressedSize,
                      kMaxInternalFileSize));
  }
  const int64_t needed = InternalFilePagesNeeded(h.Size, FDataSize);
  // A chain too short for Size loses stored bytes and is an error. Extra pages only waste space
  // and draw a warning.
  if (chainLength < needed) {
    Error(fmt::format("{} field Size found {} bytes, which need {} pages, but the chain has {}", place, h.Size,
                      needed, chainLength));
  } else if (chainLength > needed) {
    FReport.Warnings.push_back(fmt::format("{} field Size found {} bytes, which need {} pages, but the chain has {}",
                                           place, h.Size, needed, chainLength));
  }
}

void PageReach::ClaimListed(const std::vector<int32_t>& pages, uint16_t pageType, const std::string& owner) {
  for (int32_t pageNo : pages) {
    if (!Claim(pageNo, owner)) continue;
    // The page is read only so its type and header get checked; the guard gives it back at once.
    TABSPageGuard page(&FPM, Read(pageNo, pageType, owner));
  }
}

void PageReach::WalkTree(int32_t rootPageNo, const std::string& owner, std::vector<int32_t>* listed,
                         IndexEntries* records) {
  if (rootPageNo < 0) {
    Error(fmt::format("{} has no root page", owner));
    return;
  }
  // An explicit stack of pending pages is used, so depth does not grow the call stack. A child
  // seen before fails Claim, which ends a cycle.
  std::vector<int32_t> pending{rootPageNo};
  while (!pending.empty()) {
    const int32_t pageNo = pending.back();
    pending.pop_back();
    if (!Claim(pageNo, owner)) continue;
    TABSPageGuard page(&FPM, Read(pageNo, ptTableIndex, owner));
    if (!page.get()) continue;
    const uint8_t* d = page->PageData();
    // An entry is a key, then a leaf value or child reference, then an optional suffix pointer.
    // Entries follow the fixed header and the page's key prefix.
    const bool leaf = d[kBTreeIsLeafOffset] != 0;
    const int32_t keySize = DecodeFixed16(d + kBTreeKeyPrefixSizeOffset);
    const int32_t count = DecodeFixed16(d + kBTreeEntryCountOffset);
    const int32_t offset = kBTreePageHeaderSize + DecodeFixed16(d + kBTreePagePrefixSizeOffset);
    const int32_t suffix = d[kBTreeHasSuffixesOffset] ? kBTreeSuffixPtrSize : 0;
    // A leaf of a tree whose entries are not collected is claimed and checked but not parsed.
    if (leaf && !listed && !records) continue;
    if (leaf && listed && keySize != kPageIndexKeySize) {
      Error(fmt::format("{}: page {} has keys of {} bytes, a page index has {}", owner, pageNo, keySize,
                        kPageIndexKeySize));
      continue;
    }
    // Example: a page index leaf with 4-byte keys and no suffixes has entries of 4 + 2 = 6 bytes.
    // A record index leaf with 8-byte keys has entries of 8 + 6 = 14 bytes.
    const int32_t leafValueSize = records ? kRecordReferenceSize : kPageIndexValueSize;
    const int32_t entrySize = keySize + (leaf ? leafValueSize : kBTreeNodeReferenceSize) + suffix;
    // Computed in 64 bits so that a huge stored count cannot overflow before it is compared with
    // the page size.
    if (static_cast<int64_t>(offset) + static_cast<int64_t>(count) * entrySize > FDataSize) {
      Error(fmt::format("{}: page {} claims {} entries of {} bytes, more than the page holds", owner, pageNo, count,
                        entrySize));
      continue;
    }
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* entry = d + offset + static_cast<int64_t>(i) * entrySize;
      if (leaf && records) {
        // The first collected leaf sets the key size that all later leaves must match. On a
        // mismatch the rest of that page is skipped.
        if (records->Records.empty()) records->KeySize = keySize;
        if (keySize != records->KeySize) {
          Error(fmt::format("{}: page {} has keys of {} bytes, other leaves {}", owner, pageNo, keySize,
                            records->KeySize));
          break;
        }
        // A record entry holds the key, then a 4-byte page number and a 2-byte item number, 6
        // bytes in all as kRecordReferenceSize says.
        records->Records.push_back({DecodeInt32(entry + keySize), DecodeFixed16(entry + keySize + 4)});
        records->Keys.insert(records->Keys.end(), entry, entry + keySize);
      } else if (leaf) {
        // In a page index the key itself is the listed page number.
        listed->push_back(DecodeInt32(entry));
      } else {
        // Inner entries hold the child's page number right after the key.
        pending.push_back(DecodeInt32(entry + keySize));
      }
    }
  }
}

void PageReach::WalkRecordPages(const std::vector<int32_t>& recordPages, const TABSFieldDefs& fields,
                                const std::vector<int32_t>& sharedBlobPages, const std::string& owner) {
  const int32_t recordSize = fields.GetDiskRecordBufferSize();
  // The slot count comes from the record size, so every slot from 0 to perPage - 1 may hold a
  // record.
  const int32_t perPage = CalcMaxRecordsOnPage(FDataSize, recordSize);
  std::vector<std::pair<int32_t, const TABSFieldDef*>> blobFields;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (IsBlobBaseType(fields.Items(i)->BaseFieldType())) blobFields.emplace_back(i, fields.Items(i));
  }
  const std::unordered_set<int32_t> shared(sharedBlobPages.begin(), sharedBlobPages.end());
  // At least one byte, so data() is usable even when the record size is zero.
  std::vector<uint8_t> record(static_cast<size_t>(std::max(recordSize, 1)));
  for (int32_t pageNo : recordPages) {
    const std::string pageOwner = owner + " record pages";
    if (!Claim(pageNo, pageOwner)) continue;
    TABSPageGuard page(&FPM, Read(pageNo, ptTableRecord, pageOwner));
    // Without blob fields, a record page only needs its claim and type check.
    if (!page.get() || blobFields.empty()) continue;
    try {
      TABSSmallRecordPage records(page.get(), perPage, recordSize);
      for (int32_t slot = 0; slot < perPage; ++slot) {
        if (!records.IsSlotOccupied(slot)) continue;
        records.GetRecordBuffer(TABSPageItemID{pageNo, static_cast<uint16_t>(slot)}, record.data());
        for (const auto& [fieldNo, f] : blobFields) {
          // Bit set in the null bitmap: no value, nothing stored.
          if ((record[static_cast<size_t>(fieldNo / 8)] >> (fieldNo % 8)) & 1) continue;
          // A blob reference is a 4-byte page number followed by a 2-byte item number at the
          // field's disk offset. A negative page number means nothing is stored on a page.
          const int32_t blobPage = DecodeInt32(record.data() + f->DiskOffset());
          const uint16_t itemNo = DecodeFixed16(record.data() + f->DiskOffset() + 4);
          if (blobPage < 0) continue;
          const std::string blobOwner =
              fmt::format("{} blob of record ({}, {}) field {}", owner, pageNo, slot, FromFileText(f->Name()));
          // kLargeBlobItemNo marks a blob with pages of its own. For kAmbiguousBlobItemNo the head
          // page is inspected, but only when that page is in the file and not one of the shared
          // blob pages.
          bool large = itemNo == kLargeBlobItemNo;
          if (itemNo == kAmbiguousBlobItemNo && InFile(blobPage) && !shared.count(blobPage)) {
            large = TABSLargeBlobImage(&FPM, FSessionID).LooksLikeHeadPage(blobPage);
          }
          if (large) {
            WalkLargeBlob(blobPage, blobOwner);
          } else if (!shared.count(blobPage)) {
            Error(fmt::format("{} names page {}, which the blob page index does not list", blobOwner, blobPage));
          }
        }
      }
    } catch (const std::exception&) {
      Error(fmt::format("{}: page {} cannot be read as a record page: {}", pageOwner, pageNo, CurrentError().Message));
    }
  }
}

void PageReach::WalkLargeBlob(int32_t headPageNo, const std::string& owner) {
  if (!Claim(headPageNo, owner)) return;
  TABSBlobHeader header;
  TABSBlobPageListLocator locator;
  {
    TABSPageGuard head(&FPM, Read(headPageNo, ptTableBlob, owner));
    if (!head.get()) return;
    header = TABSBlobHeader::Decode(head->PageData());
    locator = TABSBlobPageListLocator::Decode(head->PageData() + kLargeBlobLocatorOffset);
  }
  // PageCount must match what DataPageCount derives from DataSize, and may not exceed the file's
  // page count, so the list loop below cannot run longer than the file.
  if (header.DataSize < 0 || locator.PageCount < 1 ||
      locator.PageCount != TABSLargeBlobImage::DataPageCount(header.DataSize, FDataSize) ||
      locator.PageCount > FTotalPages) {
    Error(fmt::format("{}: head page {} describes {} bytes on {} pages, which do not agree", owner, headPageNo,
                      header.DataSize, locator.PageCount));
    return;
  }
  // The page list: PageCount numbers from the locator's position on, going
  // on at the start of the next page of the chain when a page is full.
  std::vector<int32_t> dataPages;
  std::vector<int32_t> listPages;
  int32_t listPage = locator.ListPageNo;
  int32_t at = locator.ListOffset;
  while (static_cast<int32_t>(dataPages.size()) < locator.PageCount) {
    // listPages stops a list chain that loops back on itself, and an offset past FDataSize would
    // read beyond the page data.
    if (!InFile(listPage) || at < 0 || at > FDataSize ||
        std::find(listPages.begin(), listPages.end(), listPage) != listPages.end()) {
      Error(fmt::format("{}: the page list of head page {} leads to page {}", owner, headPageNo, listPage));
      return;
    }
    listPages.push_back(listPage);
    TABSPageGuard page(&FPM, Read(listPage, ptTableBlob, owner));
    if (!page.get()) return;
    // Example with FDataSize 4000 and at 3990: numbers are read at 3990 and 3994, but 3998 + 4 >
    // 4000. The list then goes on at offset 0 of the next page.
    for (; at + 4 <= FDataSize && static_cast<int32_t>(dataPages.size()) < locator.PageCount; at += 4) {
      dataPages.push_back(DecodeInt32(page->PageData() + at));
    }
    listPage = page->NextPageNo();
    at = 0;
  }
  // The first data page must be the head page. It was already claimed above, so claiming starts
  // again at index 1.
  if (dataPages.front() != headPageNo) {
    Error(fmt::format("{}: the page list of head page {} starts with page {}", owner, headPageNo, dataPages.front()));
    return;
  }
  for (size_t i = 1; i < dataPages.size(); ++i) {
    if (!Claim(dataPages[i], owner)) continue;
    TABSPageGuard page(&FPM, Read(dataPages[i], ptTableBlob, owner));
  }
  // List pages that are also data pages were claimed above, and the rest are claimed under a
  // separate owner name.
  for (int32_t p : listPages) {
    if (std::find(dataPages.begin(), dataPages.end(), p) != dataPages.end()) continue;
    Claim(p, owner + " page list");
  }
}

FreeSpaceSummary PageReach::CompareWithFreeSpaceMaps() {
  FreeSpaceSummary summary;
  summary.TotalPages = FTotalPages;
  TABSDatabaseFreeSpaceManager* fsm = FPM.FreeSpaceManager();
  if (!fsm || FTotalPages <= 0) return summary;
  const int32_t perPFS = fsm->PFSPagesAddressed();
  const int32_t perExtent = FPM.DBHeader().PageCountInExtent;
  std::vector<bool> used(static_cast<size_t>(FTotalPages), false);
  TABSPage map(&FPM);
  // Reads past the cache into the one shared map object. A missing signature is reported, but the
  // page is still used if its type matches.
  auto readMap = [&](int32_t pageNo, uint16_t type) -> bool {
    map.SetPageNo(pageNo);
    if (!FPM.ReadPageRaw(&map)) {
      Error(fmt::format("free-space map page {} cannot be read", pageNo));
      return false;
    }
    if (!map.HasSignature()) {
      Error(fmt::format("free-space map page {} field Signature found \"{}\", expected \"ABSP\"", pageNo,
                        std::string(reinterpret_cast<const char*>(map.PageBuffer()), 4)));
    }
    if (map.PageType() != type) {
      Error(fmt::format("page {} should be a {} page but is a {} page", pageNo, TypeName(type),
                        TypeName(map.PageType())));
      return false;
    }
    return true;
  };

  // Each PFS page covers perPFS pages starting at itself. A PFS page that cannot be read leaves
  // all its pages counted as free.
  for (int32_t k = 0; static_cast<int64_t>(k) * perPFS < FTotalPages; ++k) {
    const int32_t pfs = fsm->PFSPageNo(k);
    if (!readMap(pfs, ptPFS)) continue;
    const int32_t last = static_cast<int32_t>(std::min<int64_t>(FTotalPages, static_cast<int64_t>(pfs) + perPFS));
    for (int32_t p = pfs; p < last; ++p) {
      const int32_t bit = p - pfs;
      // Bit p - pfs, low bit first. Example: with pfs 8192, page 8203 is bit 11, which is bit 3 of
      // byte 1.
      used[static_cast<size_t>(p)] = (map.PageData()[bit / 8] >> (bit % 8)) & 1;
    }
  }

  std::vector<int32_t> freeButReached;
  std::vector<int32_t> unreached;
  for (int32_t p = 0; p < FTotalPages; ++p) {
    const bool isUsed = used[static_cast<size_t>(p)];
    summary.MarkedUsed += isUsed ? 1 : 0;
    // No walk claims a map page, so map pages are counted apart and need only be marked in use.
    if (IsMapPage(p)) {
      ++summary.MapPages;
      if (!isUsed) Error(fmt::format("free-space map page {} is not marked in use", p));
      continue;
    }
    const auto owner = FOwner.find(p);
    if (owner != FOwner.end()) {
      ++summary.Reached;
      if (!isUsed) {
        Error(fmt::format("page {} ({}) is in use but the free-space map marks it free", p, owner->second));
      }
    } else if (isUsed) {
      unreached.push_back(p);
    }
  }
  for (int32_t p : unreached) {
    // A live table page that no table reaches is data the table list lost
    // (an emptied or cut list); anything else is only space lost.
    TABSPage page(&FPM);
    page.SetPageNo(p);
    // A page that cannot be read, lacks the signature or is removed becomes ptUnknown, so it draws
    // only a warning.
    const bool live = FPM.ReadPageRaw(&page) && page.HasSignature() && page.State() != kRemovedPageState;
    const uint16_t type = live ? page.PageType() : ptUnknown;
    // A metadata page counts as lost table data in every case. A record page counts only when its
    // object ID is not a listed table; otherwise it is lost space.
    const bool tableData = type == ptTableMetaData ||
                           (type == ptTableRecord && !FTableIDs.count(page.ObjectID()));
    if (tableData) {
      Error(fmt::format("page {} is a {} page in use (object ID {}) that no table of the table list reaches; "
                        "the table list lost a table",
                        p, TypeName(type), page.ObjectID()));
    } else {
      FReport.Warnings.push_back(fmt::format("page {} is marked in use but nothing refers to it", p));
    }
  }

  // The header's LastUsedPageNo is the highest page in use that is not a map
  // page; the file is cut after it when space is given back.
  // A page beyond it that a structure reaches would be cut off with it.
  int32_t lastUsed = -1;
  // Scanned from the top, so the first used non-map page found is the highest one.
  for (int32_t p = FTotalPages - 1; p >= 0 && lastUsed < 0; --p) {
    if (used[static_cast<size_t>(p)] && !IsMapPage(p)) lastUsed = p;
  }
  int32_t lastReached = -1;
  for (const auto& [p, owner] : FOwner) lastReached = std::max(lastReached, p);
  const int32_t headerLastUsed = FPM.DBHeader().LastUsedPageNo;
  // A header value below a reached page is an error, because cutting the file there would drop
  // that page. Any other mismatch is a warning.
  if (headerLastUsed < lastReached) {
    Error(fmt::format("database header field LastUsedPageNo found {}, expected {} (the free-space maps); "
                      "page {} is in use beyond it",
                      headerLastUsed, lastUsed, lastReached));
  } else if (headerLastUsed != lastUsed) {
    FReport.Warnings.push_back(fmt::format(
        "database header field LastUsedPageNo found {}, expected {} (the free-space maps)", headerLastUsed, lastUsed));
  }

  // The extent maps: an extent marked full must have every page in use, and
  // one with every page in use should be marked full, or the search for a
  // free page stops at it each time.
  if (perExtent > 0) {
    const int32_t extentsPerEAM = fsm->EAMExtentsAddressed();
    // Rounded up so a last, partial extent is checked too. Its pages past the file's end count as
    // not in use, so it can never be all used.
    const int32_t extents = (FTotalPages + perExtent - 1) / perExtent;
    for (int32_t k = 0; static_cast<int64_t>(k) * extentsPerEAM < extents; ++k) {
      const int32_t eam = fsm->EAMPageNo(k);
      // An EAM page that lies beyond the file's end is skipped.
      if (eam >= FTotalPages || !readMap(eam, ptEAM)) continue;
      const int32_t lastExtent = std::min(extents, (k + 1) * extentsPerEAM);
      for (int32_t x = k * extentsPerEAM; x < lastExtent; ++x) {
        const int32_t j = x - k * extentsPerEAM;
        // Two bits per extent, four extents per byte, low bits first, and bit value 2 is read as
        // full. Example: extent j 5 is bits 2 and 3 of byte 1.
        const uint8_t value = (map.PageData()[j / 4] >> ((j % 4) * 2)) & 3;
        bool allUsed = true;
        for (int64_t p = static_cast<int64_t>(x) * perExtent; p < static_cast<int64_t>(x + 1) * perExtent; ++p) {
          if (p >= FTotalPages || !used[static_cast<size_t>(p)]) allUsed = false;
        }
        const bool markedFull = (value & 2) != 0;
        if (markedFull != allUsed) {
          FReport.Warnings.push_back(fmt::format("extent {} (pages {} to {}) is marked {} in the extent map", x,
                                                 static_cast<int64_t>(x) * perExtent,
                                                 static_cast<int64_t>(x + 1) * perExtent - 1,
                                                 markedFull ? "full but has free pages" : "not full but is full"));
        }
      }
    }
  }
  return summary;
}

}  // namespace kestrel::app::inspect
