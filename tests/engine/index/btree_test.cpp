/*
 * Tests the B-tree index pages through `IntTree` from the shared fixture, whose keys are signed
 * 32-bit integers stored as 5-byte key prefixes next to 6-byte record references. Each test builds
 * a tree by inserting and deleting through `IntTree` and then checks the result in one of these
 * ways: reading pages back with `Page` and `Levels`, walking the leaves, comparing with a sorted
 * in-memory model, or running the engine's integrity check. The page size sets the arithmetic the
 * tests rely on. Full pages give 4016 data bytes, so a leaf holds 363 entries of 11 bytes after an
 * 18-byte page-data header, and a node holds entries of 9 bytes. The 512-byte trees grow several
 * levels from a few thousand entries. The integrity and damage fixtures start from a root over
 * three leaves of 182 entries. They overwrite page bytes through `RawPage` and expect particular
 * native error codes, never a crash or a hang.
 */
#include "engine/index/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

#include "engine/index/btree_page.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/memory_page_manager.h"
#include "tests/engine/index/btree_fixture.h"

namespace kestrel::engine {
namespace {

using namespace test_btree;

// Page numbers of every page of the tree, level by level.
std::vector<std::vector<int32_t>> Levels(IntTree& t) {
  // Breadth-first walk from the root. Each level lists the children of the previous level in entry
  // order, so with intact links the list matches the left-to-right order of that level.
  std::vector<std::vector<int32_t>> levels{{t.rootNo()}};
  while (true) {
    std::vector<int32_t> next;
    for (int32_t pageNo : levels.back()) {
      auto page = t.Page(pageNo);
      // The walk stops as soon as any page of the current level is a leaf, so the last returned
      // level is the leaf level. The count of levels is the depth of the tree.
      if (page->IsLeaf()) return levels;
      // A node has one child per entry, including entry 0, whose separator sorts below everything.
      for (int32_t i = 0; i < page->EntryCount(); ++i) next.push_back(page->GetChildPageNo(i));
    }
    levels.push_back(next);
  }
}

// Sorts by key and then by record reference, the order a leaf walk yields, so a shuffled model can
// be compared with `Walk()` directly.
std::vector<Entry> Sorted(std::vector<Entry> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(BTreeTest, EmptyTreeFindsNothingAndOneInsertGivesARootLeaf) {
  IntTree t;
  auto root = t.Root();
  TABSKeyPath path;
  // An empty root leaf gives no first or last position and no match for any key.
  EXPECT_FALSE(root->GetFirstPosition(0, path));
  EXPECT_FALSE(root->GetLastPosition(0, path));
  EXPECT_FALSE(root->FindEntry(0, IntKey(1).data(), RefOf(1).data(), path));
  // Every search condition from `scNone` through `scGreaterEqual` is tried, each in both
  // directions.
  for (int op = scNone; op <= scGreaterEqual; ++op) {
    for (bool first : {true, false}) {
      EXPECT_FALSE(root->FindByCondition(0, first, IntKey(1).data(), static_cast<TABSSearchCondition>(op), path));
    }
  }
  // The page handle is released before the insert, which then reopens the root itself.
  root.reset();
  t.Insert(7, 70);
  root = t.Root();
  EXPECT_TRUE(root->IsRoot());
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_EQ(root->EntryCount(), 1);
  EXPECT_EQ(t.Walk(), (std::vector<Entry>{{7, 70}}));
}

TEST(BTreeTest, PageLayoutOfARootAndItsEntries) {
  IntTree t;
  // The four bytes of this key all differ, so a key written in another byte order would not match
  // `IntKey`.
  t.Insert(0x01020304, 5);
  t.Commit();
  const std::string file = kestrel::test::ReadFileBytes(t.path());
  // Pages in the file are 4056 bytes apart, counted from `OffsetToFirstPage()`. The root's bytes
  // are located by its page number times that stride.
  const auto* data = reinterpret_cast<const uint8_t*>(file.data()) + t.pm().OffsetToFirstPage() +
                     static_cast<int64_t>(t.rootNo()) * 4056;
  EXPECT_EQ(DecodeFixed16(data + 8), ptTableIndex);  // page header type
  // The page data after the header starts with an 18-byte block of flags, neighbour links, sizes
  // and counts, and the entries follow it.
  const uint8_t* d = data + kPageHeaderSize;
  EXPECT_EQ(d[0], 1);                    // IsRoot
  EXPECT_EQ(d[1], 1);                    // IsLeaf
  EXPECT_EQ(DecodeInt32(d + 2), -1);     // LeftPageNo
  EXPECT_EQ(DecodeInt32(d + 6), -1);     // RightPageNo
  EXPECT_EQ(d[10], 1);                   // HasKeys
  EXPECT_EQ(d[11], 0);                   // HasSuffixes
  EXPECT_EQ(DecodeFixed16(d + 12), 5);   // KeyPrefixSize
  EXPECT_EQ(DecodeFixed16(d + 14), 1);   // EntryCount
  EXPECT_EQ(DecodeFixed16(d + 16), 0);   // PagePrefixSize
  // One leaf entry takes 11 bytes from offset 18: the 5-byte key followed by the 6-byte reference
  // of record 5.
  const std::vector<uint8_t> entry(d + 18, d + 29);
  std::vector<uint8_t> expected = IntKey(0x01020304);
  const auto ref = RefOf(5);
  expected.insert(expected.end(), ref.begin(), ref.end());
  EXPECT_EQ(entry, expected);
}

TEST(BTreeTest, The364thInsertSplitsTheRootIntoTwoLeavesOf182) {
  IntTree t;
  // 4016 data bytes minus the 18-byte header leave room for 363 leaf entries: 18 + 363 × 11 = 4011
  // ≤ 4016, while 18 + 364 × 11 = 4022 does not fit.
  ASSERT_EQ(t.pm().PageDataSize(), 4016);
  for (int32_t i = 0; i < 363; ++i) t.Insert(i, i);
  {
    auto root = t.Root();
    EXPECT_TRUE(root->IsLeaf());
    EXPECT_EQ(root->EntryCount(), 363);
    EXPECT_EQ(root->EntrySize(), 11);
  }
  // The 364th entry overflows the leaf, which splits into two halves of 364 / 2 = 182 entries
  // under a new root node.
  t.Insert(363, 363);
  t.Commit();

  auto root = t.Root();
  EXPECT_TRUE(root->IsRoot());
  EXPECT_FALSE(root->IsLeaf());
  ASSERT_EQ(root->EntryCount(), 2);
  // A node entry is 9 bytes: the 5-byte key followed by a 4-byte child page number.
  EXPECT_EQ(root->EntrySize(), 9);
  // The separator for the leftmost child is stored as five zero bytes rather than a copy of its
  // smallest key (0). Separator 1 is the first key of the right leaf, 182.
  EXPECT_EQ(std::vector<uint8_t>(root->GetPKey(0), root->GetPKey(0) + 5), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(std::vector<uint8_t>(root->GetPKey(1), root->GetPKey(1) + 5), IntKey(182));
  auto left = t.Page(root->GetChildPageNo(0));
  auto right = t.Page(root->GetChildPageNo(1));
  EXPECT_EQ(left->EntryCount(), 182);
  EXPECT_EQ(right->EntryCount(), 182);
  EXPECT_FALSE(left->IsRoot());
  EXPECT_TRUE(left->IsLeaf() && right->IsLeaf());
  EXPECT_EQ(left->LeftPageNo(), -1);
  // Leaves of one level are doubly linked, and -1 marks the outer ends.
  EXPECT_EQ(left->RightPageNo(), right->PageNo());
  EXPECT_EQ(right->LeftPageNo(), left->PageNo());
  EXPECT_EQ(right->RightPageNo(), -1);
  left.reset();
  right.reset();
  root.reset();
  t.Check();
  const auto all = t.Walk();
  ASSERT_EQ(all.size(), 364u);
  for (int32_t i = 0; i < 364; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], Entry(i, i));
}

// Every level is a linked list in key order.
void ExpectLevelLinks(IntTree& t) {
  // For each level, the left and right links must name exactly the previous and next page found by
  // walking down from the root. The page number is streamed with each failure.
  for (const auto& level : Levels(t)) {
    for (size_t i = 0; i < level.size(); ++i) {
      auto page = t.Page(level[i]);
      EXPECT_EQ(page->LeftPageNo(), i == 0 ? -1 : level[i - 1]) << level[i];
      EXPECT_EQ(page->RightPageNo(), i + 1 == level.size() ? -1 : level[i + 1]) << level[i];
    }
  }
}

TEST(BTreeTest, SplitsAndMergesKeepNeighbourLinksAndTheTreeReadsBackFromTheFile) {
  IntTree t(512);  // 472 bytes of page data: many levels from few entries
  std::vector<Entry> model;
  std::mt19937 rng(5);
  for (int32_t i = 0; i < 5000; ++i) {
    const int32_t key = static_cast<int32_t>(rng() % 100000) - 50000;
    t.Insert(key, i);
    model.emplace_back(key, i);
    // Commits in between put some splits into earlier committed states and leave others pending,
    // so both paths are exercised.
    if (i % 500 == 0) t.Commit();
  }
  std::shuffle(model.begin(), model.end(), rng);
  for (size_t i = 0; i < 3000; ++i) {
    // The model is shuffled, so the last 3000 entries are deleted in random order, which forces
    // merges across the whole tree.
    ASSERT_TRUE(t.Delete(model.back().first, model.back().second));
    model.pop_back();
    if (i % 700 == 0) t.Commit();
  }
  t.Commit();
  // With 472 data bytes per page, 2000 entries still need at least a root, one level of nodes and
  // the leaves.
  EXPECT_GE(t.Depth(), 3);
  ExpectLevelLinks(t);
  // The database is closed before a second tree is opened on the same file and root page number.
  // Everything checked after this point must have been written to the file.
  t.pm().CloseDatabase();

  // Read back from the file alone: nothing may have lived only in the cache.
  IntTree again(t.path(), t.rootNo());
  again.Check();
  ExpectLevelLinks(again);
  EXPECT_EQ(again.Walk(), Sorted(model));
}

TEST(BTreeTest, UnderfilledLeafMergesIntoItsLeftNeighbourThenRightThenTheRootCollapses) {
  IntTree t;
  // 546 = 3 × 182. The 364th insert makes two leaves of 182, and later inserts fill the right leaf
  // until it splits again at 364 entries.
  for (int32_t i = 0; i < 546; ++i) t.Insert(i, i);  // three leaves of 182
  auto leaves = Levels(t).back();
  ASSERT_EQ(leaves.size(), 3u);
  for (int32_t pageNo : leaves) EXPECT_EQ(t.Page(pageNo)->EntryCount(), 182);

  // The middle leaf falls below half (181 x 11 < 1999) and both fit in one page.
  ASSERT_TRUE(t.Delete(200, 200));
  // Deleting 200 leaves the middle leaf 181 entries, and 181 × 11 = 1991 is below half of 4016 -
  // 18, which is 1999. 181 + 182 = 363 entries fit in one page, so the middle leaf merges into the
  // first leaf, and its page is freed.
  t.Commit();
  auto now = Levels(t).back();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0], leaves[0]);
  EXPECT_EQ(now[1], leaves[2]);
  EXPECT_EQ(t.Page(leaves[0])->EntryCount(), 363);
  EXPECT_EQ(t.Page(leaves[0])->RightPageNo(), leaves[2]);
  EXPECT_EQ(t.Page(leaves[2])->LeftPageNo(), leaves[0]);
  // A page emptied by a merge is no longer marked as used in the free space manager.
  EXPECT_FALSE(t.pm().FreeSpaceManager()->GetPageUsageFromPFS(leaves[1]));
  t.Check();

