// Emptying and dropping a table's blob storage: every record is visited
// through the record manager and its images removed, then the index emptied.
#include <gtest/gtest.h>

#include "engine/index/blob_manager.h"
#include "engine/index/record_manager.h"
#include "tests/engine/index/blob_fixture.h"

namespace kestrel::engine::test_blob {
namespace {

class BlobEmptyTest : public BlobFixture {
 protected:
  void SetUp() override {
    BlobFixture::SetUp();
    rm = std::make_unique<TABSDiskRecordManager>(pm.get(), &t->defs, nullptr, 77);
    rm->Init(t->defs.GetMemoryRecordBufferSize(), t->defs.GetDiskRecordBufferSize(), t->defs.Count());
    rm->CreateRecordPageIndex(kSession);
    const int32_t root = index().RootPageNo();
    t->bm = std::make_unique<TABSDiskBlobManager>(pm.get(), rm.get(), &t->defs);
    index().OpenIndex(root);
    Commit();
  }
  void TearDown() override {
    // The table is released before the record manager because its blob manager holds a raw pointer
    // to `rm`.
    t.reset();
    rm.reset();
    BlobFixture::TearDown();
  }

  // Inserts a record the way the table data does: blobs first, then the record.
  void Insert(size_t plainSize, size_t memoSize) {
    Bytes rec = t->NewRecord();
    if (plainSize) t->Stage(rec, kPlain, RandomBytes(rng, plainSize));
    if (memoSize) t->Stage(rec, kZlib, Compressible(rng, memoSize));
    // The blobs are written before the record is added, so the stored record carries their
    // references.
    bm().WriteBlobs(kSession, rec.data());
    TABSPageItemID id;
    ASSERT_TRUE(rm->AddRecord(kSession, rec.data(), id));
  }

  std::unique_ptr<TABSDiskRecordManager> rm;
};

TEST_F(BlobEmptyTest, EmptyRemovesEveryImageAndKeepsAnEmptyIndex) {
  // About a third of records get no plain value and half no memo. Plain sizes up to 9,000 cover
  // both the shared and large forms, and memos up to 150,000 span more than one 102,400-byte
  // block.
  for (int i = 0; i < 40; ++i) Insert(rng() % 3 == 0 ? 0 : 1 + rng() % 9000, rng() % 2 ? 0 : 1 + rng() % 150000);
  Commit();
  ASSERT_FALSE(UsedBlobPages().empty());
  ASSERT_GT(index().GetValueSum(kSession), 0);
  const int32_t root = index().RootPageNo();

  // The blob manager is emptied before the record manager, while the records that name the images
  // can still be visited.
  bm().Empty(kSession);
  rm->Empty(kSession);
  EXPECT_TRUE(UsedBlobPages().empty());
  EXPECT_EQ(index().GetValueSum(kSession), 0);
  EXPECT_EQ(index().RootPageNo(), root);
  EXPECT_TRUE(pm->FreeSpaceManager()->GetPageUsageFromPFS(root));
  bm().CheckCachesReleased();

  // The storage is usable again.
  Bytes rec = t->NewRecord();
  const Bytes v = RandomBytes(rng, 2000);
  t->Put(rec, kPlain, v);
  EXPECT_EQ(t->Get(rec, kPlain), v);
}

TEST_F(BlobEmptyTest, DeleteAlsoDropsTheIndex) {
  for (int i = 0; i < 10; ++i) Insert(1 + rng() % 6000, 0);
  const int32_t root = index().RootPageNo();
  bm().Delete(kSession);
  rm->Delete(kSession);
  // Unlike `Empty`, `Delete` drops the index itself, so there is no root left and the old root
  // page is freed.
  EXPECT_EQ(index().RootPageNo(), -1);
  EXPECT_TRUE(UsedBlobPages().empty());
  EXPECT_FALSE(pm->FreeSpaceManager()->GetPageUsageFromPFS(root));
}

}  // namespace
}  // namespace kestrel::engine::test_blob
