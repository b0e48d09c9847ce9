// Random puts, replacements, cancelled edits and record deletions of values of
// random sizes around the form boundaries, against an in-memory model: every
// value reads back byte for byte, the blob page index counts exactly the
// bytes on each shared page, and no blob page is left over or missing.
#include <gtest/gtest.h>

#include <map>

#include "tests/engine/index/blob_fixture.h"

namespace kestrel::engine::test_blob {
namespace {

class BlobModelTest : public BlobFixture {
 protected:
  size_t RandomSize() {
    static const size_t boundaries[] = {1,    21,   22,   1000, 1978, 1990, 3984, 3990, 3991,
                                        3992, 3993, 4016, 7998, 8000, 8001, 4014, 12033};
    switch (rng() % 4) {
      case 0: return boundaries[rng() % std::size(boundaries)];
      case 1: return 1 + rng() % 400;
      case 2: return 1 + rng() % 12000;
      default: return rng() % 50 == 0 ? 0 : 1 + rng() % 4000;
    }
  }

  // Stored image size of a value, and its reference.
  std::pair<TABSPageItemID, int64_t> Stored(Bytes& rec, int32_t field) {
    const uint8_t* data = nullptr;
    TABSPartialTemporaryBLOBDescriptor d;
    bm().GetDirectBlobInfoFromRecordBuffer(kSession, rec.data(), data, d, field);
    bm().FreeDirectBlobData(rec.data(), field);
    return {t->Ref(rec, field), d.CompressedSize};
  }

  void Check(std::vector<Bytes>& recs, const std::map<std::pair<size_t, int32_t>, Bytes>& model) {
    std::map<int32_t, int64_t> sharedTaken;
    int64_t pages = 0;
    for (const auto& [key, value] : model) {
      Bytes& rec = recs[key.first];
      ASSERT_FALSE(IsFieldNull(rec.data(), key.second));
      ASSERT_EQ(t->Get(rec, key.second), value) << key.first << "/" << key.second;
      const auto [ref, size] = Stored(rec, key.second);
      ASSERT_EQ(ref.PageItemNo == kLargeBlobItemNo, !BlobFitsSharedPage(size, PDS()));
      if (ref.PageItemNo == kLargeBlobItemNo) {
        pages += LargePages(size);
      } else {
        sharedTaken[ref.PageNo] += 22 + size;
      }
    }
    int64_t total = 0;
    for (const auto& [pageNo, taken] : sharedTaken) {
      ASSERT_EQ(index().GetBlobPageAllocatedSpace(kSession, pageNo), taken) << pageNo;
      total += taken;
    }
    ASSERT_EQ(index().GetValueSum(kSession), total) << "no page listed that holds nothing";
    index().CheckIntegrity(kSession);
    ASSERT_EQ(int64_t(UsedBlobPages().size()), pages + int64_t(sharedTaken.size()));
    ASSERT_EQ(bm().BlobCacheCount(), 0);
  }
};

TEST_F(BlobModelTest, RandomChangesMatchTheModel) {
  constexpr size_t kRecords = 16;
  std::vector<Bytes> recs;
  for (size_t i = 0; i < kRecords; ++i) recs.push_back(t->NewRecord());
  std::map<std::pair<size_t, int32_t>, Bytes> model;

  for (int step = 0; step < 2000; ++step) {
    SCOPED_TRACE(step);
    const size_t r = rng() % kRecords;
    const int32_t field = rng() % 5 == 0 ? kZlib : kPlain;
    const unsigned op = rng() % 100;
    if (op < 60) {  // insert or update one value
      const Bytes v = field == kZlib ? Compressible(rng, RandomSize() * 3) : RandomBytes(rng, RandomSize());
      t->Put(recs[r], field, v);
      if (v.empty()) {
        ASSERT_TRUE(IsFieldNull(recs[r].data(), field));
        model.erase({r, field});
      } else {
        model[{r, field}] = v;
      }
    } else if (op < 80) {  // delete the record
      bm().ClearBlobsInRecordBuffer(recs[r].data(), true);
      bm().DeleteBlobs(kSession, recs[r].data());
      recs[r] = t->NewRecord();
      model.erase({r, kPlain});
      model.erase({r, kZlib});
    } else if (op < 90) {  // an edit that is cancelled: the record buffer goes back
      const Bytes saved = recs[r];
      t->Stage(recs[r], field, RandomBytes(rng, RandomSize() + 1));
      bm().ClearBlobsInRecordBuffer(recs[r].data(), true);
      recs[r] = saved;
    } else if (op < 95) {
      Commit();
    } else if (op < 97) {
      Reopen();
    } else {
      Check(recs, model);
    }
    if (step % 50 == 49) Check(recs, model);
  }
  Check(recs, model);
  for (Bytes& rec : recs) bm().DeleteBlobs(kSession, rec.data());
  EXPECT_TRUE(UsedBlobPages().empty());
  EXPECT_EQ(index().GetValueSum(kSession), 0);
}

}  // namespace
}  // namespace kestrel::engine::test_blob
