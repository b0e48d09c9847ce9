/*
 * These tests drive a disk record manager on a real database file and compare what it stores and
 * returns with a std::map keyed by (page number, slot). The fixture creates the file and one
 * table's record page index in SetUp. Reopen saves the metadata and counters, closes the file,
 * opens it again and loads them back, so a test can check that state outlives the file.
 * CheckAgainst joins the checks that must agree with the map: the record count, index validation,
 * forward and backward physical walks, and record-number conversion in both directions. Other
 * tests cover slot reuse, release of emptied pages, positions on foreign pages, layout limits, a
 * failed add, an index rebuild and a record bitmap.
 */
#include "engine/index/record_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/io/memory_stream.h"
#include "engine/index/page_index.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/index/record_bitmap.h"
#include "engine/index/record_page.h"
#include "tests/engine/records/table_fixtures.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using test::NativeCode;
using Key = std::pair<int32_t, uint16_t>;

// Key orders identifiers by page first, then slot, so iterating a std::map over Key gives the same
// order as the manager's physical walk.
Key KeyOf(const TABSPageItemID& id) { return {id.PageNo, id.PageItemNo}; }
TABSPageItemID IdOf(const Key& k) { return {k.first, k.second}; }

constexpr int32_t kSession = 0;
constexpr int32_t kTableID = 67;

// A record manager on a real database file, with the layout of a name table
// (305-byte records, 13 per page) unless a test asks for another.
class RecordManagerTest : public ::testing::Test {
 protected:
  // Order matters: definitions are built before Open, and the new page index is applied to the
  // file before any test runs, so Reopen and CancelChanges in TearDown never drop it.
  void SetUp() override {
    path = dir.File("r.rbp");
    pm = std::make_unique<TABSDiskPageManager>();
    pm->CreateAndOpenDatabase(path, {}, 4056, 8);
    test::BuildNameTable(defs, kTableID, "p_name");
    Open();
    rm->CreateRecordPageIndex(kSession);
    pm->ApplyChanges(kSession);
  }
  // The manager is destroyed before the session's unapplied changes are cancelled.
  void TearDown() override {
    rm.reset();
    pm->CancelChanges(kSession);
  }

  // Init takes the memory size, disk size and field count from the definitions; tests that need
  // another layout build their own manager rather than calling Open.
  void Open(int32_t tableId = kTableID) {
    rm = std::make_unique<TABSDiskRecordManager>(pm.get(), &defs.Fields, nullptr, tableId);
    rm->Init(defs.Fields.GetMemoryRecordBufferSize(), defs.Fields.GetDiskRecordBufferSize(),
             defs.Fields.Count());
  }

  // Closes the file and opens it again, the way a table is opened: the
  // index root from the stored definition, the counters from their image.
  void Reopen() {
    // Pending changes are applied first so that the reopened file holds the pages the saved
    // metadata and counters refer to.
    pm->ApplyChanges(kSession);
    TABSMemoryStream meta;
    rm->SaveMetadata(meta);
    std::vector<uint8_t> counters;
    int32_t offset = 0;
    // SaveMostUpdated writes the counters into the byte vector starting at offset; the load below
    // must consume exactly 8 bytes of that image.
    rm->SaveMostUpdated(counters, offset);
    rm.reset();
    pm->CloseDatabase();
    pm = std::make_unique<TABSDiskPageManager>();
    bool ro = false, repair = false, multi = false;
    pm->OpenDatabase(path, {}, ro, repair, false, multi);
    Open();
    meta.SetPosition(0);
    rm->LoadMetadata(meta);
    offset = 0;
    rm->LoadMostUpdated(counters.data(), static_cast<int32_t>(counters.size()), offset);
    EXPECT_EQ(offset, 8);
  }

  // Every byte, null bitmap included, comes from the fixture's fixed-seed generator, so the
  // records repeat from run to run.
  std::vector<uint8_t> RandomRecord() {
    std::vector<uint8_t> r(static_cast<size_t>(rm->RecordBufferSize()));
    for (auto& b : r) b = static_cast<uint8_t>(rng());
    return r;
  }

  TABSPageItemID Add(const std::vector<uint8_t>& record) {
    TABSPageItemID id;
    EXPECT_TRUE(rm->AddRecord(kSession, record.data(), id));
    return id;
  }

