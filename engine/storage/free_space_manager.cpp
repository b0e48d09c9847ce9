/*
 * Keeps the file's allocation maps as two kinds of map page: PFS pages with one bit per page (set
 * when in use), and EAM pages with a two-bit entry per extent (3 when every page is in use, 1
 * otherwise). GetPage, FreePage and MarkAllPagesUsed each run under the header lock. Each reloads
 * the last used page and page count from the header, changes map pages through MapPage, and writes
 * the values back. MapPage reads a page raw, or from FMapPages for a sole writer, and writes it
 * when the scope ends; for a sole writer it only caches and queues it for WriteDeferredMapPages at
 * commit. Allocation searches the EAM and PFS bits first and grows the file through AppendPage
 * only when nothing is free.
 */
#include "engine/storage/free_space_manager.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/storage/disk_page_manager.h"

namespace kestrel::engine {

namespace {

// Pages added when the file has none yet (TotalPageCount 0): enough for the first PFS and EAM
// pages at 0 and 1 plus the first data page.
constexpr int32_t kInitialAddPagesStep = 6;

// Whether a page's bit is set in a PFS map page's data.
bool PFSBit(const uint8_t* data, int32_t bitNo) { return (data[bitNo / 8] >> (bitNo % 8)) & 1; }

}  // namespace

// Scoped handle on one PFS or EAM page; which constructor is used decides whether the page's
// current bytes are read or replaced.
class TABSDatabaseFreeSpaceManager::MapPage {
 public:
  // Reads an existing map page and checks its type under the caller's code.
  MapPage(TABSDatabaseFreeSpaceManager* fsm, int32_t pageNo, uint16_t expectedType, int32_t typeErrorCode)
      : FFSM(fsm), FPage(fsm->LPageManager) {
    FPage.SetPageNo(pageNo);
    // Only a sole writer gets a cached image; otherwise the file is read every time, as another
    // process may have changed the map.
    if (const std::vector<uint8_t>* cached = fsm->CachedMapPage(pageNo)) {
      FPage.AllocPageBuffer();
      std::copy(cached->begin(), cached->end(), FPage.PageBuffer());
    } else if (!fsm->LPageManager->ReadPageRaw(&FPage)) {
      throw EABSException(20299, msg::ErrorReadingPage, pageNo, expectedType);
    } else {
      // Caches what was just read, so the next MapPage on this page skips the file.
      fsm->RememberMapPage(FPage);
    }
    if (FPage.PageType() != expectedType) {
      throw EABSException(typeErrorCode, msg::WrongPageType, PageTypeName(FPage.PageType()),
                          PageTypeName(expectedType));
    }
  }
  // Builds a new map page on a fresh buffer; it is written on release.
  MapPage(TABSDatabaseFreeSpaceManager* fsm, int32_t pageNo, uint16_t type) : FFSM(fsm), FPage(fsm->LPageManager) {
    FPage.SetPageNo(pageNo);
    FPage.AllocPageBuffer();
    FPage.SetPageType(type);
    FPage.SetState(0);
    // Sets the first bit of data: on a PFS page at k*p that is the page's own bit (page k*p is bit
    // 0); on an EAM page it gives the first extent's entry the value 1, not full.
    FPage.PageData()[0] = 1;
    // A fresh page is written even if the caller changes nothing more.
    FDirty = true;
  }
  // Written on release unless the scope is being left by an exception.
  ~MapPage() noexcept(false) {
    // uncaught_exceptions rises above the count taken at construction only while a throw unwinds
    // this scope, so a half-done change is dropped and the file keeps the old page.
    if (!FDirty || std::uncaught_exceptions() != FExceptionsAtStart) return;
    // A sole writer's page goes out with the next commit: the commit's
    // header markers cover it, and an allocation costs no write. Its State
    // still counts every change, as if each had been written.
    if (FFSM->SoleWriter()) {
      TABSDiskPageManager::AdvancePageState(&FPage);
      FFSM->RememberMapPage(FPage);
      FFSM->FDeferredMapPages.insert(FPage.PageNo());
      return;
    }
    // Until the write is known to have reached the file, the remembered copy
    // may not be what the file holds.
    FFSM->ForgetMapPage(FPage.PageNo());
    FFSM->LPageManager->WritePageRaw(&FPage);
    FFSM->RememberMapPage(FPage);
  }
  uint8_t* Data() { return FPage.PageData(); }
  int32_t PageNo() const { return FPage.PageNo(); }
  void MarkDirty() { FDirty = true; }

