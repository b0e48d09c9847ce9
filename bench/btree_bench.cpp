// B-tree speed on a real database file (4,056-byte pages): inserting and
// looking up 1,000,000 keys of a record index on one 32-bit integer field
// (5-byte keys, 6-byte record IDs), and filling a record page index.
// Inserts write the changes to the file every 1,000 keys, as a table does
// at the end of each of its data operations when it batches.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/index/btree_page.h"
#include "engine/index/page_index.h"
#include "engine/index/record_key_ref.h"
#include "engine/platform/coding.h"
#include "engine/storage/disk_page_manager.h"

using namespace kestrel::engine;

namespace {

// Keys 0 to 999,999, each inserted exactly once.
constexpr int32_t kKeyCount = 1000000;
constexpr int kCommitEvery = 1000;

// A fresh database file per test, named from the process ID and the test name so the trees never
// share a file. The destructor closes the file and deletes it.
struct TTree {
  explicit TTree(const std::string& name) : path("/tmp/kestrel-bench-" + std::to_string(::getpid()) + name) {
    pm.CreateAndOpenDatabase(path, {}, 4056, 8);
    // One signed 32-bit part. Callers leave byte 0 of each 5-byte key zero and encode the value
    // into bytes 1 to 4.
    keyRef.AddPart(0, 1, 4, bftSignedInt32, false, false);
    // Only the root's page number is kept; Insert and the lookups reopen the root from it.
    rootNo = TABSBTreePage::AddRoot(&pm, &keyRef, 0)->PageNo();
    // The empty root reaches the file before any key is inserted.
    pm.ApplyChanges(0);
  }
  ~TTree() {
    pm.CloseDatabase();
    std::remove(path.c_str());
  }

  void Insert(const std::vector<int32_t>& keys) {
    uint8_t key[5] = {0};
    uint8_t ref[6];
    TABSKeyPath path;
    int n = 0;
    for (int32_t k : keys) {
      EncodeInt32(key + 1, k);
      // Example: key 200 gives page 200 / 95 + 10 = 12 and slot 200 % 95 = 10. Each key has its
      // own record ID, which the lookups rebuild the same way.
      EncodeInt32(ref, k / 95 + 10);  // record IDs of 95-record pages
      EncodeFixed16(ref + 4, static_cast<uint16_t>(k % 95));
      TABSBTreePage::Open(&pm, &keyRef, 0, rootNo)->InsertLeafEntry(0, key, ref, path);
      if (++n % kCommitEvery == 0) pm.ApplyChanges(0);
    }
    // Writes whatever is left after the last full batch of 1,000.
    pm.ApplyChanges(0);
  }

  std::string path;
  TABSDiskPageManager pm;
  TABSRecordKeyRef keyRef;
  int32_t rootNo = -1;
};

std::vector<int32_t> Keys(bool shuffled) {
  std::vector<int32_t> keys(kKeyCount);
  std::iota(keys.begin(), keys.end(), 0);
  // Fixed seed 1, so every run shuffles into the same order.
  if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  return keys;
}

void BM_BTreeInsert(benchmark::State& state) {
  const auto keys = Keys(state.range(0) != 0);
  for (auto _ : state) {
    // Creating and deleting the file stay out of the timing; only the inserts are measured.
    state.PauseTiming();
    auto tree = std::make_unique<TTree>("insert");
    state.ResumeTiming();
    tree->Insert(keys);
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeyCount);
  state.SetLabel(state.range(0) ? "random order" : "ascending");
}
// Arg 0 inserts in ascending order, Arg 1 in shuffled order; one iteration each, since each builds
// a million-key file.
BENCHMARK(BM_BTreeInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BTreeLookup(benchmark::State& state) {
  // Built once, removed at exit.
  static const std::unique_ptr<TTree> tree = [] {
    auto t = std::make_unique<TTree>("lookup");
    t->Insert(Keys(true));
    return t;
  }();
  // Same seed as the insert order, so the probes follow the same permutation the tree was built
  // with.
  const auto probes = Keys(true);
  uint8_t key[5] = {0};
  uint8_t ref[6];
  for (auto _ : state) {
    auto root = TABSBTreePage::Open(&tree->pm, &tree->keyRef, 0, tree->rootNo);
    TABSKeyPath path;
    int64_t found = 0;
    for (int32_t k : probes) {
      EncodeInt32(key + 1, k);
      // FindEntry is given the key and the record ID, so the ID must be derived exactly as in
      // Insert.
      EncodeInt32(ref, k / 95 + 10);
      EncodeFixed16(ref + 4, static_cast<uint16_t>(k % 95));
      found += root->FindEntry(0, key, ref, path) ? 1 : 0;
    }
    // All 1,000,000 probes must hit; any miss marks the run as failed.
    if (found != kKeyCount) state.SkipWithError("a key was not found");
  }
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}
BENCHMARK(BM_BTreeLookup)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BTreeRangeByCondition(benchmark::State& state) {
  // Built once, removed at exit.
  static const std::unique_ptr<TTree> tree = [] {
    auto t = std::make_unique<TTree>("range");
    t->Insert(Keys(true));
    return t;
  }();
  uint8_t key[5] = {0};
  std::mt19937 rng(2);
  for (auto _ : state) {
    auto root = TABSBTreePage::Open(&tree->pm, &tree->keyRef, 0, tree->rootNo);
    for (int i = 0; i < 100000; ++i) {
      // Random start keys from a generator seeded with 2, all below kKeyCount.
      EncodeInt32(key + 1, static_cast<int32_t>(rng() % kKeyCount));
      TABSKeyPath path;
      // Calls alternate between true and false for the second argument.
      benchmark::DoNotOptimize(root->FindByCondition(0, i % 2 == 0, key, scGreaterEqual, path));
    }
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_BTreeRangeByCondition)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecordPageIndexFill(benchmark::State& state) {
  // 1,000,000 records of 95 to a page: about 10,500 pages, each found with
  // room and then counted up.
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = std::make_unique<TTree>("pages");
    TABSBTreeRecordPageIndex index(&tree->pm);
    index.SetMaxRecordsOnPage(95);
    index.CreateIndex(0);
    state.ResumeTiming();
    // New page numbers start at 10, the same base Insert uses for record IDs.
    int32_t nextPage = 10;
    for (int32_t i = 0; i < kKeyCount; ++i) {
      int32_t pageNo;
      // When the index offers no page with room, the next new page number is taken.
      if (!index.FindPageForNewRecord(0, pageNo)) pageNo = nextPage++;
      index.AddRecord(0, pageNo, 1);
      if ((i + 1) % kCommitEvery == 0) tree->pm.ApplyChanges(0);
    }
    tree->pm.ApplyChanges(0);
    state.PauseTiming();
    // Checked against the million records added, outside the timing.
    index.Validate(0, kKeyCount);
    tree.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}
BENCHMARK(BM_RecordPageIndexFill)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
