/*
 * Tests the key classes the B-tree orders entries by: comparison of record references, the fixed
 * page key, and record keys built from record buffers with an Integer, a VarChar and a WideChar
 * field. RecordKeyTest keeps whole records in a map keyed by page number, and its record loader
 * hands them back whenever a comparison needs the full value of cut text. Compare stores its two
 * records under page numbers 1 and 2 before comparing, which is what lets the loader find them.
 * The last test puts cut keys into a real tree on a temporary database file and checks both order
 * and equality search against the full values.
 */
#include "engine/index/btree_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "engine/index/record_key_ref.h"
#include "tests/engine/index/btree_fixture.h"

namespace kestrel::engine {
namespace {

using namespace test_btree;

// Each case is checked in both argument orders, so the expected sign must flip.
TEST(BTreeKeyTest, ReferencesCompareAsRecordIdsOrAsUnsignedBytes) {
  struct Case {
    std::vector<uint8_t> a, b;
    int32_t size;
    int expected;
  };
  const Case cases[] = {
      {RecordRef(-1, 5), RecordRef(0, 0), 6, -1},         // page number is signed
      {RecordRef(3, 0xFFFF), RecordRef(3, 1), 6, 1},      // item number is unsigned
      {RecordRef(3, 7), RecordRef(3, 7), 6, 0},
      {RecordRef(0x0100, 0), RecordRef(0x0001, 0), 6, 1},  // numbers, not little-endian bytes
      {{0x01, 0x00}, {0x00, 0x01}, 2, 1},                  // other sizes: bytes from the first on
      {{0x80, 0x00}, {0x7F, 0xFF}, 2, 1},
      {{0x05, 0x06}, {0x05, 0x06}, 2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TABSBTreeKeyRef::CompareReferences(c.a.data(), c.b.data(), c.size), c.expected);
    EXPECT_EQ(TABSBTreeKeyRef::CompareReferences(c.b.data(), c.a.data(), c.size), -c.expected);
  }
}

TEST(BTreeKeyTest, PageKeysAreSignedPageNumbersWithTwoByteValues) {
  TABSPageKeyRef keyRef;
  // Unlike the record keys below, short and full page keys are both 4 bytes, with no leading
  // null-flag byte.
  EXPECT_EQ(keyRef.ShortKeySize(), 4);
  EXPECT_EQ(keyRef.FullKeySize(), 4);
  EXPECT_EQ(keyRef.ReferenceSize(), 2);
  ASSERT_EQ(keyRef.PartCount(), 1);
  EXPECT_EQ(keyRef.Part(0).DataType, bftSignedInt32);
  EXPECT_FALSE(keyRef.Part(0).Descending);
  uint8_t a[4], b[4];
  EncodeInt32(a, -5);
  EncodeInt32(b, 3);
  EXPECT_LT(keyRef.CompareShortKeys(a, b, false, 0, nullptr, nullptr), 0);
  EXPECT_GT(keyRef.CompareFullKeys(b, a), 0);
  EXPECT_EQ(keyRef.CompareShortKeys(a, a, true, 0, nullptr, nullptr), 0);
}

// Records of a table with fields: 0 Integer, 1 VarChar(100), 2 WideChar(50).
constexpr int32_t kIntOffset = 1;
// The offsets follow one another: 1 + 4 = 5, 5 + 101 = 106, 106 + 102 = 208; byte 0 holds the null
// flags.
constexpr int32_t kTextOffset = 5;     // 101 bytes
constexpr int32_t kWideOffset = 106;   // 102 bytes
constexpr int32_t kRecordSize = 208;

// Bits 1, 2 and 4 of byte 0 mark the Integer, VarChar and WideChar fields null; the zero-filled
// buffer leaves copied text zero-terminated when it is under 101 bytes.
std::vector<uint8_t> Record(std::optional<int32_t> n, std::optional<std::string> text,
                            std::optional<std::u16string> wide = std::nullopt) {
  std::vector<uint8_t> r(kRecordSize, 0);
  if (n) EncodeInt32(r.data() + kIntOffset, *n); else r[0] |= 1;
  if (text) std::memcpy(r.data() + kTextOffset, text->data(), text->size()); else r[0] |= 2;
  if (wide) {
    for (size_t i = 0; i < wide->size(); ++i) EncodeFixed16(r.data() + kWideOffset + 2 * i, (*wide)[i]);
  } else {
    r[0] |= 4;
  }
  return r;
}

class RecordKeyTest : public ::testing::Test {
 protected:
  // Key on (Integer, VarChar cut to 20 bytes).
  void SetUp() override {
    keyRef.AddPart(0, kIntOffset, 4, bftSignedInt32, false, false);
    keyRef.AddPart(1, kTextOffset, 101, bftVarchar, false, false, 20);
    // The lookup goes by PageNo only, and returning false for an unknown page is what makes a
    // comparison fail.
    keyRef.SetRecordLoader([this](int32_t, const TABSPageItemID& id, std::vector<uint8_t>& out) {
      auto it = records.find(id.PageNo);
      if (it == records.end()) return false;
      out = it->second;
      return true;
    });
  }
  std::vector<uint8_t> Key(const std::vector<uint8_t>& record) {
    std::vector<uint8_t> key = keyRef.AllocShortKeyBuffer();
    keyRef.MakeShortKeyFromRecordBuffer(record.data(), key.data());
    return key;
  }
  // Each call overwrites records 1 and 2, so both references always point at the records being
  // compared.
  int Compare(const std::vector<uint8_t>& r1, const std::vector<uint8_t>& r2, bool full) {
    records[1] = r1;
    records[2] = r2;
    const auto k1 = Key(r1);
    const auto k2 = Key(r2);
    return keyRef.CompareShortKeys(k1.data(), k2.data(), full, 0, RecordRef(1, 0).data(), RecordRef(2, 0).data());
  }

