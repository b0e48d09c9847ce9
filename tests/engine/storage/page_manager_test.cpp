#include "engine/storage/page_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <random>

#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using test::ReadFileBytes;
using test::TempDir;

using kestrel::test::NativeCode;

// A disk page manager whose page writes can be made to fail after a number
// of pages, to see what an interrupted commit leaves in the file.
class FailingPageManager : public TABSDiskPageManager {
 public:
  int writesBeforeFailure = -1;

 protected:
  void InternalWritePage(TABSPage* aPage) override {
    if (writesBeforeFailure == 0) throw EABSException(10469, "injected write failure");
    if (writesBeforeFailure > 0) --writesBeforeFailure;
    TABSDiskPageManager::InternalWritePage(aPage);
  }
};

// A page manager that owns pages and touches no file, for tests of the page
// lists alone.
struct NullPageManager : TABSPageManager {
  void InternalAddPage(TABSPage*) override {}
  void InternalRemovePage(int32_t) override {}
  bool InternalReadPage(TABSPage*) override { return true; }
  void InternalWritePage(TABSPage*) override {}
};

class PageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("p.rbp");
    pm.CreateAndOpenDatabase(path, {}, 4056, 8);
    pm.CloseDatabase();
    bool readOnly = false, repair = false, multiUser = false;
    pm.OpenDatabase(path, {}, readOnly, repair, false, multiUser);
  }

  int32_t HeaderState() { return DecodeInt32(FileAt(38)); }
  uint8_t HeaderWriteChangesState() { return *FileAt(42); }
  int32_t StoredPageState(int32_t pageNo) { return DecodeInt32(FileAt(380 + pageNo * 4056 + 4)); }
  const uint8_t* FileAt(size_t offset) {
    bytes = ReadFileBytes(path);
    return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
  }
  int32_t AddCommittedPage(uint16_t type, uint8_t fill) {
    TABSPage* p = pm.AddPage(0, type);
    std::memset(p->PageData(), fill, 16);
    const int32_t no = p->PageNo();
    pm.PutPage(p);
    pm.ApplyChanges(0);
    return no;
  }

  TempDir dir;
  std::string path;
  std::string bytes;
  FailingPageManager pm;
};

TEST_F(PageManagerTest, CommitWritesPagesBetweenTheHeaderMarkers) {
  const int32_t stateBefore = HeaderState();
  TABSPage* p = pm.AddPage(0, ptTableRecord);
  EXPECT_EQ(p->PageNo(), 2);
  EXPECT_TRUE(p->IsDirty());
  EXPECT_GE(p->State(), 0);
  EXPECT_LT(p->State(), 0x3FFFFFFF);
  const int32_t addedState = p->State();
  std::memcpy(p->PageData(), "hello", 5);
  pm.PutPage(p);
  pm.ApplyChanges(0);

  EXPECT_EQ(HeaderState(), stateBefore + 1);
  EXPECT_EQ(HeaderWriteChangesState(), 2);
  EXPECT_EQ(StoredPageState(2), addedState + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(FileAt(380 + 2 * 4056 + 40)), 5), "hello");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(FileAt(380 + 2 * 4056)), 4), "ABSP");

  // Another write of the same page advances its state by one more.
  TABSPage* again = pm.GetPage(0, 2, ptTableRecord);
  again->SetIsDirty(true);
  pm.PutPage(again);
  pm.ApplyChanges(0);
  EXPECT_EQ(StoredPageState(2), addedState + 2);
  EXPECT_EQ(HeaderState(), stateBefore + 2);
}

