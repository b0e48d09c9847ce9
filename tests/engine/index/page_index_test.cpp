/*
 * Exercises the two B-tree page indexes over a real disk page manager: the record index, which
 * keeps a record count for each data page, and the blob index, which keeps the allocated space on
 * each page. The tests check adds and deletes against their limits, the search for a page with
 * room, ordered walks, and mapping between record numbers and pages. They also run random
 * operations against a std::map model, empty and drop an index, and corrupt a root page. Checks
 * that read pages back usually follow ApplyChanges(0).
 */
#include "engine/index/page_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/storage/free_space_manager.h"
#include "tests/engine/index/btree_fixture.h"

namespace kestrel::engine {
namespace {

using test_btree::NativeCode;
using test_btree::RawPage;

// Before each test, creates a database file in a fresh temporary directory with the page size
// passed to Open.
class PageIndexTest : public ::testing::Test {
 protected:
  void Open(uint16_t pageSize) {
    pm.CreateAndOpenDatabase(dir.File("pi.rbp"), {}, pageSize, 8);
  }
  // Default page size for every test; the blob room limit checked later depends on it.
  void SetUp() override { Open(4056); }

  kestrel::test::TempDir dir;
  TABSDiskPageManager pm;
};

TEST_F(PageIndexTest, RecordCountsValidateAgainstTheirSumOnly) {
  TABSBTreeRecordPageIndex index(&pm);
  index.SetMaxRecordsOnPage(95);
  index.CreateIndex(0);
  index.AddRecord(0, 7, 10);
  index.AddRecord(0, 9, 20);
  index.AddRecord(0, 12, 5);
  pm.ApplyChanges(0);
  // 10 + 20 + 5 = 35, so Validate passes only with the exact sum of the page counts.
  index.Validate(0, 35);
  EXPECT_EQ(index.GetRecordCount(0), 35);
  // Zero, one too few, one too many and the negated sum must each be rejected. Each error message
  // names both the stored and the given count.
  for (int64_t wrong : {0, 34, 36, -35}) {
    try {
      index.Validate(0, wrong);
      // Reached only when Validate did not throw for a wrong count.
      ADD_FAILURE() << wrong;
    } catch (const EABSException& e) {
      EXPECT_EQ(e.NativeError(), 20292);
      EXPECT_NE(std::string(e.what()).find("RecordPageIndex.RecordCount=35, MostUpdated.RecordCount=" +
                                           std::to_string(wrong)),
                std::string::npos)
          << e.what();
    }
  }
}

TEST_F(PageIndexTest, RecordPagesFillUpToTheirMaximumAndLeaveAtZero) {
  TABSBTreeRecordPageIndex index(&pm);
  index.SetMaxRecordsOnPage(3);
  // Before CreateIndex there is no tree, and adding and deleting fail with different native codes.
  EXPECT_EQ(NativeCode([&] { index.AddRecord(0, 5, 1); }), 20118) << "no tree yet";
  EXPECT_EQ(NativeCode([&] { index.DeleteRecord(0, 5, 0); }), 20110);
  index.CreateIndex(0);
  int32_t pageNo = -1;
  // An index with no pages has no page with room.
  EXPECT_FALSE(index.FindPageForNewRecord(0, pageNo));
  index.AddRecord(0, 5, 1);
  ASSERT_TRUE(index.FindPageForNewRecord(0, pageNo));
  EXPECT_EQ(pageNo, 5);
  index.AddRecord(0, 5, 1);
  index.AddRecord(0, 5, 1);
  EXPECT_EQ(index.GetPageValue(0, 5), 3);
  // Three records fill a page whose maximum is 3.
  EXPECT_FALSE(index.FindPageForNewRecord(0, pageNo)) << "the only page is full";
  // A fourth record is refused, and the page value stays 3.
  EXPECT_EQ(NativeCode([&] { index.AddRecord(0, 5, 1); }), 20106);

  // The last argument is the number of records left on the page, not a number to remove: 3 becomes
  // 2.
  index.DeleteRecord(0, 5, 2);
  EXPECT_EQ(index.GetPageValue(0, 5), 2);
  index.DeleteRecord(0, 5, 0);
  // Leaving zero records removes the page from the index; a page that is not indexed reads back as
  // -1.
  EXPECT_EQ(index.GetPageValue(0, 5), -1);
  // Deleting from a page that is no longer indexed fails.
  EXPECT_EQ(NativeCode([&] { index.DeleteRecord(0, 5, 1); }), 20111);
  EXPECT_EQ(index.GetFirstRecordPage(0), -1);

  // Several records at once must fit as a whole.
  index.SetMaxRecordsOnPage(10);
  index.AddRecord(0, 6, 8);
  // 8 + 3 = 11 exceeds the maximum of 10, so nothing is added; 8 + 2 = 10 fits exactly.
  EXPECT_EQ(NativeCode([&] { index.AddRecord(0, 6, 3); }), 20106);
  index.AddRecord(0, 6, 2);
  EXPECT_EQ(index.GetPageValue(0, 6), 10);
}

// Pages 100..(100 + n - 1), each with `count` records.
void FillPages(TABSBTreeRecordPageIndex& index, int32_t n, int32_t count) {
  for (int32_t i = 0; i < n; ++i) index.AddRecord(0, 100 + i, count);
}

// FindPageForNewRecord looks only in the last leaf, from its end backwards, and then in the first
// leaf. A page with room anywhere between is missed.
TEST_F(PageIndexTest, RoomIsLookedForInTheLastLeafFromItsEndThenInTheFirstLeafOnly) {
  TABSBTreeRecordPageIndex index(&pm);
  index.SetMaxRecordsOnPage(10);
  index.CreateIndex(0);
  FillPages(index, 2000, 10);  // entry size 6: six leaves of 333 or more
  int32_t pageNo = -1;
  // Every page holds its maximum of 10, so no page has room.
  EXPECT_FALSE(index.FindPageForNewRecord(0, pageNo));
  // A page with room in a middle leaf is not found.
  index.DeleteRecord(0, 1000, 4);
  // Page 1000 now has 4 of 10 records, but it lies in a middle leaf and is not found.
  EXPECT_FALSE(index.FindPageForNewRecord(0, pageNo));
  // One in the first leaf is.
  index.DeleteRecord(0, 103, 9);
  // Page 103 has 1 record and sits in the first leaf, so it is found.
  ASSERT_TRUE(index.FindPageForNewRecord(0, pageNo));
  EXPECT_EQ(pageNo, 103);
  // The last leaf comes first, from its end backwards.
  index.DeleteRecord(0, 2090, 1);
  index.DeleteRecord(0, 2095, 9);
  ASSERT_TRUE(index.FindPageForNewRecord(0, pageNo));
  // Pages 2090 and 2095 both have room in the last leaf. 2095 wins because the scan starts at the
  // leaf's end, and the last leaf is searched before the first leaf, where 103 still has room.
  EXPECT_EQ(pageNo, 2095);
}

TEST_F(PageIndexTest, WalksRecordPagesAndRecordNumbersInPageOrder) {
  TABSBTreeRecordPageIndex index(&pm);
  index.SetMaxRecordsOnPage(100);
  index.CreateIndex(0);
  std::map<int32_t, int32_t> model;
  std::mt19937 rng(4);
  while (model.size() < 3000) {
    // Adding 3 keeps every page number at 3 or above, so page 1 is never indexed and can be used
    // for the error checks below.
    const int32_t page = static_cast<int32_t>(rng() % 100000) + 3;
    // Each page is added once with its whole count, so the model and the index agree.
    if (model.count(page)) continue;
    const int32_t count = static_cast<int32_t>(rng() % 100) + 1;
    index.AddRecord(0, page, count);
    model[page] = count;
  }
  pm.ApplyChanges(0);
  EXPECT_EQ(index.GetFirstRecordPage(0), model.begin()->first);
  EXPECT_EQ(index.GetLastRecordPage(0), model.rbegin()->first);
  std::vector<int32_t> forward, backward;
  for (int32_t p = index.GetFirstRecordPage(0); p != -1; p = index.GetNextRecordPage(0, p)) forward.push_back(p);
  // Inserting at the front turns the backward walk into ascending order, so both walks must equal
  // the sorted model keys.
  for (int32_t p = index.GetLastRecordPage(0); p != -1; p = index.GetPriorRecordPage(0, p)) backward.insert(backward.begin(), p);
  std::vector<int32_t> pages;
  for (const auto& [p, c] : model) pages.push_back(p);
  EXPECT_EQ(forward, pages);
  EXPECT_EQ(backward, pages);
  // Page 1 is not in the index, so stepping from it either way throws, each direction with its own
  // code.
  EXPECT_EQ(NativeCode([&] { index.GetNextRecordPage(0, 1); }), 20104);
  EXPECT_EQ(NativeCode([&] { index.GetPriorRecordPage(0, 1); }), 20105);

  // before holds the records on all earlier pages, so record onPage of a page has the 0-based
  // record number before + onPage.
  int64_t before = 0;
  int checked = 0;
  for (const auto& [page, count] : model) {
    // Only every 37th page is probed, at its first and its last record.
    if (checked++ % 37 == 0) {
      for (int32_t onPage : {0, count - 1}) {
        int32_t foundPage = -1, foundOnPage = -1;
        index.GetRecordByRecNo(0, before + onPage, foundPage, foundOnPage);
        EXPECT_EQ(foundPage, page);
        EXPECT_EQ(foundOnPage, onPage);
        int64_t recNo = -1;
        index.GetRecNoByRecord(0, page, onPage, recNo);
        EXPECT_EQ(recNo, before + onPage);
      }
    }
    before += count;
  }
  int32_t p = 0, r = 0;
  // Valid record numbers run from 0 to total - 1, so the total itself and -1 are both out of
  // range.
  EXPECT_EQ(NativeCode([&] { index.GetRecordByRecNo(0, before, p, r); }), 20113);
  EXPECT_EQ(NativeCode([&] { index.GetRecordByRecNo(0, -1, p, r); }), 20113);
  int64_t recNo = 0;
  EXPECT_EQ(NativeCode([&] { index.GetRecNoByRecord(0, 1, 0, recNo); }), 20114);
  index.Validate(0, before);
  index.CheckIntegrity(0);
}

TEST_F(PageIndexTest, RandomAddsAndDeletesAgainstAMap) {
  // Closes the fixture database and uses 512-byte pages instead, so the tree needs many leaves for
  // up to 4000 pages.
  pm.CloseDatabase();
  TABSDiskPageManager small;
  small.CreateAndOpenDatabase(dir.File("small.rbp"), {}, 512, 8);  // 75 entries a leaf
  TABSBTreeRecordPageIndex index(&small);
  index.SetMaxRecordsOnPage(50);
  index.CreateIndex(0);
  std::map<int32_t, int32_t> model;
  std::mt19937 rng(8);
  for (int op = 0; op < 30000; ++op) {
    const int32_t page = static_cast<int32_t>(rng() % 4000) + 3;
    auto it = model.find(page);
    // Two operations in three are adds, so pages tend to fill up and reach the limit of 50.
    if (rng() % 3 != 0) {
      // A page already at 50 must refuse another record, and the model is left unchanged.
      if (it != model.end() && it->second >= 50) {
        ASSERT_EQ(NativeCode([&] { index.AddRecord(0, page, 1); }), 20106);
        continue;
      }
      index.AddRecord(0, page, 1);
      ++model[page];
    } else if (it != model.end()) {
      // left lies between 0 and count - 1, so each delete leaves fewer records than before, and 0
      // removes the page.
      const int32_t left = static_cast<int32_t>(rng() % static_cast<uint32_t>(it->second));
      index.DeleteRecord(0, page, left);
      if (left == 0) {
        model.erase(it);
      } else {
        it->second = left;
      }
    }
    if (op % 250 == 0) small.ApplyChanges(0);
    // Every 3000 operations, including operation 0, checks the tree's integrity, compares the
    // total count with the model's sum and probes 20 random pages.
    if (op % 3000 == 0) {
      index.CheckIntegrity(0);
      int64_t sum = 0;
      for (const auto& [p, c] : model) sum += c;
      ASSERT_EQ(index.GetRecordCount(0), sum);
      for (int i = 0; i < 20; ++i) {
        const int32_t probe = static_cast<int32_t>(rng() % 4000) + 3;
        const auto m = model.find(probe);
        // Pages missing from the model must read back as -1.
        ASSERT_EQ(index.GetPageValue(0, probe), m == model.end() ? -1 : m->second);
      }
    }
  }
  small.ApplyChanges(0);
  index.CheckIntegrity(0);
}

TEST_F(PageIndexTest, EmptyKeepsTheRootAndDropFreesEverything) {
  TABSBTreeRecordPageIndex index(&pm);
  index.SetMaxRecordsOnPage(100);
  index.CreateIndex(0);
  // Keeps the root page number to compare after EmptyIndex and to look up in the free space map
  // after DropIndex.
  const int32_t rootNo = index.RootPageNo();
  FillPages(index, 3000, 7);
  pm.ApplyChanges(0);
  index.EmptyIndex(0);
  pm.ApplyChanges(0);
  // Emptying removes all entries but keeps the same root page.
  EXPECT_EQ(index.RootPageNo(), rootNo);
  EXPECT_EQ(index.GetFirstRecordPage(0), -1);
  EXPECT_EQ(index.GetRecordCount(0), 0);
  // The emptied index still accepts records.
  index.AddRecord(0, 42, 1);
  EXPECT_EQ(index.GetFirstRecordPage(0), 42);
  index.DropIndex(0);
  pm.ApplyChanges(0);
  EXPECT_EQ(index.RootPageNo(), -1);
  // After the drop, the free space manager reports the old root page as unused.
  EXPECT_FALSE(pm.FreeSpaceManager()->GetPageUsageFromPFS(rootNo));
  // Once the index is dropped, both emptying and dropping again fail, with different codes.
  EXPECT_EQ(NativeCode([&] { index.EmptyIndex(0); }), 20116);
  EXPECT_EQ(NativeCode([&] { index.DropIndex(0); }), 20115);
}

TEST_F(PageIndexTest, BlobPagesHaveRoomWhileTakenPlusNeedStaysBelowDataSizeLessTwo) {
  TABSBTreeBlobPageIndex index(&pm);
  index.CreateIndex(0);
  EXPECT_TRUE(index.PageHasRoom(4000, 13));   // 4013 < 4014
  EXPECT_FALSE(index.PageHasRoom(4000, 14));  // 4014
  int32_t pageNo = -1;
  // With no blob pages yet there is nothing to find.
  EXPECT_FALSE(index.FindPageForNewBlob(0, 10, pageNo));
  index.AddBlob(0, 4000, 20);
  index.AddBlob(0, 100, 21);
  // 100 + 13 and 4000 + 13 are both below 4014, and the page added last is the one returned.
  ASSERT_TRUE(index.FindPageForNewBlob(0, 13, pageNo));
  EXPECT_EQ(pageNo, 21) << "the last page is looked at first";
  // 100 + 3900 = 4000 still fits on page 21.
  ASSERT_TRUE(index.FindPageForNewBlob(0, 3900, pageNo));
  EXPECT_EQ(pageNo, 21);
  // 100 + 3914 = 4014 is not below the limit, and page 20 is further over, so no page has room.
  EXPECT_FALSE(index.FindPageForNewBlob(0, 3914, pageNo));
  index.AddBlob(0, 13, 20);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 20), 4013);
  // 4013 + 1 reaches 4014, so the add is refused.
  EXPECT_EQ(NativeCode([&] { index.AddBlob(0, 1, 20); }), 20106);
  // A page with no blobs reads back as -1.
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 22), -1);

  // Unlike DeleteRecord, DeleteBlob subtracts the given size: 4013 - 13 = 4000.
  index.DeleteBlob(0, 13, 20);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 20), 4000);
  // Reaching zero removes the page from the index.
  index.DeleteBlob(0, 4000, 20);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 20), -1);
  EXPECT_EQ(NativeCode([&] { index.DeleteBlob(0, 1, 20); }), 20111);
  // More than the page is known to hold leaves nothing, not a wrapped value.
  index.DeleteBlob(0, 500, 21);
  // 100 - 500 would be negative, and the page is removed instead.
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 21), -1);
}

