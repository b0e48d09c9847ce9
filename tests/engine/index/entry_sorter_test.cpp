#include "engine/index/entry_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/platform/abs_exception.h"
#include "engine/platform/file_fault.h"

namespace kestrel::engine {
namespace {

using Entries = std::vector<std::vector<uint8_t>>;

// Entries whose first two bytes are a key from a small range (so many
// compare equal) followed by random bytes, like a short key and a record ID.
Entries MakeEntries(int32_t entrySize, int64_t count, uint32_t keys, uint32_t seed) {
  std::mt19937 random(seed);
  Entries out(static_cast<size_t>(count), std::vector<uint8_t>(static_cast<size_t>(entrySize)));
  for (auto& e : out) {
    for (auto& b : e) b = static_cast<uint8_t>(random());
    const uint32_t key = random() % keys;
    e[0] = static_cast<uint8_t>(key >> 8);
    if (entrySize > 1) e[1] = static_cast<uint8_t>(key);
  }
  return out;
}

// The whole entry: a total order. The key alone: equal keys tie, and the
// sorter must keep them in the order they came in.
TABSEntrySorter::TCompare CompareFirst(int32_t bytes) {
  return [bytes](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, static_cast<size_t>(bytes)); };
}

Entries Model(Entries entries, int32_t compareBytes) {
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    return std::memcmp(a.data(), b.data(), static_cast<size_t>(compareBytes)) < 0;
  });
  return entries;
}

Entries Drain(TABSEntrySorter& sorter, int32_t entrySize) {
  Entries out;
  while (const uint8_t* e = sorter.Next()) out.emplace_back(e, e + entrySize);
  return out;
}

Entries SortAll(const Entries& in, int32_t entrySize, int64_t memory, int32_t compareBytes,
                int32_t* runs = nullptr) {
  TABSEntrySorter sorter(entrySize, memory, CompareFirst(compareBytes));
  for (const auto& e : in) sorter.Add(e.data());
  sorter.Finish();
  // The merge reads within the budget, or one entry per run when that is more.
  EXPECT_LE(sorter.MergeBufferBytes(),
            std::max<int64_t>(memory, int64_t{sorter.RunCount()} * entrySize));
  Entries out = Drain(sorter, entrySize);
  EXPECT_EQ(sorter.Next(), nullptr);
  EXPECT_EQ(sorter.Next(), nullptr);
  EXPECT_EQ(sorter.Count(), static_cast<int64_t>(in.size()));
  if (runs) *runs = sorter.RunCount();
  return out;
}

TEST(EntrySorterTest, MatchesStableSortForEverySizeAndBudget) {
  // Count in entries; zero or less: what MemoryBytes holds and -Count more.
  struct Case {
    int32_t EntrySize;
    int64_t MemoryBytes;
    int64_t Count;
    uint32_t Keys;
  };
  const Case cases[] = {
      {11, 1 << 20, 5000, 50},       // all in memory
      {11, 65536, 0, 50},            // exactly full: still no run
      {11, 65536, -1, 50},           // one entry over: a full run and a run of one
      {9, 8192, 20000, 3},           // many runs, very many equal keys
      {16, 30000, 20000, 65536},     // many runs, few equal keys
      {13, 1, 700, 4},               // a budget below one entry: one entry per run
      {24, 60, 700, 4},              // two entries per run
      {25, 3000, 3000, 30},          // the larger entries sorted through an index
      {1, 300, 3000, 256},           // one-byte entries
      {70000, 250000, 40, 5},        // entries bigger than a read-back chunk
      {11, 60000, 120000, 1000},     // over 1 MiB of runs: they go to a temporary file
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const int64_t capacity = TABSEntrySorter(c.EntrySize, c.MemoryBytes, CompareFirst(1)).Capacity();
    // The buffer keeps to the budget, but holds one entry at least.
    EXPECT_LE(capacity * c.EntrySize, std::max<int64_t>(c.MemoryBytes, c.EntrySize));
    const int64_t count = c.Count > 0 ? c.Count : capacity - c.Count;
    const int32_t expectedRuns =
        count <= capacity ? 0 : static_cast<int32_t>((count + capacity - 1) / capacity);
    const Entries in = MakeEntries(c.EntrySize, count, c.Keys, seed++);
    for (int32_t compareBytes : {c.EntrySize, std::min(2, c.EntrySize)}) {
      SCOPED_TRACE(testing::Message() << "entry " << c.EntrySize << " count " << count << " memory "
                                      << c.MemoryBytes << " compare " << compareBytes);
      int32_t runs = -1;
      const Entries out = SortAll(in, c.EntrySize, c.MemoryBytes, compareBytes, &runs);
      EXPECT_EQ(runs, expectedRuns);
      ASSERT_EQ(out.size(), in.size());
      EXPECT_TRUE(out == Model(in, compareBytes));
    }
  }
}