// A sole writer takes pages without writing the maps or the header; the
// commit writes them with its pages. Work given up before any commit leaves
// a file that opens with the pages it took free again.
TEST_F(PageManagerTest, ASoleWriterWritesTheMapsAndHeaderWithTheCommit) {
  const int32_t first = AddCommittedPage(ptTableRecord, 1);
  const auto mapBit = [&](int32_t pageNo) { return *FileAt(380 + 40 + pageNo / 8) >> (pageNo % 8) & 1; };
  const auto lastUsed = [&] { return DecodeInt32(FileAt(34)); };
  ASSERT_EQ(mapBit(first), 1);
  ASSERT_EQ(lastUsed(), first);
  TABSPage* p = pm.AddPage(0, ptTableRecord);
  const int32_t no = p->PageNo();
  pm.PutPage(p);
  ASSERT_GT(no, first);
  EXPECT_EQ(mapBit(no), 0);
  EXPECT_EQ(lastUsed(), first);
  pm.ApplyChanges(0);
  EXPECT_EQ(mapBit(no), 1);
  EXPECT_EQ(lastUsed(), no);
  EXPECT_EQ(HeaderWriteChangesState(), 2);

  // Taken, given up, closed: the file still opens and the page is free.
  TABSPage* dropped = pm.AddPage(0, ptTableRecord);
  const int32_t droppedNo = dropped->PageNo();
  pm.PutPage(dropped);
  pm.CancelChanges(0);
  pm.CloseDatabase();
  bool readOnly = false, repair = false, multi = false;
  pm.OpenDatabase(path, {}, readOnly, repair, false, multi);
  EXPECT_FALSE(repair);
  EXPECT_FALSE(pm.FreeSpaceManager()->GetPageUsageFromPFS(droppedNo));
  EXPECT_TRUE(pm.FreeSpaceManager()->GetPageUsageFromPFS(no));
}

TEST_F(PageManagerTest, CommittingNothingLeavesTheHeaderAlone) {
  AddCommittedPage(ptTableRecord, 1);
  const std::string before = ReadFileBytes(path);
  pm.ApplyChanges(0);
  pm.ApplyChanges(5);
  TABSPage* clean = pm.GetPage(0, 2, ptTableRecord);
  pm.PutPage(clean);
  pm.ApplyChanges(0);
  EXPECT_TRUE(ReadFileBytes(path) == before);
}

TEST_F(PageManagerTest, InterruptedCommitLeavesMarkerOneAndNeedsRepair) {
  const int32_t a = AddCommittedPage(ptTableRecord, 1);
  const int32_t b = AddCommittedPage(ptTableRecord, 2);
  for (int32_t no : {a, b}) {
    TABSPage* p = pm.GetPage(0, no, ptTableRecord);
    p->SetIsDirty(true);
    pm.PutPage(p);
  }
  pm.writesBeforeFailure = 1;
  EXPECT_EQ(NativeCode([&] { pm.ApplyChanges(0); }), 10469);
  EXPECT_EQ(HeaderWriteChangesState(), 1);
  pm.CancelChanges(0);
  pm.CloseDatabase();

  TABSDiskPageManager reopened;
  bool readOnly = false, repair = false, multi = false;
  reopened.OpenDatabase(path, {}, readOnly, repair, false, multi);
  EXPECT_TRUE(repair);
}

TEST_F(PageManagerTest, PageStateWrapsBeforeTheRemovedMarker) {
  const int32_t no = AddCommittedPage(ptTableRecord, 1);
  TABSPage* p = pm.GetPage(0, no, ptTableRecord);
  p->SetState(0x7FFFFFFC);
  p->SetIsDirty(true);
  pm.PutPage(p);
  pm.ApplyChanges(0);
  EXPECT_EQ(StoredPageState(no), 0);
}

TEST_F(PageManagerTest, RemovedPageIsMarkedAndFreedAtCommit) {
  const int32_t no = AddCommittedPage(ptTableRecord, 1);
  pm.RemovePage(0, no);
  EXPECT_NE(StoredPageState(no), 0x7FFFFFFF);  // nothing before the commit
  pm.ApplyChanges(0);
  EXPECT_EQ(StoredPageState(no), 0x7FFFFFFF);
  EXPECT_FALSE(pm.FreeSpaceManager()->GetPageUsageFromPFS(no));
  EXPECT_FALSE(pm.IsCached(no));
}