  TABSRecordKeyRef keyRef;
  std::map<int32_t, std::vector<uint8_t>> records;
};

TEST_F(RecordKeyTest, PartsAccumulateAndLongTextIsCutWithTwoZeroBytes) {
  ASSERT_EQ(keyRef.PartCount(), 2);
  // Worked sizes: Integer is 1 null byte + 4 = 5; VarChar is 1 + 20 + 2 added = 23, placed at
  // offset 5; short key 5 + 23 = 28; full key 5 + 102 = 107.
  EXPECT_EQ(keyRef.Part(0).ShortSize, 5);
  EXPECT_EQ(keyRef.Part(1).OffsetInShortKeyBuffer, 5);
  EXPECT_EQ(keyRef.Part(1).ShortSize, 23);
  EXPECT_EQ(keyRef.Part(1).AddedSize, 2);
  EXPECT_EQ(keyRef.Part(1).FullSize, 102);
  EXPECT_EQ(keyRef.ShortKeySize(), 28);
  EXPECT_EQ(keyRef.FullKeySize(), 107);
  EXPECT_EQ(keyRef.ReferenceSize(), 6);
  EXPECT_FALSE(keyRef.KeysAreNeverTruncated());

  const auto key = Key(Record(258, std::string(30, 'x')));
  // The expected bytes are the null flag 0, then 258 as 2, 1, 0, 0, then the text part's null flag
  // 0.
  std::vector<uint8_t> expected{0, 2, 1, 0, 0, 0};
  expected.insert(expected.end(), 20, 'x');
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(key, expected);
  EXPECT_EQ(keyRef.LastRecordBuffer() != nullptr, true);
  const auto nullKey = Key(Record(std::nullopt, std::nullopt));
  // The two null flags sit at offsets 0 and 5, and the other 26 of the 28 bytes stay zero.
  EXPECT_EQ(nullKey[0], 1);
  EXPECT_EQ(nullKey[5], 1);
  EXPECT_EQ(std::count(nullKey.begin(), nullKey.end(), 0), 26);
}

TEST_F(RecordKeyTest, NullComesFirstAscendingAndLastDescending) {
  EXPECT_LT(Compare(Record(std::nullopt, "a"), Record(-100, "a"), false), 0);
  EXPECT_EQ(Compare(Record(std::nullopt, "a"), Record(std::nullopt, "a"), false), 0);
  EXPECT_GT(Compare(Record(5, "b"), Record(5, "a"), false), 0);

  TABSRecordKeyRef desc;
  desc.AddPart(0, kIntOffset, 4, bftSignedInt32, true, false);
  std::vector<uint8_t> k1(5), k2(5);
  const auto nullRecord = Record(std::nullopt, "a");
  const auto valueRecord = Record(-100, "a");
  desc.MakeShortKeyFromRecordBuffer(nullRecord.data(), k1.data());
  desc.MakeShortKeyFromRecordBuffer(valueRecord.data(), k2.data());
  // With the part descending, the null key now sorts after -100 in both short and full comparison.
  EXPECT_GT(desc.CompareShortKeys(k1.data(), k2.data(), false, 0, nullptr, nullptr), 0);
  EXPECT_GT(desc.CompareFullKeys(k1.data(), k2.data()), 0);
}

TEST_F(RecordKeyTest, CutValuesAreDecidedOnTheFullValuesOnlyWhenAllowed) {
  const std::string prefix(20, 'm');
  const auto a = Record(1, prefix + "aaa");
  const auto b = Record(1, prefix + "bbb");
  // Both texts share the same 20-byte prefix, so without full comparison nothing past it is seen.
  EXPECT_EQ(Compare(a, b, false), 0) << "equal as far as the stored prefix tells";
  EXPECT_LT(Compare(a, b, true), 0);
  EXPECT_GT(Compare(b, a, true), 0);
  // Values that end inside the prefix are whole in the short key.
  EXPECT_LT(Compare(Record(1, "mm"), Record(1, "mn"), false), 0);
  EXPECT_EQ(Compare(Record(1, "mm"), Record(1, "mm"), true), 0);
  // A record that cannot be read fails the comparison.
  const auto k1 = Key(a);
  const auto k2 = Key(b);
  EXPECT_EQ(NativeCode([&] {
              // Page 77 is not in the map, so the loader returns false and the call raises native
              // code 20170.
              keyRef.CompareShortKeys(k1.data(), k2.data(), true, 0, RecordRef(77, 0).data(), RecordRef(2, 0).data());
            }),
            20170);
  // Without Reference1 the record the search key came from stands in.
  records[2] = b;
  // Key(a) is made after Key(b), so a is the record last seen by the key reference, and a sorts
  // below b on its full text.
  const auto search = Key(a);
  EXPECT_LT(keyRef.CompareShortKeys(search.data(), k2.data(), true, 0, nullptr, RecordRef(2, 0).data()), 0);
}

TEST(RecordKeyWideTest, WideTextIsCutAtTenCharactersOfTwentyBytes) {
  TABSRecordKeyRef keyRef;
  // 20 bytes of wide text hold 10 characters, so "abcdefghij" is the whole prefix and only K
  // against X decides.
  keyRef.AddPart(2, kWideOffset, 102, bftWideChar, false, false, 20);
  EXPECT_EQ(keyRef.Part(0).ShortSize, 23);
  std::map<int32_t, std::vector<uint8_t>> records{{1, Record(1, "", u"abcdefghijKLM")},
                                                  {2, Record(1, "", u"abcdefghijXYZ")}};
  // records.at throws on an unknown page rather than returning false.
  keyRef.SetRecordLoader([&](int32_t, const TABSPageItemID& id, std::vector<uint8_t>& out) {
    out = records.at(id.PageNo);
    return true;
  });
  std::vector<uint8_t> k1(23), k2(23);
  keyRef.MakeShortKeyFromRecordBuffer(records[1].data(), k1.data());
  keyRef.MakeShortKeyFromRecordBuffer(records[2].data(), k2.data());
  EXPECT_EQ(keyRef.CompareShortKeys(k1.data(), k2.data(), false, 0, nullptr, nullptr), 0);
  EXPECT_LT(keyRef.CompareShortKeys(k1.data(), k2.data(), true, 0, RecordRef(1, 0).data(), RecordRef(2, 0).data()), 0);
}

TEST_F(RecordKeyTest, PartialCompareMatchesStringPrefixes) {
  const auto search = Record(1, "Abc");
  keyRef.SetPartialCompare(search.data(), true);
  // The Integer part gets -1 and the text part 3, the length of "Abc", so only three characters of
  // stored text are compared.
  EXPECT_EQ(keyRef.CompareLengths(), (std::vector<int32_t>{-1, 3}));
  EXPECT_EQ(Compare(search, Record(1, "Abcdef"), false), 0);
  EXPECT_NE(Compare(search, Record(1, "Abd"), false), 0);
  EXPECT_NE(Compare(search, Record(2, "Abc"), false), 0);
  keyRef.SetPartialCompare(search.data(), false);
  EXPECT_NE(Compare(search, Record(1, "Abcdef"), false), 0);
  // Fewer compared parts: only the leading ones count.
  keyRef.SetCompareFieldCount(1);
  EXPECT_EQ(Compare(Record(1, "x"), Record(1, "y"), false), 0);
}

// A tree over cut text keys keeps entries in the order of the full values.
TEST_F(RecordKeyTest, TreeOrdersCutKeysByTheirFullValues) {
  kestrel::test::TempDir dir;
  TABSDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir.File("k.rbp"), {}, 4056, 8);
  auto root = TABSBTreePage::AddRoot(&pm, &keyRef, 0);
  const std::string prefix(20, 'q');
  // Every tail follows the same 20-character prefix, so all short keys are equal and order comes
  // only from loading the full records; the empty tail must sort first.
  const char* tails[] = {"delta", "alpha", "echo", "charlie", "bravo", "", "alpha2"};
  int32_t id = 10;
  for (const char* tail : tails) {
    records[id] = Record(7, prefix + tail);
    TABSKeyPath path;
    const auto key = Key(records[id]);
    // The reference's page number is the record's id, which is what the loader looks up.
    root->InsertLeafEntry(0, key.data(), RecordRef(id, 0).data(), path);
    ++id;
  }
  TABSKeyPath path;
  ASSERT_TRUE(root->GetFirstPosition(0, path));
  std::vector<std::string> order;
  do {
    std::vector<uint8_t> ref;
    root->GetEntryAtPosition(0, path, nullptr, &ref);
    const auto& r = records.at(DecodeInt32(ref.data()));
    // The tail is read as a C string from just past the prefix, which relies on the zero-filled
    // buffer.
    order.emplace_back(reinterpret_cast<const char*>(r.data() + kTextOffset + 20));
  } while (root->GetNextPosition(0, path));
  EXPECT_EQ(order, (std::vector<std::string>{"", "alpha", "alpha2", "bravo", "charlie", "delta", "echo"}));

  // An equality search for a full value finds exactly it.
  const auto search = Record(7, prefix + "charlie");
  const auto key = Key(search);
  ASSERT_TRUE(root->FindByCondition(0, true, key.data(), scEqual, path));
  std::vector<uint8_t> ref;
  root->GetEntryAtPosition(0, path, nullptr, &ref);
  // "charlie" was the fourth tail inserted, so its id is 10 + 3 = 13.
  EXPECT_EQ(DecodeInt32(ref.data()), 13);
  // "foxtrot" has the same short key as every entry but matches no full value, so the search must
  // fail.
  EXPECT_FALSE(root->FindByCondition(0, true, Key(Record(7, prefix + "foxtrot")).data(), scEqual, path));
  root->CheckIntegrity(0, path);
}

}  // namespace
}  // namespace kestrel::engine
