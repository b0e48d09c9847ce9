// Builds B-tree pages from arbitrary bytes and runs the tree and page-index
// operations on whatever trees they form: integrity check, walks both ways,
// searches with every operator, inserts, deletes (splits, merges, root
// collapses), page-index sums and room searches, emptying. Any outcome but an
// engine error or success (a crash, a hang, a sanitizer report) is a finding.
//
// Input: byte 0 picks the page size, byte 1 the key kind (page numbers or a
// record key of one signed 32-bit field) and the root page, bytes 2-3 seed
// the operations; the rest is cut into pages, each stamped as an index page.
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/index/btree_page.h"
#include "engine/index/page_index.h"
#include "engine/index/record_key_ref.h"
#include "engine/platform/coding.h"
#include "engine/storage/page_manager.h"

using namespace kestrel::engine;

namespace {

// This caps how many pages inserts can grow the store to. The pages built from the input are
// capped separately, at 64.
constexpr int32_t kMaxPages = 2048;

// Pages in memory, with the 40-byte page header of database files.
class FuzzPageManager : public TABSPageManager {
 public:
  FuzzPageManager(uint16_t pageSize, const uint8_t* data, size_t size) {
    FPageSize = pageSize;
    FPageHeaderSize = kPageHeaderSize;
    FPageDataSize = static_cast<uint16_t>(pageSize - kPageHeaderSize);
    // One page more than the whole pages in the input, so a tail shorter than a page still gets
    // its own zero-padded page. Even empty input yields one page. For example, 300 bytes at page
    // size 128 give 3 pages.
    const size_t count = std::min<size_t>(size / pageSize + 1, 64);
    for (size_t i = 0; i < count; ++i) {
      std::vector<uint8_t> page(pageSize, 0);
      const size_t from = i * pageSize;
      if (from < size) std::memcpy(page.data(), data + from, std::min<size_t>(pageSize, size - from));
      // The signature and the page type overwrite bytes 0-3 and 8-9 of every page. Only the rest
      // of each page comes from the input, so the page loader gets past its header checks.
      std::memcpy(page.data(), kPageSignature, 4);
      EncodeFixed16(page.data() + 8, ptTableIndex);
      FPages.push_back(std::move(page));
      FUsed.push_back(true);
    }
    FPageCount = static_cast<int32_t>(count);
  }
  int32_t StoredPages() const { return static_cast<int32_t>(FPages.size()); }

 protected:
  void InternalAddPage(TABSPage* aPage) override {
    int32_t pageNo = -1;
    // The first free slot is reused before the store grows. A page freed by a delete is therefore
    // the next one added.
    for (size_t i = 0; i < FUsed.size() && pageNo < 0; ++i) {
      if (!FUsed[i]) pageNo = static_cast<int32_t>(i);
    }
    if (pageNo < 0) {
      // An engine error, so Try cancels the batch rather than reporting a finding.
      if (static_cast<int32_t>(FPages.size()) >= kMaxPages) throw EABSException(30430, msg::PageCannotBeAddressed, kMaxPages, kMaxPages);
      pageNo = static_cast<int32_t>(FPages.size());
      FPages.emplace_back(FPageSize, 0);
      // A new slot is pushed as free and marked used just below, so both paths share that line.
      FUsed.push_back(false);
    }
    FUsed[static_cast<size_t>(pageNo)] = true;
    ++FPageCount;
    aPage->SetPageNo(pageNo);
    aPage->AllocPageBuffer();
  }
  void InternalRemovePage(int32_t PageNo) override {
    // Removing a page out of range or already free changes neither the slot map nor the page
    // count.
    if (PageNo >= 0 && PageNo < StoredPages() && FUsed[static_cast<size_t>(PageNo)]) {
      FUsed[static_cast<size_t>(PageNo)] = false;
      --FPageCount;
    }
  }
  bool InternalReadPage(TABSPage* aPage) override {
    const int32_t pageNo = aPage->PageNo();
    // A page out of range or free reads as missing (false), not as an exception.
    if (pageNo < 0 || pageNo >= StoredPages() || !FUsed[static_cast<size_t>(pageNo)]) return false;
    if (!aPage->PageBuffer()) aPage->AllocPageBuffer();
    std::memcpy(aPage->PageBuffer(), FPages[static_cast<size_t>(pageNo)].data(), FPageSize);
    return true;
  }
  void InternalWritePage(TABSPage* aPage) override {
    const int32_t pageNo = aPage->PageNo();
    // A write is dropped only when the page is out of range. A free slot in range is still
    // overwritten.
    if (pageNo < 0 || pageNo >= StoredPages()) return;
    std::memcpy(FPages[static_cast<size_t>(pageNo)].data(), aPage->PageBuffer(), FPageSize);
  }