 private:
  TABSDatabaseFreeSpaceManager* FFSM;
  TABSPage FPage;
  bool FDirty = false;
  int FExceptionsAtStart = std::uncaught_exceptions();
};

// d data bytes give a PFS page d*8 pages (one bit each) and an EAM page d*4 extents (two bits
// each). Example: d = 4000 and 8 pages per extent give 32000 pages per PFS and 16000 extents,
// 128000 pages, per EAM; the product is capped at INT32_MAX.
TABSDatabaseFreeSpaceManager::TABSDatabaseFreeSpaceManager(TABSDiskPageManager* aPageManager)
    : LPageManager(aPageManager) {
  const int32_t d = aPageManager->PageDataSize();
  // At least 1, so the divisions by the extent size below never divide by zero.
  FPageCountInExtent = std::max<int32_t>(1, aPageManager->DBHeader().PageCountInExtent);
  FPFSPage_PagesAddressed = d * 8;
  FEAMPage_ExtentsAddressed = d * 4;
  const int64_t e = static_cast<int64_t>(FEAMPage_ExtentsAddressed) * FPageCountInExtent;
  FEAMPage_PagesAddressed = static_cast<int32_t>(std::min<int64_t>(e, INT32_MAX));
  FLastUsedPageNo = aPageManager->DBHeader().LastUsedPageNo;
  FTotalPageCount = aPageManager->DBHeader().TotalPageCount;
}

// One tenth of the file, but at least one extent: 500 pages with 8-page extents gives 50, 40 pages
// gives 8.
int32_t TABSDatabaseFreeSpaceManager::AddPagesStep() const {
  if (FTotalPageCount == 0) return kInitialAddPagesStep;
  return std::max(FTotalPageCount / 10, FPageCountInExtent);
}

// PFS page k sits on the first page it maps, k*p; index 0 is page 0.
int32_t TABSDatabaseFreeSpaceManager::PFSPageNo(int32_t index) const {
  return static_cast<int32_t>(static_cast<int64_t>(index) * FPFSPage_PagesAddressed);
}

// EAM page k sits at k*e unless a PFS page already holds that spot; then it moves one page on.
// With p = 32000 and e = 128000, EAM 0 is page 1 and EAM 1 is page 128001.
int32_t TABSDatabaseFreeSpaceManager::EAMPageNo(int32_t index) const {
  const int64_t n = static_cast<int64_t>(index) * FEAMPage_PagesAddressed;
  return static_cast<int32_t>(n % FPFSPage_PagesAddressed == 0 ? n + 1 : n);
}

// Matches both placements of EAMPageNo: a multiple of p or e, or one past a spot that is both.
// Pages 0 and 1 are therefore always map pages, and the first data page is 2.
bool TABSDatabaseFreeSpaceManager::IsFreeSpaceMapPage(int32_t n) const {
  const int32_t p = FPFSPage_PagesAddressed;
  const int32_t e = FEAMPage_PagesAddressed;
  if (n % p == 0 || n % e == 0) return true;
  return (n - 1) % p == 0 && (n - 1) % e == 0;
}

// Negative page numbers are not checked here.
void TABSDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t PageNo) const {
  if (PageNo >= 0 && IsFreeSpaceMapPage(PageNo)) {
    throw EABSException(30434, msg::CannotDeleteMapPage, PageNo);
  }
}

// ---- map bits ---------------------------------------------------------------

void TABSDatabaseFreeSpaceManager::SetPFSBit(int32_t PageNo, bool InUse) {
  // The page must lie inside the file as this object last saw it; a stale count after another
  // process grows the file gives 30430.
  if (PageNo < 0 || PageNo >= FTotalPageCount) {
    throw EABSException(30430, msg::PageCannotBeAddressed, PageNo, FTotalPageCount);
  }
  const int32_t p = FPFSPage_PagesAddressed;
  MapPage pfs(this, (PageNo / p) * p, ptPFS, 30424);
  const int32_t bitNo = PageNo % p;
  uint8_t& byte = pfs.Data()[bitNo / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (bitNo % 8));
  // Allocating a used page or freeing a free one raises, so a double free is reported rather than
  // hiding a bad map.
  if (InUse && (byte & mask)) throw EABSException(30425, msg::PageAlreadyUsed, PageNo);
  if (!InUse && !(byte & mask)) throw EABSException(30427, msg::PageAlreadyFree, PageNo);
  byte = InUse ? (byte | mask) : (byte & ~mask);
  pfs.MarkDirty();
}

