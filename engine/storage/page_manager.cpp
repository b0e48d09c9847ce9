/*
 * Keeps pages in two tiers: a shared cache of committed pages ordered by recent use, and for each
 * session a list of uncommitted dirty pages plus the numbers it added and removed. GetPage looks
 * in the session's own list, then the shared cache, then reads through the subclass. PutPage
 * releases a use and moves a page left dirty into its session's list. Commit writes those pages
 * through the subclass and moves them into the shared cache, cancel drops them, and one savepoint
 * per session records page numbers and images so a rollback can restore earlier bytes.
 */
#include "engine/storage/page_manager.h"

#include <algorithm>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/system.h"

namespace kestrel::engine {

namespace {

constexpr int32_t kMaxCacheCapacity = 1000;
constexpr size_t kMaxSpareBuffers = 64;

// One cached page per 64 KiB of available memory, between 1 and 1000: 32 MiB gives 512, and
// 65,536,000 bytes or more gives 1000.
int32_t InitialCacheCapacity() {
  const int64_t byMemory = platform::AvailablePhysicalMemory() / 65536;
  return static_cast<int32_t>(std::clamp<int64_t>(byMemory, 1, kMaxCacheCapacity));
}

}  // namespace

TABSPageManager::TABSPageManager() : FCacheCapacity(InitialCacheCapacity()) {
  // Reserving the whole pool up front lets RecyclePageBuffer, which page destructors call, push
  // back without allocating and so stay noexcept.
  FSpareBuffers.reserve(kMaxSpareBuffers);
}

std::unique_ptr<uint8_t[]> TABSPageManager::TakePageBuffer() {
  if (FSpareBufferSize != FPageSize) {
    FSpareBuffers.clear();
    FSpareBufferSize = FPageSize;
  }
  if (FSpareBuffers.empty()) return std::make_unique<uint8_t[]>(FPageSize);  // zeroed
  std::unique_ptr<uint8_t[]> buffer = std::move(FSpareBuffers.back());
  FSpareBuffers.pop_back();
  // Zeroed so that a reused buffer matches a freshly allocated one.
  std::fill_n(buffer.get(), FPageSize, uint8_t{0});
  return buffer;
}

void TABSPageManager::RecyclePageBuffer(std::unique_ptr<uint8_t[]> buffer) noexcept {
  if (FSpareBufferSize == FPageSize && FSpareBuffers.size() < kMaxSpareBuffers) {
    FSpareBuffers.push_back(std::move(buffer));
  }
}

TABSPageManager::~TABSPageManager() { FreeAllPages(); }

void TABSPageManager::FreeAllPages() {
  // Dropping the sessions discards their uncommitted pages without writing them.
  FSessions.clear();
  FSharedPages.Clear();
  FPagesTaken = 0;
}

void TABSPageManager::CheckNoUncommittedPages() const {
  for (const auto& s : FSessions) {
    if (s->DirtyPages.Count() > 0) throw EABSException(20097, msg::CannotFreeNonCommittedPages);
  }
}

bool TABSPageManager::SessionHasChanges(int32_t SessionID) const {
  const TABSSessionPageInfo* s = FindSession(SessionID);
  return s && s->HasChanges();
}

int32_t TABSPageManager::SessionChangedPageCount(int32_t SessionID) const {
  const TABSSessionPageInfo* s = FindSession(SessionID);
  return s ? s->DirtyPages.Count() : 0;
}

TABSSessionPageInfo* TABSPageManager::FindSession(int32_t SessionID) const {
  for (const auto& s : FSessions) {
    if (s->SessionID == SessionID) return s.get();
  }
  return nullptr;
}

TABSSessionPageInfo* TABSPageManager::FindOrAddSession(int32_t SessionID) {
  if (TABSSessionPageInfo* s = FindSession(SessionID)) return s;
  auto info = std::make_unique<TABSSessionPageInfo>();
  info->SessionID = SessionID;
  FSessions.push_back(std::move(info));
  return FSessions.back().get();
}

TABSPage* TABSPageManager::AddPage(int32_t SessionID, uint16_t PageType) {
  TABSSessionPageInfo* session = FindOrAddSession(SessionID);
  auto page = std::make_unique<TABSPage>(this);
  page->SetRecyclesBuffer(true);
  InternalAddPage(page.get());
  if (page->PageNo() == -1) throw EABSException(20064, msg::InvalidPageNumber);
  if (page->UseCount() == 0) ++FPagesTaken;
  page->SetUseCount(page->UseCount() + 1);
  page->SetIsDirty(true);
  page->SetReloaded(false);
  // Pages of managers without a header get no type or state, since those would land in their data
  // bytes.
  if (FPageHeaderSize >= kPageHeaderSize) {
    page->SetPageType(PageType);
    page->SetState(static_cast<int32_t>(platform::RandomBelow(kNewPageStateLimit)));
  }
  page->SetSessionID(SessionID);
  // A number freed and handed out again may still have its old page in the shared cache; that page
  // goes, so lookups find only the new one.
  if (FSharedPages.Find(page->PageNo())) FSharedPages.Delete(page->PageNo());
  const int32_t pageNo = page->PageNo();
  TABSPage* raw = page.get();
  // The new page lives only in its session's list until commit; its number is recorded so that
  // cancel or a rollback can release it.
  session->DirtyPages.Insert(std::move(page));
  session->AddedPageNumbers.push_back(pageNo);
  if (session->Savepoint.Active) NoteSavepointUse(*session, raw, false);
  return raw;
}

TABSPage* TABSPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                   bool SynchronizeAllowed) {
  if (SessionID == kInvalidSessionID) throw EABSException(20186, msg::InvalidSessionId);
  TABSSessionPageInfo* session = FindOrAddSession(SessionID);
  // Pages without a header (memory and temporary managers) carry no type.
  const bool checkType = !FIgnoreCRCErrors && PageType != kAnyPageType && FPageHeaderSize >= kPageHeaderSize;
  // The session's own uncommitted copy wins over the committed one in the shared cache;
  // changedBefore tells the savepoint whether an image is needed.
  TABSPage* page = session->DirtyPages.Find(PageNo);
  const bool changedBefore = page != nullptr;
  if (!page) {
    page = FSharedPages.Find(PageNo);
    if (page) {
      if (SynchronizeAllowed && !IsPageTableStateValid(SessionID, page)) {
        page->Synchronize();
        SavePageTableState(SessionID, page);
      }
    } else {
      // Inserted before the read and removed on any failure, so a failed or short read leaves no
      // page in the cache.
      auto fresh = std::make_unique<TABSPage>(this);
      fresh->SetRecyclesBuffer(true);
      fresh->SetPageNo(PageNo);
      fresh->SetSessionID(SessionID);
      page = fresh.get();
      FSharedPages.Insert(std::move(fresh));
      bool ok = false;
      try {
        ok = InternalReadPage(page);
      } catch (...) {
        FSharedPages.Delete(PageNo);
        throw;
      }
      if (!ok) {
        FSharedPages.Delete(PageNo);
        throw EABSException(20299, msg::ErrorReadingPage, PageNo, PageType);
      }
      if (checkType && page->PageType() != PageType) {
        // A page of the wrong type must not stay cached: a later request would
        // find it in the cache and skip this check.
        const uint16_t found = page->PageType();
        FSharedPages.Delete(PageNo);
        throw EABSException(20153, msg::InvalidPageTypeCorruption, PageType, found);
      }
      SavePageTableState(SessionID, page);
    }
  }
  // A cached page is checked too: a damaged reference must not reach a page
  // of another kind because it happens to be in memory.
  if (checkType && page->PageType() != PageType) {
    throw EABSException(20153, msg::InvalidPageTypeCorruption, PageType, page->PageType());
  }
  // A page in use by one session cannot be taken by another; an unused page changes hands.
  if (page->UseCount() > 0 && page->SessionID() != SessionID) {
    throw EABSException(20090, msg::PageUsedByOtherSession);
  }
  if (session->Savepoint.Active) NoteSavepointUse(*session, page, changedBefore);
  page->SetSessionID(SessionID);
  if (page->UseCount() == 0) ++FPagesTaken;
  page->SetUseCount(page->UseCount() + 1);
  return page;
}