  // Now the last leaf: 181 + 363 do not fit to the left and there is no right
  // neighbour, so nothing moves.
  ASSERT_TRUE(t.Delete(545, 545));
  EXPECT_EQ(Levels(t).back().size(), 2u);
  // Down to 181 in the first leaf: it has no left neighbour and goes right,
  // leaving the root one child, whose place it takes.
  for (int32_t i = 0; i < 183; ++i) ASSERT_TRUE(t.Delete(i, i));
  // After 182 deletes the first leaf holds 181 entries and merges right: 181 + 181 = 362 entries
  // fit. The root is left with one child, so the tree becomes one root leaf, and the 183rd delete
  // then removes key 182 from it.
  auto leaf = Levels(t);
  ASSERT_EQ(leaf.size(), 1u) << "the root took its only child's place";
  auto root = t.Root();
  EXPECT_TRUE(root->IsRoot() && root->IsLeaf());
  // 546 inserted, minus key 200, key 545 and keys 0 through 182, leaves 361 entries.
  EXPECT_EQ(root->EntryCount(), 546 - 1 - 1 - 183);
  EXPECT_EQ(root->LeftPageNo(), -1);
  EXPECT_EQ(root->RightPageNo(), -1);
  root.reset();
  t.Commit();
  t.Check();
  std::vector<Entry> expected;
  for (int32_t i = 183; i < 545; ++i) {
    if (i != 200) expected.emplace_back(i, i);
  }
  EXPECT_EQ(t.Walk(), expected);
}

TEST(BTreeTest, DeletingEverythingLeavesAnEmptyRootLeafAndFreesThePages) {
  IntTree t(512);
  std::vector<int32_t> keys(3000);
  std::iota(keys.begin(), keys.end(), 0);
  // Keys run 0 through 36, so each key repeats about 81 times with different references, and equal
  // keys spread over many leaves.
  for (int32_t k : keys) t.Insert(k % 37, k);
  t.Commit();
  std::set<int32_t> pages;
  for (const auto& level : Levels(t)) pages.insert(level.begin(), level.end());
  // Deleting in shuffled order empties leaves in the middle of the tree as well as at its edges.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  for (int32_t k : keys) ASSERT_TRUE(t.Delete(k % 37, k));
  t.Commit();
  auto root = t.Root();
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_EQ(root->EntryCount(), 0);
  // Every page the tree used, except the root, must be free again. The root stays in place as an
  // empty leaf.
  for (int32_t p : pages) {
    if (p != t.rootNo()) {
      EXPECT_FALSE(t.pm().FreeSpaceManager()->GetPageUsageFromPFS(p)) << p;
    }
  }
}

TEST(BTreeTest, ThousandEqualKeysAreOrderedByRecordIdAndFoundExactly) {
  IntTree t;
  std::vector<int32_t> refs(1000);
  // References 10 through 1009, inserted in shuffled order, so leaf order must come from sorting
  // by reference and not from the order of the inserts.
  std::iota(refs.begin(), refs.end(), 10);
  std::shuffle(refs.begin(), refs.end(), std::mt19937(42));
  // Keys 4 and 6 on both sides make the run of 5s start and end inside leaves instead of at the
  // edges of the tree.
  for (int32_t r = 0; r < 300; ++r) {
    t.Insert(4, r);
    t.Insert(6, r);
  }
  for (int32_t r : refs) t.Insert(5, r);
  t.Check();
  ASSERT_GE(Levels(t).back().size(), 3u) << "the equal keys span several leaves";

  const auto all = t.Walk();
  std::vector<Entry> fives;
  for (const auto& e : all) {
    if (e.first == 5) fives.push_back(e);
  }
  ASSERT_EQ(fives.size(), 1000u);
  // Within equal keys the walk yields references in ascending order: the i-th 5 carries reference
  // i + 10.
  for (size_t i = 0; i < fives.size(); ++i) EXPECT_EQ(fives[i].second, static_cast<int32_t>(i) + 10);

  for (int32_t r : refs) {
    TABSKeyPath path;
    ASSERT_TRUE(t.Find(5, r, path)) << r;
    EXPECT_EQ(t.At(path), Entry(5, r));
  }
  TABSKeyPath path;
  // References just above and below the stored range (5000 and 3) are not found, even though key 5
  // exists.
  EXPECT_FALSE(t.Find(5, 5000, path));
  EXPECT_FALSE(t.Find(5, 3, path));

  auto root = t.Root();
  // With `first` true the search stops on the lowest reference for the key (10), and with `first`
  // false on the highest (1009).
  ASSERT_TRUE(root->FindByCondition(0, true, IntKey(5).data(), scEqual, path));
  EXPECT_EQ(t.At(path), Entry(5, 10));
  ASSERT_TRUE(root->FindByCondition(0, false, IntKey(5).data(), scEqual, path));
  EXPECT_EQ(t.At(path), Entry(5, 1009));
  // Without a reference FindEntry stands on the first equal key.
  ASSERT_TRUE(root->FindEntry(0, IntKey(5).data(), nullptr, path));
  EXPECT_EQ(t.At(path), Entry(5, 10));
  root.reset();

  // Deleting by key and record ID removes exactly that entry.
  EXPECT_TRUE(t.Delete(5, 500));
  EXPECT_FALSE(t.Delete(5, 500));
  EXPECT_FALSE(t.Find(5, 500, path));
  EXPECT_TRUE(t.Find(5, 501, path));
  t.Check();
}

TEST(BTreeTest, FindByConditionMatchesTheModelForEveryOperatorOnADeepTree) {
  IntTree t(512);
  std::vector<Entry> model;
  std::mt19937 rng(9);
  for (int32_t i = 0; i < 4000; ++i) {
    // Only even keys are stored, so the odd probes below fall between stored keys. The range -2 to
    // 121 also lies below and above every stored key.
    const int32_t key = static_cast<int32_t>(rng() % 60) * 2;  // even keys 0..118, many duplicates
    t.Insert(key, i);
    model.emplace_back(key, i);
  }
  // Deletes leave stale separators behind; searches must not rely on them.
  for (int32_t i = 0; i < 4000; i += 3) {
    // Every third entry is removed by the exact key and reference it was inserted with.
    ASSERT_TRUE(t.Delete(model[static_cast<size_t>(i)].first, i));
  }
  std::vector<Entry> kept;
  for (int32_t i = 0; i < 4000; ++i) {
    if (i % 3 != 0) kept.push_back(model[static_cast<size_t>(i)]);
  }
  kept = Sorted(kept);
  ASSERT_GE(t.Depth(), 3);
  t.Check();
  auto root = t.Root();
  // Every key in the probe range is tried with every condition and both directions, and each
  // result is checked against `ModelFind` over the sorted survivors.
  for (int32_t k = -2; k <= 121; ++k) {
    for (int op = scNone; op <= scGreaterEqual; ++op) {
      for (bool first : {true, false}) {
        const auto cond = static_cast<TABSSearchCondition>(op);
        TABSKeyPath path;
        const bool found = root->FindByCondition(0, first, IntKey(k).data(), cond, path);
        const auto expected = ModelFind(kept, first, k, cond);
        ASSERT_EQ(found, expected.has_value()) << "k=" << k << " op=" << op << " first=" << first;
        if (found) {
          EXPECT_EQ(t.At(path), *expected) << "k=" << k << " op=" << op << " first=" << first;
        }
      }
    }
  }
}

TEST(BTreeTest, WalkingBackwardsAndForwardsGiveTheSameOrder) {
  IntTree t(512);
  std::mt19937 rng(3);
  // Keys below 300 for 2000 entries give runs of equal keys that cross leaf boundaries in both
  // walking directions.
  for (int32_t i = 0; i < 2000; ++i) t.Insert(static_cast<int32_t>(rng() % 300), i);
  const auto forward = t.Walk();
  EXPECT_EQ(forward.size(), 2000u);
  EXPECT_TRUE(std::is_sorted(forward.begin(), forward.end()));
  // Walking backwards must yield the same sequence as walking forwards, which shows the backward
  // walk returns the entries in ascending order.
  EXPECT_EQ(t.WalkBackwards(), forward);
}

TEST(BTreeTest, DeleteWithoutKeyScansTheLeafForTheReference) {
  IntTree t;
  // Keys go 0, 1, 2, 0, 1, …, so reference 4 sits under key 1 (4 % 3).
  for (int32_t i = 0; i < 10; ++i) t.Insert(i % 3, i);
  TABSKeyPath path;
  // With a null key, the delete searches for the reference alone. The second call fails because
  // the entry is already gone.
  EXPECT_TRUE(t.Root()->DeleteLeafEntry(0, nullptr, RefOf(4).data(), path));
  EXPECT_FALSE(t.Root()->DeleteLeafEntry(0, nullptr, RefOf(4).data(), path));
  // A delete by key and reference removes nothing when the reference exists only under another
  // key.
  EXPECT_FALSE(t.Delete(2, 4)) << "key 1 holds reference 4, not key 2";
  const auto all = t.Walk();
  EXPECT_EQ(all.size(), 9u);
  EXPECT_EQ(std::count(all.begin(), all.end(), Entry(1, 4)), 0);
}

TEST(BTreeTest, FreeAllPagesEmptiesOrDropsTheTree) {
  IntTree t(512);
  for (int32_t i = 0; i < 1500; ++i) t.Insert(i, i);
  t.Commit();
  std::set<int32_t> pages;
  for (const auto& level : Levels(t)) pages.insert(level.begin(), level.end());
  ASSERT_GT(pages.size(), 20u);

  auto root = t.Root();
  // `FreeAllPages` with `true` frees every page but the root, and `InitAsRoot` turns the root back
  // into an empty leaf.
  root->FreeAllPages(0, true);
  root->InitAsRoot();
  root.reset();
  t.Commit();
  EXPECT_TRUE(t.Walk().empty());
  for (int32_t p : pages) {
    // After this, only the root page is still marked as used.
    EXPECT_EQ(t.pm().FreeSpaceManager()->GetPageUsageFromPFS(p), p == t.rootNo()) << p;
  }
  t.Insert(1, 1);
  // With `false` the root page is freed too, dropping the tree.
  t.Root()->FreeAllPages(0, false);
  t.Commit();
  EXPECT_FALSE(t.pm().FreeSpaceManager()->GetPageUsageFromPFS(t.rootNo()));
}

TEST(BTreeTest, CancelledChangesLeaveTheCommittedTree) {
  IntTree t(512);
  // The committed tree has 1000 entries over keys 0 through 49. The later inserts widen the keys
  // to 0 through 69 and triple the entry count.
  for (int32_t i = 0; i < 1000; ++i) t.Insert(i % 50, i);
  t.Commit();
  const auto committed = t.Walk();
  // Splits, merges and a change of depth, all thrown away.
  for (int32_t i = 1000; i < 3000; ++i) t.Insert(i % 70, i);
  // `CancelChanges(0)` must restore every page touched since the last commit, including freed and
  // newly allocated ones, so the walk matches the committed tree.
  for (int32_t i = 0; i < 1000; i += 2) ASSERT_TRUE(t.Delete(i % 50, i));
  t.pm().CancelChanges(0);
  EXPECT_EQ(t.Walk(), committed);
  t.Check();
}

TEST(BTreeTest, KeyPathsCompareOnlyWithinOneShapeOfTree) {
  IntTree t(512);
  for (int32_t i = 0; i < 400; ++i) t.Insert(i, i);
  TABSKeyPath a, b;
  // Keys 10 and 11 sit in adjacent entries of one leaf, so their paths differ only in the last
  // entry number and compare as -1 and 1.
  ASSERT_TRUE(t.Find(10, 10, a));
  ASSERT_TRUE(t.Find(11, 11, b));
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  EXPECT_EQ(a.Compare(a), 0);
  TABSKeyPath far;
  ASSERT_TRUE(t.Find(390, 390, far));
  // Paths of equal depth that pass through different pages cannot be ordered, and comparing them
  // raises native error 20052.
  EXPECT_EQ(NativeCode([&] { a.Compare(far); }), 20052) << "same depth, other pages";
  TABSKeyPath shallow;
  // A one-level path built by hand from the root item has a different depth from `a`.
  shallow.AddItem(a.Item(0).PageNo, 0, 1);
  // Comparing paths of different depth raises native error 20051.
  EXPECT_EQ(NativeCode([&] { a.Compare(shallow); }), 20051);

  // Position as a fraction: first entry 0, later entries increasing below 1.
  TABSKeyPath first, last;
  ASSERT_TRUE(t.Root()->GetFirstPosition(0, first));
  ASSERT_TRUE(t.Root()->GetLastPosition(0, last));
  // The first entry maps to 0. The last entry maps to just under 1, since the fraction is taken
  // before that entry.
  EXPECT_EQ(first.GetApproxRecNoInPercents(), 0.0);
  EXPECT_GT(last.GetApproxRecNoInPercents(), 0.9);
  EXPECT_LT(last.GetApproxRecNoInPercents(), 1.0);
  EXPECT_LT(a.GetApproxRecNoInPercents(), far.GetApproxRecNoInPercents());

  // Bitmap numbers: digits EntryNo + 1 in base MaxEntries + 1, root first.
  const int64_t n = far.GetBitmapRecNoByIndexPosition(50);
  int64_t expected = 0;
  // Each level contributes one digit, its entry number plus one, in base 51 (50 + 1), with the
  // root's digit first.
  for (int32_t i = 0; i < far.Count; ++i) expected = expected * 51 + far.Item(i).EntryNo + 1;
  EXPECT_EQ(n, expected);
  TABSKeyPath filled;
  filled.FillItemsByBitmapRecNo(n, 50);
  ASSERT_EQ(filled.Count, far.Count);
  for (int32_t i = 0; i < far.Count; ++i) {
    EXPECT_EQ(filled.Item(i).EntryNo, far.Item(i).EntryNo);
    // A path rebuilt from a bitmap number has entry numbers but no page numbers, so every page
    // number is -1.
    EXPECT_EQ(filled.Item(i).PageNo, -1);
  }
  // 51 is 1 × 51 + 0, whose low digit is 0. A digit of 0 cannot come from entry number plus one,
  // so the number is refused.
  EXPECT_EQ(NativeCode([&] { filled.FillItemsByBitmapRecNo(51, 50); }), 20051) << "a zero digit";
}

// Temporary indexes live on header-less 4,096-byte pages, in memory and,
// past a limit, in a temporary file.
TEST(BTreeTest, TreesOnTemporaryPagesWithoutPageHeaders) {
  // With a limit of four memory pages, the tree must spill to a temporary file. With a limit of a
  // million pages, everything stays in memory.
  for (int32_t memoryPages : {1000000, 4}) {
    TABSTemporaryPageManager pm;
    pm.SetMaxMemoryPageCount(memoryPages);
    TABSRecordKeyRef keyRef;
    // The key is one signed 32-bit part, matching the `IntKey` bytes used for inserts and
    // searches.
    keyRef.AddPart(0, 1, 4, bftSignedInt32, false, false);
    const int32_t rootNo = TABSBTreePage::AddRoot(&pm, &keyRef, 0)->PageNo();
    std::vector<Entry> model;
    std::mt19937 rng(11);
    for (int32_t i = 0; i < 6000; ++i) {
      const int32_t key = static_cast<int32_t>(rng() % 1000);
      TABSKeyPath path;
      // The root is reopened by number for every insert because splits change the pages under it
      // while its page number stays the same.
      TABSBTreePage::Open(&pm, &keyRef, 0, rootNo)->InsertLeafEntry(0, IntKey(key).data(), RefOf(i).data(), path);
      model.emplace_back(key, i);
      // Changes are applied only every 1000 inserts, so many changed pages are pending at once.
      if (i % 1000 == 0) pm.ApplyChanges(0);
    }
    for (int32_t i = 0; i < 6000; i += 2) {
      TABSKeyPath path;
      ASSERT_TRUE(TABSBTreePage::Open(&pm, &keyRef, 0, rootNo)
                      ->DeleteLeafEntry(0, IntKey(model[static_cast<size_t>(i)].first).data(), RefOf(i).data(), path));
    }
    pm.ApplyChanges(0);
    // Only the four-page limit leads to a temporary file.
    EXPECT_EQ(pm.HasTempFile(), memoryPages == 4);
    auto root = TABSBTreePage::Open(&pm, &keyRef, 0, rootNo);
    // Temporary pages carry no page header, so the whole 4096 bytes hold page data.
    EXPECT_EQ(root->PageDataSize(), 4096);
    TABSKeyPath path;
    root->CheckIntegrity(0, path);
    std::vector<Entry> expected;
    for (int32_t i = 1; i < 6000; i += 2) expected.push_back(model[static_cast<size_t>(i)]);
    std::vector<Entry> read;
    ASSERT_TRUE(root->GetFirstPosition(0, path));
    // The do/while reads the first position before asking for the next, so the loop needs the
    // `ASSERT` that a first position exists.
    do {
      std::vector<uint8_t> key, ref;
      root->GetEntryAtPosition(0, path, &key, &ref);
      read.emplace_back(KeyInt(key), RefInt(ref));
    } while (root->GetNextPosition(0, path));
    EXPECT_EQ(read, Sorted(expected));
  }
}

// ---- integrity check ------------------------------------------------------------

class IntegrityTest : public ::testing::Test {
 protected:
  // The three leaves are the root's children 0, 1 and 2, holding keys 0 to 181, 182 to 363 and 364
  // to 545.
  void SetUp() override {
    for (int32_t i = 0; i < 546; ++i) t.Insert(i, i);  // root over three leaves of 182
    t.Commit();
    auto root = t.Root();
    for (int32_t i = 0; i < 3; ++i) leaves.push_back(root->GetChildPageNo(i));
  }
  // Returns 0 when `Check()` completes without an error, otherwise the native error code it
  // raised.
  int CheckCode() {
    return NativeCode([&] { t.Check(); });
  }
  // Entries start after the 18-byte page-data header. Leaf entries are 11 bytes and node entries
  // 9. Inside an entry, offset 1 holds the key's integer and offset 5 the reference or child page
  // number.
  uint8_t* EntryAt(RawPage& page, int32_t i, int32_t entrySize) { return page.data() + 18 + i * entrySize; }