  // FirstPosition or LastPosition place the start before the first or after the last record; the
  // tests pass an empty identifier whenever they set either one.
  TABSNavigationInfo Navigate(TABSGetRecordMode mode, TABSPageItemID from, bool first = false,
                              bool last = false, uint8_t* buffer = nullptr) {
    TABSNavigationInfo nav;
    nav.GetRecordMode = mode;
    nav.RecordID = from;
    nav.FirstPosition = first;
    nav.LastPosition = last;
    nav.RecordBuffer = buffer;
    rm->GetRecordBuffer(kSession, nav);
    return nav;
  }

  // Physical order, forward or backward, with each record's content.
  std::vector<std::pair<Key, std::vector<uint8_t>>> Walk(bool forward) {
    std::vector<std::pair<Key, std::vector<uint8_t>>> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(rm->RecordBufferSize()));
    // A forward walk starts before the first record, a backward walk after the last.
    TABSNavigationInfo nav = Navigate(forward ? grmNext : grmPrior, {}, forward, !forward, buffer.data());
    while (nav.GetRecordResult == grrOK) {
      out.emplace_back(KeyOf(nav.RecordID), buffer);
      // Stops a walk that never ends; 100000 is far above any record count these tests reach.
      if (out.size() > 100000) break;
      nav = Navigate(forward ? grmNext : grmPrior, nav.RecordID, false, false, buffer.data());
    }
    // A complete walk must end in EOF going forward and BOF going backward, not in grrError.
    EXPECT_EQ(nav.GetRecordResult, forward ? grrEOF : grrBOF);
    return out;
  }

  // Record numbers are 1-based in map order: for the k-th key GetRecNo must give k and SetRecNo(k)
  // must give the key back; one past the last number must raise native code 20113.
  void CheckAgainst(const std::map<Key, std::vector<uint8_t>>& model) {
    ASSERT_EQ(rm->RecordCount(), static_cast<int64_t>(model.size()));
    rm->ValidateRecordPageIndex(kSession);
    const auto forward = Walk(true);
    ASSERT_EQ(forward.size(), model.size());
    auto it = model.begin();
    for (const auto& [key, content] : forward) {
      ASSERT_EQ(key, it->first);
      ASSERT_EQ(content, it->second);
      ++it;
    }
    auto backward = Walk(false);
    // Reversed, the backward walk must match the forward one in both identifiers and content.
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, forward);
    int64_t expected = 1;
    for (const auto& [key, content] : model) {
      int64_t recNo = 0;
      rm->GetRecNo(kSession, IdOf(key), recNo);
      ASSERT_EQ(recNo, expected);
      TABSPageItemID id;
      rm->SetRecNo(kSession, expected, id);
      ASSERT_EQ(KeyOf(id), key);
      ++expected;
    }
    TABSPageItemID id;
    ASSERT_EQ(NativeCode([&] { rm->SetRecNo(kSession, expected, id); }), 20113);
  }

  kestrel::test::TempDir dir;
  std::string path;
  std::unique_ptr<TABSDiskPageManager> pm;
  test::TTableDefs defs;
  std::unique_ptr<TABSDiskRecordManager> rm;
  // Fixed seed, so random records and the random operation sequence are the same on every run.
  std::mt19937 rng{2024};
};

// On an empty table every mode from every start gives EOF, even from a position such as {5, 0},
// and SetRecNo raises the same code for 1 and for 0.
TEST_F(RecordManagerTest, EmptyTableAnswersEndOfFileToEverything) {
  // 305-byte records give 13 slots per page, the same count CalcMaxRecordsOnPage(4016, 305) gives
  // in the record page tests.
  EXPECT_EQ(rm->MaxRecordsOnPage(), 13);
  for (TABSGetRecordMode mode : {grmCurrent, grmNext, grmPrior}) {
    for (auto [first, last] : {std::pair{true, false}, std::pair{false, true}, std::pair{false, false}}) {
      EXPECT_EQ(Navigate(mode, {5, 0}, first, last).GetRecordResult, grrEOF);
    }
  }
  TABSPageItemID id;
  EXPECT_EQ(NativeCode([&] { rm->SetRecNo(kSession, 1, id); }), 20113);
  EXPECT_EQ(NativeCode([&] { rm->SetRecNo(kSession, 0, id); }), 20113);
}

