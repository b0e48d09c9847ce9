#include "engine/index/blob_manager.h"

#include <gtest/gtest.h>

#include "engine/platform/coding.h"
#include "tests/engine/index/blob_fixture.h"

namespace kestrel::engine::test_blob {
namespace {

using BlobManagerTest = BlobFixture;

TEST_F(BlobManagerTest, TwoImagesShareAPageAndLeaveItEntryByEntry) {
  Bytes a = t->NewRecord(), b = t->NewRecord();
  const Bytes va = RandomBytes(rng, 1000), vb = RandomBytes(rng, 1000);
  t->Put(a, kPlain, va);
  t->Put(b, kPlain, vb);
  const TABSPageItemID ra = t->Ref(a, kPlain), rb = t->Ref(b, kPlain);
  ASSERT_EQ(ra.PageNo, rb.PageNo);
  EXPECT_EQ(ra.PageItemNo, 0);
  EXPECT_EQ(rb.PageItemNo, 1);
  EXPECT_FALSE(IsFieldNull(a.data(), kPlain));
  EXPECT_EQ(index().GetBlobPageAllocatedSpace(kSession, ra.PageNo), 2044);
  Commit();

  // BlobCount, then header (ItemNo, NumBlocks, DataSize, UncompressedSize) and image per entry.
  Bytes page = PageData(ra.PageNo);
  EXPECT_EQ(DecodeFixed16(page.data()), 2);
  EXPECT_EQ(DecodeInt16(page.data() + 2), 0);
  EXPECT_EQ(DecodeInt32(page.data() + 4), 0);
  EXPECT_EQ(DecodeInt64(page.data() + 8), 1000);
  EXPECT_EQ(DecodeInt64(page.data() + 16), 1000);
  EXPECT_TRUE(std::equal(va.begin(), va.end(), page.begin() + 24));
  EXPECT_EQ(DecodeInt16(page.data() + 1024), 1);
  EXPECT_TRUE(std::equal(vb.begin(), vb.end(), page.begin() + 1046));

  bm().DeleteBlob(kSession, a.data(), kPlain);
  EXPECT_EQ(t->Ref(a, kPlain), kNoBlobReference);
  Commit();
  page = PageData(ra.PageNo);
  EXPECT_EQ(DecodeFixed16(page.data()), 1);
  EXPECT_EQ(DecodeInt16(page.data() + 2), 1) << "item 1 moved to offset 2";
  EXPECT_TRUE(std::equal(vb.begin(), vb.end(), page.begin() + 24));
  EXPECT_EQ(index().GetBlobPageAllocatedSpace(kSession, ra.PageNo), 1022);
  EXPECT_EQ(t->Get(b, kPlain), vb);

  bm().DeleteBlob(kSession, b.data(), kPlain);
  EXPECT_EQ(index().GetBlobPageAllocatedSpace(kSession, ra.PageNo), -1);
  EXPECT_TRUE(UsedBlobPages().empty());
  EXPECT_EQ(index().GetValueSum(kSession), 0);
}

// The form follows the size: shared up to 3,991 bytes with 4,016 bytes of page data.
TEST_F(BlobManagerTest, SizesAroundTheSharedLimitTakeTheRightForm) {
  ASSERT_EQ(PDS(), 4016);
  struct Case {
    size_t size;
    bool shared;
  };
  const Case cases[] = {{1, true},     {3990, true},   {3991, true},  {3992, false},
                        {3984, true},  {7998, false},  {8000, false}, {10000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes rec = t->NewRecord();
    const Bytes v = RandomBytes(rng, c.size);
    t->Put(rec, kPlain, v);
    const TABSPageItemID ref = t->Ref(rec, kPlain);
    EXPECT_EQ(ref.PageItemNo != kLargeBlobItemNo, c.shared);
    if (c.shared) {
      EXPECT_EQ(index().GetBlobPageAllocatedSpace(kSession, ref.PageNo), int32_t(22 + c.size));
      EXPECT_EQ(UsedBlobPages().size(), 1u);
    } else {
      EXPECT_EQ(index().GetBlobPageAllocatedSpace(kSession, ref.PageNo), -1);
      EXPECT_EQ(UsedBlobPages().size(), size_t(LargePages(int64_t(c.size))));
    }
    EXPECT_EQ(t->Get(rec, kPlain), v);
    bm().DeleteBlob(kSession, rec.data(), kPlain);
    EXPECT_TRUE(UsedBlobPages().empty());
  }
  EXPECT_EQ(index().GetValueSum(kSession), 0);
}

TEST_F(BlobManagerTest, LargeImageLayoutHeadDataPagesAndPageList) {
  Bytes rec = t->NewRecord();
  const Bytes v = RandomBytes(rng, 10000);
  t->Put(rec, kPlain, v);
  const TABSPageItemID ref = t->Ref(rec, kPlain);
  ASSERT_EQ(ref.PageItemNo, kLargeBlobItemNo);
  Commit();
  const Bytes head = PageData(ref.PageNo);
  const TABSBlobHeader h = TABSBlobHeader::Decode(head.data());
  EXPECT_EQ(h.NumBlocks, 0);
  EXPECT_EQ(h.DataSize, 10000);
  EXPECT_EQ(h.UncompressedSize, 10000);
  const TABSBlobPageListLocator loc = TABSBlobPageListLocator::Decode(head.data() + 22);
  EXPECT_EQ(loc.PageCount, 3);
  EXPECT_EQ(loc.ListOffset, 2000) << "3984 + 4016 + 2000 bytes";
  EXPECT_TRUE(std::equal(v.begin(), v.begin() + 3984, head.begin() + 32));

  const Bytes last = PageData(loc.ListPageNo);
  const int32_t pages[3] = {DecodeInt32(last.data() + 2000), DecodeInt32(last.data() + 2004),
                            DecodeInt32(last.data() + 2008)};
  EXPECT_EQ(pages[0], ref.PageNo);
  EXPECT_EQ(pages[2], loc.ListPageNo) << "the list starts on the last data page";
  EXPECT_TRUE(std::equal(v.begin() + 3984, v.begin() + 8000, PageData(pages[1]).begin()));
  EXPECT_TRUE(std::equal(v.begin() + 8000, v.end(), last.begin()));
  EXPECT_EQ((std::set<int32_t>{pages[0], pages[1], pages[2]}), UsedBlobPages());
}

// Page lists that begin on a page of their own, or with no room at all on the
// last data page, or that run over several pages.
TEST_F(BlobManagerTest, PageListsOnExtraAndChainedPagesAreReadAndFreed) {
  struct Case {
    size_t size;
    uint16_t listOffset;
    bool listOnDataPage;
  };
  const Case cases[] = {
      {3984 + 4016, 0, false},                 // the image fills its last page exactly
      {3984 + 4014, 4014, true},               // 2 bytes left: no entry fits, the list continues
      {3984 + 1100 * 4016 + 100, 100, true},   // 1,102 entries: more than one list page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes rec = t->NewRecord();
    const Bytes v = RandomBytes(rng, c.size);
    t->Put(rec, kPlain, v);
    Commit();
    const TABSBlobPageListLocator loc =
        TABSBlobPageListLocator::Decode(PageData(t->Ref(rec, kPlain).PageNo).data() + 22);
    EXPECT_EQ(loc.ListOffset, c.listOffset);
    EXPECT_EQ(loc.PageCount, TABSLargeBlobImage::DataPageCount(int64_t(c.size), PDS()));
    EXPECT_EQ(UsedBlobPages().size(), size_t(LargePages(int64_t(c.size))));
    EXPECT_EQ(t->Get(rec, kPlain), v);
    Reopen();
    EXPECT_EQ(t->Get(rec, kPlain), v);
    bm().DeleteBlob(kSession, rec.data(), kPlain);
    EXPECT_TRUE(UsedBlobPages().empty());
  }
}

// Values over one block of 102,400 bytes, compressed block by block.
TEST_F(BlobManagerTest, CompressedValuesGoThroughBlocksAndReadBack) {
  for (int32_t field : {kZlib, kBzip}) {
    SCOPED_TRACE(field);
    Bytes rec = t->NewRecord();
    const Bytes v = Compressible(rng, 250000);
    t->Put(rec, field, v);
    Reopen();
    const uint8_t* data = nullptr;
    TABSPartialTemporaryBLOBDescriptor d;
    bm().GetDirectBlobInfoFromRecordBuffer(kSession, rec.data(), data, d, field);
    EXPECT_EQ(d.NumBlocks, 3);
    EXPECT_EQ(d.UncompressedSize, 250000);
    EXPECT_LT(d.CompressedSize, 250000 / 4);
    ASSERT_NE(data, nullptr);
    // The stored image is the chain of blocks: 102400, 102400, 45200 bytes.
    int64_t pos = 0;
    for (int32_t expected : {102400, 102400, 45200}) {
      const TABSCompressedStreamBlockHeader h = DecodeBlockHeader(data + pos);
      EXPECT_EQ(h.UncompressedSize, expected);
      pos += h.OffsetToNextHeader;
    }
    EXPECT_EQ(pos, d.CompressedSize);
    bm().FreeDirectBlobData(rec.data(), field);
    EXPECT_EQ(t->Get(rec, field), v);

    // A larger value is rewritten: the old image goes, the new one reads back.
    const Bytes w = Compressible(rng, 400000);
    t->Put(rec, field, w);
    EXPECT_EQ(t->Get(rec, field), w);
    bm().DeleteBlob(kSession, rec.data(), field);
    EXPECT_TRUE(UsedBlobPages().empty());
  }
}

TEST_F(BlobManagerTest, ItemIdsStartAtTheCountAndSkipTakenOnes) {
  std::vector<Bytes> recs;
  for (int i = 0; i < 3; ++i) {
    recs.push_back(t->NewRecord());
    t->Put(recs.back(), kPlain, RandomBytes(rng, 10));
    EXPECT_EQ(t->Ref(recs.back(), kPlain).PageItemNo, i);
  }
  bm().DeleteBlob(kSession, recs[0].data(), kPlain);
  Bytes next = t->NewRecord();
  t->Put(next, kPlain, RandomBytes(rng, 10));
  EXPECT_EQ(t->Ref(next, kPlain).PageItemNo, 3) << "BlobCount 2 is taken, so 3";
  EXPECT_EQ(t->Ref(next, kPlain).PageNo, t->Ref(recs[1], kPlain).PageNo);
}

// With 150 items on a page, removing the lowest and adding one raises the
// highest ID by one each time (the IDs from the count on are all taken), up
// to the ambiguous 255 and beyond; every value still reads back.
TEST_F(BlobManagerTest, ItemIdsClimbPast255AndTheAmbiguousIdStillReadsAsShared) {
  std::vector<std::pair<Bytes, Bytes>> live;  // (record, value)
  for (int i = 0; i < 150; ++i) {
    live.emplace_back(t->NewRecord(), RandomBytes(rng, 1));
    t->Put(live.back().first, kPlain, live.back().second);
    ASSERT_EQ(t->Ref(live.back().first, kPlain).PageItemNo, i);
  }
  for (int expected = 150; expected <= 260; ++expected) {
    bm().DeleteBlob(kSession, live.front().first.data(), kPlain);
    live.erase(live.begin());
    live.emplace_back(t->NewRecord(), RandomBytes(rng, 1));
    t->Put(live.back().first, kPlain, live.back().second);
    ASSERT_EQ(t->Ref(live.back().first, kPlain).PageItemNo, expected);
    if (expected == 255) {
      EXPECT_EQ(t->Get(live.back().first, kPlain), live.back().second);
    }
  }
  Reopen();
  for (auto& [rec, value] : live) EXPECT_EQ(t->Get(rec, kPlain), value);
  for (auto& [rec, value] : live) bm().DeleteBlob(kSession, rec.data(), kPlain);
  EXPECT_TRUE(UsedBlobPages().empty());
}

// A reference with item 255 may name an image with pages of its own; and a
// shared page whose start happens to pass the head-page test is still read
// and removed as shared, the large reading having failed.
TEST_F(BlobManagerTest, Item255IsDecidedByTheHeadPageTestWithFallback) {
  Bytes large = t->NewRecord();
  const Bytes lv = RandomBytes(rng, 9000);
  t->Put(large, kPlain, lv);
  t->SetRef(large, kPlain, {t->Ref(large, kPlain).PageNo, kAmbiguousBlobItemNo});
  EXPECT_EQ(t->Get(large, kPlain), lv);
  bm().DeleteBlob(kSession, large.data(), kPlain);
  EXPECT_TRUE(UsedBlobPages().empty());

  // Entry 0: 100 bytes, NumBlocks 0, so the page read as a head page shows
  // DataSize 100 << 16; image bytes 4..7 land on PageCount: 1632 passes.
  Bytes first = t->NewRecord(), second = t->NewRecord();
  Bytes fv = RandomBytes(rng, 100);
  EncodeInt32(fv.data() + 4, 1632);
  const Bytes sv = RandomBytes(rng, 50);
  t->Put(first, kPlain, fv);
  t->Put(second, kPlain, sv);
  const int32_t pageNo = t->Ref(second, kPlain).PageNo;
  Commit();
  PatchPage(pageNo, [](TABSPage* p) { EncodeInt16(p->PageData() + 2 + 22 + 100, 255); });
  t->SetRef(second, kPlain, {pageNo, kAmbiguousBlobItemNo});
  EXPECT_TRUE(TABSLargeBlobImage(pm.get(), kSession).LooksLikeHeadPage(pageNo));
  EXPECT_EQ(t->Get(second, kPlain), sv);
  EXPECT_EQ(t->Get(first, kPlain), fv);
  bm().DeleteBlob(kSession, second.data(), kPlain);
  EXPECT_EQ(index().GetBlobPageAllocatedSpace(kSession, pageNo), 122);
  EXPECT_EQ(t->Get(first, kPlain), fv);
}

TEST_F(BlobManagerTest, UpdatingAValueRemovesTheOldImageFirst) {
  Bytes rec = t->NewRecord();
  t->Put(rec, kPlain, RandomBytes(rng, 20000));
  const std::set<int32_t> largePages = UsedBlobPages();
  ASSERT_EQ(largePages.size(), size_t(LargePages(20000)));

  const Bytes small = RandomBytes(rng, 500);
  t->Put(rec, kPlain, small);
  const TABSPageItemID ref = t->Ref(rec, kPlain);
  EXPECT_NE(ref.PageItemNo, kLargeBlobItemNo);
  const std::set<int32_t> now = UsedBlobPages();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(t->Get(rec, kPlain), small);

  // An image is never changed in place: the old one goes first (taking its
  // page with it), the new one is stored anew.
  t->Put(rec, kPlain, RandomBytes(rng, 500));
  const TABSPageItemID again = t->Ref(rec, kPlain);
  EXPECT_NE(again.PageNo, ref.PageNo);
  EXPECT_EQ(index().GetBlobPageAllocatedSpace(kSession, ref.PageNo), -1);
  EXPECT_EQ(index().GetBlobPageAllocatedSpace(kSession, again.PageNo), 522);
  EXPECT_EQ(UsedBlobPages(), std::set<int32_t>{again.PageNo});

  // A value of 0 bytes is not stored: the field becomes null.
  t->Put(rec, kPlain, {});
  EXPECT_TRUE(IsFieldNull(rec.data(), kPlain));
  EXPECT_EQ(t->Ref(rec, kPlain), kNoBlobReference);
  EXPECT_TRUE(UsedBlobPages().empty());
  EXPECT_TRUE(t->Get(rec, kPlain).empty());
  EXPECT_EQ(bm().BlobCacheCount(), 0);
}

TEST_F(BlobManagerTest, CacheStatesAcrossReadingEditingAndReleasing) {
  Bytes rec = t->NewRecord();
  const Bytes v = RandomBytes(rng, 700);
  t->Put(rec, kPlain, v);
  EXPECT_EQ(bm().BlobCacheCount(), 0) << "writing drops the cache";

  // Loaded: released at once, also without force.
  bm().ReadBlob(kSession, rec.data(), kPlain);
  ASSERT_NE(bm().FindCache(rec.data(), kPlain), nullptr);
  EXPECT_FALSE(bm().FindCache(rec.data(), kPlain)->Modified);
  Bytes copy = rec;  // a record buffer copy shares the cache while it is listed
  EXPECT_NE(bm().FindCache(copy.data(), kPlain), nullptr);
  bm().ClearBlobInRecordBuffer(rec.data(), kPlain, false);
  EXPECT_EQ(bm().BlobCacheCount(), 0);
  EXPECT_EQ(bm().FindCache(copy.data(), kPlain), nullptr) << "the copy's handle is no longer trusted";

  // Changed: kept unless forced, and the manager refuses to go while it is listed.
  const Bytes w = RandomBytes(rng, 300);
  t->Stage(rec, kPlain, w);
  EXPECT_TRUE(bm().FindCache(rec.data(), kPlain)->Modified);
  EXPECT_EQ(t->Get(rec, kPlain), w) << "a read stream sees the posted value";
  bm().ClearBlobInRecordBuffer(rec.data(), kPlain, false);
  EXPECT_EQ(bm().BlobCacheCount(), 1);
  EXPECT_EQ(NativeCode([&] { bm().CheckCachesReleased(); }), 20150);
  bm().ClearBlobInRecordBuffer(rec.data(), kPlain, true);
  EXPECT_EQ(bm().BlobCacheCount(), 0);
  EXPECT_EQ(t->Get(rec, kPlain), v) << "the stored value is untouched";

  // Opening for writing only starts empty, whatever is stored; reading loads.
  auto s = bm().InternalCreateBlobStream(kSession, rec.data(), kPlain, bomWrite, true, false);
  EXPECT_EQ(s->GetSize(), 0);
  bm().CloseBlobStream(rec.data(), *s);
  EXPECT_EQ(bm().BlobCacheCount(), 0) << "an unmodified stream changes nothing";
  EXPECT_EQ(t->Get(rec, kPlain), v);

  s = bm().InternalCreateBlobStream(kSession, rec.data(), kPlain, bomRead, true, false);
  EXPECT_EQ(s->GetSize(), 700);
  EXPECT_EQ(NativeCode([&] { s->Write("x", 1); }), 10116);
  bm().CloseBlobStream(rec.data(), *s);
  s = bm().InternalCreateBlobStream(kSession, rec.data(), kPlain, bomReadWrite, false, false);
  EXPECT_EQ(s->GetSize(), 0) << "no current record";
  bm().CloseBlobStream(rec.data(), *s);
  s.reset();

  // A null field: an empty stream and nothing handed out directly.
  Bytes empty = t->NewRecord();
  EXPECT_TRUE(t->Get(empty, kZlib).empty());
  const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
  TABSPartialTemporaryBLOBDescriptor d{7, 7, 7};
  bm().GetDirectBlobInfoFromRecordBuffer(kSession, empty.data(), data, d, kZlib);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(d.NumBlocks, 0);
  EXPECT_EQ(d.UncompressedSize, 0);
  EXPECT_EQ(d.CompressedSize, 0);
  bm().CheckCachesReleased();
}

TEST_F(BlobManagerTest, FieldNumbersAndBlockSizeAreChecked) {
  Bytes rec = t->NewRecord();
  EXPECT_EQ(NativeCode([&] { bm().ReadBlob(kSession, rec.data(), 0); }), 10000) << "not a blob field";
  EXPECT_EQ(NativeCode([&] { bm().ReadBlob(kSession, rec.data(), 4); }), 10000);
  EXPECT_EQ(NativeCode([&] { bm().ReadBlob(kSession, rec.data(), -1); }), 10000);
  t->defs.Items(kPlain)->SetBLOBBlockSize(0);
  EXPECT_EQ(NativeCode([&] { bm().InternalCreateBlobStream(kSession, rec.data(), kPlain, bomRead, true, false); }),
            20149);
}

// Direct transfer copies the stored image between tables without
// recompressing; only fields that read an image the same way may take it.
TEST_F(BlobManagerTest, DirectTransferCopiesTheStoredImageBetweenTables) {
  BlobTable other(pm.get());
  other.bm->CreateBlobPageIndex(kSession);
  for (int32_t field : {kPlain, kZlib, kBzip}) {
    SCOPED_TRACE(field);
    Bytes src = t->NewRecord();
    const Bytes v = Compressible(rng, field == kPlain ? 5000 : 150000);
    t->Put(src, field, v);

    const uint8_t* data = nullptr;
    TABSPartialTemporaryBLOBDescriptor d;
    bm().GetDirectBlobInfoFromRecordBuffer(kSession, src.data(), data, d, field);
    const Bytes image(data, data + d.CompressedSize);
    Bytes dst = other.NewRecord();
    ASSERT_TRUE(CanTransferBlobDirectly(*t->defs.Items(field), *other.defs.Items(field)));
    other.bm->SetDirectBlobInfoFromRecordBuffer(kSession, dst.data(), data, d, field);
    bm().FreeDirectBlobData(src.data(), field);
    EXPECT_EQ(bm().BlobCacheCount(), 0);
    EXPECT_FALSE(IsFieldNull(dst.data(), field));
    other.bm->WriteBlob(kSession, dst.data(), field);

    const uint8_t* copied = nullptr;
    TABSPartialTemporaryBLOBDescriptor e;
    other.bm->GetDirectBlobInfoFromRecordBuffer(kSession, dst.data(), copied, e, field);
    EXPECT_EQ(e.NumBlocks, d.NumBlocks);
    EXPECT_EQ(e.UncompressedSize, d.UncompressedSize);
    EXPECT_EQ(Bytes(copied, copied + e.CompressedSize), image) << "the same bytes, not recompressed";
    other.bm->FreeDirectBlobData(dst.data(), field);
    EXPECT_EQ(other.Get(dst, field), v);
  }

  // An image handed to a field that would misread it is refused.
  EXPECT_FALSE(CanTransferBlobDirectly(*t->defs.Items(kZlib), *other.defs.Items(kPlain)));
  EXPECT_FALSE(CanTransferBlobDirectly(*t->defs.Items(kZlib), *other.defs.Items(kBzip)));
  Bytes src = t->NewRecord();
  t->Put(src, kZlib, Compressible(rng, 1000));
  const uint8_t* data = nullptr;
  TABSPartialTemporaryBLOBDescriptor d;
  bm().GetDirectBlobInfoFromRecordBuffer(kSession, src.data(), data, d, kZlib);
  Bytes dst = other.NewRecord();
  EXPECT_EQ(NativeCode([&] { other.bm->SetDirectBlobInfoFromRecordBuffer(kSession, dst.data(), data, d, kPlain); }),
            20248);
  bm().FreeDirectBlobData(src.data(), kZlib);

  // No bytes make a null field.
  other.bm->SetDirectBlobInfoFromRecordBuffer(kSession, dst.data(), nullptr, {}, kPlain);
  EXPECT_TRUE(IsFieldNull(dst.data(), kPlain));
  other.bm->WriteBlob(kSession, dst.data(), kPlain);
  EXPECT_FALSE(IsBlobReferenceStored(other.Ref(dst, kPlain)));
  other.bm->CheckCachesReleased();
}

TEST_F(BlobManagerTest, ValuesSurviveReopeningTheFile) {
  Bytes a = t->NewRecord();
  const Bytes small = RandomBytes(rng, 3991), large = RandomBytes(rng, 3992), memo = Compressible(rng, 200000);
  t->Put(a, kPlain, small);
  Bytes b = t->NewRecord();
  t->Put(b, kPlain, large);
  t->Put(b, kZlib, memo);
  Reopen();
  EXPECT_EQ(t->Get(a, kPlain), small);
  EXPECT_EQ(t->Get(b, kPlain), large);
  EXPECT_EQ(t->Get(b, kZlib), memo);
  EXPECT_EQ(index().GetBlobPageAllocatedSpace(kSession, t->Ref(a, kPlain).PageNo), 3991 + 22);
}

}  // namespace
}  // namespace kestrel::engine::test_blob
