#include "engine/storage/free_space_manager.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/platform/os_file.h"
#include "engine/storage/disk_page_manager.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using test::ReadFileBytes;
using test::TempDir;

using kestrel::test::NativeCode;

class FreeSpaceTest : public ::testing::Test {
 protected:
  void Create(uint16_t pageSize, uint16_t extent) {
    path = dir.File("f.rbp");
    pm.CreateAndOpenDatabase(path, {}, pageSize, extent);
    fsm = pm.FreeSpaceManager();
  }
  // The file as a commit leaves it: a sole writer's maps and header wait
  // in memory until then.
  std::string CommittedBytes() {
    fsm->WriteDeferredMapPages();
    pm.WriteDBHeader();
    return ReadFileBytes(path);
  }
  uint8_t DataByte(int32_t pageNo, int32_t i) {
    const std::string bytes = CommittedBytes();
    return static_cast<uint8_t>(bytes[380 + static_cast<size_t>(pageNo) * pm.PageSize() + 40 + i]);
  }
  uint16_t StoredType(int32_t pageNo) {
    const std::string bytes = CommittedBytes();
    return DecodeFixed16(reinterpret_cast<const uint8_t*>(bytes.data()) + 380 + pageNo * pm.PageSize() + 8);
  }
  int64_t FileSize() { return static_cast<int64_t>(ReadFileBytes(path).size()); }

  TempDir dir;
  std::string path;
  TABSDiskPageManager pm;
  TABSDatabaseFreeSpaceManager* fsm = nullptr;
};

TEST_F(FreeSpaceTest, FirstAllocationInANewFile) {
  Create(4056, 8);
  EXPECT_EQ(fsm->PFSPagesAddressed(), 32128);
  EXPECT_EQ(fsm->EAMExtentsAddressed(), 16064);
  EXPECT_EQ(fsm->EAMPagesAddressed(), 128512);
  EXPECT_EQ(fsm->GetPage(-1), 2);
  EXPECT_EQ(pm.DBHeader().TotalPageCount, 6);
  EXPECT_EQ(pm.DBHeader().LastUsedPageNo, 2);
  EXPECT_EQ(FileSize(), 380 + 6 * 4056);
  EXPECT_EQ(StoredType(0), ptPFS);
  EXPECT_EQ(StoredType(1), ptEAM);
  EXPECT_EQ(DataByte(0, 0), 0x07);
  EXPECT_EQ(DataByte(1, 0), 0x01);
}

// The template's shape: 63 pages, all in use, then one more page.
TEST_F(FreeSpaceTest, AllocationInAFullSixtyThreePageFile) {
  Create(4056, 8);
  for (int32_t expected = 2; expected <= 62; ++expected) ASSERT_EQ(fsm->GetPage(-1), expected);
  pm.TruncateDatabase();
  ASSERT_EQ(pm.DBHeader().TotalPageCount, 63);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(DataByte(0, i), 0xFF);
  EXPECT_EQ(DataByte(0, 7), 0x7F);
  EXPECT_EQ(DataByte(1, 0), 0xFF);
  EXPECT_EQ(DataByte(1, 1), 0x7F);

  EXPECT_EQ(fsm->GetPage(-1), 63);
  EXPECT_EQ(pm.DBHeader().TotalPageCount, 71);
  EXPECT_EQ(FileSize(), 380 + 71 * 4056);
  EXPECT_EQ(DataByte(1, 1), 0xFF);  // extent 7 is full now
}

TEST_F(FreeSpaceTest, FreedPagesAreReusedAndTheFileShrinksInWholeSteps) {
  Create(4056, 8);
  std::vector<int32_t> pages;
  for (int i = 0; i < 40; ++i) pages.push_back(fsm->GetPage(-1));
  const int32_t total = pm.DBHeader().TotalPageCount;
  fsm->FreePage(10);
  EXPECT_EQ(pm.DBHeader().TotalPageCount, total);
  EXPECT_EQ(fsm->GetPage(-1), 10);

  // Free the top 20 pages: every whole step of free pages at the end goes.
  for (int i = 0; i < 20; ++i) fsm->FreePage(pages[pages.size() - 1 - i]);
  const int32_t lastUsed = pm.DBHeader().LastUsedPageNo;
  EXPECT_EQ(lastUsed, pages[19]);
  const int32_t newTotal = pm.DBHeader().TotalPageCount;
  const int32_t step = fsm->DelPagesStep();
  EXPECT_LT(newTotal, total);
  EXPECT_LT(newTotal - lastUsed - 1, step);
  EXPECT_EQ(FileSize(), 380 + static_cast<int64_t>(newTotal) * 4056);
}

TEST_F(FreeSpaceTest, MarkingErrors) {
  Create(4056, 8);
  const int32_t page = fsm->GetPage(-1);
  EXPECT_EQ(NativeCode([&] { fsm->SetPageUsage(page, true); }), 30425);
  fsm->FreePage(page);
  EXPECT_EQ(NativeCode([&] { fsm->FreePage(page); }), 30427);
  EXPECT_EQ(NativeCode([&] { fsm->SetPageUsage(500, true); }), 30430);
  EXPECT_EQ(NativeCode([&] { fsm->CheckPageNoForSystemPages(0); }), 30434);
  EXPECT_EQ(NativeCode([&] { fsm->CheckPageNoForSystemPages(32128); }), 30434);
  EXPECT_EQ(NativeCode([&] { fsm->CheckPageNoForSystemPages(2); }), 0);
}

