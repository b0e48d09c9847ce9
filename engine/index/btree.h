// The B+-tree algorithms, split by page kind: a leaf controller for pages that
// hold the entries and a node controller for pages that route the search.
// TABSBTreePage (btree_page.h) hands every tree operation to one of them
// according to its IsLeaf flag.
//
// Invariants the algorithms keep:
//  - all entries live in leaves, ordered by key and, between equal keys, by
//    reference; pages of one level are linked left and right;
//  - node entry i (i >= 1) holds a key <= every key of child i's subtree and
//    >= every key of child i - 1's subtree; the key of entry 0 is never
//    compared;
//  - the root keeps its page number; a full page splits, a page less than
//    half full merges into a neighbour when both fit in one page, and a root
//    node left with one child takes that child's place.
// Every walk over pages read from the file is bounded: descents by the key
// path's depth and a page already on the path, full walks by a set of pages
// already seen, so damaged trees end in an engine error, never in a loop.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/index/btree_key.h"
#include "engine/index/key_path.h"

namespace kestrel::engine {

class TABSBTreePage;

// Which of several equal keys an in-page search settles on.
enum class TABSEntrySelection : uint8_t { Any, First, Last };

// Pages met by one walk; a second visit means the tree's pages do not form
// a tree (a cycle, or a page linked from two places).
// Recursive walks also keep their depth here, bounded like a key path.
class TABSVisitedPages {
 public:
  // False when the page was visited before.
  bool Visit(int32_t PageNo);
  // One level down / up; Enter raises 20032 past the deepest possible tree.
  void Enter(int32_t PageNo);
  void Leave() { --FDepth; }

 private:
  std::vector<int32_t> FSmall;
  std::unordered_set<int32_t> FLarge;
  int32_t FDepth = 0;
};

class TABSBTreePageController {
 public:
  explicit TABSBTreePageController(TABSBTreePage* Page) : FPage(Page) {}
  virtual ~TABSBTreePageController() = default;
  TABSBTreePageController(const TABSBTreePageController&) = delete;
  TABSBTreePageController& operator=(const TABSBTreePageController&) = delete;

  // Tie-break of a search key against entry EntryNo when the keys are equal.
  virtual int CompareEntryReference(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    int32_t EntryNo) = 0;
  virtual void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                               TABSKeyPath& KeyPath) = 0;
  virtual bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                               TABSKeyPath& KeyPath) = 0;
  virtual void FreeAllPages(int32_t SessionID, bool KeepRootPage, TABSVisitedPages& Visited) = 0;
  virtual void CheckIntegrity(int32_t SessionID, TABSKeyPath& KeyPath, TABSVisitedPages& Visited) = 0;
  virtual bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TABSKeyPath& KeyPath,
                         TABSVisitedPages& Visited) = 0;
  virtual bool GetFirstPosition(int32_t SessionID, TABSKeyPath& KeyPath) = 0;
  virtual bool GetLastPosition(int32_t SessionID, TABSKeyPath& KeyPath) = 0;
  virtual bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TABSSearchCondition Operator,
                               TABSKeyPath& KeyPath, TABSVisitedPages& Visited) = 0;

  // Key (and reference) of the first or last leaf entry under this page;
  // false when that leaf is empty.
  bool GetFirstKey(int32_t SessionID, std::vector<uint8_t>& Key);
  bool GetLastKey(int32_t SessionID, std::vector<uint8_t>& Key);
  bool GetFirstEntry(int32_t SessionID, std::vector<uint8_t>& Key, std::vector<uint8_t>& Reference);
  bool GetLastEntry(int32_t SessionID, std::vector<uint8_t>& Key, std::vector<uint8_t>& Reference);

  // Splits an over-full page (entries already placed in an enlarged buffer).
  // KeyPath.ItemNo is this page's level; the parent is the level above.
  void Split(int32_t SessionID, TABSKeyPath& KeyPath);
  // Merges an under-filled page that is not the root into a neighbour.
  void Merge(int32_t SessionID, TABSKeyPath& KeyPath);

  // Binary search in this page over [StartIndex, EntryCount - 1]: the index
  // of the entry equal to Key (Position kppOnKey), or of the first greater
  // one (kppBeforeKey; EntryCount past the end); kppEOF for an empty page.
  int32_t FindPositionInPage(int32_t SessionID, const uint8_t* Key, bool MayUseFullKeys, const uint8_t* Reference,
                             int32_t StartIndex, TABSEntrySelection Selection, TABSKeyPathPosition& Position);

 protected:
  bool GetEdgeEntry(int32_t SessionID, bool Last, std::vector<uint8_t>* Key, std::vector<uint8_t>* Reference);
  int CompareKeyWithEntry(int32_t SessionID, const uint8_t* Key, bool MayUseFullKeys, const uint8_t* Reference,
                          int32_t EntryNo);

  TABSBTreePage* FPage;

 private:
  void SplitRoot(int32_t SessionID);
};