TEST_F(PageManagerTest, CancelReturnsAddedPagesAndKeepsRemovedOnes) {
  const int32_t kept = AddCommittedPage(ptTableRecord, 1);
  TABSPage* added = pm.AddPage(0, ptTableRecord);
  const int32_t addedNo = added->PageNo();
  pm.PutPage(added);
  pm.RemovePage(0, kept);
  EXPECT_TRUE(pm.FreeSpaceManager()->GetPageUsageFromPFS(addedNo));
  pm.CancelChanges(0);
  EXPECT_FALSE(pm.FreeSpaceManager()->GetPageUsageFromPFS(addedNo));
  EXPECT_TRUE(pm.FreeSpaceManager()->GetPageUsageFromPFS(kept));
  TABSPage* p = pm.GetPage(0, kept, ptTableRecord);
  EXPECT_EQ(p->PageData()[0], 1);
  pm.PutPage(p);
  EXPECT_FALSE(pm.SessionHasChanges(0));
}

TEST_F(PageManagerTest, CancelDropsChangesToCommittedPages) {
  const int32_t no = AddCommittedPage(ptTableRecord, 7);
  TABSPage* p = pm.GetPage(0, no, ptTableRecord);
  p->PageData()[0] = 99;
  p->SetIsDirty(true);
  pm.PutPage(p);
  pm.CancelChanges(0);
  p = pm.GetPage(0, no, ptTableRecord);
  EXPECT_EQ(p->PageData()[0], 7);
  pm.PutPage(p);
}

TEST_F(PageManagerTest, TypeChecks) {
  const int32_t no = AddCommittedPage(ptTableRecord, 1);
  pm.SetCacheCapacity(1000);
  // Drop the cached copy so the page is read again.
  pm.CloseDatabase();
  bool ro = false, repair = false, multi = false;
  pm.OpenDatabase(path, {}, ro, repair, false, multi);

  try {
    pm.GetPage(0, no, ptTableIndex);
    FAIL();
  } catch (const EABSException& e) {
    EXPECT_EQ(e.NativeError(), 20153);
    EXPECT_NE(std::string(e.what()).find("Expecting type 12, but found 10"), std::string::npos);
  }
  // A wrongly typed page is not left in the cache to slip past a later check.
  EXPECT_FALSE(pm.IsCached(no));
  EXPECT_EQ(NativeCode([&] { pm.GetPage(0, no, ptTableIndex); }), 20153);
  TABSPage* any = pm.GetPage(0, no, kAnyPageType);
  EXPECT_EQ(any->PageType(), ptTableRecord);
  pm.PutPage(any);

  EXPECT_EQ(NativeCode([&] { pm.GetPage(0, 0, kAnyPageType); }), 30434);
  EXPECT_EQ(NativeCode([&] { pm.GetPage(0, 1, kAnyPageType); }), 30434);
  EXPECT_EQ(NativeCode([&] { pm.RemovePage(0, 1); }), 30434);
  EXPECT_EQ(NativeCode([&] { pm.GetPage(-1, no, kAnyPageType); }), 20186);
  EXPECT_EQ(NativeCode([&] { pm.GetPage(0, 100000, ptTableRecord); }), 20153);
}

TEST_F(PageManagerTest, APageInUseBelongsToOneSession) {
  const int32_t no = AddCommittedPage(ptTableRecord, 1);
  TABSPage* first = pm.GetPage(0, no, ptTableRecord);
  EXPECT_EQ(NativeCode([&] { pm.GetPage(1, no, ptTableRecord); }), 20090);
  TABSPage* again = pm.GetPage(0, no, ptTableRecord);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->UseCount(), 2);
  EXPECT_EQ(NativeCode([&] { pm.ApplyChanges(0); }), 0);  // clean pages: nothing to commit
  pm.PutPage(first);
  pm.PutPage(again);
  TABSPage* other = pm.GetPage(1, no, ptTableRecord);
  pm.PutPage(other);
}

TEST_F(PageManagerTest, CommitRefusesPagesStillInUse) {
  TABSPage* p = pm.AddPage(0, ptTableRecord);
  EXPECT_EQ(NativeCode([&] { pm.ApplyChanges(0); }), 20086);
  EXPECT_EQ(NativeCode([&] { pm.CancelChanges(0); }), 20088);
  EXPECT_EQ(NativeCode([&] { pm.CheckNoUncommittedPages(); }), 20097);
  pm.PutPage(p);
  pm.ApplyChanges(0);
  EXPECT_NO_THROW(pm.CheckNoUncommittedPages());
}

