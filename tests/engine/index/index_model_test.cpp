// Randomised model test of the index manager: records with random keys are
// inserted, updated and deleted through the table's order of steps; every
// index is walked (both ways) and compared with the order a std::multimap
// keeps, record numbers and uniqueness are compared with the model, and every
// tree is checked for integrity. Keys share long prefixes, so cut key parts
// (maximum indexed size 20) are decided on whole values all the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>

#include "engine/index/record_index.h"
#include "tests/engine/index/index_test_table.h"

namespace kestrel::engine::test_index {
namespace {

// Model of one record. Each key field has a null flag beside its value, and the value counts only
// when the flag is false. `note` is in no index, so a change to it alone must leave every index
// order as it was.
struct MRecord {
  int id = 0;
  bool numNull = true;
  int num = 0;
  bool nameNull = true;
  std::string name;
  bool wnameNull = true;
  std::u16string wname;
  int note = 0;
};

// Reduces a difference or a `compare` result to -1, 0 or 1, so a whole result can be negated for a
// descending column.
int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }
// A null sorts before a value. When both are null or both are set it returns 0, and the caller
// compares values only in the second case.
int NullFirst(bool aNull, bool bNull) { return aNull == bNull ? 0 : (aNull ? -1 : 1); }
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The four indexes of the test, as comparisons of model records.
enum TIndexKind { kByNum, kByNameDesc, kByWideNumDesc, kById, kIndexKinds };

// Mirrors the definitions made in the constructor. byNum is ascending. byName is case-insensitive
// and descending, so nulls come last. byWideNum has `wname` ascending with nulls first, then `num`
// descending; only that second column's result is negated. byId is ascending. Ties return 0 and
// are broken by the record id in `Check`.
int CompareModel(TIndexKind kind, const MRecord& a, const MRecord& b) {
  switch (kind) {
    case kByNum:
      // Two nulls tie here with 0, rather than going on to compare `num` values that mean nothing.
      if (int c = NullFirst(a.numNull, b.numNull); c || a.numNull) return c;
      return Sign(a.num - b.num);
    case kByNameDesc: {
      int c = NullFirst(a.nameNull, b.nameNull);
      if (!c && !a.nameNull) c = Sign(Lower(a.name).compare(Lower(b.name)));
      return -c;
    }
    case kByWideNumDesc: {
      int c = NullFirst(a.wnameNull, b.wnameNull);
      if (!c && !a.wnameNull) c = Sign(a.wname.compare(b.wname));
      if (c) return c;
      c = NullFirst(a.numNull, b.numNull);
      if (!c && !a.numNull) c = Sign(a.num - b.num);
      return -c;
    }
    default:
      return Sign(a.id - b.id);
  }
}

using Key = std::pair<int32_t, uint16_t>;
// The record id as a pair, so `std::map` and the tie-break in `Check` order equal keys by page
// number, then item number.
Key KeyOf(const TABSPageItemID& id) { return {id.PageNo, id.PageItemNo}; }

class IndexModel {
 public:
  // Varchar 40 and wide 30 leave room for the longest generated values (29 and 18 characters).
  explicit IndexModel(uint32_t seed)
      : t({{"id", bftSignedInt32},
           {"name", bftVarchar, 40},
           {"wname", bftWideChar, 30},
           {"num", bftUnsignedInt16},
           {"note", bftSignedInt32}}),
        rng(seed) {
    // Ids are stored by kind, so `Check` can loop over kinds and open each index.
    indexes[kByNum] = t.AddIndex("byNum", {{"num"}});
    indexes[kByNameDesc] = t.AddIndex("byName", {{"name", true, true}});
    indexes[kByWideNumDesc] = t.AddIndex("byWideNum", {{"wname"}, {"num", true}});
    // Unique, so the `CanInsertRecord` and `CanUpdateRecord` checks on it have something to
    // refuse.
    indexes[kById] = t.AddIndex("byId", {{"id"}}, true);
  }

