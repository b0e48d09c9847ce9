/*
 * Tests the parts under the record manager: conversion between memory and disk record forms, null
 * bits and record-identifier order, the records-per-page formula, the small record page that keeps
 * a slot bitmap followed by fixed-size slots, and the bits array with its stream form. Page and
 * bits-array behavior is checked against std::set and std::vector<bool> models over thousands of
 * random steps; failures are checked by the native code they raise.
 */
#include "engine/index/record_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "engine/io/memory_stream.h"
#include "engine/platform/coding.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/records/bits_array.h"
#include "engine/records/record_buffer.h"
#include "tests/engine/records/table_fixtures.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using test::NativeCode;

// ---- record buffers ----------------------------------------------------------------

TEST(RecordBuffer, MemoryAndDiskFormsDifferOnlyInBlobSlots) {
  // Memory form 50 bytes, disk form 42: each of the two blob slots is 10 bytes in memory and 6 on
  // disk, 2 × 4 = 8 bytes apart.
  test::TTableDefs t;
  test::BuildBParty(t);
  const TABSRecordLayout layout(t.Fields);
  ASSERT_EQ(layout.MemoryRecordSize(), 50);
  ASSERT_EQ(layout.DiskRecordSize(), 42);

  // Target buffers start as 0xEE so that any byte the conversion does not write shows up.
  std::vector<uint8_t> memory(50), disk(42, 0xEE), back(50, 0xEE);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i + 1);
  layout.MemRecordBufferToDiskRecordBuffer(memory.data(), disk.data());
  const TABSFieldDef* posMas = t.Fields.Items(5);
  const TABSFieldDef* komName = t.Fields.Items(6);
  // Bitmap and the five fields before the first blob are in the same place.
  EXPECT_TRUE(std::equal(disk.begin(), disk.begin() + posMas->DiskOffset(), memory.begin()));
  // Only the six reference bytes of a blob slot go to disk.
  EXPECT_EQ(0, std::memcmp(disk.data() + posMas->DiskOffset(), memory.data() + posMas->MemoryOffset(), 6));
  EXPECT_EQ(0, std::memcmp(disk.data() + komName->DiskOffset(), memory.data() + komName->MemoryOffset(), 6));
  // The last byte comes after both blob slots, so it sits 8 bytes lower on disk: 49 in memory, 41
  // on disk.
  EXPECT_EQ(0, std::memcmp(disk.data() + 41, memory.data() + 49, 1));

  layout.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
  // The blob cache handles come back zero; everything else unchanged.
  for (const TABSFieldDef* blob : {posMas, komName}) {
    for (int i = 6; i < 10; ++i) {
      EXPECT_EQ(back[blob->MemoryOffset() + i], 0);
      back[blob->MemoryOffset() + i] = memory[blob->MemoryOffset() + i];
    }
  }
  EXPECT_EQ(back, memory);

  // Records compare equal whatever their cache handles hold.
  std::vector<uint8_t> other = memory;
  // Byte 8 of a blob slot is in the part not stored, so the records still compare equal; byte 5 is
  // in the stored reference, so they do not.
  other[posMas->MemoryOffset() + 8] ^= 0xFF;
  EXPECT_TRUE(layout.CompareRecordBuffers(memory.data(), other.data()));
  other[posMas->MemoryOffset() + 5] ^= 0xFF;
  EXPECT_FALSE(layout.CompareRecordBuffers(memory.data(), other.data()));
  other = memory;
  other[0] ^= 0x01;  // a null bit
  EXPECT_FALSE(layout.CompareRecordBuffers(memory.data(), other.data()));
}

// The null bit of field n is bit n % 8 of byte n / 8: field 9 sets bit 1 of byte 1, giving 0x02.
TEST(RecordBuffer, NullBitsAndRecordIdentifierOrder) {
  std::vector<uint8_t> buffer(2, 0);
  SetFieldNull(buffer.data(), 0, true);
  SetFieldNull(buffer.data(), 9, true);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(buffer[1], 0x02);
  EXPECT_TRUE(IsFieldNull(buffer.data(), 9));
  EXPECT_FALSE(IsFieldNull(buffer.data(), 8));
  SetFieldNull(buffer.data(), 0, false);
  EXPECT_EQ(buffer[0], 0x00);

  // Order is by page, then slot, with results -1, 0 and 1; slot 60000 ranks above slot 7.
  EXPECT_EQ(CompareRecordID({3, 7}, {3, 7}), 0);
  EXPECT_EQ(CompareRecordID({3, 7}, {4, 0}), -1);
  EXPECT_EQ(CompareRecordID({4, 0}, {3, 60000}), 1);
  EXPECT_EQ(CompareRecordID({3, 60000}, {3, 7}), 1);
}

// ---- records per page --------------------------------------------------------------------