TEST_F(PageManagerTest, CacheEvictsOneUnusedPageAtATime) {
  std::vector<int32_t> pages;
  for (int i = 0; i < 6; ++i) pages.push_back(AddCommittedPage(ptTableRecord, static_cast<uint8_t>(i)));
  EXPECT_EQ(pm.SharedPageCount(), 6);
  pm.SetCacheCapacity(3);

  TABSPage* held = pm.GetPage(0, pages[0], ptTableRecord);  // the least recently used, in use
  TABSPage* p = pm.GetPage(0, pages[5], ptTableRecord);
  pm.PutPage(p);
  EXPECT_EQ(pm.SharedPageCount(), 6);  // the oldest is in use: nothing evicted
  pm.PutPage(held);                    // now pages[0] is the newest
  EXPECT_EQ(pm.SharedPageCount(), 5);  // one evicted, not more
  EXPECT_TRUE(pm.IsCached(pages[0]));
  EXPECT_FALSE(pm.IsCached(pages[1]));
  for (int i = 0; i < 5; ++i) {
    p = pm.GetPage(0, pages[5], ptTableRecord);
    pm.PutPage(p);
  }
  EXPECT_EQ(pm.SharedPageCount(), 3);
}

// A commit's index pages stay cached beyond the capacity, record pages do
// not; the room they take shrinks as new changes grow, so the cache and the
// changed pages together never hold more than the capacity plus one commit.
TEST_F(PageManagerTest, CommittedIndexPagesStayWithinOneCommitsRoom) {
  pm.SetCacheCapacity(2);
  std::vector<int32_t> index, records;
  for (int i = 0; i < 6; ++i) {
    TABSPage* p = pm.AddPage(0, i < 4 ? ptTableIndex : ptTableRecord);
    (i < 4 ? index : records).push_back(p->PageNo());
    pm.PutPage(p);
  }
  pm.ApplyChanges(0);
  for (int32_t no : index) EXPECT_TRUE(pm.IsCached(no)) << no;
  EXPECT_EQ(pm.SharedPageCount(), 4);  // two within the capacity, two retained
  for (int32_t no : records) EXPECT_FALSE(pm.IsCached(no)) << no;

  // Three new changed pages take three of the four places; using a cached
  // page lets the cache shrink to what is left.
  for (int i = 0; i < 3; ++i) pm.PutPage(pm.AddPage(0, ptTableRecord));
  for (int i = 0; i < 4; ++i) pm.PutPage(pm.GetPage(0, index[3], ptTableIndex));
  EXPECT_EQ(pm.SharedPageCount(), 2);
  EXPECT_TRUE(pm.IsCached(index[3]));  // the most recently used stays
  pm.ApplyChanges(0);
  EXPECT_LE(pm.SharedPageCount(), 2 + 3);
  // Rows are still right when read back from the file.
  pm.CloseDatabase();
  bool ro = false, repair = false, multi = false;
  pm.OpenDatabase(path, {}, ro, repair, false, multi);
  for (int32_t no : index) pm.PutPage(pm.GetPage(0, no, ptTableIndex));
}

// Buffers of dropped pages serve the next pages: a new page still starts
// zeroed and a page read again holds its own bytes, not its predecessor's.
TEST_F(PageManagerTest, ReusedPageBuffersStartCleanAndHoldTheirOwnPage) {
  std::vector<int32_t> pages;
  for (int i = 0; i < 8; ++i) pages.push_back(AddCommittedPage(ptTableRecord, static_cast<uint8_t>(0x10 + i)));
  pm.SetCacheCapacity(2);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 8; ++i) {
      TABSPage* p = pm.GetPage(0, pages[static_cast<size_t>(i)], ptTableRecord);
      EXPECT_EQ(p->PageData()[0], 0x10 + i);
      EXPECT_EQ(p->PageData()[15], 0x10 + i);
      EXPECT_EQ(p->PageData()[16], 0);
      pm.PutPage(p);
    }
  }
  TABSPage* fresh = pm.AddPage(0, ptTableRecord);
  const uint8_t* data = fresh->PageData();
  EXPECT_TRUE(std::all_of(data, data + fresh->PageDataSize(), [](uint8_t b) { return b == 0; }));
  pm.PutPage(fresh);
  pm.ApplyChanges(0);
}