// Recomputes the two-bit EAM entry of PageNo's extent from the PFS bits of its pages.
void TABSDatabaseFreeSpaceManager::UpdateEAMEntry(int32_t PageNo) {
  const int32_t c = FPageCountInExtent;
  const int32_t extent = PageNo / c;
  bool someUsed = false;
  bool someFree = false;
  // An extent's bits normally sit on one map page: read it once, not once per page.
  const int32_t p = FPFSPage_PagesAddressed;
  std::unique_ptr<MapPage> pfs;
  for (int64_t page = static_cast<int64_t>(extent) * c;
       page < static_cast<int64_t>(extent + 1) * c && !(someUsed && someFree); ++page) {
    const int32_t pfsPageNo = static_cast<int32_t>(page / p * p);
    bool used = false;
    // A PFS page past the last used page or the file's end is not read; its pages count as free.
    if (pfsPageNo <= FLastUsedPageNo && pfsPageNo < FTotalPageCount) {
      if (!pfs || pfs->PageNo() != pfsPageNo) pfs = std::make_unique<MapPage>(this, pfsPageNo, ptPFS, 30430);
      used = PFSBit(pfs->Data(), static_cast<int32_t>(page % p));
    }
    (used ? someUsed : someFree) = true;
  }
  // An extent with no used page also gets 1: an entry only tells full (3) from not full.
  const uint8_t value = (someUsed && !someFree) ? 3 : 1;

  const int32_t eamPageNo = EAMPageNo(PageNo / FEAMPage_PagesAddressed);
  if (eamPageNo < 0 || eamPageNo >= FTotalPageCount) {
    throw EABSException(30431, msg::PageCannotBeAddressed, eamPageNo, FTotalPageCount);
  }
  MapPage eam(this, eamPageNo, ptEAM, 30428);
  // Four entries per byte: entry 5 is byte 1, bits 2 and 3.
  const int32_t j = extent % FEAMPage_ExtentsAddressed;
  uint8_t& byte = eam.Data()[j / 4];
  const int shift = (j % 4) * 2;
  const uint8_t updated = static_cast<uint8_t>((byte & ~(3u << shift)) | (value << shift));
  // Marks dirty only on a real change, so an unchanged entry costs no write.
  if (updated != byte) {
    byte = updated;
    eam.MarkDirty();
  }
}

void TABSDatabaseFreeSpaceManager::SetPageUsage(int32_t PageNo, bool InUse) {
  SetPFSBit(PageNo, InUse);
  UpdateEAMEntry(PageNo);
  // A freed page makes its EAM page not full again, so FindFreePage's skip must start no later
  // than it.
  if (!InUse) FFullEAMPages = std::min(FFullEAMPages, PageNo / FEAMPage_PagesAddressed);
}

bool TABSDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t PageNo) {
  const int32_t p = FPFSPage_PagesAddressed;
  const int32_t pfsPageNo = (PageNo / p) * p;
  // A PFS page not yet reached by allocation is treated as all free without reading it.
  if (pfsPageNo > FLastUsedPageNo || pfsPageNo >= FTotalPageCount) return false;
  MapPage pfs(this, pfsPageNo, ptPFS, 30430);
  return PFSBit(pfs.Data(), PageNo % p);
}

// ---- allocation ------------------------------------------------------------

int32_t TABSDatabaseFreeSpaceManager::SearchEAMPage(int32_t eamIndex) {
  // Returns -1 when this EAM page lies beyond the file.
  const int32_t eamPageNo = EAMPageNo(eamIndex);
  if (eamPageNo >= FTotalPageCount) return -1;
  const int32_t d = LPageManager->PageDataSize();
  int32_t extent = -1;
  {
    MapPage eam(this, eamPageNo, ptEAM, 30423);
    const uint8_t* data = eam.Data();
    for (int32_t b = 0; b < d && extent < 0; ++b) {
      if (data[b] == 0xFF) continue;
      for (int pair = 0; pair < 4; ++pair) {
        // Bit 2 of the entry is the full bit; any entry without it names an extent with room.
        if (((data[b] >> (pair * 2)) & 2) == 0) {
          extent = eamIndex * FEAMPage_ExtentsAddressed + b * 4 + pair;
          break;
        }
      }
      break;  // only the first byte that is not full is looked at
    }
  }
  if (extent < 0) return -1;

  const int64_t c = FPageCountInExtent;
  const int32_t p = FPFSPage_PagesAddressed;
  const int64_t first = extent * c;
  const int64_t last = (extent + 1) * c - 1;
  const int64_t pfsFrom = first / p;
  int64_t pfsTo = last / p;
  // The extent's first PFS page must exist; later ones past the file's end are not read.
  if (pfsFrom * p >= FTotalPageCount) return -1;
  while (pfsTo * p >= FTotalPageCount) --pfsTo;

  int64_t hit = -1;
  for (int64_t k = pfsFrom; k <= pfsTo; ++k) {
    MapPage pfs(this, static_cast<int32_t>(k * p), ptPFS, 30423);
    const uint8_t* data = pfs.Data();
    for (int32_t b = 0; b < d; ++b) {
      if (data[b] == 0xFF) continue;
      for (int bit = 0; bit < 8; ++bit) {
        if (!((data[b] >> bit) & 1)) {
          hit = k * p + b * 8 + bit;
          break;
        }
      }
      break;
    }
  }
  // A damaged map must never hand out a map page's own position.
  if (hit < 0 || hit >= FTotalPageCount || IsFreeSpaceMapPage(static_cast<int32_t>(hit))) return -1;
  return static_cast<int32_t>(hit);
}