TEST(RecordPage, RecordsPerPage) {
  // Needed bytes are (n + 7) / 8 for the bitmap plus n × r. For 305: 13 slots need 2 + 3965 =
  // 3967, 14 need 2 + 4270. For 4014 one slot needs 4015; 4015 gives 0 although one slot would
  // need 4016.
  EXPECT_EQ(CalcMaxRecordsOnPage(4016, 42), 95);
  EXPECT_EQ(CalcMaxRecordsOnPage(4016, 305), 13);
  EXPECT_EQ(CalcMaxRecordsOnPage(4016, 4014), 1);
  EXPECT_EQ(CalcMaxRecordsOnPage(4016, 4015), 0);
  EXPECT_EQ(CalcMaxRecordsOnPage(4016, 0), 0);
  // Whatever the record size, the bitmap and the slots fit the page data.
  for (int32_t d : {472, 4016, 65495}) {
    for (int32_t r = 1; r <= d; ++r) {
      const int32_t n = CalcMaxRecordsOnPage(d, r);
      ASSERT_LE((n + 7) / 8 + static_cast<int64_t>(n) * r, d) << d << " " << r;
      ASSERT_GT((n + 1 + 7) / 8 + static_cast<int64_t>(n + 1) * r, d - 1) << d << " " << r;
    }
  }
}

// Each test gets a fresh file with one record-type page; TearDown puts the page back and cancels
// the session's changes.
class RecordPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pm.CreateAndOpenDatabase(dir.File("p.rbp"), {}, 4056, 8);
    page = pm.AddPage(0, ptTableRecord);
  }
  void TearDown() override {
    pm.PutPage(page);
    pm.CancelChanges(0);
  }
  std::vector<uint8_t> Record(uint8_t fill) { return std::vector<uint8_t>(kR, fill); }

  static constexpr int32_t kR = 305;
  static constexpr int32_t kN = 13;
  kestrel::test::TempDir dir;
  TABSDiskPageManager pm;
  TABSPage* page = nullptr;
};

TEST_F(RecordPageTest, SlotsFillFromTheLowestFreeOne) {
  TABSSmallRecordPage rp(page, kN, kR);
  // 13 slots need a 2-byte bitmap, so slot data starts at offset 2.
  EXPECT_EQ(rp.RecordDataOffset(), 2);
  EXPECT_EQ(rp.RecordCount(), 0);
  // First and last record identifiers on an empty page raise codes instead of returning a value.
  EXPECT_EQ(NativeCode([&] { rp.GetFirstRecordID(); }), 20143);
  EXPECT_EQ(NativeCode([&] { rp.GetLastRecordID(); }), 20144);

  for (int i = 0; i < kN; ++i) {
    TABSPageItemID id;
    rp.AddRecord(Record(static_cast<uint8_t>(i)).data(), id);
    EXPECT_EQ(id.PageNo, page->PageNo());
    EXPECT_EQ(id.PageItemNo, i);
  }
  TABSPageItemID id;
  EXPECT_EQ(NativeCode([&] { rp.AddRecord(Record(99).data(), id); }), 20141);
  // The slot image is where the layout says.
  EXPECT_EQ(page->PageData()[2 + 5 * kR], 5);
  EXPECT_EQ(page->PageData()[0], 0xFF);
  EXPECT_EQ(page->PageData()[1], 0x1F);

  EXPECT_TRUE(rp.DeleteRecord({page->PageNo(), 7}));
  EXPECT_FALSE(rp.DeleteRecord({page->PageNo(), 7}));
  EXPECT_TRUE(rp.DeleteRecord({page->PageNo(), 2}));
  // After slots 7 and 2 are deleted, adds refill 2 first, then 7.
  rp.AddRecord(Record(50).data(), id);
  EXPECT_EQ(id.PageItemNo, 2);
  rp.AddRecord(Record(51).data(), id);
  EXPECT_EQ(id.PageItemNo, 7);

  std::vector<uint8_t> out(kR);
  EXPECT_TRUE(rp.GetRecordBuffer({page->PageNo(), 7}, out.data()));
  EXPECT_EQ(out, Record(51));
  EXPECT_TRUE(rp.UpdateRecord(Record(52).data(), {page->PageNo(), 7}));
  rp.GetRecordBuffer({page->PageNo(), 7}, out.data());
  EXPECT_EQ(out, Record(52));
}