TEST_F(PageManagerTest, SinglePageCachedReadsNeverTouchTheFile) {
  const int32_t no = AddCommittedPage(ptTableRecord, 5);
  // Overwrite the page in the file behind the cache's back.
  TABSDatabaseFile other;
  other.OpenFile(path, amReadWrite, smShareDenyNone);
  const uint8_t x = 42;
  other.WriteBuffer(&x, 1, 380 + no * 4056 + 40, 1);
  TABSPage* p = pm.GetPage(0, no, ptTableRecord);
  EXPECT_EQ(p->PageData()[0], 5);
  pm.PutPage(p);
}

TEST(SortedPageList, ErrorsAndOrder) {
  NullPageManager owner;
  TABSSortedPageList list;
  EXPECT_EQ(NativeCode([&] { list.Delete(3); }), 20165);
  for (int32_t no : {9, 2, 5}) {
    auto p = std::make_unique<TABSPage>(&owner);
    p->SetPageNo(no);
    list.Insert(std::move(p));
  }
  EXPECT_EQ(list.PageAt(0)->PageNo(), 2);
  EXPECT_EQ(list.PageAt(2)->PageNo(), 9);
  EXPECT_EQ(list.FirstByLRU()->PageNo(), 9);
  list.UpdateLRU(list.Find(9));
  EXPECT_EQ(list.FirstByLRU()->PageNo(), 2);
  EXPECT_EQ(NativeCode([&] { list.Delete(4); }), 20166);
  TABSPage stranger(&owner);
  stranger.SetPageNo(77);
  EXPECT_EQ(NativeCode([&] { list.UpdateLRU(&stranger); }), 20167);
  // A second object for a page number already held would be lost: refused,
  // and the list is as it was.
  auto twin = std::make_unique<TABSPage>(&owner);
  twin->SetPageNo(5);
  EXPECT_EQ(NativeCode([&] { list.Insert(std::move(twin)); }), 20064);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.FirstByLRU()->PageNo(), 2);
}

// Inserts, deletes, lookups and LRU moves against a plain model, with page
// numbers drawn from a small range so that probe runs collide, wrap around
// the table's end and are broken up by deletions.
TEST(SortedPageList, RandomOperationsAgainstAModel) {
  NullPageManager owner;
  TABSSortedPageList list;
  std::map<int32_t, TABSPage*> model;
  std::list<int32_t> lru;  // oldest first
  std::mt19937 rng(2026);
  for (int step = 0; step < 60000; ++step) {
    const int32_t no = static_cast<int32_t>(rng() % (step < 30000 ? 3000 : 64)) * 7 - 100;
    const unsigned op = rng() % 10;
    auto known = model.find(no);
    if (op < 5 && known == model.end()) {
      auto page = std::make_unique<TABSPage>(&owner);
      page->SetPageNo(no);
      model[no] = page.get();
      list.Insert(std::move(page));
      lru.push_back(no);
    } else if (op < 8 && known != model.end()) {
      std::unique_ptr<TABSPage> page = list.Delete(no);
      ASSERT_EQ(page.get(), known->second);
      ASSERT_EQ(page->ParentList(), nullptr);
      model.erase(known);
      lru.remove(no);
    } else if (known != model.end()) {
      list.UpdateLRU(known->second);
      lru.remove(no);
      lru.push_back(no);
    }
    ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
    ASSERT_EQ(list.Find(no), model.count(no) ? model[no] : nullptr) << step;
    ASSERT_EQ(list.FirstByLRU() ? list.FirstByLRU()->PageNo() : INT32_MIN, lru.empty() ? INT32_MIN : lru.front());
    if (step % 5000 == 0) {
      for (const auto& [key, page] : model) ASSERT_EQ(list.Find(key), page) << key;
      std::vector<int32_t> keys;
      for (const auto& item : model) keys.push_back(item.first);
      ASSERT_EQ(list.SortedPageNumbers(), keys);
    }
  }
  // Eviction order is the model's all the way down.
  while (!lru.empty()) {
    ASSERT_EQ(list.FirstByLRU()->PageNo(), lru.front());
    list.Delete(lru.front());
    lru.pop_front();
  }
  EXPECT_EQ(list.FirstByLRU(), nullptr);
  EXPECT_EQ(list.Find(0), nullptr);
}