void TABSPageManager::NoteSavepointUse(TABSSessionPageInfo& session, TABSPage* page, bool changedBefore) {
  TABSSessionSavepoint& sp = session.Savepoint;
  // Serials start at 1, so the default mark 0 never matches and each page is noted once per
  // savepoint.
  if (page->SavepointMark() == sp.Serial) return;
  page->SetSavepointMark(sp.Serial);
  // A page object dropped from the cache and read again carries no mark and
  // is noted again; nothing below minds a number listed twice.
  const int32_t pageNo = page->PageNo();
  sp.TouchedPages.push_back(pageNo);
  // A page first taken from the shared cache or the file needs no image, because the file still
  // holds its earlier bytes. Only a page already changed in this session gets a copy, stored at
  // offset index × page size.
  if (!changedBefore) return;
  sp.ImagePages.push_back(pageNo);
  sp.ImageBytes.insert(sp.ImageBytes.end(), page->PageBuffer(), page->PageBuffer() + FPageSize);
}

void TABSPageManager::BeginSavepoint(int32_t SessionID) {
  TABSSessionPageInfo* session = FindOrAddSession(SessionID);
  TABSSessionSavepoint& sp = session->Savepoint;
  sp.Active = true;
  sp.Serial = ++FLastSavepointSerial;
  // The list lengths mark where a rollback truncates; a new savepoint replaces the session's
  // previous one.
  sp.AddedCount = session->AddedPageNumbers.size();
  sp.RemovedCount = session->RemovedPageNumbers.size();
  sp.TouchedPages.clear();
  sp.ImagePages.clear();
  sp.ImageBytes.clear();
}