TEST_F(RecordManagerTest, RecordsFillANewPageFromSlotZero) {
  const auto r1 = RandomRecord(), r2 = RandomRecord();
  const TABSPageItemID a = Add(r1);
  const TABSPageItemID b = Add(r2);
  EXPECT_EQ(a.PageItemNo, 0);
  EXPECT_EQ(b.PageNo, a.PageNo);
  EXPECT_EQ(b.PageItemNo, 1);
  EXPECT_EQ(rm->RecordCount(), 2);
  EXPECT_EQ(rm->TableState(), 2);
  {
    // The guard releases the page at the end of the block; the page must carry this table's
    // identifier, 67.
    TABSPageGuard page(pm.get(), pm->GetPage(kSession, a.PageNo, ptTableRecord));
    EXPECT_EQ(page->ObjectID(), kTableID);
  }
  // Navigation from before the first / after the last record, and in place.
  std::vector<uint8_t> out(r1.size());
  TABSNavigationInfo nav = Navigate(grmNext, {}, true, false, out.data());
  EXPECT_EQ(nav.GetRecordResult, grrOK);
  EXPECT_EQ(KeyOf(nav.RecordID), KeyOf(a));
  EXPECT_EQ(out, r1);
  // A successful read clears FirstPosition in the returned info.
  EXPECT_FALSE(nav.FirstPosition);
  EXPECT_EQ(Navigate(grmPrior, {}, true).GetRecordResult, grrBOF);
  // grmCurrent needs an actual record, so a start before the first or after the last record is an
  // error rather than BOF or EOF.
  EXPECT_EQ(Navigate(grmCurrent, {}, true).GetRecordResult, grrError);
  EXPECT_EQ(KeyOf(Navigate(grmPrior, {}, false, true).RecordID), KeyOf(b));
  EXPECT_EQ(Navigate(grmNext, {}, false, true).GetRecordResult, grrEOF);
  EXPECT_EQ(Navigate(grmCurrent, {}, false, true).GetRecordResult, grrError);
  EXPECT_EQ(Navigate(grmCurrent, b, false, false, out.data()).GetRecordResult, grrOK);
  EXPECT_EQ(out, r2);
  // Slot 2 is past both records on the page, so reading it is an error.
  EXPECT_EQ(Navigate(grmCurrent, {b.PageNo, 2}).GetRecordResult, grrError);
  EXPECT_EQ(Navigate(grmPrior, a).GetRecordResult, grrBOF);
  EXPECT_EQ(Navigate(grmNext, b).GetRecordResult, grrEOF);
}

// Six adds fill slots 0 to 5; deleting 4 and then 1 leaves two holes, the next add takes 1, the
// lowest, and the one after takes 4.
TEST_F(RecordManagerTest, FreedSlotsAreReusedLowestFirst) {
  std::vector<TABSPageItemID> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(Add(RandomRecord()));
  ASSERT_TRUE(rm->DeleteRecord(kSession, ids[4]));
  ASSERT_TRUE(rm->DeleteRecord(kSession, ids[1]));
  EXPECT_FALSE(rm->DeleteRecord(kSession, ids[1]));
  // TableState counts successful changes only: 6 adds plus 2 deletes gives 8, and the repeated
  // delete of slot 1 adds nothing.
  EXPECT_EQ(rm->TableState(), 8);
  const auto late = RandomRecord();
  const TABSPageItemID c = Add(late);
  EXPECT_EQ(c.PageItemNo, 1);
  // Physical order is slot order, not insertion order.
  const auto order = Walk(true);
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[1].first, KeyOf(c));
  EXPECT_EQ(order[1].second, late);
  EXPECT_EQ(Add(RandomRecord()).PageItemNo, 4);
}