TEST(EntrySorterTest, EmptySorterDeliversNothing) {
  for (int64_t memory : {int64_t{0}, int64_t{1 << 20}}) {
    TABSEntrySorter sorter(11, memory, CompareFirst(11));
    sorter.Finish();
    EXPECT_EQ(sorter.Next(), nullptr);
    EXPECT_EQ(sorter.Next(), nullptr);
    EXPECT_EQ(sorter.Count(), 0);
    EXPECT_EQ(sorter.RunCount(), 0);
  }
}

TEST(EntrySorterTest, MisuseIsRefused) {
  EXPECT_THROW(TABSEntrySorter(0, 1024, CompareFirst(1)), std::invalid_argument);
  EXPECT_THROW(TABSEntrySorter(-5, 1024, CompareFirst(1)), std::invalid_argument);
  EXPECT_THROW(TABSEntrySorter(4, 1024, nullptr), std::invalid_argument);

  const uint8_t entry[4] = {1, 2, 3, 4};
  TABSEntrySorter sorter(4, 1024, CompareFirst(4));
  sorter.Add(entry);
  EXPECT_THROW(sorter.Next(), std::logic_error);
  sorter.Finish();
  EXPECT_THROW(sorter.Add(entry), std::logic_error);
  EXPECT_THROW(sorter.Finish(), std::logic_error);
  const uint8_t* got = sorter.Next();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::memcmp(got, entry, 4), 0);
  EXPECT_EQ(sorter.Next(), nullptr);
}

// A failing temporary file, at any read or write and whether it stays broken
// or fails once: the sorter raises an engine error (and keeps raising it),
// and never delivers a wrong or short sequence.
class EntrySorterFaultTest : public testing::Test {
 protected:
  void TearDown() override { platform::DisarmFileFaults(); }
};

TEST_F(EntrySorterFaultTest, FailingTemporaryFileRaisesAnEngineError) {
  constexpr int32_t kSize = 11;
  // Over 1 MiB of runs, so that they leave memory for a file.
  const Entries in = MakeEntries(kSize, 110000, 5000, 99);
  const Entries model = Model(in, kSize);
  const int64_t memory = 3000 * (kSize + 4);

  struct Outcome {
    bool Raised = false;
    int32_t Code = 0;
    bool RaisedAgain = false;
    Entries Out;
  };
  auto run = [&]() {
    Outcome o;
    TABSEntrySorter sorter(kSize, memory, CompareFirst(kSize));
    try {
      for (const auto& e : in) sorter.Add(e.data());
      sorter.Finish();
      o.Out = Drain(sorter, kSize);
    } catch (const EABSException& e) {
      o.Raised = true;
      o.Code = e.NativeError();
      try {
        if (sorter.Count() < static_cast<int64_t>(in.size())) sorter.Add(in[0].data());
        else sorter.Next();
      } catch (const EABSException&) {
        o.RaisedAgain = true;
      }
    }
    return o;
  };

  platform::ArmFileFaults({0, EIO, true, nullptr});
  const Outcome clean = run();
  const uint64_t operations = platform::FileOperationCount();
  platform::DisarmFileFaults();
  ASSERT_FALSE(clean.Raised);
  ASSERT_TRUE(clean.Out == model);
  ASSERT_GT(operations, 20u);

  std::vector<uint64_t> points = {1, 2, 3, operations - 1, operations};
  for (uint64_t k = 4; k < operations - 1; k += operations / 12) points.push_back(k);
  for (uint64_t k : points) {
    for (bool persistent : {true, false}) {
      SCOPED_TRACE(testing::Message() << "operation " << k << " of " << operations
                                      << (persistent ? " persistent" : " once"));
      platform::ArmFileFaults({k, EIO, persistent, nullptr});
      const Outcome o = run();
      platform::DisarmFileFaults();
      ASSERT_TRUE(platform::FileFaultFired());
      ASSERT_TRUE(o.Raised);
      EXPECT_TRUE(o.Code == 10147 || o.Code == 10152 || o.Code == 10153) << o.Code;
      EXPECT_TRUE(o.RaisedAgain);
    }
  }
}

}  // namespace
}  // namespace kestrel::engine