void TABSPageManager::ReleaseSavepoint(int32_t SessionID) {
  if (TABSSessionPageInfo* session = FindSession(SessionID)) session->Savepoint.Active = false;
}

void TABSPageManager::RollbackToSavepoint(int32_t SessionID) {
  TABSSessionPageInfo* session = FindSession(SessionID);
  if (!session || !session->Savepoint.Active) return;
  TABSSessionSavepoint& sp = session->Savepoint;
  // Every check runs before anything changes, so error 20088 leaves the savepoint intact.
  for (int32_t pageNo : sp.TouchedPages) {
    TABSPage* page = session->DirtyPages.Find(pageNo);
    if (!page) page = FSharedPages.Find(pageNo);
    if (page && page->UseCount() > 0) throw EABSException(20088, msg::CannotRemoveUsedPage);
  }
  sp.Active = false;
  // Latest image first, so that the earliest one of a page listed twice wins.
  for (size_t i = sp.ImagePages.size(); i-- > 0;) {
    // Page 7 imaged at entries 0 and 3 is copied from entry 3 and then from entry 0, ending with
    // its bytes from when it was first noted.
    if (TABSPage* page = session->DirtyPages.Find(sp.ImagePages[i])) {
      std::copy_n(sp.ImageBytes.begin() + static_cast<std::ptrdiff_t>(i * FPageSize), FPageSize, page->PageBuffer());
      page->SetIsDirty(true);
    }
  }
  // A page first taken since the savepoint may have been changed in place,
  // whether or not it was marked dirty: the file holds its earlier bytes.
  for (int32_t pageNo : sp.TouchedPages) {
    if (std::find(sp.ImagePages.begin(), sp.ImagePages.end(), pageNo) != sp.ImagePages.end()) continue;
    if (session->DirtyPages.Find(pageNo)) session->DirtyPages.Delete(pageNo);
    if (FSharedPages.Find(pageNo)) FSharedPages.Delete(pageNo);
  }
  // Pages added since the savepoint are released; numbers removed since then are forgotten, so
  // those pages stay.
  for (size_t i = sp.AddedCount; i < session->AddedPageNumbers.size(); ++i) {
    InternalRemovePage(session->AddedPageNumbers[i]);
  }
  session->AddedPageNumbers.resize(std::min(sp.AddedCount, session->AddedPageNumbers.size()));
  session->RemovedPageNumbers.resize(std::min(sp.RemovedCount, session->RemovedPageNumbers.size()));
}

void TABSPageManager::PutPage(TABSPage* aPage) {
  if (!aPage) return;
  const int32_t before = aPage->UseCount();
  // FPagesTaken counts pages with at least one use, so it drops only when the last use ends.
  if (before > 0) aPage->SetUseCount(before - 1);
  if (before == 1 && FPagesTaken > 0) --FPagesTaken;
  if (before == 1) aPage->SetReloaded(false);
  const bool inShared = aPage->ParentList() == &FSharedPages;
  // A shared page changed while in use becomes an uncommitted change of the session that last held
  // it and leaves the shared cache.
  if (aPage->UseCount() == 0 && inShared) {
    if (aPage->IsDirty()) {
      TABSSessionPageInfo* session = FindOrAddSession(aPage->SessionID());
      session->DirtyPages.Insert(FSharedPages.Delete(aPage->PageNo()));
      return;
    }
    FSharedPages.UpdateLRU(aPage);
  }
  // Evicts at most the single least recently used page per call, and only if nothing is using it.
  if (aPage->ParentList() == &FSharedPages && FSharedPages.Count() > FCacheCapacity &&
      FSharedPages.Count() > SharedCapacity()) {
    TABSPage* oldest = FSharedPages.FirstByLRU();
    if (oldest && oldest->UseCount() == 0) FSharedPages.Delete(oldest->PageNo());
  }
}

void TABSPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
  // Only noted here; the page is released at commit and kept at cancel.
  FindOrAddSession(SessionID)->RemovedPageNumbers.push_back(PageNo);
}

int32_t TABSPageManager::SharedCapacity() const {
  // The allowance over capacity is what the last commit retained, minus the pages sessions now
  // hold as dirty: capacity 1000 with 30 retained and 10 dirty gives 1020.
  if (FRetainedPages == 0) return FCacheCapacity;
  int64_t changed = 0;
  for (const auto& s : FSessions) changed += s->DirtyPages.Count();
  return FCacheCapacity + static_cast<int32_t>(std::max<int64_t>(0, FRetainedPages - changed));
}

