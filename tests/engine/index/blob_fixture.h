// A blob manager on a fresh database file for tests. Page size 4,056 gives
// 4,016 bytes of page data: images up to 3,991 bytes share pages. The table
// has an integer field and three blob fields: plain bytes, a zlib memo and a
// bzip2 graphic (block size 102,400 each). Values go in and come out the way
// a cursor moves them: through the blob stream, then WriteBlob.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/platform/abs_exception.h"
#include "engine/index/blob_large_image.h"
#include "engine/index/blob_manager.h"
#include "engine/io/memory_stream.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/records/field_defs.h"
#include "engine/records/record_buffer.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine::test_blob {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kSession = 0;
constexpr int32_t kPlain = 1;  // aftBlob, not compressed
constexpr int32_t kZlib = 2;   // aftMemo, zlib mode 6
constexpr int32_t kBzip = 3;   // aftGraphic, bzip2 mode 9

using kestrel::test::NativeCode;

inline void BuildBlobFields(TABSFieldDefs& defs,
                            TABSCompressionAlgorithm plainAlgorithm = acaNone, uint8_t plainMode = 6) {
  struct F {
    const char* name;
    TABSAdvancedFieldType type;
    TABSCompressionAlgorithm algorithm;
    uint8_t mode;
  };
  const F fields[] = {{"id", aftInteger, acaNone, 0},
                      {"data", aftBlob, plainAlgorithm, uint8_t(plainAlgorithm == acaNone ? 0 : plainMode)},
                      {"memo", aftMemo, acaZLIB, 6},
                      {"pic", aftGraphic, acaBZIP, 9}};
  int32_t id = 2;
  for (const F& f : fields) {
    TABSFieldDef* def = defs.AddCreated();
    def->SetName(f.name);
    def->SetObjectID(id++);
    def->SetFieldDefDataType(f.type, 0);
    def->SetBLOBCompressionAlgorithm(f.algorithm);
    def->SetBLOBCompressionMode(f.mode);
  }
  defs.RecalcFieldOffsets();
}

inline Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Text-like bytes that compress well but not to nothing.
inline Bytes Compressible(std::mt19937& rng, size_t n) {
  static const char* words[] = {"e2e4 ", "Nf3 ", "d5 ", "O-O ", "Qxd8+ ", "1-0 ", "Kasparov ", "Sicilian "};
  Bytes b;
  b.reserve(n);
  while (b.size() < n) {
    const char* w = words[rng() % 8];
    for (const char* p = w; *p && b.size() < n; ++p) b.push_back(static_cast<uint8_t>(*p));
  }
  return b;
}

class BlobTable {
 public:
  BlobTable(TABSPageManager* pm, TABSCompressionAlgorithm plainAlgorithm = acaNone, uint8_t plainMode = 6)
      : pm_(pm) {
    BuildBlobFields(defs, plainAlgorithm, plainMode);
    bm = std::make_unique<TABSDiskBlobManager>(pm, nullptr, &defs);
  }

  // A record buffer as a cursor initialises one: every field null.
  Bytes NewRecord() const {
    Bytes r(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);
    for (int32_t i = 0; i < defs.Count(); ++i) SetFieldNull(r.data(), i, true);
    return r;
  }

  // Posts a value through a write stream, then stores it as an insert or
  // update would.
  void Put(Bytes& rec, int32_t field, const Bytes& value) {
    Stage(rec, field, value);
    bm->WriteBlob(kSession, rec.data(), field);
  }
  // Only into the record buffer (a changed cache), not stored yet.
  void Stage(Bytes& rec, int32_t field, const Bytes& value) {
    auto s = bm->InternalCreateBlobStream(kSession, rec.data(), field, bomWrite, true, false);
    if (!value.empty()) EXPECT_EQ(s->Write(value.data(), static_cast<int32_t>(value.size())), int32_t(value.size()));
    else s->SetSize(0);
    bm->CloseBlobStream(rec.data(), *s);
  }
  Bytes Get(Bytes& rec, int32_t field) {
    auto s = bm->InternalCreateBlobStream(kSession, rec.data(), field, bomRead, true, false);
    Bytes out(static_cast<size_t>(s->GetSize()));
    size_t done = 0;
    while (done < out.size()) {
      const int32_t got = s->Read(out.data() + done, static_cast<int32_t>(out.size() - done));
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    EXPECT_EQ(done, out.size());
    bm->CloseBlobStream(rec.data(), *s);
    return out;
  }
  TABSPageItemID Ref(const Bytes& rec, int32_t field) const {
    return ReadBlobReference(rec.data() + defs.Items(field)->MemoryOffset());
  }
  void SetRef(Bytes& rec, int32_t field, TABSPageItemID ref) {
    WriteBlobReference(rec.data() + defs.Items(field)->MemoryOffset(), ref);
  }

  TABSFieldDefs defs;
  std::unique_ptr<TABSDiskBlobManager> bm;

 private:
  TABSPageManager* pm_;
};

class BlobFixture : public ::testing::Test {
 public:  // the damage cases reach in from lambdas
  void SetUp() override { NewDatabase(); }
  // A new file with an empty blob page index.
  void NewDatabase() {
    t.reset();
    if (pm) pm->CancelChanges(kSession);
    path = dir.File("blobs" + std::to_string(++files) + ".rbp");
    pm = std::make_unique<TABSDiskPageManager>();
    pm->CreateAndOpenDatabase(path, {}, 4056, 8);
    t = std::make_unique<BlobTable>(pm.get(), dataAlgorithm, dataMode);
    t->bm->CreateBlobPageIndex(kSession);
    pm->ApplyChanges(kSession);
  }
  void TearDown() override {
    t.reset();
    if (pm) pm->CancelChanges(kSession);
  }