// One add and one update give TableState 2; each failed update below (empty slot, slot past the
// page, negative page, far page) changes neither state nor count.
TEST_F(RecordManagerTest, UpdateChangesOnlyExistingRecords) {
  const TABSPageItemID a = Add(RandomRecord());
  const auto changed = RandomRecord();
  ASSERT_TRUE(rm->UpdateRecord(kSession, changed.data(), a));
  EXPECT_EQ(rm->TableState(), 2);
  std::vector<uint8_t> out(changed.size());
  Navigate(grmCurrent, a, false, false, out.data());
  EXPECT_EQ(out, changed);
  EXPECT_FALSE(rm->UpdateRecord(kSession, changed.data(), {a.PageNo, 1}));
  EXPECT_FALSE(rm->UpdateRecord(kSession, changed.data(), {a.PageNo, 500}));
  EXPECT_FALSE(rm->UpdateRecord(kSession, changed.data(), {-3, 0}));
  EXPECT_FALSE(rm->UpdateRecord(kSession, changed.data(), {1 << 28, 0}));
  EXPECT_EQ(rm->TableState(), 2);
  EXPECT_EQ(rm->RecordCount(), 1);
}

// At 13 per page, the first 13 records fill one page and the 14th starts a new page at slot 0.
TEST_F(RecordManagerTest, DeletingThelastRecordOfAPageRemovesThePage) {
  std::vector<TABSPageItemID> ids;
  for (int i = 0; i < 14; ++i) ids.push_back(Add(RandomRecord()));
  const TABSPageItemID lonely = ids[13];
  ASSERT_NE(lonely.PageNo, ids[0].PageNo);
  ASSERT_EQ(lonely.PageItemNo, 0);
  // Applied so that the free-space map reports the lonely page as in use before it is emptied.
  pm->ApplyChanges(kSession);
  ASSERT_TRUE(pm->FreeSpaceManager()->GetPageUsageFromPFS(lonely.PageNo));

  ASSERT_TRUE(rm->DeleteRecord(kSession, lonely));
  // Once its last record goes, the page has no entry in the page index, which answers -1.
  EXPECT_EQ(rm->RecordPageIndex().GetPageValue(kSession, lonely.PageNo), -1);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);  // before and after the change reaches the file
    EXPECT_EQ(Navigate(grmNext, lonely).GetRecordResult, grrEOF);
    EXPECT_EQ(KeyOf(Navigate(grmPrior, lonely).RecordID), KeyOf(ids[12]));
    EXPECT_EQ(Navigate(grmCurrent, lonely).GetRecordResult, grrError);
    int64_t recNo = 0;
    // GetRecNo reports -1 for a position that holds no record.
    rm->GetRecNo(kSession, lonely, recNo);
    EXPECT_EQ(recNo, -1);
    EXPECT_FALSE(rm->DeleteRecord(kSession, lonely));
    pm->ApplyChanges(kSession);
  }
  // Only after the apply does the free-space map show the page released.
  EXPECT_FALSE(pm->FreeSpaceManager()->GetPageUsageFromPFS(lonely.PageNo));
  rm->ValidateRecordPageIndex(kSession);
}

// The positions tried are the page index root, a record of another table, pages 0 and 1, a page
// far beyond the file, and a negative page. From each, Next gives EOF and Prior gives the table's
// last record b, the same answers as from past the end; none of them can be read, updated, deleted
// or numbered.
TEST_F(RecordManagerTest, PositionsOnPagesOfOtherKindsAreNotRecords) {
  const TABSPageItemID a = Add(RandomRecord());
  const TABSPageItemID b = Add(RandomRecord());
  const int32_t indexRoot = rm->RecordPageIndex().RootPageNo();
  // A page of another table of the same file.
  test::TTableDefs otherDefs;
  test::BuildNameTable(otherDefs, 90, "Site");
  TABSDiskRecordManager other(pm.get(), &otherDefs.Fields, nullptr, 90);
  // Sizes are passed directly: 305 bytes in memory and on disk, 2 fields, matching the name table
  // layout.
  other.Init(305, 305, 2);
  other.CreateRecordPageIndex(kSession);
  TABSPageItemID foreign;
  ASSERT_TRUE(other.AddRecord(kSession, RandomRecord().data(), foreign));

  for (TABSPageItemID pos : {TABSPageItemID{indexRoot, 0}, foreign, TABSPageItemID{0, 0},
                             TABSPageItemID{1, 0}, TABSPageItemID{1 << 24, 0}, TABSPageItemID{-1, 0}}) {
    SCOPED_TRACE(pos.PageNo);
    EXPECT_EQ(Navigate(grmNext, pos).GetRecordResult, grrEOF);
    EXPECT_EQ(KeyOf(Navigate(grmPrior, pos).RecordID), KeyOf(b));
    EXPECT_EQ(Navigate(grmCurrent, pos).GetRecordResult, grrError);
    EXPECT_FALSE(rm->UpdateRecord(kSession, RandomRecord().data(), pos));
    EXPECT_FALSE(rm->DeleteRecord(kSession, pos));
    int64_t recNo = 0;
    rm->GetRecNo(kSession, pos, recNo);
    EXPECT_EQ(recNo, -1);
  }
  EXPECT_EQ(rm->RecordCount(), 2);
  EXPECT_EQ(other.RecordCount(), 1);
  (void)a;
}