class TABSBTreeLeafController : public TABSBTreePageController {
 public:
  using TABSBTreePageController::TABSBTreePageController;

  int CompareEntryReference(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                            int32_t EntryNo) override;
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TABSKeyPath& KeyPath) override;
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TABSKeyPath& KeyPath) override;
  void FreeAllPages(int32_t SessionID, bool KeepRootPage, TABSVisitedPages& Visited) override;
  void CheckIntegrity(int32_t SessionID, TABSKeyPath& KeyPath, TABSVisitedPages& Visited) override;
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TABSKeyPath& KeyPath,
                 TABSVisitedPages& Visited) override;
  bool GetFirstPosition(int32_t SessionID, TABSKeyPath& KeyPath) override;
  bool GetLastPosition(int32_t SessionID, TABSKeyPath& KeyPath) override;
  bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TABSSearchCondition Operator,
                       TABSKeyPath& KeyPath, TABSVisitedPages& Visited) override;

 private:
  // Index of the entry (Key, Reference), or -1.
  int32_t LocateEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
};

class TABSBTreeNodeController : public TABSBTreePageController {
 public:
  using TABSBTreePageController::TABSBTreePageController;

  int CompareEntryReference(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                            int32_t EntryNo) override;
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TABSKeyPath& KeyPath) override;
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TABSKeyPath& KeyPath) override;
  void FreeAllPages(int32_t SessionID, bool KeepRootPage, TABSVisitedPages& Visited) override;
  void CheckIntegrity(int32_t SessionID, TABSKeyPath& KeyPath, TABSVisitedPages& Visited) override;
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TABSKeyPath& KeyPath,
                 TABSVisitedPages& Visited) override;
  bool GetFirstPosition(int32_t SessionID, TABSKeyPath& KeyPath) override;
  bool GetLastPosition(int32_t SessionID, TABSKeyPath& KeyPath) override;
  bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TABSSearchCondition Operator,
                       TABSKeyPath& KeyPath, TABSVisitedPages& Visited) override;

  // After a child split: the entry (Key, child page number) goes right
  // after the entry of the child that split (KeyPath level ItemNo).
  void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TABSKeyPath& KeyPath);
  // After a child merged away: removes its entry (KeyPath level ItemNo),
  // refreshing the separators above, and merges or collapses this node.
  void DeleteNodeEntry(int32_t SessionID, TABSKeyPath& KeyPath, bool MergeWithLeft);

 private:
  // The child an insert or delete of (Key, Reference) descends into.
  int32_t DescendIndex(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
  // Fetches child EntryNo after checking it is not already on the key path.
  std::unique_ptr<TABSBTreePage> GetChild(int32_t SessionID, int32_t EntryNo, const TABSKeyPath& KeyPath);
  bool GetEdgePosition(int32_t SessionID, bool Last, TABSKeyPath& KeyPath);
  void CollapseRoot(int32_t SessionID);
};

}  // namespace kestrel::engine