TEST(Page, BufferAndTableStates) {
  struct Dummy : TABSPageManager {
    Dummy() { FPageSize = 512; FPageHeaderSize = 40; FPageDataSize = 472; }
    void InternalAddPage(TABSPage*) override {}
    void InternalRemovePage(int32_t) override {}
    bool InternalReadPage(TABSPage*) override { return true; }
    void InternalWritePage(TABSPage*) override {}
  } owner;
  TABSPage page(&owner);
  EXPECT_EQ(NativeCode([&] { page.EnlargePageBuffer(1024); }), 20038);
  page.AllocPageBuffer();
  const TABSDiskPageHeader h = page.PageHeader();
  EXPECT_EQ(std::string(h.Signature, 4), "ABSP");
  EXPECT_EQ(h.NextPageNo, -1);
  EXPECT_EQ(h.ObjectID, -1);
  EXPECT_EQ(h.RecordID.PageNo, -1);
  EXPECT_EQ(NativeCode([&] { page.EnlargePageBuffer(100); }), 20039);
  page.PageData()[0] = 3;
  page.EnlargePageBuffer(2048);
  EXPECT_EQ(page.PageData()[0], 3);

  int32_t state = 0;
  EXPECT_FALSE(page.GetTableState(0, state));
  page.SetTableState(-2, 11);
  page.SetTableState(3, 12);
  EXPECT_TRUE(page.GetTableState(-2, state));
  EXPECT_EQ(state, 11);
  EXPECT_FALSE(page.GetTableState(1, state));
  EXPECT_TRUE(page.GetTableState(3, state));
  EXPECT_EQ(state, 12);
  EXPECT_EQ(NativeCode([] { PageTypeName(13); }), 30382);
  EXPECT_EQ(PageTypeName(ptPFS), "PFS Page");
}

TEST(TablePagesCacheManager, WorkTableStateNeedsALockAndALoadedState) {
  TABSDiskTablePagesCacheManager m;
  int32_t state = 0;
  EXPECT_FALSE(m.GetWorkTableState(0, state));
  m.BeginWorkWithTable(0, 7);
  EXPECT_FALSE(m.GetWorkTableState(0, state));
  m.TableIsSLocked(0, 7);
  m.SetIsMostUpdatedLoaded(0, 7, 42);
  m.SetIsMostUpdatedLoaded(0, 7, 43);  // the first loaded state stays
  EXPECT_TRUE(m.GetWorkTableState(0, state));
  EXPECT_EQ(state, 42);
  m.TableIsRWLocked(0, 7);
  m.TableIsSUnlocked(0, 7);
  EXPECT_TRUE(m.GetWorkTableState(0, state));
  m.TableIsRWUnlocked(0, 7);  // last lock gone: the entry resets
  EXPECT_FALSE(m.GetIsMostUpdatedLoaded(0, 7));
  EXPECT_FALSE(m.GetWorkTableState(0, state));
  m.EndWorkWithTable(0, 7);
}

}  // namespace
}  // namespace kestrel::engine