// Records whose size leaves no room on a page are refused when Init is called: 4017 bytes raises
// 20174, while 4013 bytes fits exactly once per page.
TEST_F(RecordManagerTest, RecordsThatCannotFitAPageAreRefused) {
  test::TTableDefs wide;
  TABSFieldDef* f = wide.Fields.AddCreated();
  f->SetName("text");
  f->SetFieldDefDataType(aftWideChar, 2007);  // 4016 bytes with the bitmap
  wide.Fields.RecalcFieldOffsets();
  TABSDiskRecordManager big(pm.get(), &wide.Fields, nullptr, 5);
  EXPECT_EQ(NativeCode([&] { big.Init(4017, 4017, 1); }), 20174);
  f->SetFieldDefDataType(aftWideChar, 2005);  // 4013 bytes: one per page
  wide.Fields.RecalcFieldOffsets();
  big.Init(4013, 4013, 1);
  EXPECT_EQ(big.MaxRecordsOnPage(), 1);

  TABSFieldDefs none;
  TABSDiskRecordManager empty(pm.get(), &none, nullptr, 6);
  // A layout with no fields raises one code; name-table fields with disk size 300 instead of 305
  // raise another.
  EXPECT_EQ(NativeCode([&] { empty.Init(0, 0, 0); }), 20142);
  TABSDiskRecordManager mismatch(pm.get(), &defs.Fields, nullptr, 6);
  EXPECT_EQ(NativeCode([&] { mismatch.Init(305, 300, 2); }), 10002);
}

// Opening the index at -1 makes AddRecord fail; the failed add must leave the count at 1,
// TableState at 1 and the caller's id untouched at page 77.
TEST_F(RecordManagerTest, AFailedAddChangesNoCounter) {
  Add(RandomRecord());
  const int32_t root = rm->RecordPageIndex().RootPageNo();
  rm->RecordPageIndex().OpenIndex(-1);
  TABSPageItemID id{77, 7};
  EXPECT_FALSE(rm->AddRecord(kSession, RandomRecord().data(), id));
  EXPECT_EQ(rm->RecordCount(), 1);
  EXPECT_EQ(rm->TableState(), 1);
  EXPECT_EQ(id.PageNo, 77);
  rm->RecordPageIndex().OpenIndex(root);
  // With the index restored, a null record buffer is refused as well.
  EXPECT_FALSE(rm->AddRecord(kSession, nullptr, id));
}

// 40 records at 13 per page take 4 pages (13, 13, 13, 1). Empty must give back every record page
// and zero both counters; Delete must also give back the index root page.
TEST_F(RecordManagerTest, EmptyAndDeleteReleaseEveryRecordPage) {
  std::vector<int32_t> pages;
  for (int i = 0; i < 40; ++i) {
    const TABSPageItemID id = Add(RandomRecord());
    if (pages.empty() || pages.back() != id.PageNo) pages.push_back(id.PageNo);
  }
  ASSERT_EQ(pages.size(), 4u);
  pm->ApplyChanges(kSession);
  rm->Empty(kSession);
  EXPECT_EQ(rm->RecordCount(), 0);
  EXPECT_EQ(rm->TableState(), 0);
  EXPECT_EQ(Navigate(grmNext, {}, true).GetRecordResult, grrEOF);
  pm->ApplyChanges(kSession);
  for (int32_t p : pages) EXPECT_FALSE(pm->FreeSpaceManager()->GetPageUsageFromPFS(p)) << p;
  rm->ValidateRecordPageIndex(kSession);

  const TABSPageItemID again = Add(RandomRecord());
  EXPECT_EQ(again.PageItemNo, 0);
  const int32_t root = rm->RecordPageIndex().RootPageNo();
  rm->Delete(kSession);
  pm->ApplyChanges(kSession);
  EXPECT_FALSE(pm->FreeSpaceManager()->GetPageUsageFromPFS(again.PageNo));
  EXPECT_FALSE(pm->FreeSpaceManager()->GetPageUsageFromPFS(root));
}

