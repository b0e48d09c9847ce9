// Damaged blob references, shared pages and page lists: every read and every
// removal ends in an engine error, leaves no cache behind and frees nothing.
#include <gtest/gtest.h>

#include "engine/platform/coding.h"
#include "tests/engine/index/blob_fixture.h"

namespace kestrel::engine::test_blob {
namespace {

// Adds helpers over BlobFixture that store a value and patch page bytes in place, so each case can
// damage a single field of the stored layout.
class BlobDamageTest : public BlobFixture {
 public:
  // A stored value in a new record.
  Bytes Stored(size_t size, int32_t field = kPlain) {
    // Writes random bytes of the given size into a new record and commits; the returned record
    // buffer holds the blob reference.
    Bytes rec = t->NewRecord();
    t->Put(rec, field, RandomBytes(rng, size));
    Commit();
    return rec;
  }
  void PatchData(int32_t pageNo, int32_t offset, const Bytes& bytes) {
    // Copies the bytes into the page's data area at the given offset, through PatchPage.
    PatchPage(pageNo, [&](TABSPage* p) { std::copy(bytes.begin(), bytes.end(), p->PageData() + offset); });
  }
  // These encode a value in the engine's fixed-width form for patching into a page.
  static Bytes I16(int16_t v) { Bytes b(2); EncodeInt16(b.data(), v); return b; }
  static Bytes I32(int32_t v) { Bytes b(4); EncodeInt32(b.data(), v); return b; }
  static Bytes I64(int64_t v) { Bytes b(8); EncodeInt64(b.data(), v); return b; }
  TABSBlobPageListLocator Locator(const Bytes& rec) {
    // The page-list locator is decoded at offset 22 of the head page's data; the list cases patch
    // the list through ListPageNo and ListOffset.
    return TABSBlobPageListLocator::Decode(PageData(t->Ref(rec, kPlain).PageNo).data() + 22);
  }
};

struct DamageCase {
  const char* name;
  std::function<Bytes(BlobDamageTest&)> make;  // the damaged record (field kPlain)
  // readCode is the native code expected from both reads, and removeCode the one expected from
  // DeleteBlob, where 0 means the removal goes through.
  int readCode;
  int removeCode;
};

TEST_F(BlobDamageTest, DamagedBlobsGiveEngineErrorsAndChangeNothing) {
  const DamageCase cases[] = {
      {"reference to an index page",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10);
         f.t->SetRef(rec, kPlain, {f.index().RootPageNo(), 0});
         return rec;
       },
       20153, 20153},
      {"reference to a freed page",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10);
         f.Stored(10000);  // pages after it, so the freed page stays inside the file
         // alias keeps the reference after DeleteBlob frees its page, so the case reads a
         // reference to freed storage.
         Bytes alias = rec;
         f.bm().DeleteBlob(kSession, rec.data(), kPlain);
         f.Commit();
         return alias;
       },
       20171, 20171},
      {"negative page number",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10);
         f.t->SetRef(rec, kPlain, {-5, 0});
         return rec;
       },
       10471, 10471},
      {"item not on the page",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10);
         f.t->SetRef(rec, kPlain, {f.t->Ref(rec, kPlain).PageNo, 7});
         return rec;
       },
       20171, 20171},
      {"entry longer than the page",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10);
         f.PatchData(f.t->Ref(rec, kPlain).PageNo, 2 + 6, I64(5000));
         return rec;
       },
       20248, 20248},
      {"negative entry size",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10);
         f.PatchData(f.t->Ref(rec, kPlain).PageNo, 2 + 6, I64(-1));
         return rec;
       },
       20248, 20248},
      {"negative uncompressed size",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10);
         f.PatchData(f.t->Ref(rec, kPlain).PageNo, 2 + 14, I64(-10));
         return rec;
       },
       20248, 0},
      {"blob count beyond the entries",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10);
         f.PatchData(f.t->Ref(rec, kPlain).PageNo, 0, I16(-1));
         f.t->SetRef(rec, kPlain, {f.t->Ref(rec, kPlain).PageNo, 9});  // the walk goes past the end
         return rec;
       },
       20248, 20248},
      {"page count that does not match the size",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10000);
         f.PatchData(f.t->Ref(rec, kPlain).PageNo, 22 + 6, I32(4));
         return rec;
       },
       20248, 20248},
      {"huge data size",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10000);
         const int32_t head = f.t->Ref(rec, kPlain).PageNo;
         f.PatchData(head, 6, I64(int64_t(1) << 60));
         f.PatchData(head, 22 + 6, I32(INT32_MAX));
         return rec;
       },
       20248, 20248},
      {"list that does not start with the head page",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10000);
         const TABSBlobPageListLocator loc = f.Locator(rec);
         f.PatchData(loc.ListPageNo, loc.ListOffset, I32(loc.ListPageNo));
         return rec;
       },
       20171, 20171},
      {"list naming a page beyond the file",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10000);
         const TABSBlobPageListLocator loc = f.Locator(rec);
         f.PatchData(loc.ListPageNo, loc.ListOffset + 4, I32(999999));
         return rec;
       },
       20171, 20171},
      {"list naming a page twice",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10000);
         const TABSBlobPageListLocator loc = f.Locator(rec);
         f.PatchData(loc.ListPageNo, loc.ListOffset + 4, I32(loc.ListPageNo));
         return rec;
       },
       20171, 20171},
      {"list naming another structure's page",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10000);
         const TABSBlobPageListLocator loc = f.Locator(rec);
         f.PatchData(loc.ListPageNo, loc.ListOffset + 4, I32(f.index().RootPageNo()));
         return rec;
       },
       20153, 20153},
      {"list offset past the page data",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10000);
         Bytes off(2);
         EncodeFixed16(off.data(), 5000);
         f.PatchData(f.t->Ref(rec, kPlain).PageNo, 22 + 4, off);
         return rec;
       },
       20171, 20171},
      {"list pages linked in a circle",
       [](BlobDamageTest& f) {
         // 2 bytes left on the last data page: the list continues on the next page.
         Bytes rec = f.t->NewRecord();
         f.t->Put(rec, kPlain, Bytes(3984 + 4014, 0xFF));
         f.Commit();
         const TABSBlobPageListLocator loc = f.Locator(rec);
         // The list page's next link is set to point at itself.
         f.PatchPage(loc.ListPageNo, [&](TABSPage* p) { p->SetNextPageNo(loc.ListPageNo); });
         return rec;
       },
       20171, 20171},
      {"field not null but nothing stored",
       [](BlobDamageTest& f) {
         Bytes rec = f.Stored(10);
         Bytes copy = rec;
         // Only the copy has its reference cleared while the field stays not null, so the read
         // finds nothing stored; the blob behind the original record is left as it was.
         f.t->SetRef(copy, kPlain, kNoBlobReference);
         return copy;
       },
       20162, 0},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    NewDatabase();  // a damaged page must not spill into the next case
    Bytes rec = c.make(*this);
    EXPECT_EQ(NativeCode([&] { bm().InternalCreateBlobStream(kSession, rec.data(), kPlain, bomRead, true, false); }),
              c.readCode);
    // After each refused read, no blob cache entry is left behind.
    EXPECT_EQ(bm().BlobCacheCount(), 0);
    const uint8_t* data = nullptr;
    TABSPartialTemporaryBLOBDescriptor d;
    EXPECT_EQ(NativeCode([&] { bm().GetDirectBlobInfoFromRecordBuffer(kSession, rec.data(), data, d, kPlain); }),
              c.readCode == 20162 ? 20291 : c.readCode);
    EXPECT_EQ(bm().BlobCacheCount(), 0);
    // The used blob pages and the index value sum are taken before the removal, so a refused
    // removal can be shown to free nothing.
    const std::set<int32_t> before = UsedBlobPages();
    const int64_t taken = index().GetValueSum(kSession);
    const int removeCode = NativeCode([&] { bm().DeleteBlob(kSession, rec.data(), kPlain); });
    EXPECT_EQ(removeCode, c.removeCode);
    if (removeCode != 0) {
      EXPECT_EQ(UsedBlobPages(), before) << "nothing freed";
      EXPECT_EQ(index().GetValueSum(kSession), taken);
    }
  }
}