namespace kestrel::engine {
namespace {

// Two page managers on one file stand for two processes. In multi-user mode
// a cached page whose state no longer matches the file is read again, unless
// the session works on a table whose state it has loaded under a lock.
TEST(MultiUserPages, CachedPageIsCheckedAgainstTheFile) {
  test::TempDir dir;
  const std::string path = dir.File("m.rbp");
  {
    TABSDiskPageManager creator;
    creator.CreateAndOpenDatabase(path, {}, 4056, 8);
  }
  auto open = [&](TABSDiskPageManager& pm) {
    bool ro = false, repair = false, multi = true;
    pm.OpenDatabase(path, {}, ro, repair, false, multi);
    ASSERT_TRUE(pm.MultiUser());
  };
  TABSDiskPageManager a, b;
  open(a);
  open(b);
  TABSPage* p = a.AddPage(0, ptTableRecord);
  const int32_t no = p->PageNo();
  p->PageData()[0] = 1;
  a.PutPage(p);
  a.ApplyChanges(0);

  // b's session reads the page while it holds a table state.
  auto& cache = b.TablePagesCacheManager();
  cache.BeginWorkWithTable(0, 7);
  cache.TableIsSLocked(0, 7);
  cache.SetIsMostUpdatedLoaded(0, 7, 1);
  p = b.GetPage(0, no, ptTableRecord);
  EXPECT_EQ(p->PageData()[0], 1);
  b.PutPage(p);

  p = a.GetPage(0, no, ptTableRecord);
  p->PageData()[0] = 2;
  p->SetIsDirty(true);
  a.PutPage(p);
  a.ApplyChanges(0);

  // Trusted while the state the page was checked under still holds.
  p = b.GetPage(0, no, ptTableRecord);
  EXPECT_EQ(p->PageData()[0], 1);
  b.PutPage(p);

  // Without the lock the page is compared with the file and read again.
  cache.TableIsSUnlocked(0, 7);
  p = b.GetPage(0, no, ptTableRecord);
  EXPECT_EQ(p->PageData()[0], 2);
  b.PutPage(p);
  p = b.GetPage(0, no, ptTableRecord, false);
  EXPECT_EQ(p->PageData()[0], 2);
  b.PutPage(p);
}

// Inside a transaction a failing record change must undo only itself: the
// savepoint gives pages changed before it their bytes of that moment back,
// drops pages first changed or added after it, and keeps the rest.
TEST_F(PageManagerTest, RollbackToSavepointUndoesOnlyTheChangesSinceIt) {
  const int32_t clean = AddCommittedPage(ptTableRecord, 0x11);
  TABSPage* earlier = pm.AddPage(0, ptTableRecord);
  std::memset(earlier->PageData(), 0x22, 16);
  const int32_t earlierNo = earlier->PageNo();
  pm.PutPage(earlier);

  pm.BeginSavepoint(0);
  TABSPage* p = pm.GetPage(0, earlierNo, ptTableRecord);
  std::memset(p->PageData(), 0x33, 16);
  p->SetIsDirty(true);
  pm.PutPage(p);
  p = pm.GetPage(0, clean, ptTableRecord);
  std::memset(p->PageData(), 0x44, 16);
  p->SetIsDirty(true);
  pm.PutPage(p);
  TABSPage* added = pm.AddPage(0, ptTableRecord);
  const int32_t addedNo = added->PageNo();
  pm.PutPage(added);
  pm.RemovePage(0, clean);
  pm.RollbackToSavepoint(0);

  p = pm.GetPage(0, earlierNo, ptTableRecord);
  EXPECT_EQ(p->PageData()[0], 0x22);
  pm.PutPage(p);
  p = pm.GetPage(0, clean, ptTableRecord);
  EXPECT_EQ(p->PageData()[0], 0x11);
  pm.PutPage(p);
  pm.ApplyChanges(0);
  EXPECT_EQ(StoredPageState(addedNo), 0x7FFFFFFF);  // back in the free space
  EXPECT_NE(StoredPageState(clean), 0x7FFFFFFF);     // its removal was undone
  pm.CloseDatabase();
  bool readOnly = false, repair = false, multiUser = false;
  pm.OpenDatabase(path, {}, readOnly, repair, false, multiUser);
  p = pm.GetPage(0, earlierNo, ptTableRecord);
  EXPECT_EQ(p->PageData()[0], 0x22);  // the change before the savepoint was committed
  pm.PutPage(p);
  p = pm.GetPage(0, clean, ptTableRecord);
  EXPECT_EQ(p->PageData()[0], 0x11);
  pm.PutPage(p);

  // Released, a savepoint keeps everything; a page in use cannot be undone.
  pm.BeginSavepoint(0);
  p = pm.GetPage(0, clean, ptTableRecord);
  std::memset(p->PageData(), 0x55, 16);
  p->SetIsDirty(true);
  EXPECT_EQ(NativeCode([&] { pm.RollbackToSavepoint(0); }), 20088);
  pm.PutPage(p);
  pm.ReleaseSavepoint(0);
  pm.RollbackToSavepoint(0);  // nothing to undo any more
  pm.ApplyChanges(0);
  p = pm.GetPage(0, clean, ptTableRecord);
  EXPECT_EQ(p->PageData()[0], 0x55);
  pm.PutPage(p);
}

}  // namespace
}  // namespace kestrel::engine
