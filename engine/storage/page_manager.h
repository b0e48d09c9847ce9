// TABSPageManager: the only place that knows about page caching and commits.
// Committed pages live in a bounded shared cache; each session keeps the pages
// it changed in a dirty list of its own until ApplyChanges writes them or
// CancelChanges drops them. Pages are lent to callers between GetPage/AddPage
// and PutPage; TABSPageGuard returns them on scope exit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/page.h"
#include "engine/storage/sorted_page_list.h"

namespace kestrel::engine {

inline constexpr int32_t kSystemSessionID = -2;
inline constexpr int32_t kInvalidSessionID = -1;

// A savepoint inside one session's change set: what the session had changed
// when a record change began, so that a failing change can be undone alone
// while the session's earlier changes in the same transaction stay.
struct TABSSessionSavepoint {
  bool Active = false;
  // Set on the pages this savepoint has noted, so a page is noted once.
  uint64_t Serial = 0;
  size_t AddedCount = 0;
  size_t RemovedCount = 0;
  // Pages taken since the savepoint began, in order of first use.
  std::vector<int32_t> TouchedPages;
  // Of those, the ones already changed by the session before it began, with
  // their bytes of that moment (one page size each, in ImageBytes).
  std::vector<int32_t> ImagePages;
  std::vector<uint8_t> ImageBytes;
};

struct TABSSessionPageInfo {
  int32_t SessionID = kInvalidSessionID;
  TABSSortedPageList DirtyPages;
  std::vector<int32_t> AddedPageNumbers;
  std::vector<int32_t> RemovedPageNumbers;
  TABSSessionSavepoint Savepoint;

  bool HasChanges() const {
    return DirtyPages.Count() > 0 || !AddedPageNumbers.empty() || !RemovedPageNumbers.empty();
  }
};

class TABSPageManager {
 public:
  TABSPageManager();
  virtual ~TABSPageManager();
  TABSPageManager(const TABSPageManager&) = delete;
  TABSPageManager& operator=(const TABSPageManager&) = delete;

  TABSPage* AddPage(int32_t SessionID, uint16_t PageType);
  virtual TABSPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                            bool SynchronizeAllowed = true);
  void PutPage(TABSPage* aPage);
  virtual void RemovePage(int32_t SessionID, int32_t PageNo);
  virtual void ApplyChanges(int32_t SessionID);
  void CancelChanges(int32_t SessionID);

  // Statement-level undo inside a transaction. BeginSavepoint marks the
  // session's change set; RollbackToSavepoint undoes every page change made
  // since (changed pages get their earlier bytes back, pages first changed
  // or added since are dropped, added pages return to the free space) and
  // keeps the rest; ReleaseSavepoint keeps everything. Committing or
  // cancelling the session ends a savepoint too.
  void BeginSavepoint(int32_t SessionID);
  void ReleaseSavepoint(int32_t SessionID);
  void RollbackToSavepoint(int32_t SessionID);

  virtual int32_t GetPageCount() { return FPageCount; }
  // The page count as last seen, without touching the file; a bound for
  // walking chains read from the file.
  virtual int32_t PageCountHint() const { return FPageCount; }
  virtual bool IsPageTableStateValid(int32_t SessionID, TABSPage* Page) { return false; }
  virtual void SavePageTableState(int32_t SessionID, TABSPage* Page) {}
  // Re-reads a cached page if another process changed it (multi-user only).
  virtual void SynchronizePage(TABSPage* Page) {}

  // Raises 20097 when a session still holds uncommitted pages; owners call it
  // before destroying the manager (a destructor cannot raise).
  void CheckNoUncommittedPages() const;
  bool SessionHasChanges(int32_t SessionID) const;
  // Pages the session has changed and not yet committed; they stay in
  // memory until the commit, so a long transaction can ask how large its
  // change set has grown.
  int32_t SessionChangedPageCount(int32_t SessionID) const;

  // A zeroed buffer of PageSize bytes, from the spare ones when there are.
  std::unique_ptr<uint8_t[]> TakePageBuffer();
  // Keeps the PageSize buffer of a dropped page for the next one: the cache
  // drops a page for almost every page it reads. Never raises.
  void RecyclePageBuffer(std::unique_ptr<uint8_t[]> buffer) noexcept;

