// Randomised model test: a B-tree on a real database file against a
// std::multimap, through long runs of inserts and deletes with many equal
// keys. Small pages make the tree deep, so splits, merges, separator
// refreshes and root collapses all happen many times and reach the file
// through the page manager's commits.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "tests/engine/index/btree_fixture.h"

namespace kestrel::engine {
namespace {

using namespace test_btree;

class BTreeModel {
 public:
  BTreeModel(uint16_t pageSize, int32_t keyRange, uint32_t seed) : tree(pageSize), keyRange_(keyRange), rng_(seed) {}

  int32_t RandomKey() { return static_cast<int32_t>(rng_() % static_cast<uint32_t>(keyRange_)); }
  // Record IDs that are unique but arrive in no particular order.
  int32_t NextRef() { return static_cast<int32_t>((++counter_ * 2654435761u) % 2000000000u); }

  void Insert() {
    const int32_t key = RandomKey();
    const int32_t ref = NextRef();
    tree.Insert(key, ref);
    model.emplace(key, ref);
  }

  void DeleteSome() {
    if (model.empty()) return;
    // A random live entry: a random key, then a random one of its duplicates.
    auto it = model.lower_bound(RandomKey());
    if (it == model.end()) it = model.begin();
    auto range = model.equal_range(it->first);
    const auto n = std::distance(range.first, range.second);
    std::advance(range.first, static_cast<std::ptrdiff_t>(rng_() % static_cast<uint32_t>(n)));
    ASSERT_TRUE(tree.Delete(range.first->first, range.first->second));
    model.erase(range.first);
  }

  void DeleteMissing() {
    const int32_t key = RandomKey();
    ASSERT_FALSE(tree.Delete(key, NextRef()));
  }

  std::vector<Entry> Expected() const {
    std::vector<Entry> v(model.begin(), model.end());
    std::sort(v.begin(), v.end());  // equal keys by record ID, as the tree keeps them
    return v;
  }

  void CheckSearches(int probes) {
    const auto expected = Expected();
    auto root = tree.Root();
    for (int i = 0; i < probes; ++i) {
      const int32_t k = static_cast<int32_t>(rng_() % static_cast<uint32_t>(keyRange_ + 2)) - 1;
      const auto op = static_cast<TABSSearchCondition>(rng_() % 6);
      const bool first = rng_() % 2 == 0;
      TABSKeyPath path;
      const bool found = root->FindByCondition(0, first, IntKey(k).data(), op, path);
      const auto want = ModelFind(expected, first, k, op);
      ASSERT_EQ(found, want.has_value()) << "k=" << k << " op=" << op << " first=" << first;
      if (found) {
        ASSERT_EQ(tree.At(path), *want) << "k=" << k << " op=" << op << " first=" << first;
      }
    }
    for (int i = 0; i < probes && !expected.empty(); ++i) {
      const Entry& e = expected[rng_() % expected.size()];
      TABSKeyPath path;
      ASSERT_TRUE(tree.Find(e.first, e.second, path));
      ASSERT_EQ(tree.At(path), e);
    }
  }

  void CheckAll() {
    tree.Check();
    const auto expected = Expected();
    ASSERT_EQ(tree.Walk(), expected);
    ASSERT_EQ(tree.WalkBackwards(), expected);
  }

  // A batch that is rolled back must leave the committed tree as it was.
  void CancelledBatch(int ops) {
    tree.Commit();
    const auto saved = model;
    for (int i = 0; i < ops; ++i) {
      if (rng_() % 2) {
        Insert();
      } else {
        DeleteSome();
      }
    }
    tree.pm().CancelChanges(0);
    model = saved;
  }

  IntTree tree;
  std::multimap<int32_t, int32_t> model;

 private:
  int32_t keyRange_;
  std::mt19937 rng_;
  uint32_t counter_ = 0;
};

void RunModel(uint16_t pageSize, int32_t keyRange, uint32_t seed, int operations, int minDepth) {
  BTreeModel m(pageSize, keyRange, seed);
  std::mt19937 rng(seed + 1);
  int maxDepth = 0;
  for (int op = 1; op <= operations; ++op) {
    // Phases of growth and shrinkage, so that the tree gains and loses levels.
    const int phase = (op / 15000) % 4;
    const uint32_t insertPercent = phase == 0 ? 80 : phase == 1 ? 50 : phase == 2 ? 20 : 65;
    const uint32_t roll = rng() % 100;
    if (roll < insertPercent) {
      m.Insert();
    } else if (roll < 98) {
      ASSERT_NO_FATAL_FAILURE(m.DeleteSome());
    } else {
      ASSERT_NO_FATAL_FAILURE(m.DeleteMissing());
    }
    if (op % 200 == 0) m.tree.Commit();
    if (op % 1000 == 0) {
      ASSERT_NO_FATAL_FAILURE(m.tree.Check()) << "after " << op;
      ASSERT_NO_FATAL_FAILURE(m.CheckSearches(20)) << "after " << op;
      maxDepth = std::max(maxDepth, m.tree.Depth());
    }
    if (op % 7000 == 0) {
      ASSERT_NO_FATAL_FAILURE(m.CancelledBatch(400));
    }
    if (op % 10000 == 0) {
      ASSERT_NO_FATAL_FAILURE(m.CheckAll()) << "after " << op;
    }
  }
  // Empty it completely: every merge and collapse down to an empty root leaf.
  while (!m.model.empty()) ASSERT_NO_FATAL_FAILURE(m.DeleteSome());
  m.tree.Commit();
  ASSERT_NO_FATAL_FAILURE(m.CheckAll());
  auto root = m.tree.Root();
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_EQ(root->EntryCount(), 0);
  EXPECT_GE(maxDepth, minDepth);
}

TEST(BTreeModelTest, SmallPagesManyDuplicates) { RunModel(512, 300, 20240501, 100000, 3); }

TEST(BTreeModelTest, DatabasePagesFewDistinctKeys) { RunModel(4056, 40, 7, 40000, 2); }

}  // namespace
}  // namespace kestrel::engine