int32_t TABSDatabaseFreeSpaceManager::FindFreePage() {
  // A file that has never used a page has no map pages yet; AppendPage must format them.
  if (FLastUsedPageNo == -1) return -1;
  const int32_t lastIndex = std::max(FTotalPageCount - 1, 0) / FEAMPage_PagesAddressed;
  // The last EAM page is tried first, then earlier ones from index 0, or for a sole writer from
  // FFullEAMPages, the run of leading EAM pages this process found full.
  int32_t page = SearchEAMPage(lastIndex);
  const bool sole = SoleWriter();
  for (int32_t k = sole ? std::min(FFullEAMPages, lastIndex) : 0; page < 0 && k < lastIndex; ++k) {
    page = SearchEAMPage(k);
    // Only a miss at the current front of the run extends it, so the run stays contiguous from 0.
    if (page < 0 && sole && k == FFullEAMPages) ++FFullEAMPages;
  }
  if (page >= 0) SetPageUsage(page, true);
  return page;
}

int32_t TABSDatabaseFreeSpaceManager::AppendPage() {
  const bool empty = FLastUsedPageNo == -1;
  const int32_t p = FPFSPage_PagesAddressed;
  const int32_t e = FEAMPage_PagesAddressed;
  // -1 on an empty file, so the loops below format map pages from index 0.
  const int32_t oldLastPFS = empty ? -1 : std::max(FTotalPageCount - 1, 0) / p;
  const int32_t oldLastEAM = empty ? -1 : std::max(FTotalPageCount - 1, 0) / e;

  int64_t candidate = static_cast<int64_t>(FLastUsedPageNo) + 1;
  while (IsFreeSpaceMapPage(static_cast<int32_t>(candidate))) ++candidate;
  int64_t n = AddPagesStep();
  // Grows far enough to take the candidate when one step would fall short of it.
  if (candidate >= FTotalPageCount + n) n = candidate - FTotalPageCount + 1;
  while (IsFreeSpaceMapPage(static_cast<int32_t>(FTotalPageCount + n - 1))) ++n;
  if (FTotalPageCount + n > INT32_MAX) {
    throw EABSException(30430, msg::PageCannotBeAddressed, static_cast<int32_t>(candidate), FTotalPageCount);
  }

  LPageManager->ExtendFile(static_cast<int32_t>(n));
  // Takes the new count from the header ExtendFile updated, not from adding n.
  FTotalPageCount = LPageManager->DBHeader().TotalPageCount;
  const int32_t newLastPFS = (FTotalPageCount - 1) / p;
  const int32_t newLastEAM = (FTotalPageCount - 1) / e;

  for (int32_t k = oldLastPFS + 1; k <= newLastPFS; ++k) {
    MapPage fresh(this, PFSPageNo(k), ptPFS);
  }
  for (int32_t k = oldLastEAM + 1; k <= newLastEAM; ++k) {
    MapPage fresh(this, EAMPageNo(k), ptEAM);
  }

  FLastUsedPageNo = static_cast<int32_t>(candidate);

  // A new PFS page sets its own bit (data[0] = 1); an EAM page's bit lives on a PFS page and is
  // set here.
  for (int32_t k = oldLastEAM + 1; k <= newLastEAM; ++k) SetPFSBit(EAMPageNo(k), true);
  // Brings each new PFS page's extent entry up to date now that its own bit is set.
  for (int32_t k = oldLastPFS + 1; k <= newLastPFS; ++k) UpdateEAMEntry(PFSPageNo(k));

  SetPageUsage(FLastUsedPageNo, true);
  return FLastUsedPageNo;
}