TEST_F(RecordPageTest, EmptyAndOutOfRangeSlotsAreNotRecords) {
  TABSSmallRecordPage rp(page, kN, kR);
  TABSPageItemID id;
  rp.AddRecord(Record(1).data(), id);
  rp.AddRecord(Record(2).data(), id);
  std::vector<uint8_t> out(kR, 0xAA);
  // Slot 5 is empty, 13 is one past the last, and 15 and 65535 are further out; none may be read,
  // updated or deleted, and out must stay 0xAA.
  for (uint16_t slot : {uint16_t{5}, uint16_t{13}, uint16_t{15}, uint16_t{65535}}) {
    EXPECT_FALSE(rp.GetRecordBuffer({page->PageNo(), slot}, out.data())) << slot;
    EXPECT_FALSE(rp.UpdateRecord(Record(9).data(), {page->PageNo(), slot})) << slot;
    EXPECT_FALSE(rp.DeleteRecord({page->PageNo(), slot})) << slot;
  }
  EXPECT_EQ(out, std::vector<uint8_t>(kR, 0xAA));
  // Stray bits after the last slot (a damaged bitmap) do not count.
  page->PageData()[1] |= 0xE0;
  EXPECT_EQ(rp.RecordCount(), 2);
  EXPECT_EQ(rp.GetLastRecordID().PageItemNo, 1);
  TABSPageItemID next;
  EXPECT_FALSE(rp.GetNextRecordID({page->PageNo(), 1}, next));
  EXPECT_FALSE(rp.GetNextRecordID({page->PageNo(), 65535}, next));
  // For a slot past all records, the rank is the count of records before it, 2.
  EXPECT_EQ(rp.GetRecNoOnPage({page->PageNo(), 65535}), 2);
}

// Each step picks a random slot: if it is held it is deleted, otherwise an add happens half the
// time, and the add takes the lowest free slot, not the picked one. After each step the k-th
// record, its rank, and next and prior from every slot are checked against the set.
TEST_F(RecordPageTest, WalkAndRankMatchAModel) {
  TABSSmallRecordPage rp(page, kN, kR);
  std::mt19937 rng(7);
  std::set<int> model;
  for (int step = 0; step < 2000; ++step) {
    const int slot = static_cast<int>(rng() % kN);
    if (model.count(slot)) {
      ASSERT_TRUE(rp.DeleteRecord({page->PageNo(), static_cast<uint16_t>(slot)}));
      model.erase(slot);
    } else if (model.size() < kN && rng() % 2) {
      TABSPageItemID id;
      rp.AddRecord(Record(3).data(), id);
      int lowest = 0;
      while (model.count(lowest)) ++lowest;
      ASSERT_EQ(id.PageItemNo, lowest);
      model.insert(lowest);
    }
    ASSERT_EQ(rp.RecordCount(), static_cast<int32_t>(model.size()));
    int k = 0;
    for (int s : model) {
      ASSERT_EQ(rp.GetRecordID(k).PageItemNo, s);
      ASSERT_EQ(rp.GetRecNoOnPage({page->PageNo(), static_cast<uint16_t>(s)}), k);
      ++k;
    }
    ASSERT_EQ(NativeCode([&] { rp.GetRecordID(k); }), 20146);
    for (int s = -1; s <= kN; ++s) {
      TABSPageItemID found;
      auto after = model.upper_bound(s);
      // For s = -1 the call is made with slot 0 and its result is not checked.
      const bool hasNext = rp.GetNextRecordID({page->PageNo(), static_cast<uint16_t>(std::max(s, 0))}, found);
      if (s >= 0) {
        ASSERT_EQ(hasNext, after != model.end());
        if (hasNext) {
          ASSERT_EQ(found.PageItemNo, *after);
        }
      }
      if (s >= 0 && s < kN) {
        auto before = model.lower_bound(s);
        const bool hasPrior = rp.GetPriorRecordID({page->PageNo(), static_cast<uint16_t>(s)}, found);
        ASSERT_EQ(hasPrior, before != model.begin());
        if (hasPrior) {
          ASSERT_EQ(found.PageItemNo, *std::prev(before));
        }
      }
    }
    if (!model.empty()) {
      ASSERT_EQ(rp.GetFirstRecordID().PageItemNo, *model.begin());
      ASSERT_EQ(rp.GetLastRecordID().PageItemNo, *model.rbegin());
    }
  }
}

// Each pair is refused with 20140: 14 slots of 305, no slots, empty records, one 4016-byte slot,
// and 70000 one-byte slots; one slot of 4015 bytes is accepted.
TEST_F(RecordPageTest, LayoutsThatDoNotFitAreRefused) {
  for (auto [n, r] : {std::pair{14, 305}, std::pair{0, 305}, std::pair{13, 0}, std::pair{1, 4016},
                      std::pair{70000, 1}}) {
    EXPECT_EQ(NativeCode([&] { TABSSmallRecordPage(page, n, r); }), 20140) << n << " " << r;
  }
  EXPECT_EQ(NativeCode([&] { TABSSmallRecordPage(page, 1, 4015); }), 0);
}

// ---- bits array ----------------------------------------------------------------------------

