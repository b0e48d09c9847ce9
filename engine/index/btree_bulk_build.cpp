/*
 * Builds a B+-tree bottom-up from entries given in strictly ascending (key, reference) order.
 * FLevels holds one open page per level, leaf level first; when the next entry would not fit, a
 * new right sibling is linked in and an entry for it goes into the level above, which is created
 * on demand. CommitPages releases and reopens the open pages around the PagesChanged callback.
 * Finish moves the single top page into the fixed root page; Add throws after Finish.
 */
#include "engine/index/btree_bulk_build.h"

#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/storage/page_manager.h"

namespace kestrel::engine {

TABSBTreeBulkBuilder::TABSBTreeBulkBuilder(TABSPageManager* PageManager, TABSBTreeKeyRef* KeyRef,
                                           int32_t SessionID, int32_t RootPageNo,
                                           std::function<void()> PagesChanged, int32_t PagesPerChange)
    : LPageManager(PageManager),
      LKeyRef(KeyRef),
      FSessionID(SessionID),
      FRootPageNo(RootPageNo),
      FPagesChanged(std::move(PagesChanged)),
      FPagesPerChange(PagesPerChange < 1 ? 1 : PagesPerChange) {}

TABSBTreeBulkBuilder::~TABSBTreeBulkBuilder() = default;

void TABSBTreeBulkBuilder::Add(const uint8_t* Key, const uint8_t* Reference) {
  if (FFinished) throw EABSException(20020, msg::InternalIndexError);
  const int32_t keySize = LKeyRef->ShortKeySize();
  const int32_t refSize = LKeyRef->ReferenceSize();
  if (FEntryCount > 0) {
    const int c = LKeyRef->CompareShortKeys(FLastKey.data(), Key, false, FSessionID, nullptr, nullptr);
    // Equal keys need a strictly greater reference, so an exact duplicate also raises 20020.
    if (c > 0 || (c == 0 && TABSBTreeKeyRef::CompareReferences(FLastReference.data(), Reference, refSize) >= 0)) {
      throw EABSException(20020, msg::InternalIndexError);
    }
  }
  FLastKey.assign(Key, Key + keySize);
  FLastReference.assign(Reference, Reference + refSize);
  AddToLevel(0, Key, Reference);
  ++FEntryCount;
  // FPagesSinceChange counts pages started since the last commit.
  if (FPagesChanged && FPagesSinceChange >= FPagesPerChange) CommitPages();
}

void TABSBTreeBulkBuilder::AddToLevel(size_t Level, const uint8_t* Key, const uint8_t* Reference) {
  if (Level == FLevels.size()) {
    auto page = TABSBTreePage::Add(LPageManager, LKeyRef, FSessionID);
    if (Level > 0) page->SetIsLeaf(false);
    FLevels.push_back(std::move(page));
  }
  TABSBTreePage* open = FLevels[Level].get();
  // The entry that does not fit starts the new page, so its key is that page's first key and can
  // serve as its separator.
  if (open->UsedSize(open->EntryCount() + 1) > open->PageDataSize()) {
    auto next = TABSBTreePage::Add(LPageManager, LKeyRef, FSessionID);
    if (Level > 0) next->SetIsLeaf(false);
    next->SetLeftPageNo(open->PageNo());
    open->SetRightPageNo(next->PageNo());
    uint8_t child[kBTreeNodeReferenceSize];
    // The first parent entry points at the older page, the second at the new one.
    if (Level + 1 == FLevels.size()) {
      // A level gets a parent once it has a second page; the first page's
      // entry leads it.
      const std::vector<uint8_t> firstKey(open->GetPKey(0), open->GetPKey(0) + open->KeyPrefixSize());
      EncodeFixed32(child, static_cast<uint32_t>(open->PageNo()));
      AddToLevel(Level + 1, firstKey.data(), child);
    }
    EncodeFixed32(child, static_cast<uint32_t>(next->PageNo()));
    AddToLevel(Level + 1, Key, child);
    // Replacing the unique_ptr releases the full page; only the newest page of each level stays
    // open.
    FLevels[Level] = std::move(next);
    open = FLevels[Level].get();
    ++FPagesSinceChange;
  }
  open->InsertEntry(open->EntryCount(), Key, Reference);
}

void TABSBTreeBulkBuilder::CommitPages() {
  FPagesSinceChange = 0;
  // No page may be lent across a commit: the open pages go back and are
  // fetched again after it.
  std::vector<int32_t> open;
  for (const auto& page : FLevels) open.push_back(page->PageNo());
  FLevels.clear();
  FPagesChanged();
  for (int32_t pageNo : open) FLevels.push_back(TABSBTreePage::Open(LPageManager, LKeyRef, FSessionID, pageNo));
}

void TABSBTreeBulkBuilder::Finish() {
  if (FFinished) return;
  FFinished = true;
  // With no entries the root page is left untouched.
  if (FLevels.empty()) return;
  // Each level but the top has its parent entries; the top is one page,
  // whose entries the root takes over.
  const int32_t topNo = FLevels.back()->PageNo();
  {
    auto root = TABSBTreePage::Open(LPageManager, LKeyRef, FSessionID, FRootPageNo);
    // The root keeps its page number. With two leaves, the top node's two entries move into the
    // root, and the root gets no siblings.
    root->CopyPageFrom(*FLevels.back());
    root->SetIsRoot(true);
    root->SetLeftPageNo(-1);
    root->SetRightPageNo(-1);
  }
  FLevels.clear();
  // The former top page is freed only after the root page is released at the end of the block
  // above.
  LPageManager->RemovePage(FSessionID, topNo);
}

}  // namespace kestrel::engine
