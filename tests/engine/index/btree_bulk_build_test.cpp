#include "engine/index/btree_bulk_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/engine/index/btree_fixture.h"

namespace kestrel::engine {
namespace {

using namespace test_btree;

// Sorted entries with runs of equal keys, so that references decide order.
std::vector<Entry> SortedEntries(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Entry> v;
  for (int i = 0; i < n; ++i) v.push_back({static_cast<int32_t>(rng() % (n / 4 + 1)) - n / 8, i});
  std::sort(v.begin(), v.end());
  return v;
}

void Build(IntTree& t, const std::vector<Entry>& entries, std::function<void()> pagesChanged = {},
           int32_t pagesPerChange = 4096) {
  TABSBTreeBulkBuilder builder(&t.pm(), &t.keyRef(), 0, t.rootNo(), std::move(pagesChanged), pagesPerChange);
  for (const Entry& e : entries) builder.Add(IntKey(e.first).data(), RefOf(e.second).data());
  builder.Finish();
}

// Sizes around the edges of one leaf, one node and more levels on small
// pages: the tree checks sound, walks both ways in the given order, finds
// every entry and keeps working under the ordinary inserts and deletes.
TEST(BTreeBulkBuildTest, BuiltTreesAreSoundAndBehaveAsInsertedOnes) {
  const uint16_t pageSize = 512;  // 472 bytes of data: 41 leaf entries, 50 node entries
  for (int n : {0, 1, 41, 42, 43, 41 * 50, 41 * 50 + 1, 5000, 20000}) {
    SCOPED_TRACE(n);
    IntTree t(pageSize);
    const std::vector<Entry> entries = SortedEntries(n, static_cast<uint32_t>(n));
    Build(t, entries);
    t.Check();
    ASSERT_EQ(t.Walk(), entries);
    ASSERT_EQ(t.WalkBackwards(), entries);
    auto root = t.Root();
    EXPECT_TRUE(root->IsRoot());
    EXPECT_EQ(root->LeftPageNo(), -1);
    EXPECT_EQ(root->RightPageNo(), -1);
    EXPECT_EQ(root->IsLeaf(), n <= 41);
    root.reset();
    for (size_t i = 0; i < entries.size(); i += 97) {
      TABSKeyPath path;
      ASSERT_TRUE(t.Find(entries[i].first, entries[i].second, path));
      EXPECT_EQ(t.At(path), entries[i]);
    }
    std::vector<Entry> model = entries;
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
      const Entry e{static_cast<int32_t>(rng() % 2000) - 1000, 1000000 + i};
      t.Insert(e.first, e.second);
      model.insert(std::upper_bound(model.begin(), model.end(), e), e);
      if (!model.empty() && i % 2 == 0) {
        const size_t at = rng() % model.size();
        ASSERT_TRUE(t.Delete(model[at].first, model[at].second));
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    t.Check();
    ASSERT_EQ(t.Walk(), model);
  }
}

// Commits in between leave the tree as it was until Finish gives the root
// its entries; reopened from the file, the finished tree is whole.
TEST(BTreeBulkBuildTest, CommitsBetweenPagesKeepTheOldTreeUntilTheEnd) {
  IntTree t(512);
  const std::vector<Entry> entries = SortedEntries(8000, 3);
  int commits = 0;
  {
    TABSBTreeBulkBuilder builder(&t.pm(), &t.keyRef(), 0, t.rootNo(),
                                 [&] {
                                   ++commits;
                                   t.Commit();
                                   EXPECT_TRUE(t.Walk().empty());
                                 },
                                 16);
    for (const Entry& e : entries) builder.Add(IntKey(e.first).data(), RefOf(e.second).data());
    builder.Finish();
  }
  t.Commit();
  EXPECT_GT(commits, 5);
  t.pm().CloseDatabase();
  IntTree reopened(t.path(), t.rootNo());
  reopened.Check();
  EXPECT_EQ(reopened.Walk(), entries);
}

TEST(BTreeBulkBuildTest, EntriesOutOfOrderAreRefused) {
  IntTree t(512);
  TABSBTreeBulkBuilder builder(&t.pm(), &t.keyRef(), 0, t.rootNo());
  builder.Add(IntKey(5).data(), RefOf(2).data());
  EXPECT_EQ(NativeCode([&] { builder.Add(IntKey(4).data(), RefOf(9).data()); }), 20020);
  EXPECT_EQ(NativeCode([&] { builder.Add(IntKey(5).data(), RefOf(2).data()); }), 20020);
  builder.Add(IntKey(5).data(), RefOf(3).data());
  builder.Finish();
  EXPECT_EQ(t.Walk(), (std::vector<Entry>{{5, 2}, {5, 3}}));
}

}  // namespace
}  // namespace kestrel::engine