// The BParty layout is 50 bytes in memory and 42 on disk with 12 fields, so
// CalcMaxRecordsOnPage(4016, 42) puts 95 records on a page.
TEST_F(RecordManagerTest, BlobReferencesAreStoredWithoutTheirCacheHandles) {
  test::TTableDefs games;
  test::BuildBParty(games);
  TABSDiskRecordManager bparty(pm.get(), &games.Fields, nullptr, 1);
  bparty.Init(50, 42, 12);
  EXPECT_EQ(bparty.MaxRecordsOnPage(), 95);
  bparty.CreateRecordPageIndex(kSession);
  std::vector<uint8_t> record(50);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(0x80 + i);
  TABSPageItemID id;
  ASSERT_TRUE(bparty.AddRecord(kSession, record.data(), id));
  std::vector<uint8_t> out(50);
  TABSNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = id;
  nav.RecordBuffer = out.data();
  bparty.GetRecordBuffer(kSession, nav);
  ASSERT_EQ(nav.GetRecordResult, grrOK);
  // Fields 5 and 6 are the blob slots: only their first six bytes are stored, and bytes 6 to 9
  // come back zero, so they are copied from the original before the whole record is compared.
  const int32_t pos = games.Fields.Items(5)->MemoryOffset();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[pos + 6 + i], 0);
    out[pos + 6 + i] = record[pos + 6 + i];
  }
  const int32_t kom = games.Fields.Items(6)->MemoryOffset();
  for (int i = 0; i < 4; ++i) out[kom + 6 + i] = record[kom + 6 + i];
  EXPECT_EQ(out, record);
  // 95 records on a page, the 96th starts a new one.
  for (int i = 1; i < 95; ++i) ASSERT_TRUE(bparty.AddRecord(kSession, record.data(), nav.RecordID));
  EXPECT_EQ(nav.RecordID.PageNo, id.PageNo);
  EXPECT_EQ(nav.RecordID.PageItemNo, 94);
  ASSERT_TRUE(bparty.AddRecord(kSession, record.data(), nav.RecordID));
  EXPECT_NE(nav.RecordID.PageNo, id.PageNo);
}

// 60 records are added and about a third removed (rng() % 3 == 0), then 20 records of table 90 are
// added to the same file. A record count raised by one must make validation fail with 20292, and
// the rebuild must count the table's live records again.
TEST_F(RecordManagerTest, RebuildingThePageIndexRecountsTheRecords) {
  std::map<Key, std::vector<uint8_t>> model;
  for (int i = 0; i < 60; ++i) {
    const auto r = RandomRecord();
    model[KeyOf(Add(r))] = r;
  }
  for (auto it = model.begin(); it != model.end();) {
    if (rng() % 3 == 0) {
      ASSERT_TRUE(rm->DeleteRecord(kSession, IdOf(it->first)));
      it = model.erase(it);
    } else {
      ++it;
    }
  }
  // Records of another table in the same file are not taken.
  test::TTableDefs otherDefs;
  test::BuildNameTable(otherDefs, 90, "Site");
  TABSDiskRecordManager other(pm.get(), &otherDefs.Fields, nullptr, 90);
  other.Init(305, 305, 2);
  other.CreateRecordPageIndex(kSession);
  TABSPageItemID foreign;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(other.AddRecord(kSession, RandomRecord().data(), foreign));
  pm->ApplyChanges(kSession);

  // Counters that disagree with the index are found ...
  rm->SetRecordCount(rm->RecordCount() + 1);
  EXPECT_EQ(NativeCode([&] { rm->ValidateRecordPageIndex(kSession); }), 20292);
  // ... and a new index lists exactly the table's live record pages.
  rm->RebuildRecordPageIndex(kSession);
  CheckAgainst(model);
  Reopen();
  CheckAgainst(model);

  // A page given back keeps its records in the file, only its state says
  // removed. A repair marks every page in use before it rebuilds (the maps
  // may be damaged); the removed page must still not come back.
  ASSERT_FALSE(model.empty());
  // The page of the lowest key in the model is removed, and every model entry on it is dropped to
  // match.
  const int32_t gone = model.begin()->first.first;
  pm->RemovePage(kSession, gone);
  pm->ApplyChanges(kSession);
  for (auto it = model.begin(); it != model.end();) it = it->first.first == gone ? model.erase(it) : std::next(it);
  pm->FreeSpaceManager()->MarkAllPagesUsed();
  rm->RebuildRecordPageIndex(kSession);
  CheckAgainst(model);
}