  IntTree t;
  std::vector<int32_t> leaves;
};

TEST_F(IntegrityTest, ASoundTreePasses) { EXPECT_EQ(CheckCode(), 0); }

TEST_F(IntegrityTest, LeafEntriesOutOfOrder) {
  {
    RawPage leaf(t.pm(), leaves[1]);
    // Entry 5 of the middle leaf (key 187) gets key 100000, which is larger than the keys after it
    // in the same leaf.
    EncodeInt32(EntryAt(leaf, 5, 11) + 1, 100000);
  }
  EXPECT_EQ(CheckCode(), 20028);
}

TEST_F(IntegrityTest, EqualKeysWithRecordIdsOutOfOrder) {
  {
    RawPage leaf(t.pm(), leaves[1]);
    // Entry 6 (key 188) gets key 187, equal to entry 5. Entry 5's reference then becomes 999999,
    // larger than entry 6's reference of 188.
    EncodeInt32(EntryAt(leaf, 6, 11) + 1, 182 + 5);  // entries 5 and 6: equal keys
    const auto big = RefOf(999999);
    // Each edit sits in its own block, so the `RawPage` has gone out of scope before the tree is
    // checked.
    std::copy(big.begin(), big.end(), EntryAt(leaf, 5, 11) + 5);
  }
  EXPECT_EQ(CheckCode(), 20028);
}

TEST_F(IntegrityTest, SeparatorsOutOfOrderOrOutsideTheirChildren) {
  {
    RawPage root(t.pm(), t.rootNo());
    // The root's separators are 0, 182 and 364, so setting separator 1 to 400 puts it after
    // separator 2.
    EncodeInt32(EntryAt(root, 1, 9) + 1, 400);  // separator 1 above separator 2 (364)
  }
  EXPECT_EQ(CheckCode(), 20029);
  {
    RawPage root(t.pm(), t.rootNo());
    // 100 is below 181, the last key of child 0, so child 0 holds keys above the separator that
    // follows it.
    EncodeInt32(EntryAt(root, 1, 9) + 1, 100);  // below the last key of child 0
  }
  EXPECT_EQ(CheckCode(), 20030);
  {
    RawPage root(t.pm(), t.rootNo());
    EncodeInt32(EntryAt(root, 1, 9) + 1, 182);
    // Separator 1 is restored. Separator 2 becomes 365, above 364, the first key of child 2.
    EncodeInt32(EntryAt(root, 2, 9) + 1, 365);  // above the first key of child 2
  }
  EXPECT_EQ(CheckCode(), 20031);
}

TEST_F(IntegrityTest, EqualKeysAcrossChildrenWithRecordIdsOutOfOrder) {
  {
    // The last entry of leaf 0 and the first of leaf 1 get key 182; the
    // left one keeps the larger record ID.
    RawPage left(t.pm(), leaves[0]);
    // Key 182 is also the first key of leaf 1, whose reference is 182. With reference 999999 on
    // the left, equal keys across the two leaves are out of reference order.
    EncodeInt32(EntryAt(left, 181, 11) + 1, 182);
    const auto big = RefOf(999999);
    std::copy(big.begin(), big.end(), EntryAt(left, 181, 11) + 5);
  }
  EXPECT_EQ(CheckCode(), 20194);
}

TEST_F(IntegrityTest, BrokenLeafLinks) {
  {
    RawPage middle(t.pm(), leaves[1]);
    // Offset 2 of the page data is `LeftPageNo`. The middle leaf now names the right leaf as its
    // left neighbour.
    EncodeInt32(middle.data() + 2, leaves[2]);  // LeftPageNo
  }
  EXPECT_EQ(CheckCode(), 20033);
  {
    RawPage middle(t.pm(), leaves[1]);
    EncodeInt32(middle.data() + 2, leaves[0]);
    // The left link is restored, and offset 6, `RightPageNo`, now points back at the left leaf.
    EncodeInt32(middle.data() + 6, leaves[0]);  // RightPageNo
  }
  EXPECT_EQ(CheckCode(), 20034);
}

TEST_F(IntegrityTest, AChildMetTwiceIsACircularLink) {
  {
    RawPage root(t.pm(), t.rootNo());
    // The root's third child pointer now names the middle leaf, so the walk down reaches that leaf
    // twice.
    EncodeInt32(EntryAt(root, 2, 9) + 5, leaves[1]);
  }
  EXPECT_EQ(CheckCode(), 20032);
  // `FreeAllPages` notices the repeated child and raises the same error instead of freeing the
  // page a second time.
  EXPECT_EQ(NativeCode([&] { t.Root()->FreeAllPages(0, true); }), 20032) << "no page is freed twice";
}

// ---- damaged pages ------------------------------------------------------------

// 0 (the operation ended normally) or a native code of one of the engine's bands.
bool IsEngineCode(int code) {
  // Ranges 10000–10999, 20000–20999 and 30000–30999 count as engine errors, and 0 counts as a
  // plain answer. Any other code fails the damage tests.
  return code == 0 || (code >= 10000 && code <= 10999) || (code >= 20000 && code <= 20999) ||
         (code >= 30000 && code <= 30999);
}

class DamagedTreeTest : public ::testing::Test {
 protected:
  // Same starting tree as `IntegrityTest`: a root over three leaves of 182 entries.
  void SetUp() override {
    for (int32_t i = 0; i < 546; ++i) t.Insert(i, i);
    t.Commit();
    auto root = t.Root();
    for (int32_t i = 0; i < 3; ++i) leaves.push_back(root->GetChildPageNo(i));
  }
  // Every operation on the tree; each must end in an engine error or a plain
  // answer, never a crash or a hang.
  std::vector<int> RunAll() {
    // The operations run in this order, and `CancelChanges` after each one returns the tree to the
    // committed, damaged state before the next operation runs.
    std::vector<std::function<void()>> ops = {
        [&] { t.Insert(300, 300000); },
        [&] { t.Delete(300, 300); },
        [&] { TABSKeyPath p; t.Find(400, 400, p); },
        [&] { TABSKeyPath p; t.Root()->FindEntry(0, IntKey(400).data(), nullptr, p); },
        [&] { TABSKeyPath p; t.Root()->FindByCondition(0, true, IntKey(400).data(), scGreater, p); },
        [&] { TABSKeyPath p; t.Root()->FindByCondition(0, false, IntKey(400).data(), scLower, p); },
        [&] { t.Walk(); },
        [&] { t.WalkBackwards(); },
        [&] { t.Check(); },
        [&] { for (int32_t i = 0; i < 546; ++i) t.Delete(i, i); },
        [&] { t.Root()->FreeAllPages(0, true); },
    };
    std::vector<int> codes;
    for (auto& op : ops) {
      codes.push_back(NativeCode(op));
      // The damage was committed before `RunAll`, so cancelling keeps it while dropping whatever
      // the operation itself changed.
      t.pm().CancelChanges(0);
    }
    return codes;
  }