// A damaged map page is found when the file is opened again, and, in a
// shared file (where another process may have written it), while it is open.
class DamagedMapPageTest : public FreeSpaceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DamagedMapPageTest, MapPageOfTheWrongTypeIsAnError) {
  const bool multiUser = GetParam();
  Create(4056, 8);
  fsm->GetPage(-1);
  pm.CloseDatabase();
  bool readOnly = false, repair = false, shared = multiUser;
  pm.OpenDatabase(path, {}, readOnly, repair, false, shared);
  ASSERT_EQ(shared, multiUser);
  fsm = pm.FreeSpaceManager();
  fsm->GetPage(-1);
  uint8_t junk[2];
  EncodeFixed16(junk, ptTableRecord);
  if (multiUser) {
    pm.DatabaseFile().WriteBuffer(junk, 2, 380 + 8, 1);  // PFS page 0 now claims to be a record page
  } else {
    pm.CloseDatabase();
    platform::OsFile file;
    int error = 0;
    ASSERT_TRUE(file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone, error));
    ASSERT_EQ(file.WriteAt(junk, 2, 380 + 8, error), 2);
    file.Close(error);
    pm.OpenDatabase(path, {}, readOnly, repair, false, shared);
    fsm = pm.FreeSpaceManager();
  }
  try {
    fsm->GetPage(-1);
    FAIL();
  } catch (const EABSException& e) {
    EXPECT_NE(std::string(e.what()).find("Wrong page type. Found 'TableRecord Page', but expecting: 'PFS Page'"),
              std::string::npos);
  }
  // The header still matches the file after the failure.
  EXPECT_EQ(FileSize(), 380 + static_cast<int64_t>(pm.DBHeader().TotalPageCount) * 4056);
}

INSTANTIATE_TEST_SUITE_P(SingleAndMultiUser, DamagedMapPageTest, ::testing::Bool());

// Small pages and one page per extent put map pages every few thousand
// pages, so random allocation and release cross many of them.
// A file that only grew still finds a page set free in its first map
// pages, however many map pages lie after them.
TEST_F(FreeSpaceTest, APageFreedEarlyInALargeFileIsFoundAgain) {
  Create(512, 1);
  const int32_t e = fsm->EAMPagesAddressed();
  std::vector<int32_t> pages;
  while (pm.DBHeader().TotalPageCount < 5 * e) pages.push_back(fsm->GetPage(-1));
  // The last map page's free tail goes first; then the freed page, before
  // the file grows again.
  for (int round = 0; round < 3; ++round) {
    for (int32_t freed : {pages[10], pages[static_cast<size_t>(e + 7)], pages[3]}) {
      fsm->FreePage(freed);
      const int32_t total = pm.DBHeader().TotalPageCount;
      int32_t got = -1;
      while (pm.DBHeader().TotalPageCount == total && got != freed) got = fsm->GetPage(-1);
      EXPECT_EQ(got, freed) << round;
    }
  }
}

TEST_F(FreeSpaceTest, RandomAllocationAgainstAModel) {
  Create(512, 1);
  const int32_t p = fsm->PFSPagesAddressed();
  const int32_t e = fsm->EAMPagesAddressed();
  ASSERT_EQ(p, 3776);
  ASSERT_EQ(e, 1888);
  std::mt19937 rng(12345);
  std::set<int32_t> used;
  for (int step = 0; step < 20000; ++step) {
    const bool allocate = used.empty() || rng() % 100 < 78 || (step > 15000 && rng() % 100 < 5);
    if (allocate) {
      const int32_t page = fsm->GetPage(-1);
      ASSERT_FALSE(fsm->IsFreeSpaceMapPage(page)) << page;
      ASSERT_TRUE(used.insert(page).second) << "handed out twice: " << page;
    } else {
      auto it = used.begin();
      std::advance(it, rng() % used.size());
      fsm->FreePage(*it);
      used.erase(it);
    }
    const TABSDBHeader& h = pm.DBHeader();
    ASSERT_EQ(h.LastUsedPageNo, used.empty() ? -1 : *used.rbegin());
    ASSERT_FALSE(fsm->IsFreeSpaceMapPage(h.TotalPageCount - 1)) << h.TotalPageCount;
    ASSERT_EQ(pm.DatabaseFile().GetSize(), 380 + static_cast<int64_t>(h.TotalPageCount) * 512);
  }
  // Every map position up to the end holds a map page of the right type.
  const int32_t total = pm.DBHeader().TotalPageCount;
  ASSERT_GT(total, 2 * p);
  for (int32_t k = 0; k * p < total; ++k) EXPECT_EQ(StoredType(k * p), ptPFS) << k;
  for (int32_t k = 0; fsm->EAMPageNo(k) < total; ++k) EXPECT_EQ(StoredType(fsm->EAMPageNo(k)), ptEAM) << k;
  for (int32_t page = 0; page < total; ++page) {
    if (fsm->IsFreeSpaceMapPage(page)) continue;
    ASSERT_EQ(fsm->GetPageUsageFromPFS(page), used.count(page) == 1) << page;
  }
  // The maps in the file say the same once it is opened afresh.
  pm.CloseDatabase();
  bool readOnly = false, repair = false, multiUser = false;
  pm.OpenDatabase(path, {}, readOnly, repair, false, multiUser);
  fsm = pm.FreeSpaceManager();
  for (int32_t page = 0; page < total; ++page) {
    if (fsm->IsFreeSpaceMapPage(page)) continue;
    ASSERT_EQ(fsm->GetPageUsageFromPFS(page), used.count(page) == 1) << page;
  }
}

}  // namespace
}  // namespace kestrel::engine
