// TABSDatabaseFreeSpaceManager: which page number a new page gets. PFS pages
// keep one in-use bit per page, EAM pages two bits per extent (1 = has a free
// page, 3 = full). The maps live at fixed positions in the file and are read
// and written directly, under the database header lock, so processes sharing
// a file allocate one at a time; the file grows and shrinks in whole steps.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/storage/page.h"

namespace kestrel::engine {

class TABSDiskPageManager;

class TABSDatabaseFreeSpaceManager {
 public:
  explicit TABSDatabaseFreeSpaceManager(TABSDiskPageManager* aPageManager);

  int32_t GetPage(int32_t DesiredStartPageNo);
  void FreePage(int32_t PageNo);
  void CheckPageNoForSystemPages(int32_t PageNo) const;
  bool GetPageUsageFromPFS(int32_t PageNo);
  // Marks one page in use or free in its PFS page and its extent's EAM entry.
  void SetPageUsage(int32_t PageNo, bool InUse);
  bool IsFreeSpaceMapPage(int32_t PageNo) const;
  // Rewrites the maps whole with every page of the file in use, so that new
  // pages only come from growing the file. A repair reading a file whose
  // maps are damaged needs this before it writes anything there: a page
  // the maps wrongly call free may still hold records.
  void MarkAllPagesUsed();

  int32_t AddPagesStep() const;
  int32_t DelPagesStep() const { return AddPagesStep(); }
  bool SuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
  void SetSuppressDBHeaderErrors(bool v) { FSuppressDBHeaderErrors = v; }
  // Whether the maps and the header in memory are the file's: true when this
  // process is the file's only writer (single-user, read-write). Such a
  // writer changes them in memory and writes them with the next commit.
  bool SoleWriter() const;
  // Map pages or header page counts a sole writer has not written yet.
  bool HasDeferredWrites() const { return FHeaderDeferred || !FDeferredMapPages.empty(); }
  // Writes the map pages changed since they were last written; the caller
  // writes the header next, which carries the page counts.
  void WriteDeferredMapPages();

  int32_t PFSPagesAddressed() const { return FPFSPage_PagesAddressed; }
  int32_t EAMExtentsAddressed() const { return FEAMPage_ExtentsAddressed; }
  int32_t EAMPagesAddressed() const { return FEAMPage_PagesAddressed; }
  int32_t PFSPageNo(int32_t index) const;
  int32_t EAMPageNo(int32_t index) const;

 private:
  // A map page read into a private page object (outside the cache); a
  // changed page is written as soon as it is released.
  class MapPage;

  void SetPFSBit(int32_t PageNo, bool InUse);
  void UpdateEAMEntry(int32_t PageNo);
  int32_t FindFreePage();
  int32_t SearchEAMPage(int32_t eamIndex);
  int32_t AppendPage();
  int32_t FindLastUsedPage();
  void ShrinkFile();
  void ReloadFromHeader();
  void WriteBackHeader();
  const std::vector<uint8_t>* CachedMapPage(int32_t PageNo) const;
  void RememberMapPage(const TABSPage& Page);
  void ForgetMapPage(int32_t PageNo) { FMapPages.erase(PageNo); }

  TABSDiskPageManager* LPageManager;
  int32_t FPageCountInExtent;
  int32_t FPFSPage_PagesAddressed;
  int32_t FEAMPage_ExtentsAddressed;
  int32_t FEAMPage_PagesAddressed;
  int32_t FLastUsedPageNo;
  int32_t FTotalPageCount;
  bool FSuppressDBHeaderErrors = false;
  // Map pages as last read or written, kept only while SoleWriter: every
  // allocation looks at the same few map pages, and reading them again from
  // the file each time cost more than the rest of the allocation. One PFS
  // page maps 32,000 pages, so this holds a handful of pages even for a very
  // large file.
  std::unordered_map<int32_t, std::vector<uint8_t>> FMapPages;
  // Of those, the ones changed since they were last written (sole writer),
  // and whether the header's page counts changed since.
  std::set<int32_t> FDeferredMapPages;
  bool FHeaderDeferred = false;
  // Sole writer: the EAM pages before this one have no extent with room
  // (only a page set free makes one have room again). A file that only
  // grows would otherwise search every EAM page at every allocation.
  int32_t FFullEAMPages = 0;
};

}  // namespace kestrel::engine