  // Roughly 50% inserts, 30% updates and 20% deletes. An empty model forces an insert, because
  // `Update` and `Delete` pick an existing record.
  void Run(int operations) {
    for (int op = 1; op <= operations; ++op) {
      const uint32_t dice = Rand(100);
      if (model.empty() || dice < 50) {
        Insert();
      } else if (dice < 80) {
        Update();
      } else {
        Delete();
      }
      // The reopen halfway checks that every tree and its definition survive a save and load of
      // the metadata.
      if (op % 300 == 0) Check();
      if (op == operations / 2) {
        t.Reopen();
        Check();
      }
      // An `ASSERT` inside a helper only returns from that helper, so the loop has to stop itself.
      if (::testing::Test::HasFatalFailure()) return;
    }
    Check();
    // Everything out again leaves empty trees behind.
    while (!model.empty()) Delete();
    Check();
  }

 private:
  // Uniform in [0, below-1]. `below` must be at least 1, which is why `RandomRecord` is never
  // called on an empty model.
  uint32_t Rand(uint32_t below) { return std::uniform_int_distribution<uint32_t>(0, below - 1)(rng); }

  std::string RandomName() {
    // Prefixes of 20 and 21 characters reach or pass the indexed size of 20, and the upper and
    // lower case forms tie under the case-insensitive index.
    static const char* const kPrefixes[] = {"", "abbaabbaabbaabbaabba", "ABBAABBAABBAABBAABBA", "ab",
                                            "aaaaaaaaaaaaaaaaaaaaa"};
    std::string s = kPrefixes[Rand(5)];
    const uint32_t tail = Rand(9);
    for (uint32_t i = 0; i < tail; ++i) s += "aAbB"[Rand(4)];
    return s;
  }
  std::u16string RandomWide() {
    static const char16_t* const kPrefixes[] = {u"", u"abababababab", u"aaaaaaaaaa", u"b"};
    std::u16string s = kPrefixes[Rand(4)];
    const uint32_t tail = Rand(7);
    for (uint32_t i = 0; i < tail; ++i) s += Rand(2) ? u'a' : u'b';
    return s;
  }
  // With `everything` set, all three key fields get fresh values. Otherwise each changes only by
  // chance. The id changes in a quarter of calls, taken from `nextId`, so it stays unique.
  void Randomise(MRecord& m, bool everything) {
    if (everything || Rand(2)) {
      m.numNull = Rand(10) == 0;
      m.num = static_cast<int>(Rand(30));
    }
    if (everything || Rand(3) == 0) {
      m.nameNull = Rand(10) == 0;
      m.name = RandomName();
    }
    if (everything || Rand(3) == 0) {
      m.wnameNull = Rand(8) == 0;
      m.wname = RandomWide();
    }
    if (Rand(4) == 0) m.id = nextId++;
    m.note = static_cast<int>(Rand(1000));
  }
  // Starts from an all-null record and sets only the non-null fields, so the null flags match the
  // model.
  Record ToRecord(const MRecord& m) {
    Record r = t.NewRecord();
    t.SetInt(r, "id", m.id);
    if (!m.numNull) t.SetInt(r, "num", m.num);
    if (!m.nameNull) t.SetStr(r, "name", m.name);
    if (!m.wnameNull) t.SetWide(r, "wname", m.wname);
    t.SetInt(r, "note", m.note);
    return r;
  }
  // Needs a non-empty model, because `Rand(0)` is not a valid call.
  TABSPageItemID RandomRecord() {
    auto it = model.begin();
    std::advance(it, Rand(static_cast<uint32_t>(model.size())));
    return {it->first.first, it->first.second};
  }