bool TABSDatabaseFreeSpaceManager::SoleWriter() const { return LPageManager->SoleWriter(); }

// nullptr means read the file.
const std::vector<uint8_t>* TABSDatabaseFreeSpaceManager::CachedMapPage(int32_t PageNo) const {
  if (!SoleWriter()) return nullptr;
  auto it = FMapPages.find(PageNo);
  return it == FMapPages.end() ? nullptr : &it->second;
}

void TABSDatabaseFreeSpaceManager::RememberMapPage(const TABSPage& Page) {
  if (!SoleWriter()) return;
  std::vector<uint8_t>& image = FMapPages[Page.PageNo()];
  // Keeps the whole page, header included, so a deferred write can put it out unchanged.
  image.assign(Page.PageBuffer(), Page.PageBuffer() + LPageManager->PageSize());
}

void TABSDatabaseFreeSpaceManager::ReloadFromHeader() {
  // Another process may have allocated since; a sole writer's header in
  // memory is the file's, as every change to it is written from there.
  if (!SoleWriter()) LPageManager->ReadDBHeader();
  FLastUsedPageNo = LPageManager->DBHeader().LastUsedPageNo;
  FTotalPageCount = LPageManager->DBHeader().TotalPageCount;
}

void TABSDatabaseFreeSpaceManager::WriteBackHeader() {
  TABSDBHeader& h = LPageManager->DBHeader();
  // Unchanged values cause no header write.
  if (h.LastUsedPageNo != FLastUsedPageNo || h.TotalPageCount != FTotalPageCount) {
    h.LastUsedPageNo = FLastUsedPageNo;
    h.TotalPageCount = FTotalPageCount;
    // A sole writer's header goes out with the commit's markers; meanwhile
    // the file may be longer than its header says, which opens.
    if (SoleWriter()) {
      FHeaderDeferred = true;
    } else {
      LPageManager->WriteDBHeader();
    }
  }
}

// Writes each queued map page from its cached image; a page with no image is dropped. A page
// leaves the queue only after its write returns, so a failed write leaves it queued. The header
// itself is not written here.
void TABSDatabaseFreeSpaceManager::WriteDeferredMapPages() {
  while (!FDeferredMapPages.empty()) {
    const int32_t pageNo = *FDeferredMapPages.begin();
    auto it = FMapPages.find(pageNo);
    if (it != FMapPages.end()) LPageManager->WritePageImage(pageNo, it->second.data());
    FDeferredMapPages.erase(FDeferredMapPages.begin());
  }
  FHeaderDeferred = false;
}