// A changed byte inside a compressed block is caught by the block checks when
// the value is read.
TEST_F(BlobDamageTest, DamagedCompressedBlockFailsTheRead) {
  Bytes rec = t->NewRecord();
  t->Put(rec, kZlib, Bytes(150000, 'a'));  // two blocks, small enough to share a page
  Commit();
  const int32_t head = t->Ref(rec, kZlib).PageNo;
  // The reference must not carry the large-blob item number, so the value sits in an entry on a
  // shared page, as the patch below assumes.
  ASSERT_NE(t->Ref(rec, kZlib).PageItemNo, kLargeBlobItemNo);
  // XOR with 0x5A changes the byte whatever its current value.
  PatchPage(head, [](TABSPage* p) { p->PageData()[2 + 22 + 20 + 40] ^= 0x5A; });
  auto s = bm().InternalCreateBlobStream(kSession, rec.data(), kZlib, bomRead, true, false);
  Bytes out(150000);
  const int code = NativeCode([&] { s->Read(out.data(), 150000); });
  // Any of three native codes is accepted, so the test does not fix which block check catches the
  // change.
  EXPECT_TRUE(code == 10087 || code == 10088 || code == 10089) << code;
  // The stream is closed through the blob manager before the check that no cache entry remains.
  bm().CloseBlobStream(rec.data(), *s);
  EXPECT_EQ(bm().BlobCacheCount(), 0);
}

}  // namespace
}  // namespace kestrel::engine::test_blob