  int32_t PageSize() const { return FPageSize; }
  int32_t PageHeaderSize() const { return FPageHeaderSize; }
  int32_t PageDataSize() const { return FPageDataSize; }
  void SetCacheCapacity(int32_t c) { FCacheCapacity = c; }
  int32_t SharedPageCount() const { return FSharedPages.Count(); }
  bool IsCached(int32_t PageNo) const { return FSharedPages.Find(PageNo) != nullptr; }
  bool MultiUser() const { return FMultiUser; }
  bool IgnoreCRCErrors() const { return FIgnoreCRCErrors; }
  void SetIgnoreCRCErrors(bool v) { FIgnoreCRCErrors = v; }

 protected:
  virtual void InternalAddPage(TABSPage* aPage) = 0;
  virtual void InternalRemovePage(int32_t PageNo) = 0;
  virtual bool InternalReadPage(TABSPage* aPage) = 0;
  virtual void InternalWritePage(TABSPage* aPage) = 0;

  // The part of a commit shared by every kind of page manager.
  void ApplySessionChanges(int32_t SessionID);
  TABSSessionPageInfo* FindSession(int32_t SessionID) const;
  TABSSessionPageInfo* FindOrAddSession(int32_t SessionID);
  void FreeAllPages();
  // Records the first use of a page since the session's savepoint began.
  void NoteSavepointUse(TABSSessionPageInfo& session, TABSPage* page, bool changedBefore);

  // Buffers of dropped pages, all FSpareBufferSize bytes; room for them is
  // reserved up front so that giving one back cannot fail. Declared before
  // the page lists, so it outlives the pages they destroy.
  std::vector<std::unique_ptr<uint8_t[]>> FSpareBuffers;
  int32_t FSpareBufferSize = 0;
  int32_t FCacheCapacity;
  TABSSortedPageList FSharedPages;
  std::vector<std::unique_ptr<TABSSessionPageInfo>> FSessions;
  uint16_t FPageSize = 0;
  uint16_t FPageHeaderSize = 0;
  uint16_t FPageDataSize = 0;
  int32_t FPageCount = 0;
  bool FMultiUser = false;
  bool FIgnoreCRCErrors = false;
  // Pages taken (use count 0 -> 1) and not yet given back; never below the
  // real number, so zero proves that no page is in use.
  int64_t FPagesTaken = 0;
  uint64_t FLastSavepointSerial = 0;
  // Index pages a commit left in the cache beyond FCacheCapacity. They were
  // in memory as dirty pages already; they stay while the next changes have
  // not grown into their room, so memory stays within the capacity plus one
  // commit's changed pages, and the next batch of changes finds the index
  // pages it is most likely to need without reading them again.
  int32_t FRetainedPages = 0;

 private:
  void MoveIntoSharedCache(std::unique_ptr<TABSPage> page);
  // FCacheCapacity plus what of the retained room the sessions' changed
  // pages do not take.
  int32_t SharedCapacity() const;
};

// Lends a page for one scope and returns it with PutPage on exit.
class TABSPageGuard {
 public:
  TABSPageGuard() = default;
  TABSPageGuard(TABSPageManager* pm, TABSPage* page) : FPM(pm), FPage(page) {}
  ~TABSPageGuard() { Reset(); }
  TABSPageGuard(const TABSPageGuard&) = delete;
  TABSPageGuard& operator=(const TABSPageGuard&) = delete;
  TABSPageGuard(TABSPageGuard&& o) noexcept : FPM(o.FPM), FPage(o.FPage) { o.FPage = nullptr; }
  TABSPageGuard& operator=(TABSPageGuard&& o) noexcept {
    if (this != &o) {
      Reset();
      FPM = o.FPM;
      FPage = o.FPage;
      o.FPage = nullptr;
    }
    return *this;
  }

  TABSPage* get() const { return FPage; }
  TABSPage* operator->() const { return FPage; }
  explicit operator bool() const { return FPage != nullptr; }
  TABSPage* Release() {
    TABSPage* p = FPage;
    FPage = nullptr;
    return p;
  }
  void Reset() noexcept;

 private:
  TABSPageManager* FPM = nullptr;
  TABSPage* FPage = nullptr;
};

}  // namespace kestrel::engine