  IntTree t;
  std::vector<int32_t> leaves;
};

TEST_F(DamagedTreeTest, EntryCountOrKeySizeThatDoNotFitThePage) {
  {
    RawPage leaf(t.pm(), leaves[1]);
    // Offset 14 is `EntryCount`: 18 + 366 × 11 = 4044 bytes, more than the 4016 a page holds, so
    // opening the page fails with 20026.
    EncodeFixed16(leaf.data() + 14, 366);  // 18 + 366 x 11 > 4016
  }
  EXPECT_EQ(NativeCode([&] { t.Page(leaves[1]); }), 20026);
  t.Commit();
  const auto codes = RunAll();
  for (int code : codes) EXPECT_TRUE(code == 0 || code == 20026) << code;
  // At least 6 of the 11 operations must reach the damaged leaf and report 20026. The rest may
  // finish without touching it.
  EXPECT_GE(std::count(codes.begin(), codes.end(), 20026), 6) << ::testing::PrintToString(codes);

  {
    RawPage leaf(t.pm(), leaves[1]);
    EncodeFixed16(leaf.data() + 14, 182);
    // Offset 12 is `KeyPrefixSize`. The tree's keys take 5 bytes, and a page claiming 4 is refused
    // when opened.
    EncodeFixed16(leaf.data() + 12, 4);  // KeyPrefixSize other than the tree's
  }
  t.Commit();
  EXPECT_EQ(NativeCode([&] { t.Page(leaves[1]); }), 20026);
  {
    RawPage leaf(t.pm(), leaves[1]);
    EncodeFixed16(leaf.data() + 12, 5);
    // Offset 16 is `PagePrefixSize`. 18 + 4000 already passes 4016 before any entry, so the page
    // is refused.
    EncodeFixed16(leaf.data() + 16, 4000);  // PagePrefixSize pushing entries off the page
  }
  EXPECT_EQ(NativeCode([&] { t.Page(leaves[1]); }), 20026);
}

TEST_F(DamagedTreeTest, ChildPointingAtItsParentOrAnAncestor) {
  {
    RawPage root(t.pm(), t.rootNo());
    // The root's child 2 pointer (offset 18 + 2 × 9 + 5) now names the root itself.
    EncodeInt32(root.data() + 18 + 2 * 9 + 5, t.rootNo());
  }
  t.Commit();
  const auto codes = RunAll();
  for (int code : codes) EXPECT_TRUE(IsEngineCode(code)) << code;
  EXPECT_GE(std::count(codes.begin(), codes.end(), 20032), 5) << ::testing::PrintToString(codes);
}

TEST_F(DamagedTreeTest, CycleOfNodesBelowTheRoot) {
  // Turn leaf 2 into a node whose only child is the root's child 2 (itself)
  // and then into one pointing back up at the root.
  for (int32_t target : {leaves[2], t.rootNo()}) {
    {
      RawPage leaf(t.pm(), leaves[2]);
      // Offset 1 is `IsLeaf`. With it cleared, the page's single entry is read as a 9-byte node
      // entry whose child pointer starts at offset 18 + 5.
      leaf.data()[1] = 0;                  // IsLeaf 0
      EncodeFixed16(leaf.data() + 14, 1);  // one entry of 9 bytes
      EncodeInt32(leaf.data() + 18 + 5, target);
    }
    t.Commit();
    const auto codes = RunAll();
    for (int code : codes) EXPECT_TRUE(IsEngineCode(code)) << code;
    EXPECT_GE(std::count(codes.begin(), codes.end(), 20032), 3) << ::testing::PrintToString(codes);
  }
}

TEST_F(DamagedTreeTest, ChildOutsideTheFileOrOfAnotherPageType) {
  // The targets are a page number far past the end of the file, a negative number, and pages 0 and
  // 1. In each case at least 3 operations must fail with an engine error.
  for (int32_t target : {1 << 20, -7, 0, 1}) {
    {
      RawPage root(t.pm(), t.rootNo());
      EncodeInt32(root.data() + 18 + 2 * 9 + 5, target);
    }
    t.Commit();
    const auto codes = RunAll();
    for (int code : codes) EXPECT_TRUE(IsEngineCode(code)) << code;
    EXPECT_GE(std::count_if(codes.begin(), codes.end(), [](int c) { return c != 0; }), 3)
        << target << ": " << ::testing::PrintToString(codes);
  }
}

TEST_F(DamagedTreeTest, NeighbourLinkToItselfStopsAMerge) {
  {
    RawPage middle(t.pm(), leaves[1]);
    // The middle leaf's `LeftPageNo` now names the middle leaf itself.
    EncodeInt32(middle.data() + 2, leaves[1]);
  }
  t.Commit();
  // Deleting 200 leaves the middle leaf 181 entries, below half. The merge looks at the left
  // neighbour, finds the page itself, and stops with 20033.
  EXPECT_EQ(NativeCode([&] { t.Delete(200, 200); }), 20033);
  t.pm().CancelChanges(0);
}

}  // namespace
}  // namespace kestrel::engine
