// Record indexes on a real database file: key layout and truncation,
// indexes kept in step with record changes, uniqueness, navigation, record
// numbers, range scans, temporary indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/index/record_index.h"
#include "engine/index/record_bitmap.h"
#include "tests/engine/index/index_test_table.h"

namespace kestrel::engine::test_index {
namespace {

// The varchar(40) and widechar(150) sizes set the key part sizes checked in the key tests.
const std::vector<TFieldSpec> kFields = {{"id", bftSignedInt32},
                                         {"name", bftVarchar, 40},
                                         {"wname", bftWideChar, 150},
                                         {"num", bftUnsignedInt16},
                                         {"note", bftSignedInt32}};

// Assumes the index opened for indexId is a B-tree record index, so its key reference can be
// taken.
TABSRecordKeyRef& KeyRefOf(TIndexTestTable& t, int32_t indexId) {
  return static_cast<TABSBTreeRecordIndex*>(t.Indexes().OpenIndex(indexId))->KeyRef();
}

// Builds a 6-byte record reference, a 4-byte page number followed by a 2-byte item number, in the
// form passed to CompareShortKeys.
std::vector<uint8_t> RefBytes(const TABSPageItemID& id) {
  std::vector<uint8_t> ref(6);
  EncodeInt32(ref.data(), id.PageNo);
  EncodeFixed16(ref.data() + 4, id.PageItemNo);
  return ref;
}

// Fills a buffer sized by the key reference with the short key built from a record buffer.
std::vector<uint8_t> ShortKey(TABSRecordKeyRef& key, const Record& r) {
  std::vector<uint8_t> k = key.AllocShortKeyBuffer();
  key.MakeShortKeyFromRecordBuffer(r.data(), k.data());
  return k;
}

// ---- keys ----------------------------------------------------------------------------

TEST(RecordKeys, ShortKeyPartsAreCutToTheMaximumIndexedSize) {
  TIndexTestTable t(kFields);
  const int32_t ix = t.AddIndex("ix", {{"name"}, {"wname"}, {"id"}});
  TABSRecordKeyRef& key = KeyRefOf(t, ix);
  ASSERT_EQ(key.PartCount(), 3);
  // varchar(40): 41 bytes in memory, cut to 20 + two zero bytes + null byte.
  EXPECT_EQ(key.Part(0).ShortSize, 23);
  // FullSize is the 41 in-memory bytes plus the null byte, so 42.
  EXPECT_EQ(key.Part(0).AddedSize, 2);
  EXPECT_EQ(key.Part(0).FullSize, 42);
  // widechar(150): 302 bytes, cut the same way.
  EXPECT_EQ(key.Part(1).ShortSize, 23);
  // 302 value bytes plus the null byte give 303.
  EXPECT_EQ(key.Part(1).FullSize, 303);
  // A 4-byte int32 plus its null byte; nothing is cut or added.
  EXPECT_EQ(key.Part(2).ShortSize, 5);
  EXPECT_EQ(key.Part(2).AddedSize, 0);
  // 23 + 23 + 5 = 51.
  EXPECT_EQ(key.ShortKeySize(), 51);
  // 42 + 303 + 5 = 350.
  EXPECT_EQ(key.FullKeySize(), 350);

  Record r = t.NewRecord();
  t.SetStr(r, "name", "abcdefghijklmnopqrstuvwxyz");
  t.SetInt(r, "id", -7);
  const std::vector<uint8_t> k = ShortKey(key, r);
  // Each part starts with its null byte, which is 0 for a value that is present, followed by at
  // most 20 value bytes.
  EXPECT_EQ(k[0], 0);
  EXPECT_EQ(std::string(k.begin() + 1, k.begin() + 21), "abcdefghijklmnopqrst");
  // k[21] and k[22] are the two added zero bytes that close the cut name part.
  EXPECT_EQ(k[21], 0);
  EXPECT_EQ(k[22], 0);
  EXPECT_EQ(k[23], 1);  // wname is null: null byte 1, value bytes zero
  // The 22 bytes after wname's null byte, offsets 24 to 45, stay zero.
  EXPECT_TRUE(std::all_of(k.begin() + 24, k.begin() + 46, [](uint8_t b) { return b == 0; }));
  // id's null byte comes at offset 46 and its 4 value bytes at 47 to 50.
  EXPECT_EQ(k[46], 0);
  EXPECT_EQ(DecodeInt32(k.data() + 47), -7);
}

TEST(RecordKeys, CutValuesAreDecidedOnFullKeysOnlyWhenAllowed) {
  struct Case {
    const char* field;
    std::u16string lower, higher;  // agree on the stored prefix, differ after it
  };
  // The name part keeps 20 one-byte characters and the wname part 20 bytes, which is 10 UTF-16
  // characters. The second and fourth cases make one value a prefix of the other.
  const Case cases[] = {
      {"name", u"abcdefghijklmnopqrstA", u"abcdefghijklmnopqrstB"},
      {"name", u"aaaaaaaaaaaaaaaaaaaa", u"aaaaaaaaaaaaaaaaaaaab"},
      {"wname", u"abcdefghijA", u"abcdefghijB"},
      {"wname", u"abcdefghij", u"abcdefghijkkkkkkkkkkkkkkkkk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    TIndexTestTable t(kFields);
    const int32_t ix = t.AddIndex("ix", {{c.field}});
    Record low = t.NewRecord(), high = t.NewRecord();
    if (std::string(c.field) == "name") {
      // The values are ASCII, so copying each UTF-16 unit into a char keeps the text.
      t.SetStr(low, "name", std::string(c.lower.begin(), c.lower.end()));
      t.SetStr(high, "name", std::string(c.higher.begin(), c.higher.end()));
    } else {
      t.SetWide(low, "wname", c.lower);
      t.SetWide(high, "wname", c.higher);
    }
    // high is inserted first so that record ID order is the opposite of value order. An order
    // decided by record ID would then fail the walk check.
    const TABSPageItemID highId = t.Insert(high);
    const TABSPageItemID lowId = t.Insert(low);
    TABSRecordKeyRef& key = KeyRefOf(t, ix);
    const auto kLow = ShortKey(key, low), kHigh = ShortKey(key, high);
    // Compared on the cut keys alone, the two values are equal.
    EXPECT_EQ(key.CompareShortKeys(kLow.data(), kHigh.data(), false, kSession, nullptr, nullptr), 0);
    const auto rLow = RefBytes(lowId), rHigh = RefBytes(highId);
    // When full-key comparison is allowed and both record references are given, the comparison
    // tells the values apart in both directions.
    EXPECT_LT(key.CompareShortKeys(kLow.data(), kHigh.data(), true, kSession, rLow.data(), rHigh.data()), 0);
    EXPECT_GT(key.CompareShortKeys(kHigh.data(), kLow.data(), true, kSession, rHigh.data(), rLow.data()), 0);
    // The tree orders them by their whole values, not by record ID.
    EXPECT_EQ(t.Walk(ix, true), (Ids{lowId, highId}));
    t.Indexes().OpenIndex(ix)->CheckIntegrity(kSession);
  }
}

TEST(RecordKeys, NullsSortFirstAscendingAndLastDescending) {
  TIndexTestTable t(kFields);
  const int32_t asc = t.AddIndex("asc", {{"num"}});
  // The true flag makes this column descending.
  const int32_t desc = t.AddIndex("desc", {{"num", true}});
  Record r = t.NewRecord();
  t.SetInt(r, "num", 5);
  const TABSPageItemID five = t.Insert(r);
  t.SetNull(r, "num");
  const TABSPageItemID null = t.Insert(r);
  t.SetInt(r, "num", 1);
  const TABSPageItemID one = t.Insert(r);
  // Ascending puts the null first.
  EXPECT_EQ(t.Walk(asc, true), (Ids{null, one, five}));
  EXPECT_EQ(t.Walk(desc, true), (Ids{five, one, null}));
  // Descending puts the null last, and Walk gives the same order with either flag value.
  EXPECT_EQ(t.Walk(desc, false), (Ids{five, one, null}));
}

TEST(RecordKeys, IndexDefinitionsThatCannotMakeKeysAreRefusedAndForgotten) {
  TIndexTestTable t({{"id", bftSignedInt32}, {"memo", bftClob}});
  EXPECT_EQ(NativeCode([&] { t.AddIndex("ix", {{"missing"}}); }), 20043);
  // A missing field and a BLOB field are refused with different codes.
  EXPECT_EQ(NativeCode([&] { t.AddIndex("ix", {{"memo"}}); }), 20295);
  // Neither refused definition is kept.
  EXPECT_EQ(t.Indexes().IndexDefs().Count(), 0);
  EXPECT_NE(Message([&] { t.AddIndex("ix", {{"memo"}}); }).find("Cannot index BLOB field 'memo'."), std::string::npos);
}

// ---- keeping in step ------------------------------------------------------------------

class InStep : public ::testing::Test {
 protected:
  // byId is created with the unique flag, as in the uniqueness test.
  InStep() : t(kFields) {
    byNum = t.AddIndex("byNum", {{"num"}});
    byName = t.AddIndex("byName", {{"name"}});
    byId = t.AddIndex("byId", {{"id"}}, true);
  }
  Record Make(int32_t id, const std::string& name, int32_t num) {
    Record r = t.NewRecord();
    t.SetInt(r, "id", id);
    t.SetStr(r, "name", name);
    t.SetInt(r, "num", num);
    // note is set explicitly so that no field is null in these records.
    t.SetInt(r, "note", 0);
    return r;
  }
  // Reads an index definition's TableState counter, which these tests expect to rise by one for
  // each insert, update or delete.
  int32_t StateOf(int32_t index) {
    return static_cast<TABSIndexDef*>(t.Indexes().IndexDefs().GetDefByObjectId(index))->TableState();
  }

  TIndexTestTable t;
  int32_t byNum = -1, byName = -1, byId = -1;
};

TEST_F(InStep, InsertPutsOneEntryIntoEveryIndexAndCountsTheChange) {
  const TABSPageItemID a = t.Insert(Make(3, "carol", 10));
  const TABSPageItemID b = t.Insert(Make(1, "alice", 30));
  const TABSPageItemID c = t.Insert(Make(2, "bob", 20));
  EXPECT_EQ(t.Walk(byNum, true), (Ids{a, c, b}));
  EXPECT_EQ(t.Walk(byName, true), (Ids{b, c, a}));
  EXPECT_EQ(t.Walk(byId, true), (Ids{b, c, a}));
  // Three inserts give a count of 3 on every index.
  for (int32_t ix : {byNum, byName, byId}) EXPECT_EQ(StateOf(ix), 3);
}

TEST_F(InStep, UpdateMovesOnlyTheEntriesWhoseKeyChanged) {
  const TABSPageItemID a = t.Insert(Make(1, "alice", 10));
  const TABSPageItemID b = t.Insert(Make(2, "bob", 20));

  // Keys equal on both sides: no index looks for the old entry (it is not
  // even there), nothing moves, and each definition counts the update once.
  const Record ghost = Make(99, "ghost", 99);
  Record ghostNote = ghost;
  t.SetInt(ghostNote, "note", 5);
  // The update runs in two calls, true then false, around the record store write, the same order
  // used with the real store update below.
  t.Indexes().UpdateRecord(kSession, ghost.data(), ghostNote.data(), a, true);
  t.Indexes().UpdateRecord(kSession, ghost.data(), ghostNote.data(), a, false);
  // 2 inserts plus the single counted update give 3.
  for (int32_t ix : {byNum, byName, byId}) EXPECT_EQ(StateOf(ix), 3);

  // Only num changes; the name and id indexes are given a name and id that
  // are nowhere in their trees, so any attempt to move them would fail.
  Record old = t.Read(a);
  Record changed = old;
  t.SetInt(changed, "num", 30);
  t.SetStr(old, "name", "nobody");
  t.SetStr(changed, "name", "nobody");
  t.SetInt(old, "id", 77);
  t.SetInt(changed, "id", 77);
  // First call, made before the stored record changes.
  t.Indexes().UpdateRecord(kSession, old.data(), changed.data(), a, true);
  Record stored = t.Read(a);
  t.SetInt(stored, "num", 30);
  // The stored record gets the new num between the two calls.
  ASSERT_TRUE(t.Records().UpdateRecord(kSession, stored.data(), a));
  t.Indexes().UpdateRecord(kSession, old.data(), changed.data(), a, false);
  // Only the num entry moved: a now has 30, which sorts after b's 20.
  EXPECT_EQ(t.Walk(byNum, true), (Ids{b, a}));
  // alice still sorts before bob; the name entry was not moved, since moving it would have looked
  // for "nobody".
  EXPECT_EQ(t.Walk(byName, true), (Ids{a, b}));

  // A changed key whose old entry is missing fails before anything moves.
  Record missing = Make(1, "alice", 555);
  // The old num of 555 has no entry in byNum, so the first call fails.
  EXPECT_EQ(NativeCode([&] { t.Indexes().UpdateRecord(kSession, missing.data(), stored.data(), a, true); }), 20250);

  // The helper update changes both name and id: aaron sorts before alice, and 0 before 1.
  t.Update(b, Make(0, "aaron", 20));
  EXPECT_EQ(t.Walk(byName, true), (Ids{b, a}));
  EXPECT_EQ(t.Walk(byId, true), (Ids{b, a}));
  for (int32_t ix : {byNum, byName, byId}) t.Indexes().OpenIndex(ix)->CheckIntegrity(kSession);
}

TEST_F(InStep, DeleteTakesTheStoredRecordsEntriesOut) {
  const TABSPageItemID a = t.Insert(Make(1, "alice", 10));
  const TABSPageItemID b = t.Insert(Make(2, "bob", 20));
  t.Delete(a);
  for (int32_t ix : {byNum, byName, byId}) EXPECT_EQ(t.Walk(ix, true), (Ids{b}));
  // 2 inserts plus 1 delete give 3.
  for (int32_t ix : {byNum, byName, byId}) EXPECT_EQ(StateOf(ix), 3);

  // A record that is gone changes nothing.
  t.Indexes().DeleteRecord(kSession, a);
  // The second delete of the same ID leaves every counter at 3.
  for (int32_t ix : {byNum, byName, byId}) EXPECT_EQ(StateOf(ix), 3);

  // A stored record the indexes never saw.
  TABSPageItemID stray;
  // Adds a record through the record store alone, so no index has entries for it.
  ASSERT_TRUE(t.Records().AddRecord(kSession, Make(5, "stray", 5).data(), stray));
  // Its entries cannot be found, so the delete fails.
  EXPECT_EQ(NativeCode([&] { t.Indexes().DeleteRecord(kSession, stray); }), 20027);
}

TEST_F(InStep, IndexesSurviveReopeningTheFile) {
  Ids ids;
  // 7919 and 600 share no factor, so i * 7919 % 600 gives each name once. Sorted as strings, the
  // names come in a different order from the inserts.
  for (int i = 0; i < 600; ++i) ids.push_back(t.Insert(Make(i, "n" + std::to_string(i * 7919 % 600), i % 37)));
  const Ids before = t.Walk(byName, true);
  t.Reopen();
  EXPECT_EQ(t.Walk(byName, true), before);
  // id equals i, so the unique id index keeps insertion order.
  EXPECT_EQ(t.Walk(byId, true), ids);
  for (int32_t ix : {byNum, byName, byId}) t.Indexes().OpenIndex(ix)->CheckIntegrity(kSession);
}

TEST_F(InStep, EmptyKeepsTheTreeAndDropForgetsTheIndex) {
  for (int i = 0; i < 500; ++i) t.Insert(Make(i, "x", i));
  const int32_t root = t.Indexes().OpenIndex(byNum)->IndexDef().RootPageNo();
  t.Indexes().EmptyAllIndexes(kSession);
  EXPECT_TRUE(t.Walk(byNum, true).empty());
  // EmptyAllIndexes keeps each tree's root page.
  EXPECT_EQ(t.Indexes().OpenIndex(byNum)->IndexDef().RootPageNo(), root);
  t.Indexes().DropIndex(kSession, byNum);
  // Once dropped, the index ID is unknown both to OpenIndex and to a second DropIndex.
  EXPECT_EQ(NativeCode([&] { t.Indexes().OpenIndex(byNum); }), 20018);
  EXPECT_EQ(NativeCode([&] { t.Indexes().DropIndex(kSession, byNum); }), 20018);
  // Only byName and byId remain.
  EXPECT_EQ(t.Indexes().IndexDefs().Count(), 2);
}

TEST_F(InStep, RenamedFieldsAreFollowedAndRecordsCompareByIndexColumns) {
  const TABSPageItemID a = t.Insert(Make(1, "alice", 10));
  const TABSPageItemID b = t.Insert(Make(2, "bob", 10));
  // The upper-case old name still matches the field "name", and only the index on that field
  // changes.
  t.Indexes().RenameField("NAME", "title");
  EXPECT_EQ(t.Indexes().IndexDefs().GetIndexDefByName("byName")->GetIndexColumn(0).FFieldName, "title");
  EXPECT_EQ(t.Indexes().IndexDefs().GetIndexDefByName("byNum")->GetIndexColumn(0).FFieldName, "num");

  TIndexTestTable two(kFields);
  const int32_t ix = two.AddIndex("ix", {{"num"}, {"name", true}});
  TABSIndex* index = two.Indexes().OpenIndex(ix);
  const Record ra = Make(1, "alice", 10), rb = Make(2, "bob", 10);
  // Comparing one column looks at num alone, and both records have 10.
  EXPECT_EQ(index->CompareRecordBuffersByIndex(ra.data(), rb.data(), 1), 0);
  // With 0 both columns take part: alice sorts before bob, but the name column is descending, so
  // ra is greater.
  EXPECT_EQ(index->CompareRecordBuffersByIndex(ra.data(), rb.data(), 0), 1);  // name descending
  // Two columns give the same result as 0, here with the arguments swapped.
  EXPECT_EQ(index->CompareRecordBuffersByIndex(rb.data(), ra.data(), 2), -1);
  (void)a;
  (void)b;
}

// ---- uniqueness -----------------------------------------------------------------------

TEST(Uniqueness, EqualKeysAndNullsAreRefusedCutValuesDecidedOnWholeValues) {
  TIndexTestTable t(kFields);
  const int32_t ix = t.AddIndex("ix", {{"wname"}}, true);
  const int32_t plain = t.AddIndex("plain", {{"num"}});
  TABSIndex* index = t.Indexes().OpenIndex(ix);
  Record r = t.NewRecord();
  // The value is 21 characters; the short key keeps only the first 10, "Капабланка".
  t.SetWide(r, "wname", u"Капабланка Хосе Рауль");
  t.Insert(r);
  // The same value is already stored.
  EXPECT_FALSE(index->CanInsertRecord(kSession, r.data()));
  // Updating a record to the key it has is fine.
  EXPECT_TRUE(index->CanUpdateRecord(kSession, r.data(), r.data()));

  Record sameTen = t.NewRecord();
  t.SetWide(sameTen, "wname", u"Капабланка Хосе Раул");
  // Shares the stored value's first 10 characters but differs after them, so the whole values
  // decide, and the insert is allowed.
  EXPECT_TRUE(index->CanInsertRecord(kSession, sameTen.data()));
  t.Insert(sameTen);
  Record longer = t.NewRecord();
  t.SetWide(longer, "wname", u"Капабланка Хосе Рауль и другие");
  EXPECT_TRUE(index->CanInsertRecord(kSession, longer.data()));
  // Refused: the second buffer's key, sameTen's, is already stored.
  EXPECT_FALSE(index->CanUpdateRecord(kSession, longer.data(), sameTen.data()));

  // A new record with no fields set, so its wname is null.
  Record null = t.NewRecord();
  EXPECT_TRUE(index->CanInsertRecord(kSession, null.data()));
  t.Insert(null);
  // A second null key is refused by the unique index.
  EXPECT_FALSE(index->CanInsertRecord(kSession, null.data()));
  // The non-unique num index accepts the same null key.
  EXPECT_TRUE(t.Indexes().OpenIndex(plain)->CanInsertRecord(kSession, null.data()));
}

// ---- navigation -----------------------------------------------------------------------

class Navigation : public ::testing::Test {
 protected:
  Navigation() : t(kFields) { byNum = t.AddIndex("byNum", {{"num"}}); }
  TABSPageItemID Add(int32_t num) {
    Record r = t.NewRecord();
    t.SetInt(r, "num", num);
    return t.Insert(r);
  }
  TIndexTestTable t;
  int32_t byNum = -1;
};

TEST_F(Navigation, EndsGiveBOFAndEOFAndSetTheEdgeFlags) {
  Record buffer = t.NewRecord();
  TABSNavigationInfo nav;
  nav.IndexID = byNum;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = buffer.data();
  // FirstPosition with grmNext asks for the first record in the index.
  t.Indexes().GetRecordBuffer(kSession, nav, nullptr, 0);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);  // empty index

  const TABSPageItemID twenty = Add(20);
  const TABSPageItemID ten = Add(10);
  EXPECT_EQ(t.Walk(byNum, true), (Ids{ten, twenty}));
  EXPECT_EQ(t.Walk(byNum, false), (Ids{ten, twenty}));

  buffer = t.Read(twenty);
  // Stepping forward from the last key gives EOF and sets LastPosition.
  nav = t.Step(byNum, twenty, buffer, grmNext);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  EXPECT_TRUE(nav.LastPosition);
  buffer = t.Read(ten);
  // Stepping back from the first key gives BOF and sets FirstPosition.
  nav = t.Step(byNum, ten, buffer, grmPrior);
  EXPECT_EQ(nav.GetRecordResult, grrBOF);
  EXPECT_TRUE(nav.FirstPosition);
  nav = t.Step(byNum, ten, buffer, grmNext);
  EXPECT_EQ(nav.GetRecordResult, grrOK);
  EXPECT_EQ(nav.RecordID, twenty);
  // A successful step also loads the found record into the buffer.
  EXPECT_EQ(t.GetInt(buffer, "num"), 20);

  // grmCurrent is refused by Step.
  EXPECT_EQ(NativeCode([&] { t.Step(byNum, ten, buffer, grmCurrent); }), 20053);
  // A reset info with no record buffer still gives BOF when stepping back from the first position.
  nav = {};
  nav.IndexID = byNum;
  nav.GetRecordMode = grmPrior;
  nav.FirstPosition = true;
  t.Indexes().GetRecordBuffer(kSession, nav, nullptr, 0);
  EXPECT_EQ(nav.GetRecordResult, grrBOF);
}

TEST_F(Navigation, TheCachedPositionIsUsedWhileItHoldsAndIgnoredWhenItDoesNot) {
  // 1000 records share 50 num values, 20 for each value.
  for (int i = 0; i < 1000; ++i) Add(i % 50);
  const Ids plain = t.Walk(byNum, true);
  TABSIndexPositionCache cache;
  EXPECT_EQ(t.Walk(byNum, true, &cache), plain);
  EXPECT_EQ(cache.IndexID, byNum);
  // After a full walk, the cache names the last record.
  EXPECT_EQ(cache.RecordID, plain.back());

  // A cache that names the right record but a wrong entry is not believed.
  Record buffer = t.Read(plain[500]);
  TABSNavigationInfo nav = t.Step(byNum, plain[500], buffer, grmNext, &cache);
  ASSERT_EQ(nav.GetRecordResult, grrOK);
  // Moves the cached entry number 3 places within the same leaf, wrapping at the entry count, so
  // the cache names plain[501] but points at another entry.
  cache.Position.LastItem().EntryNo = (cache.Position.LastItem().EntryNo + 3) % cache.Position.LastItem().EntryCount;
  nav = t.Step(byNum, plain[501], buffer, grmNext, &cache);
  ASSERT_EQ(nav.GetRecordResult, grrOK);
  // The wrong cached entry is ignored, and the step still gives the record after plain[501].
  EXPECT_EQ(nav.RecordID, plain[502]);
}

TEST_F(Navigation, SteppingFromADeletedRecordGoesOnFromWhereItWas) {
  const TABSPageItemID ten = Add(10);
  const TABSPageItemID twentyA = Add(20);
  const TABSPageItemID twentyB = Add(20);
  const TABSPageItemID twentyC = Add(20);
  const TABSPageItemID thirty = Add(30);
  // Equal keys are walked in insertion order.
  ASSERT_EQ(t.Walk(byNum, true), (Ids{ten, twentyA, twentyB, twentyC, thirty}));

  // Among equal keys the gone record's place (its record ID) counts.
  Record gone = t.Read(twentyB);
  t.Delete(twentyB);
  Record buffer = gone;
  // The buffer keeps the deleted record's key, so the step starts from that record's old place
  // among the 20s.
  EXPECT_EQ(t.Step(byNum, twentyB, buffer, grmNext).RecordID, twentyC);
  buffer = gone;
  EXPECT_EQ(t.Step(byNum, twentyB, buffer, grmPrior).RecordID, twentyA);

  // With no equal key left, the next greater and the last lower key.
  t.Delete(twentyA);
  t.Delete(twentyC);
  buffer = gone;
  // With no 20 left, forward finds 30 and backward finds 10.
  EXPECT_EQ(t.Step(byNum, twentyB, buffer, grmNext).RecordID, thirty);
  buffer = gone;
  EXPECT_EQ(t.Step(byNum, twentyB, buffer, grmPrior).RecordID, ten);
  Record last = t.Read(thirty);
  t.Delete(thirty);
  buffer = last;
  // Nothing lies after the deleted last record.
  EXPECT_EQ(t.Step(byNum, thirty, buffer, grmNext).GetRecordResult, grrEOF);
}

// ---- record numbers -------------------------------------------------------------------

TEST_F(Navigation, RecordNumbersMapBothWaysAcrossLeaves) {
  // Asking for a record number in an empty index fails.
  EXPECT_EQ(NativeCode([&] { t.Indexes().GetRecordIDByRecNo(kSession, byNum, 1); }), 20074);
  // (i * 7) % 101 gives values 0 to 100, many of them repeated, over 1500 records.
  for (int i = 0; i < 1500; ++i) Add((i * 7) % 101);
  const Ids order = t.Walk(byNum, true);
  ASSERT_EQ(order.size(), 1500u);
  for (size_t i = 0; i < order.size(); i += 37) {
    // Record numbers are 1-based: order[i] has number i + 1.
    EXPECT_EQ(t.Indexes().GetRecNoByRecordID(kSession, byNum, order[i], nullptr), static_cast<int64_t>(i + 1));
    EXPECT_EQ(t.Indexes().GetRecordIDByRecNo(kSession, byNum, static_cast<int64_t>(i + 1)), order[i]);
  }
  EXPECT_EQ(t.Indexes().GetRecordIDByRecNo(kSession, byNum, 1500), order.back());
  EXPECT_EQ(NativeCode([&] { t.Indexes().GetRecordIDByRecNo(kSession, byNum, 1501); }), 20075);
  // Number 0 fails with a different code from a number past the end.
  EXPECT_EQ(NativeCode([&] { t.Indexes().GetRecordIDByRecNo(kSession, byNum, 0); }), 20078);
  // An unknown record ID gives -1 rather than throwing.
  EXPECT_EQ(t.Indexes().GetRecNoByRecordID(kSession, byNum, TABSPageItemID{9999, 1}, nullptr), -1);
}

// ---- scans ----------------------------------------------------------------------------

class Scans : public ::testing::Test {
 protected:
  // 300 records: num 0 to 99 three times over. Names are "ab<n>" in the first round and "b<n>" in
  // the other two, so exactly 100 names start with "ab".
  Scans() : t(kFields) {
    byNum = t.AddIndex("byNum", {{"num"}});
    byNumName = t.AddIndex("byNumName", {{"num"}, {"name", true}});
    byName = t.AddIndex("byName", {{"name"}});
    for (int rep = 0; rep < 3; ++rep) {
      for (int n = 0; n < 100; ++n) {
        Record r = t.NewRecord();
        t.SetInt(r, "num", n);
        t.SetStr(r, "name", std::string(rep == 0 ? "ab" : "b") + std::to_string(n));
        t.Insert(r);
      }
    }
  }
  TABSScanSearchCondition Condition(TABSSearchCondition op, const Record& key, int32_t fields = 0,
                                    bool partial = false) {
    TABSScanSearchCondition c;
    c.Condition = op;
    c.KeyRecordBuffer = key.data();
    c.KeyFieldCount = fields;
    c.PartialCompare = partial;
    return c;
  }
  Record NumKey(int n) {
    Record r = t.NewRecord();
    t.SetInt(r, "num", n);
    return r;
  }
  // Every record of a scan, from the first call on.
  Ids Scan(int32_t index, bool forward, const TABSScanSearchCondition* start, const TABSScanSearchCondition* end) {
    TABSIndex* ix = t.Indexes().OpenIndex(index);
    auto info = TABSIndex::CreateSearchInfo();
    Ids out;
    TABSPageItemID id;
    bool restart = true;
    while (ix->FindRecord(kSession, restart, forward, start, end, nullptr, id, info.get())) {
      out.push_back(id);
      restart = false;
      if (out.size() > 1000) break;
    }
    return out;
  }
  // The model: the records of the walk that satisfy pred.
  Ids Expected(int32_t index, bool forward, const std::function<bool(const Record&)>& pred) {
    Ids out;
    for (const TABSPageItemID& id : t.Walk(index, true)) {
      if (pred(t.Read(id))) out.push_back(id);
    }
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }

  TIndexTestTable t;
  int32_t byNum = -1, byNumName = -1, byName = -1;
};

TEST_F(Scans, AnEqualityScanStopsAfterTheLastEqualKey) {
  const Record k = NumKey(42);
  const auto eq = Condition(scEqual, k);
  const Ids got = Scan(byNum, true, &eq, nullptr);
  // Each num value occurs three times.
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(got, Expected(byNum, true, [&](const Record& r) { return t.GetInt(r, "num") == 42; }));
  // A second scan with fresh search info gives the same three records.
  EXPECT_TRUE(Scan(byNum, true, &eq, nullptr).size() == 3u);
  const Record missing = NumKey(500);
  const auto none = Condition(scEqual, missing);
  EXPECT_TRUE(Scan(byNum, true, &none, nullptr).empty());
}

TEST_F(Scans, RangesBetweenTwoBoundsInBothDirections) {
  struct Case {
    TABSSearchCondition lowOp, highOp;
    int low, high;
  };
  const Case cases[] = {{scGreaterEqual, scLowerEqual, 10, 20},
                        {scGreater, scLower, 10, 20},
                        {scGreaterEqual, scLower, 0, 1},
                        {scGreater, scLowerEqual, 98, 1000}};
  for (const Case& c : cases) {
    const Record lowKey = NumKey(c.low), highKey = NumKey(c.high);
    const auto low = Condition(c.lowOp, lowKey), high = Condition(c.highOp, highKey);
    auto inRange = [&](const Record& r) {
      const int64_t n = t.GetInt(r, "num");
      const bool aboveLow = c.lowOp == scGreater ? n > c.low : n >= c.low;
      const bool belowHigh = c.highOp == scLower ? n < c.high : n <= c.high;
      return aboveLow && belowHigh;
    };
    EXPECT_EQ(Scan(byNum, true, &low, &high), Expected(byNum, true, inRange));
    // A backward scan starts at the upper bound, so the conditions are passed the other way round.
    EXPECT_EQ(Scan(byNum, false, &high, &low), Expected(byNum, false, inRange));
  }
  // Nothing between the bounds.
  const Record a = NumKey(50), b = NumKey(49);
  const auto from = Condition(scGreaterEqual, a), to = Condition(scLowerEqual, b);
  // A lower bound above the upper bound leaves nothing.
  EXPECT_TRUE(Scan(byNum, true, &from, &to).empty());
}

TEST_F(Scans, LeadingKeyPartsAndStringPrefixes) {
  const Record k = NumKey(7);
  // Compares only the first of byNumName's two key fields, num.
  const auto firstPart = Condition(scEqual, k, 1);
  EXPECT_EQ(Scan(byNumName, true, &firstPart, nullptr),
            Expected(byNumName, true, [&](const Record& r) { return t.GetInt(r, "num") == 7; }));

  Record prefix = t.NewRecord();
  t.SetStr(prefix, "name", "ab");
  const auto startsAb = Condition(scEqual, prefix, 1, true);
  const Ids got = Scan(byName, true, &startsAb, nullptr);
  // Exactly the 100 first-round names start with "ab".
  EXPECT_EQ(got.size(), 100u);
  EXPECT_EQ(got, Expected(byName, true, [&](const Record& r) { return t.GetStr(r, "name").rfind("ab", 0) == 0; }));
  // Without the prefix rule only the exact value matches, and there is none.
  const auto exact = Condition(scEqual, prefix, 1, false);
  // No name equals "ab" exactly.
  EXPECT_TRUE(Scan(byName, true, &exact, nullptr).empty());
}

TEST_F(Scans, AScanThatDoesNotRestartGoesOnAfterTheGivenRecord) {
  const Record lowKey = NumKey(10), highKey = NumKey(12);
  const auto low = Condition(scGreaterEqual, lowKey), high = Condition(scLowerEqual, highKey);
  const Ids all = Scan(byNum, true, &low, &high);
  // num 10, 11 and 12 three times each make 9 records.
  ASSERT_EQ(all.size(), 9u);
  TABSIndex* ix = t.Indexes().OpenIndex(byNum);
  auto info = TABSIndex::CreateSearchInfo();
  TABSPageItemID id = all[4];
  const Record at = t.Read(id);
  // Without a restart, the scan continues after the record passed in both the buffer and the ID.
  ASSERT_TRUE(ix->FindRecord(kSession, false, true, &low, &high, at.data(), id, info.get()));
  EXPECT_EQ(id, all[5]);
  // This call with restart set is refused with one code, and the same call with no search info
  // with another.
  EXPECT_EQ(NativeCode([&] { ix->FindRecord(kSession, true, true, &low, &high, nullptr, id, info.get()); }), 20078);
  EXPECT_EQ(NativeCode([&] { ix->FindRecord(kSession, true, true, &low, &high, nullptr, id, nullptr); }), 20077);
}

TEST_F(Scans, FindKeyAndApproximateRangeSizes) {
  TABSPageItemID id;
  Record found = t.NewRecord();
  const Record k42 = NumKey(42);
  ASSERT_TRUE(t.Indexes().FindKey(kSession, byNum, Condition(scEqual, k42), found.data(), id));
  EXPECT_EQ(t.GetInt(found, "num"), 42);
  // nums 0 to 41 fill walk positions 0 to 125, so the first 42 is at 42 * 3 = 126.
  EXPECT_EQ(id, t.Walk(byNum, true)[42 * 3]);
  ASSERT_TRUE(t.Indexes().FindKey(kSession, byNum, Condition(scGreater, k42), found.data(), id));
  EXPECT_EQ(t.GetInt(found, "num"), 43);
  // scLower gives the last 41, at 41 * 3 + 2 = 125.
  ASSERT_TRUE(t.Indexes().FindKey(kSession, byNum, Condition(scLower, k42), found.data(), id));
  EXPECT_EQ(t.GetInt(found, "num"), 41);
  EXPECT_EQ(id, t.Walk(byNum, true)[41 * 3 + 2]);
  const Record k500 = NumKey(500);
  EXPECT_FALSE(t.Indexes().FindKey(kSession, byNum, Condition(scEqual, k500), found.data(), id));

  TABSIndex* ix = t.Indexes().OpenIndex(byNum);
  const Record k10 = NumKey(10), k40 = NumKey(40);
  const auto low = Condition(scGreaterEqual, k10), high = Condition(scLowerEqual, k40);
  // Fractions of the tree's positions: near the 93 records of the range.
  const int64_t approx = ix->GetApproxRangeRecordCount(kSession, 300, &high, &low);
  EXPECT_GT(approx, 40);
  EXPECT_LT(approx, 150);
  const auto below = Condition(scLower, k10);
  // At least 10 and below 10 cannot both hold, so the estimate is 0.
  EXPECT_EQ(ix->GetApproxRangeRecordCount(kSession, 300, &low, &below), 0);
  // The lower bound sorts before the upper bound.
  EXPECT_EQ(TABSIndex::CompareConditions(low, high), -1);
  EXPECT_EQ(TABSIndex::CompareConditions(high, low), 1);
}

TEST_F(Scans, DistinctHidesAllButTheFirstOfEqualKeys) {
  TABSRecordBitmap bitmap(&t.Records());
  bitmap.SetIndexBased(true);
  bitmap.SetSize(1 << 20);
  bitmap.SetAllBits();
  TABSIndex* ix = t.Indexes().OpenIndex(byNumName);
  // Distinct on the first column keeps 1 of the 3 records for each of the 100 num values, clearing
  // 200 of the 2^20 bits.
  ix->ApplyDistinctToRecordBitmap(kSession, &bitmap, 1);
  EXPECT_EQ(bitmap.RecordCount(), (1 << 20) - 200);
  // The first record of each num stays; its position names it.
  TABSKeyPath first;
  const TABSPageItemID firstId = t.Walk(byNumName, true)[0];
  ASSERT_TRUE(ix->GetIndexPosition(kSession, firstId, t.Read(firstId).data(), first));
  // The bit number comes from the index position and the maximum number of entries per page;
  // FillItemsByBitmapRecNo maps it back to a position.
  const int64_t bit = first.GetBitmapRecNoByIndexPosition(ix->GetMaxEntriesPerPage());
  EXPECT_TRUE(bitmap.Bitmap().GetBit(static_cast<int32_t>(bit)));
  TABSKeyPath byBits;
  byBits.FillItemsByBitmapRecNo(bit, ix->GetMaxEntriesPerPage());
  TABSPageItemID back;
  ASSERT_TRUE(ix->GetRecordIDByIndexPosition(kSession, byBits, back));
  EXPECT_EQ(back, firstId);
  // A null bitmap is refused.
  EXPECT_EQ(NativeCode([&] { ix->ApplyDistinctToRecordBitmap(kSession, nullptr, 1); }), 20076);
}

// ---- temporary indexes ----------------------------------------------------------------

TEST(TemporaryIndexes, LiveOnTheTemporaryPagesKeepInStepAndRebuildWhenBehind) {
  TIndexTestTable t(kFields);
  Record r = t.NewRecord();
  for (int i = 0; i < 400; ++i) {
    t.SetInt(r, "num", (i * 13) % 97);
    t.Insert(r);
  }
  // Commits so that any later change would show in the page count or the session's changes.
  t.Commit();
  const int32_t filePages = t.PageManager().GetPageCount();
  bool created = false;
  const int32_t ix = t.Indexes().FindOrCreateIndex(kSession, {"num"}, {"DESC"}, {""}, created);
  // No index on num DESC exists yet, so one is created.
  EXPECT_TRUE(created);
  const TABSIndexDef& def = t.Indexes().OpenIndex(ix)->IndexDef();
  EXPECT_TRUE(def.Temporary());
  EXPECT_EQ(def.SessionID(), kSession);
  EXPECT_EQ(def.Name().rfind("TEMPORARY_INDEX_{", 0), 0u);
  // The 16-character prefix before the brace plus a 38-character part that starts and ends with a
  // brace.
  EXPECT_EQ(def.Name().size(), 16u + 38u);
  EXPECT_EQ(def.Name().back(), '}');
  // The temporary index takes no page of the database file.
  EXPECT_EQ(t.PageManager().GetPageCount(), filePages);  // no page of the file
  EXPECT_FALSE(t.PageManager().SessionHasChanges(kSession));

  // True only when the index lists every stored record and their nums run from high to low.
  auto descending = [&] {
    Ids order = t.Walk(ix, true);
    std::vector<int64_t> nums;
    for (const auto& id : order) nums.push_back(t.GetInt(t.Read(id), "num"));
    return std::is_sorted(nums.rbegin(), nums.rend()) &&
           static_cast<int64_t>(order.size()) == t.Records().RecordCount();
  };
  EXPECT_TRUE(descending());
  t.SetInt(r, "num", 1000);
  t.Insert(r);
  // An insert through the index manager also updates the temporary index.
  EXPECT_TRUE(descending());
  // Asking again for the same columns returns the existing index.
  EXPECT_EQ(t.Indexes().FindOrCreateIndex(kSession, {"num"}, {"DESC"}, {""}, created), ix);
  EXPECT_FALSE(created);

  bool changed = true;
  t.Indexes().SynchronizeTemporaryIndexes(kSession, changed);
  // Nothing was missed, so synchronising reports no change.
  EXPECT_FALSE(changed);
  // Records stored where the manager did not see them (another process).
  TABSPageItemID unseen;
  t.SetInt(r, "num", 2000);
  ASSERT_TRUE(t.Records().AddRecord(kSession, r.data(), unseen));
  // The record added behind the manager's back is found, and the index is brought up to date.
  t.Indexes().SynchronizeTemporaryIndexes(kSession, changed);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(descending());
  // 2000 is the largest num, so it comes first in descending order.
  EXPECT_EQ(t.Walk(ix, true).front(), unseen);

  t.Indexes().DropTemporaryIndexes(kSession);
  EXPECT_EQ(NativeCode([&] { t.Indexes().OpenIndex(ix); }), 20018);
  // No other index was defined, so none remain.
  EXPECT_EQ(t.Indexes().IndexDefs().Count(), 0);
}

}  // namespace
}  // namespace kestrel::engine::test_index