void TABSPageManager::MoveIntoSharedCache(std::unique_ptr<TABSPage> page) {
  // Another session may have read the committed copy meanwhile; the newly
  // written page replaces it unless that copy is still in use.
  if (TABSPage* stale = FSharedPages.Find(page->PageNo())) {
    // A committed copy still in use stays, and the just-written page is dropped, since its bytes
    // are already in the file.
    if (stale->UseCount() > 0) return;
    FSharedPages.Delete(page->PageNo());
  }
  // Record and blob pages are filled once and seldom read again; index pages
  // are searched by every record that follows.
  const bool indexPage = FPageHeaderSize >= kPageHeaderSize && page->PageType() == ptTableIndex;
  if (FSharedPages.Count() < FCacheCapacity || indexPage) FSharedPages.Insert(std::move(page));
}

void TABSPageManager::ApplySessionChanges(int32_t SessionID) {
  // The check walks the whole cache: only worth it when some page is in use.
  if (FPagesTaken > 0) {
    FSharedPages.ForEach([SessionID](TABSPage* p) {
      if (p->SessionID() == SessionID && p->UseCount() > 0) throw EABSException(20152, msg::SessionPagesNotReleased);
    });
  }
  TABSSessionPageInfo* session = FindSession(SessionID);
  if (!session) return;
  session->Savepoint.Active = false;

  // Removals run first, so a removed page is never written.
  for (int32_t pageNo : session->RemovedPageNumbers) {
    InternalRemovePage(pageNo);
    if (session->DirtyPages.Find(pageNo)) session->DirtyPages.Delete(pageNo);
    if (FSharedPages.Find(pageNo)) FSharedPages.Delete(pageNo);
  }
  session->RemovedPageNumbers.clear();
  session->AddedPageNumbers.clear();

  // Written in ascending page order; a failure leaves the rest in the list.
  const std::vector<int32_t> written = session->DirtyPages.SortedPageNumbers();
  for (int32_t pageNo : written) {
    TABSPage* page = session->DirtyPages.Find(pageNo);
    // Errors 20085 and 20086 stop the commit at this page.
    if (!page->IsDirty()) throw EABSException(20085, msg::InvalidPage);
    if (page->UseCount() > 0) throw EABSException(20086, msg::CannotWriteUsedPage);
    InternalWritePage(page);
    page->SetIsDirty(false);
    MoveIntoSharedCache(session->DirtyPages.Delete(page->PageNo()));
  }
  // What stays beyond the capacity is at most this commit's pages; the
  // least recently used of the rest go now.
  FRetainedPages = 0;
  // With capacity 1000, 40 pages written and 1,100 cached, unused pages are dropped oldest first
  // until 1,040 remain or an in-use page is met; then 40 count as retained.
  const int32_t limit = FCacheCapacity + static_cast<int32_t>(written.size());
  while (FSharedPages.Count() > limit) {
    TABSPage* oldest = FSharedPages.FirstByLRU();
    if (!oldest || oldest->UseCount() > 0) break;
    FSharedPages.Delete(oldest->PageNo());
  }
  FRetainedPages = std::max(0, FSharedPages.Count() - FCacheCapacity);
}

void TABSPageManager::ApplyChanges(int32_t SessionID) { ApplySessionChanges(SessionID); }

void TABSPageManager::CancelChanges(int32_t SessionID) {
  TABSSessionPageInfo* session = FindSession(SessionID);
  if (!session) return;
  session->Savepoint.Active = false;
  // All pages are checked before any is dropped, so a throw leaves the session untouched.
  session->DirtyPages.ForEach([](TABSPage* page) {
    if (!page->IsDirty()) throw EABSException(20087, msg::InvalidIndexPage);
    if (page->UseCount() > 0) throw EABSException(20088, msg::CannotRemoveUsedPage);
  });
  // The uncommitted copies vanish; a committed copy, if cached, stays in the shared cache.
  session->DirtyPages.Clear();
  for (int32_t pageNo : session->AddedPageNumbers) InternalRemovePage(pageNo);
  session->RemovedPageNumbers.clear();
  session->AddedPageNumbers.clear();
}

void TABSPageGuard::Reset() noexcept {
  if (FPage && FPM) {
    try {
      // Reset is noexcept, so a throw from PutPage is swallowed; FPage is cleared either way, and
      // a second Reset does nothing.
      FPM->PutPage(FPage);
    } catch (...) {
    }
  }
  FPage = nullptr;
}

}  // namespace kestrel::engine