  void Insert() {
    MRecord m;
    m.id = nextId++;
    Randomise(m, true);
    const Record r = ToRecord(m);
    TABSIndex* byId = t.Indexes().OpenIndex(indexes[kById]);
    // Before the insert the fresh id must be accepted; afterwards the same record must be refused
    // as a duplicate.
    ASSERT_TRUE(byId->CanInsertRecord(kSession, r.data()));
    const TABSPageItemID id = t.Insert(r);
    model[KeyOf(id)] = m;
    ASSERT_FALSE(byId->CanInsertRecord(kSession, r.data()));
  }
  void Update() {
    const TABSPageItemID id = RandomRecord();
    MRecord m = model[KeyOf(id)];
    // The before image comes from the model, not from the table.
    const Record before = ToRecord(m);
    Randomise(m, false);
    const Record after = ToRecord(m);
    ASSERT_TRUE(t.Indexes().OpenIndex(indexes[kById])->CanUpdateRecord(kSession, before.data(), after.data()));
    t.Update(id, after);
    model[KeyOf(id)] = m;
  }
  void Delete() {
    const TABSPageItemID id = RandomRecord();
    t.Delete(id);
    model.erase(KeyOf(id));
  }

  void Check() {
    for (int k = 0; k < kIndexKinds; ++k) {
      const auto kind = static_cast<TIndexKind>(k);
      // Orders by the index's comparison, then by record id. This makes the order total, so the
      // multimap's int value is never used.
      auto less = [kind](const std::pair<MRecord, Key>& a, const std::pair<MRecord, Key>& b) {
        const int c = CompareModel(kind, a.first, b.first);
        return c != 0 ? c < 0 : a.second < b.second;
      };
      std::multimap<std::pair<MRecord, Key>, int, decltype(less)> order(less);
      for (const auto& [key, m] : model) order.emplace(std::make_pair(m, key), 0);
      Ids expected;
      for (const auto& entry : order) expected.push_back({entry.first.second.first, entry.first.second.second});

      SCOPED_TRACE(k);
      TABSIndex* index = t.Indexes().OpenIndex(indexes[k]);
      index->CheckIntegrity(kSession);
      TABSIndexPositionCache cache;
      // Only the forward walk uses the position cache, so both cached and uncached navigation are
      // compared with the model.
      ASSERT_EQ(t.Walk(indexes[k], true, &cache), expected);
      ASSERT_EQ(t.Walk(indexes[k], false), expected);
      if (expected.empty()) {
        // Record numbers are 1-based. Asking for 1 in an empty index, or for size+1 otherwise,
        // must raise the engine errors below.
        EXPECT_EQ(NativeCode([&] { t.Indexes().GetRecordIDByRecNo(kSession, indexes[k], 1); }), 20074);
        continue;
      }
      for (int probe = 0; probe < 5; ++probe) {
        const size_t i = Rand(static_cast<uint32_t>(expected.size()));
        EXPECT_EQ(t.Indexes().GetRecNoByRecordID(kSession, indexes[k], expected[i], nullptr),
                  static_cast<int64_t>(i + 1));
        EXPECT_EQ(t.Indexes().GetRecordIDByRecNo(kSession, indexes[k], static_cast<int64_t>(i + 1)), expected[i]);
      }
      EXPECT_EQ(NativeCode([&] {
                  t.Indexes().GetRecordIDByRecNo(kSession, indexes[k], static_cast<int64_t>(expected.size()) + 1);
                }),
                20075);
    }
  }

  TIndexTestTable t;
  std::mt19937 rng;
  int32_t indexes[kIndexKinds] = {};
  std::map<Key, MRecord> model;
  // Only ever grows, so an id handed out is never reused.
  int nextId = 1;
};

TEST(IndexModel, RandomChangesKeepEveryIndexInTheModelsOrder) {
  // Two seeds give two different operation sequences. A fatal failure in the first skips the
  // second.
  for (uint32_t seed : {20240601u, 7u}) {
    SCOPED_TRACE(seed);
    IndexModel model(seed);
    model.Run(2400);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kestrel::engine::test_index