TEST(BitsArray, MatchesAModel) {
  // Ops per step: resize to 0-199 (1 in 10), set all bits (op 1 and then 1 in 20), or set one bit
  // to a random value. Each check covers GetBit, the count of set bits in 0..i inclusive, the k-th
  // set bit, and FindNextSetBit and FindPriorSetBit (strictly after and before from, -1 when none)
  // for every from in -1..n.
  std::mt19937 rng(99);
  TABSBitsArray bits;
  std::vector<bool> model;
  for (int step = 0; step < 4000; ++step) {
    const int op = static_cast<int>(rng() % 10);
    if (op == 0) {
      const int32_t size = static_cast<int32_t>(rng() % 200);
      bits.SetSize(size);
      model.resize(static_cast<size_t>(size), false);
    } else if (op == 1 && rng() % 20 == 0) {
      bits.SetAllBits();
      model.assign(model.size(), true);
    } else if (!model.empty()) {
      const int32_t b = static_cast<int32_t>(rng() % model.size());
      const bool v = rng() % 2;
      bits.SetBit(b, v);
      model[b] = v;
    }
    const int32_t n = static_cast<int32_t>(model.size());
    ASSERT_EQ(bits.Size(), n);
    int32_t count = 0;
    std::vector<int32_t> set;
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(bits.GetBit(i), model[i]);
      if (model[i]) {
        ++count;
        set.push_back(i);
      }
      ASSERT_EQ(bits.GetNonZeroBitCountUpTo(i), count);
    }
    ASSERT_EQ(bits.NonZeroBitCount(), count);
    for (int32_t k = 0; k < count; ++k) ASSERT_EQ(bits.GetNonZeroBitNo(k), set[k]);
    for (int32_t from = -1; from <= n; ++from) {
      auto next = std::upper_bound(set.begin(), set.end(), from);
      ASSERT_EQ(bits.FindNextSetBit(from), next == set.end() ? -1 : *next);
      auto prior = std::lower_bound(set.begin(), set.end(), from);
      ASSERT_EQ(bits.FindPriorSetBit(from), prior == set.begin() ? -1 : *std::prev(prior));
    }
  }
}

TEST(BitsArray, OutOfRangeBitsAndStreamForm) {
  TABSBitsArray bits(10);
  EXPECT_EQ(NativeCode([&] { bits.GetBit(10); }), 10394);
  EXPECT_EQ(NativeCode([&] { bits.SetBit(-1, true); }), 10395);
  EXPECT_EQ(NativeCode([&] { bits.GetNonZeroBitCountUpTo(10); }), 10428);
  EXPECT_EQ(NativeCode([&] { bits.GetNonZeroBitNo(0); }), 10429);
  try {
    bits.GetBit(12);
  } catch (const EABSException& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid bit no = 12, number of bits = 10"), std::string::npos);
  }

  bits.SetBit(3, true);
  bits.SetBit(9, true);
  TABSMemoryStream stream;
  bits.SaveToStream(stream);
  // Stream form: the bit count and the set-bit count as 4-byte little-endian integers, then (10 +
  // 7) / 8 = 2 bytes of bits; bit 3 gives 0x08 and bit 9 gives 0x02.
  ASSERT_EQ(stream.GetSize(), 4 + 4 + 2);
  const std::vector<uint8_t> image(stream.Memory(), stream.Memory() + stream.GetSize());
  EXPECT_EQ(image, (std::vector<uint8_t>{10, 0, 0, 0, 2, 0, 0, 0, 0x08, 0x02}));

  // A stored set-bit count is recounted; bits after the last are dropped.
  std::vector<uint8_t> damaged = image;
  // The stored set-bit count becomes 77 and the last byte 0xFE also sets bits 10 to 15; loading
  // keeps 10 bits and counts bits 3 and 9 again, giving 2.
  damaged[4] = 77;
  damaged[9] = 0xFE;
  TABSMemoryStream in;
  in.Write(damaged.data(), static_cast<int32_t>(damaged.size()));
  in.SetPosition(0);
  TABSBitsArray loaded;
  loaded.LoadFromStream(in);
  EXPECT_EQ(loaded.Size(), 10);
  EXPECT_EQ(loaded.NonZeroBitCount(), 2);
  EXPECT_TRUE(loaded.GetBit(9));
  EXPECT_FALSE(loaded.GetBit(8));

  // Bad bit counts in the size field must make loading raise: -5 is negative, and 81 bits need 11
  // bytes while only 2 follow.
  for (int32_t count : {-5, 81, INT32_MAX}) {
    std::vector<uint8_t> bad = image;
    EncodeInt32(bad.data(), count);
    TABSMemoryStream s;
    s.Write(bad.data(), static_cast<int32_t>(bad.size()));
    s.SetPosition(0);
    TABSBitsArray b;
    EXPECT_NE(NativeCode([&] { b.LoadFromStream(s); }), 0) << count;
  }
}

}  // namespace
}  // namespace kestrel::engine
