// TABSBTreeBulkBuilder: fills an empty tree from entries given in ascending
// order, bottom-up, instead of inserting them one by one. Leaves are filled
// left to right and linked as splits would link them; each full page of a
// level adds one entry (its first key, its page number) to the level above,
// so every page is written once, however large the tree. The finished top
// level moves into the root page, which keeps its number.
//
// The root is touched only by Finish. Until then the new pages hang from
// nothing, so a commit in between (the PagesChanged hook) leaves the tree as
// it was, only with pages that nothing reaches yet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/index/btree_key.h"
#include "engine/index/btree_page.h"

namespace kestrel::engine {

class TABSPageManager;

class TABSBTreeBulkBuilder {
 public:
  // RootPageNo names the tree's root, an empty leaf. PagesChanged, when
  // given, is called after every PagesPerChange pages the build finished.
  TABSBTreeBulkBuilder(TABSPageManager* PageManager, TABSBTreeKeyRef* KeyRef, int32_t SessionID,
                       int32_t RootPageNo, std::function<void()> PagesChanged = {},
                       int32_t PagesPerChange = 4096);
  ~TABSBTreeBulkBuilder();
  TABSBTreeBulkBuilder(const TABSBTreeBulkBuilder&) = delete;
  TABSBTreeBulkBuilder& operator=(const TABSBTreeBulkBuilder&) = delete;

  // The next leaf entry; it must not order before the one added last
  // (20029 when it does: the tree would not be one).
  void Add(const uint8_t* Key, const uint8_t* Reference);
  // Closes every level and puts the top one into the root.
  void Finish();

  int64_t EntryCount() const { return FEntryCount; }

 private:
  // Adds an entry to a level, starting its next page when the open one is
  // full; Level 0 holds the leaves.
  void AddToLevel(size_t Level, const uint8_t* Key, const uint8_t* Reference);
  // Hands the finished pages to PagesChanged (a commit).
  void CommitPages();

  TABSPageManager* LPageManager;
  TABSBTreeKeyRef* LKeyRef;
  int32_t FSessionID;
  int32_t FRootPageNo;
  std::function<void()> FPagesChanged;
  int32_t FPagesPerChange;
  int32_t FPagesSinceChange = 0;
  // The open (rightmost) page of each level, leaves first.
  std::vector<std::unique_ptr<TABSBTreePage>> FLevels;
  std::vector<uint8_t> FLastKey, FLastReference;
  int64_t FEntryCount = 0;
  bool FFinished = false;
};

}  // namespace kestrel::engine