// Over 3000 random steps, steps 1000 to 1499 and 2500 to 2999 ((step / 500) % 3 == 2) add with 20%
// odds instead of 65%, so pages empty out. The remaining ops update (the next 15 points), delete
// one record, or, while shrinking and for op of 95 or more, delete every record of one page.
TEST_F(RecordManagerTest, RandomChangesMatchAModel) {
  std::map<Key, std::vector<uint8_t>> model;
  int32_t expectedState = 0;
  size_t largest = 0;
  int emptiedPages = 0;
  for (int step = 1; step <= 3000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    // Phases that grow and shrink the table, so that pages empty out.
    const bool shrinking = (step / 500) % 3 == 2;
    const int addBelow = shrinking ? 20 : 65;
    if (model.empty() || op < addBelow) {
      const auto r = RandomRecord();
      TABSPageItemID id;
      ASSERT_TRUE(rm->AddRecord(kSession, r.data(), id));
      ASSERT_EQ(model.count(KeyOf(id)), 0u);
      // The lowest free slot of its page.
      for (uint16_t s = 0; s < id.PageItemNo; ++s) ASSERT_EQ(model.count({id.PageNo, s}), 1u) << s;
      model[KeyOf(id)] = r;
      ++expectedState;
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      if (shrinking && op >= 95) {
        // Every record of one page.
        const int32_t page = it->first.first;
        for (auto p = model.lower_bound({page, 0}); p != model.end() && p->first.first == page;) {
          ASSERT_TRUE(rm->DeleteRecord(kSession, IdOf(p->first)));
          p = model.erase(p);
          ++expectedState;
        }
        ++emptiedPages;
        // Each deletion in the loop above already counted once, and the shared increment below
        // adds one more; this cancels it. A page of 3 records gives +3, -1, +1, net 3.
        --expectedState;
      } else if (op < addBelow + 15) {
        const auto r = RandomRecord();
        ASSERT_TRUE(rm->UpdateRecord(kSession, r.data(), IdOf(it->first)));
        it->second = r;
      } else {
        const int32_t page = it->first.first;
        ASSERT_TRUE(rm->DeleteRecord(kSession, IdOf(it->first)));
        model.erase(it);
        auto rest = model.lower_bound({page, 0});
        // A single delete counts as emptying a page when no model key is left on that page.
        if (rest == model.end() || rest->first.first != page) ++emptiedPages;
      }
      ++expectedState;
    }
    ASSERT_EQ(rm->TableState(), expectedState);
    largest = std::max(largest, model.size());
    // Every 250 steps the changes are applied and fully checked; every 1000 steps the file is also
    // reopened and checked again.
    if (step % 250 == 0) {
      pm->ApplyChanges(kSession);
      ASSERT_NO_FATAL_FAILURE(CheckAgainst(model)) << step;
    }
    if (step % 1000 == 0) {
      Reopen();
      ASSERT_NO_FATAL_FAILURE(CheckAgainst(model)) << step;
    }
  }
  // The walk went through many pages and emptied some of them.
  EXPECT_GT(largest, 300u);
  EXPECT_GT(emptiedPages, 5);
  // From an empty identifier GetApproximateRecNo gives half the record count, rounded down: 301
  // records give 150.
  EXPECT_EQ(rm->GetApproximateRecNo(kSession, {}), static_cast<int64_t>(model.size()) / 2);
  rm->RebuildRecordPageIndex(kSession);
  CheckAgainst(model);
}