 private:
  std::vector<std::vector<uint8_t>> FPages;
  std::vector<bool> FUsed;
};

template <typename Fn>
void Try(FuzzPageManager& pm, Fn&& fn, bool commit) {
  // Only engine errors are caught. Any other exception leaves the fuzzer and counts as a finding.
  // When commit is false, even a successful run leaves its changes pending for the next batch.
  try {
    fn();
    if (commit) pm.ApplyChanges(0);
  } catch (const EABSException&) {
    try {
      // The cancel may itself raise an engine error on a damaged tree. That error is swallowed, so
      // the next operation still runs.
      pm.CancelChanges(0);
    } catch (const EABSException&) {
    }
  }
}

std::vector<uint8_t> MakeKey(bool pageKeys, int32_t v) {
  // A page key is the 4-byte value alone. A record key puts it after one zero byte, which fits the
  // key part that LLVMFuzzerTestOneInput adds with arguments 1 and 4.
  std::vector<uint8_t> key(pageKeys ? 4 : 5, 0);
  EncodeInt32(key.data() + (pageKeys ? 0 : 1), v);
  return key;
}

std::vector<uint8_t> MakeRef(bool pageKeys, uint32_t v) {
  std::vector<uint8_t> ref(pageKeys ? 2 : 6, 0);
  if (pageKeys) {
    // The low bit is always set, so every page ref is odd.
    EncodeFixed16(ref.data(), static_cast<uint16_t>(v | 1));
  } else {
    // The value is split in two. For example, v = 123456 gives 456 in the first four bytes and 123
    // in the last two.
    EncodeInt32(ref.data(), static_cast<int32_t>(v % 1000));
    EncodeFixed16(ref.data() + 4, static_cast<uint16_t>(v / 1000));
  }
  return ref;
}

void Walk(TABSBTreePage& root, bool forward) {
  TABSKeyPath path;
  if (!(forward ? root.GetFirstPosition(0, path) : root.GetLastPosition(0, path))) return;
  // Each step is bounded; the number of steps is the caller's to bound.
  for (int steps = 0; steps < 5000; ++steps) {
    std::vector<uint8_t> key, ref;
    root.GetEntryAtPosition(0, path, &key, &ref);
    if (!(forward ? root.GetNextPosition(0, path) : root.GetPriorPosition(0, path))) return;
  }
}

void ExerciseTree(FuzzPageManager& pm, TABSBTreeKeyRef& keyRef, bool pageKeys, int32_t rootNo, std::mt19937& rng) {
  // Each use reopens the root, so every batch sees the pages that earlier batches committed or
  // cancelled.
  auto root = [&] { return TABSBTreePage::Open(&pm, &keyRef, 0, rootNo); };
  // Keys fall in -8..55. For example, rng() % 64 = 3 gives -5. The narrow range makes duplicate
  // keys common.
  auto randomKey = [&] { return static_cast<int32_t>(rng() % 64) - 8; };
  Try(pm, [&] { TABSKeyPath p; root()->CheckIntegrity(0, p); }, false);
  Try(pm, [&] { Walk(*root(), true); }, false);
  Try(pm, [&] { Walk(*root(), false); }, false);
  for (int i = 0; i < 12; ++i) {
    const auto key = MakeKey(pageKeys, randomKey());
    // The six search conditions come from rng() % 6.
    const auto op = static_cast<TABSSearchCondition>(rng() % 6);
    const bool first = rng() % 2 == 0;
    Try(pm, [&] { TABSKeyPath p; root()->FindByCondition(0, first, key.data(), op, p); }, false);
    const auto ref = MakeRef(pageKeys, rng());
    // Odd rounds search with a ref and even rounds with a null ref.
    Try(pm, [&] { TABSKeyPath p; root()->FindEntry(0, key.data(), (i % 2) ? ref.data() : nullptr, p); }, false);
  }
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> inserted;
  Try(pm, [&] {
    auto r = root();
    for (int i = 0; i < 60; ++i) {
      // Page keys 1000..1059 rise in order, forcing splits at the right edge. Record keys are
      // random, so duplicates go to shared leaves.
      auto key = MakeKey(pageKeys, pageKeys ? static_cast<int32_t>(1000 + i) : randomKey());
      auto ref = MakeRef(pageKeys, rng());
      TABSKeyPath p;
      r->InsertLeafEntry(0, key.data(), ref.data(), p);
      // An entry is recorded only after its insert returns. If a later insert fails, Try cancels
      // the whole batch, and the delete pass then looks for entries that are gone.
      inserted.emplace_back(std::move(key), std::move(ref));
    }
  }, true);
  Try(pm, [&] {
    auto r = root();
    for (const auto& [key, ref] : inserted) {
      TABSKeyPath p;
      r->DeleteLeafEntry(0, key.data(), ref.data(), p);
    }
  }, true);
  Try(pm, [&] {
    auto r = root();
    for (int i = 0; i < 20; ++i) {
      TABSKeyPath p;
      // Random keys and refs mostly miss, so this tests the paths where a delete finds nothing.
      r->DeleteLeafEntry(0, MakeKey(pageKeys, randomKey()).data(), MakeRef(pageKeys, rng()).data(), p);
    }
  }, true);
  Try(pm, [&] { TABSKeyPath p; root()->CheckIntegrity(0, p); }, false);
  // The tree is freed and committed last, so its pages go back to the free slots.
  Try(pm, [&] { root()->FreeAllPages(0, true); }, true);
}

void ExercisePageIndexes(FuzzPageManager& pm, int32_t rootNo, std::mt19937& rng) {
  TABSBTreeRecordPageIndex records(&pm);
  // The records-per-page limit is 1..300.
  records.SetMaxRecordsOnPage(static_cast<int32_t>(rng() % 300) + 1);
  // The record index opens the same root page that ExerciseTree later opens as a B-tree. Both read
  // the same bytes in their own ways.
  records.OpenIndex(rootNo);
  int32_t pageNo = 0, onPage = 0;
  int64_t recNo = 0;
  Try(pm, [&] { records.Validate(0, static_cast<int64_t>(rng() % 1000)); }, false);
  Try(pm, [&] { records.FindPageForNewRecord(0, pageNo); }, false);
  Try(pm, [&] { records.GetRecordByRecNo(0, static_cast<int64_t>(rng() % 500), pageNo, onPage); }, false);
  Try(pm, [&] { records.GetRecNoByRecord(0, static_cast<int32_t>(rng() % 64), 0, recNo); }, false);
  Try(pm, [&] {
    // Page walks in both directions stop after 5000 steps, as Walk does.
    for (int32_t p = records.GetFirstRecordPage(0), n = 0; p != -1 && n < 5000; p = records.GetNextRecordPage(0, p), ++n) {
    }
  }, false);
  Try(pm, [&] {
    for (int32_t p = records.GetLastRecordPage(0), n = 0; p != -1 && n < 5000; p = records.GetPriorRecordPage(0, p), ++n) {
    }
  }, false);
  Try(pm, [&] {
    for (int i = 0; i < 40; ++i) records.AddRecord(0, static_cast<int32_t>(rng() % 200), 1);
  }, true);
  Try(pm, [&] {
    for (int i = 0; i < 40; ++i) records.DeleteRecord(0, static_cast<int32_t>(rng() % 200), static_cast<int32_t>(rng() % 3));
  }, true);

  TABSBTreeBlobPageIndex blobs(&pm);
  // The blob index shares that root too, so it reads whatever the record batches committed.
  blobs.OpenIndex(rootNo);
  Try(pm, [&] { blobs.FindPageForNewBlob(0, static_cast<int32_t>(rng() % 100), pageNo); }, false);
  Try(pm, [&] {
    for (int i = 0; i < 20; ++i) blobs.AddBlob(0, static_cast<int32_t>(rng() % 50) + 1, static_cast<int32_t>(rng() % 100));
  }, true);
  Try(pm, [&] {
    for (int i = 0; i < 20; ++i) blobs.DeleteBlob(0, static_cast<int32_t>(rng() % 50) + 1, static_cast<int32_t>(rng() % 100));
  }, true);
  Try(pm, [&] { records.CheckIntegrity(0); }, false);
  // The record index is emptied and committed before ExerciseTree opens the same root.
  Try(pm, [&] { records.EmptyIndex(0); }, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Four bytes are needed for the page size, key kind, root and seed before any page data.
  if (size < 4) return 0;
  static const uint16_t kPageSizes[] = {128, 160, 256, 512};
  const uint16_t pageSize = kPageSizes[data[0] % 4];
  const bool pageKeys = (data[1] & 1) != 0;
  // The root number uses only bits 1-3 of byte 1, giving 0..7. For example, 0x0B gives page keys
  // and root 5. Bit 7 therefore changes only the key part's flag.
  const int32_t rootNo = (data[1] >> 1) % 8;
  std::mt19937 rng(DecodeFixed16(data + 2));

  FuzzPageManager pm(pageSize, data + 4, size - 4);
  if (pageKeys) {
    TABSPageKeyRef keyRef;
    ExercisePageIndexes(pm, rootNo, rng);
    // Page-key runs exercise both the page indexes and the tree on one store, in that order.
    // Record-key runs exercise only the tree.
    ExerciseTree(pm, keyRef, true, rootNo, rng);
  } else {
    TABSRecordKeyRef keyRef;
    keyRef.AddPart(0, 1, 4, bftSignedInt32, (data[1] & 0x80) != 0, false);
    ExerciseTree(pm, keyRef, false, rootNo, rng);
  }
  return 0;
}