namespace {

// Runs body under the database header lock and always writes the header
// values back before releasing it, so TotalPageCount matches the file length.
template <typename Body, typename WriteBack>
auto UnderHeaderLock(TABSDiskPageManager* pm, int32_t lockErrorCode, Body body, WriteBack writeBack) {
  // RetryLock bounds the wait for another holder; running out raises lockErrorCode.
  if (!pm->RetryLock([pm] { return pm->LockDBHeader(); })) {
    throw EABSException(lockErrorCode, msg::DatabaseIsLocked);
  }
  // Unlocks on every way out, a throw included, after writeBack has run.
  struct Release {
    TABSDiskPageManager* pm;
    ~Release() { pm->UnlockDBHeader(); }
  } release{pm};
  try {
    auto result = body();
    writeBack();
    return result;
  } catch (...) {
    // A throw from writeBack while another exception is handled is swallowed, so the first error
    // is the one raised. A throw from the writeBack at 527 also lands here, and writeBack is tried
    // once more.
    try {
      writeBack();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

int32_t TABSDatabaseFreeSpaceManager::GetPage(int32_t) {
  return UnderHeaderLock(
      LPageManager, 20231,
      [this] {
        ReloadFromHeader();
        int32_t result = FindFreePage();
        if (result == -1) result = AppendPage();
        // FLastUsedPageNo only grows here, so FindLastUsedPage's scan is not needed.
        if (result > FLastUsedPageNo) FLastUsedPageNo = result;
        return result;
      },
      [this] { WriteBackHeader(); });
}

// Rewrites every map page from scratch for the current length, marking every page and every extent
// as used.
void TABSDatabaseFreeSpaceManager::MarkAllPagesUsed() {
  UnderHeaderLock(
      LPageManager, 20231,
      [this] {
        ReloadFromHeader();
        const int32_t total = FTotalPageCount;
        const int32_t p = FPFSPage_PagesAddressed;
        const int32_t d = LPageManager->PageDataSize();
        for (int64_t pfsPageNo = 0; pfsPageNo < total; pfsPageNo += p) {
          MapPage pfs(this, static_cast<int32_t>(pfsPageNo), ptPFS);
          uint8_t* data = pfs.Data();
          std::fill(data, data + d, uint8_t{0});
          // The last PFS page only gets bits up to the file's end: with 70000 pages and p = 32000,
          // PFS page 64000 sets 6000 bits.
          const int64_t count = std::min<int64_t>(p, total - pfsPageNo);
          for (int64_t b = 0; b < count; ++b) data[b / 8] = static_cast<uint8_t>(data[b / 8] | (1u << (b % 8)));
        }
        // Rounded up, so a partial last extent is marked full too.
        const int64_t extents = (static_cast<int64_t>(total) + FPageCountInExtent - 1) / FPageCountInExtent;
        // The >= 0 test stops the loop if EAMPageNo's result wraps past INT32_MAX.
        for (int32_t i = 0; EAMPageNo(i) < total && EAMPageNo(i) >= 0; ++i) {
          MapPage eam(this, EAMPageNo(i), ptEAM);
          uint8_t* data = eam.Data();
          std::fill(data, data + d, uint8_t{0});
          for (int32_t j = 0; j < FEAMPage_ExtentsAddressed; ++j) {
            if (static_cast<int64_t>(i) * FEAMPage_ExtentsAddressed + j >= extents) break;
            data[j / 4] = static_cast<uint8_t>(data[j / 4] | (3u << ((j % 4) * 2)));
          }
        }
        FLastUsedPageNo = total - 1;
        return 0;
      },
      [this] { WriteBackHeader(); });
}

void TABSDatabaseFreeSpaceManager::FreePage(int32_t PageNo) {
  UnderHeaderLock(
      LPageManager, 20232,
      [this, PageNo] {
        ReloadFromHeader();
        SetPageUsage(PageNo, false);
        // Frees first, then finds the new highest used page, which ShrinkFile needs to know how
        // much tail is free.
        FLastUsedPageNo = FindLastUsedPage();
        ShrinkFile();
        return 0;
      },
      [this] { WriteBackHeader(); });
}

// Scans PFS bits from the file's end downward; the first set bit that is not a map page's own is
// the last page in use, or -1 when only map pages are set.
int32_t TABSDatabaseFreeSpaceManager::FindLastUsedPage() {
  if (FLastUsedPageNo == -1) return -1;
  const int32_t p = FPFSPage_PagesAddressed;
  const int32_t d = LPageManager->PageDataSize();
  for (int32_t k = std::max(FTotalPageCount - 1, 0) / p; k >= 0; --k) {
    MapPage pfs(this, PFSPageNo(k), ptPFS, 30432);
    const uint8_t* data = pfs.Data();
    for (int32_t b = d - 1; b >= 0; --b) {
      if (data[b] == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        if (!((data[b] >> bit) & 1)) continue;
        const int64_t page = static_cast<int64_t>(k) * p + b * 8 + bit;
        if (!IsFreeSpaceMapPage(static_cast<int32_t>(page))) return static_cast<int32_t>(page);
      }
    }
  }
  return -1;
}

void TABSDatabaseFreeSpaceManager::ShrinkFile() {
  const int32_t s = DelPagesStep();
  // Free tail pages: 1000 pages with 700 the last used gives f = 299.
  const int32_t f = FTotalPageCount - FLastUsedPageNo - 1;
  if (f >= s) {
    // The header written with the shorter length carries the last page in
    // use too: it must not name a page beyond the file's end.
    LPageManager->DBHeader().LastUsedPageNo = FLastUsedPageNo;
    // Whole steps only: with a step of 100, 299 free pages cut 200 and leave 800.
    LPageManager->TruncateFile((f / s) * s);
    FTotalPageCount = LPageManager->DBHeader().TotalPageCount;
    // Cached images and queued writes past the new end are dropped so no later write lands beyond
    // the file; AppendPage formats those map pages again, as its old last index comes from the
    // shorter length.
    std::erase_if(FMapPages, [this](const auto& item) { return item.first >= FTotalPageCount; });
    std::erase_if(FDeferredMapPages, [this](int32_t pageNo) { return pageNo >= FTotalPageCount; });
  }
}

}  // namespace kestrel::engine