// A restricted view over the records of a table.
TEST_F(RecordManagerTest, RecordBitmapOverRecordIdentifiers) {
  // 30 records at 13 per page lie on 3 pages.
  std::vector<TABSPageItemID> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(Add(RandomRecord()));
  TABSRecordBitmap bitmap(rm.get());
  EXPECT_TRUE(bitmap.Outdated());
  bitmap.SetSize(rm->GetBitmapRecordCount(kSession));
  // The bitmap is sized from GetBitmapRecordCount: 13 bits for every page up to and including the
  // last record's page.
  EXPECT_EQ(bitmap.Size(), (ids.back().PageNo + 1) * 13);
  bitmap.SetTableState(rm->TableState());
  bitmap.SetActive(true);
  EXPECT_FALSE(bitmap.Outdated());
  // Showing every third record (ids 0, 3, ..., 27) gives 10 visible records; ids[9] is the fourth
  // of them, so its 1-based number is 4 and number 11 does not exist.
  for (size_t i = 0; i < ids.size(); i += 3) bitmap.ShowRecord(ids[i]);
  EXPECT_EQ(bitmap.RecordCount(), 10);
  EXPECT_EQ(bitmap.GetRecNoByRecordID(ids[9]), 4);
  TABSPageItemID found;
  ASSERT_TRUE(bitmap.GetRecordIDByRecNo(4, found));
  EXPECT_EQ(KeyOf(found), KeyOf(ids[9]));
  EXPECT_FALSE(bitmap.GetRecordIDByRecNo(11, found));
  EXPECT_TRUE(bitmap.IsRecordVisible(ids[3]));
  EXPECT_FALSE(bitmap.IsRecordVisible(ids[4]));

  // As these checks show, with the first flag false the search moves to the next (true) or prior
  // (false) visible record; with it true it jumps to the first (true) or last (false) visible
  // record.
  ASSERT_TRUE(bitmap.FindRecord(false, true, ids[3], found));
  EXPECT_EQ(KeyOf(found), KeyOf(ids[6]));
  ASSERT_TRUE(bitmap.FindRecord(false, false, ids[3], found));
  EXPECT_EQ(KeyOf(found), KeyOf(ids[0]));
  EXPECT_FALSE(bitmap.FindRecord(false, false, ids[0], found));
  ASSERT_TRUE(bitmap.FindRecord(true, false, ids[0], found));
  EXPECT_EQ(KeyOf(found), KeyOf(ids[27]));
  ASSERT_TRUE(bitmap.FindRecord(true, true, ids[20], found));
  EXPECT_EQ(KeyOf(found), KeyOf(ids[0]));

  // A record beyond the bitmap grows it.
  const TABSPageItemID beyond{ids.back().PageNo + 5, 2};
  // A record past the bitmap's size has no number until it is shown; showing it grows the bitmap
  // and numbers it 11, after the ten others.
  EXPECT_EQ(bitmap.GetRecNoByRecordID(beyond), -1);
  bitmap.ShowRecord(beyond);
  EXPECT_EQ(bitmap.GetRecNoByRecordID(beyond), 11);
  bitmap.HideRecord(beyond);
  EXPECT_EQ(bitmap.RecordCount(), 10);

  Add(RandomRecord());
  // Adding a record changes TableState, so the bitmap saved at the old state is outdated.
  EXPECT_TRUE(bitmap.Outdated());
  bitmap.Clear();
  EXPECT_FALSE(bitmap.Active());
  EXPECT_EQ(bitmap.Size(), 0);

  // Positions in an index: changes make the bitmap useless until rebuilt.
  TABSRecordBitmap byIndex(rm.get());
  // With index-based bitmaps, positions are 0-based and record numbers 1-based: position 5 is
  // number 6 and number 8 is position 7. Showing a record here clears the bitmap and marks it
  // outdated.
  byIndex.SetIndexBased(true);
  byIndex.SetSize(8);
  byIndex.SetAllBits();
  EXPECT_EQ(byIndex.GetRecNoByIndexPos(5), 6);
  EXPECT_EQ(byIndex.GetIndexPosByRecNo(8), 7);
  byIndex.ShowRecord(3);
  EXPECT_EQ(byIndex.Size(), 0);
  EXPECT_TRUE(byIndex.Outdated());
}

}  // namespace
}  // namespace kestrel::engine