TEST_F(PageIndexTest, ValuesStayWithinSixteenBits) {
  TABSBTreeBlobPageIndex blobs(&pm);
  blobs.CreateIndex(0);
  // Sizes above 65535 and negative sizes are refused with the same code.
  EXPECT_EQ(NativeCode([&] { blobs.AddBlob(0, 70000, 5); }), 20078);
  EXPECT_EQ(NativeCode([&] { blobs.AddBlob(0, -1, 5); }), 20078);
  TABSBTreeRecordPageIndex records(&pm);
  // The page maximum is set above 0xFFFF, so only the 16-bit range can stop the next add.
  records.SetMaxRecordsOnPage(0x10000);
  records.CreateIndex(0);
  records.AddRecord(0, 5, 0xFFFF);
  EXPECT_EQ(NativeCode([&] { records.AddRecord(0, 5, 1); }), 20106);
  // The refused add left the value at 0xFFFF.
  EXPECT_EQ(records.GetPageValue(0, 5), 0xFFFF);
}

TEST_F(PageIndexTest, DamagedIndexEndsInAnError) {
  TABSBTreeRecordPageIndex index(&pm);
  index.SetMaxRecordsOnPage(100);
  index.CreateIndex(0);
  // 1500 pages make the root an inner page with several children.
  FillPages(index, 1500, 3);
  pm.ApplyChanges(0);
  int32_t child1 = -1;
  {
    TABSPageKeyRef keyRef;
    auto root = TABSBTreePage::Open(&pm, &keyRef, 0, index.RootPageNo());
    ASSERT_FALSE(root->IsLeaf());
    ASSERT_GE(root->EntryCount(), 3);
    // Reads child 1's page number through the B-tree page API. The braces end the page object
    // before the raw edit below.
    child1 = root->GetChildPageNo(1);
  }
  {
    // The root lists one leaf twice.
    RawPage root(pm, index.RootPageNo());
    // Overwrites another root entry's child page number in the raw page bytes with child1.
    EncodeInt32(root.data() + 18 + 2 * 8 + 4, child1);
  }
  pm.ApplyChanges(0);
  // Validation, the integrity check, a record-number lookup and the drop all report the same code
  // for the damaged tree.
  EXPECT_EQ(NativeCode([&] { index.Validate(0, 4500); }), 20032);
  EXPECT_EQ(NativeCode([&] { index.CheckIntegrity(0); }), 20032);
  int64_t recNo;
  EXPECT_EQ(NativeCode([&] { index.GetRecNoByRecord(0, 2000, 0, recNo); }), 20032);
  EXPECT_EQ(NativeCode([&] { index.DropIndex(0); }), 20032);
  // Cancels the transaction's changes before the second corruption.
  pm.CancelChanges(0);

  {
    RawPage root(pm, index.RootPageNo());
    // The same child slot now names the root itself, so descending from the root leads back to it.
    EncodeInt32(root.data() + 18 + 2 * 8 + 4, index.RootPageNo());
  }
  pm.ApplyChanges(0);
  EXPECT_EQ(NativeCode([&] { index.Validate(0, 4500); }), 20032);
  // An add that meets the self-referencing root also ends in the error.
  EXPECT_EQ(NativeCode([&] { index.AddRecord(0, 1000, 1); }), 20032);
  pm.CancelChanges(0);
}

}  // namespace
}  // namespace kestrel::engine