  int32_t PDS() const { return pm->PageDataSize(); }
  void Commit() { pm->ApplyChanges(kSession); }
  TABSDiskBlobManager& bm() { return *t->bm; }
  TABSBTreeBlobPageIndex& index() { return t->bm->BlobPageIndex(); }

  // Closes the file and opens it again with a new blob manager, its index
  // root taken from the stored metadata.
  void Reopen() {
    Commit();
    TABSMemoryStream meta;
    bm().SaveMetadata(meta);
    bm().CheckCachesReleased();
    t.reset();
    pm->CloseDatabase();
    pm = std::make_unique<TABSDiskPageManager>();
    bool ro = false, repair = false, multi = false;
    pm->OpenDatabase(path, {}, ro, repair, false, multi);
    t = std::make_unique<BlobTable>(pm.get(), dataAlgorithm, dataMode);
    meta.SetPosition(0);
    bm().LoadMetadata(meta);
  }

  // Committed pages that are in use and of the blob page type.
  std::set<int32_t> UsedBlobPages() {
    Commit();
    std::set<int32_t> out;
    const int32_t count = pm->GetPageCount();
    for (int32_t p = 1; p < count; ++p) {
      if (pm->FreeSpaceManager()->IsFreeSpaceMapPage(p) || !pm->FreeSpaceManager()->GetPageUsageFromPFS(p)) continue;
      TABSPage* page = pm->GetPage(kSession, p, kAnyPageType);
      const bool blob = page->PageType() == ptTableBlob;
      pm->PutPage(page);
      if (blob) out.insert(p);
    }
    return out;
  }

  // Pages a large image of DataSize bytes takes, list pages included.
  int32_t LargePages(int64_t size) const {
    const int64_t n = TABSLargeBlobImage::DataPageCount(size, PDS());
    const int64_t used = TABSLargeBlobImage::LastPageUsed(size, PDS());
    int64_t pages = n;
    int64_t remaining = n;
    if (used < PDS()) {
      remaining -= (PDS() - used) / 4;
    } else {
      ++pages;
      remaining -= PDS() / 4;
    }
    if (remaining > 0) pages += (remaining + PDS() / 4 - 1) / (PDS() / 4);
    return static_cast<int32_t>(pages);
  }

  // Committed page data, for looking at and damaging stored structures.
  Bytes PageData(int32_t pageNo) {
    TABSPage* page = pm->GetPage(kSession, pageNo, kAnyPageType);
    Bytes b(page->PageData(), page->PageData() + page->PageDataSize());
    pm->PutPage(page);
    return b;
  }
  void PatchPage(int32_t pageNo, const std::function<void(TABSPage*)>& patch) {
    TABSPage* page = pm->GetPage(kSession, pageNo, kAnyPageType);
    patch(page);
    page->SetIsDirty(true);
    pm->PutPage(page);
    Commit();
  }

  kestrel::test::TempDir dir;
  std::string path;
  std::unique_ptr<TABSDiskPageManager> pm;
  std::unique_ptr<BlobTable> t;
  std::mt19937 rng{20240611};
  int files = 0;
  // How the "data" field is compressed in the next NewDatabase / Reopen.
  TABSCompressionAlgorithm dataAlgorithm = acaNone;
  uint8_t dataMode = 6;
};

}  // namespace kestrel::engine::test_blob
