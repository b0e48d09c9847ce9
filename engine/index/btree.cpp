/*
 * Implements the page-level work of a B-tree index: searching within one page, splitting, merging
 * and integrity checks, with leaf and node controllers for the two page kinds. An insert or delete
 * goes down from the root through the node controllers (DescendIndex, GetChild), which record each
 * level in a TABSKeyPath. The leaf then changes, and when it is overfull or underfilled, Split or
 * Merge climbs back up with KeyPath.DecLevel to update the parent, which may split or merge in
 * turn. Child and level links come from the file, so walks keep track of visited pages and depth
 * and raise 20032 on a cycle and 20033/20034 on a bad level link. Searches in a node start at
 * entry 1, so the key of node entry 0 is never compared.
 */
#include "engine/index/btree.h"

#include <algorithm>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/index/btree_page.h"
#include "engine/platform/coding.h"

namespace kestrel::engine {

namespace {

// Up to this many pages are kept in a vector and searched one by one. Past that, all of them move
// into a set.
constexpr size_t kSmallVisitedLimit = 48;

std::vector<uint8_t> CopyKey(const TABSBTreePage& page, int32_t entryNo) {
  // Copies only the short key prefix. That is what separators hold and what CompareShortKeys
  // reads.
  const uint8_t* key = page.GetPKey(entryNo);
  return std::vector<uint8_t>(key, key + page.KeyPrefixSize());
}

std::vector<uint8_t> PageNoReference(int32_t pageNo) {
  // A node entry's reference is the child's page number, stored as a signed 32-bit value.
  std::vector<uint8_t> ref(kBTreeNodeReferenceSize);
  EncodeInt32(ref.data(), pageNo);
  return ref;
}

}  // namespace

// ---- visited pages ---------------------------------------------------------------

bool TABSVisitedPages::Visit(int32_t PageNo) {
  // Returns false for a page seen before. Example: the 49th new page moves the 48 listed pages
  // into FLarge, and from then on FLarge alone answers.
  if (FLarge.empty()) {
    if (std::find(FSmall.begin(), FSmall.end(), PageNo) != FSmall.end()) return false;
    if (FSmall.size() < kSmallVisitedLimit) {
      FSmall.push_back(PageNo);
      return true;
    }
    FLarge.insert(FSmall.begin(), FSmall.end());
  }
  return FLarge.insert(PageNo).second;
}

void TABSVisitedPages::Enter(int32_t PageNo) {
  // Bounds how deep a recursive walk may go, so a chain of links that never ends stops with 20032
  // instead of exhausting the stack.
  if (FDepth >= kMaxKeyPathLevels) throw EABSException(20032, msg::IndexCircularLinks, PageNo, 0);
  ++FDepth;
}

namespace {

// Pairs Enter with Leave so that the depth goes back down even when the recursion below it throws.
class DepthGuard {
 public:
  DepthGuard(TABSVisitedPages& visited, int32_t pageNo) : FVisited(visited) { FVisited.Enter(pageNo); }
  ~DepthGuard() { FVisited.Leave(); }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  TABSVisitedPages& FVisited;
};

}  // namespace

// ---- common to leaves and nodes ----------------------------------------------------

int TABSBTreePageController::CompareKeyWithEntry(int32_t SessionID, const uint8_t* Key, bool MayUseFullKeys,
                                                 const uint8_t* Reference, int32_t EntryNo) {
  // Only leaf entries carry record references that can settle ties between equal keys. A node
  // entry's reference is a page number, so none is passed.
  const uint8_t* entryReference = FPage->IsLeaf() ? FPage->GetPReference(EntryNo) : nullptr;
  return FPage->KeyRef()->CompareShortKeys(Key, FPage->GetPKey(EntryNo), MayUseFullKeys, SessionID, Reference,
                                           entryReference);
}

// A binary search over entries StartIndex to count - 1. Example: for keys 10, 20, 30 and Key 25,
// low ends at 2 with kppBeforeKey, which is the slot where 25 would be inserted. On a match, First
// or Last walks to the outermost equal neighbour, comparing keys only.
int32_t TABSBTreePageController::FindPositionInPage(int32_t SessionID, const uint8_t* Key, bool MayUseFullKeys,
                                                    const uint8_t* Reference, int32_t StartIndex,
                                                    TABSEntrySelection Selection, TABSKeyPathPosition& Position) {
  const int32_t count = FPage->EntryCount();
  if (count == 0) {
    // An empty page gives slot 0 and kppEOF.
    Position = kppEOF;
    return 0;
  }
  int32_t low = StartIndex;
  int32_t high = count - 1;
  while (low <= high) {
    int32_t mid = (low + high) / 2;
    int c = CompareKeyWithEntry(SessionID, Key, MayUseFullKeys, Reference, mid);
    // When a reference is given, equal keys are ordered by reference, so the search lands on the
    // exact (key, reference) slot and not just any equal key.
    if (c == 0 && Reference) c = CompareEntryReference(SessionID, Key, Reference, mid);
    if (c < 0) {
      high = mid - 1;
    } else if (c > 0) {
      low = mid + 1;
    } else {
      Position = kppOnKey;
      if (Selection == TABSEntrySelection::First) {
        while (mid > StartIndex && CompareKeyWithEntry(SessionID, Key, MayUseFullKeys, Reference, mid - 1) == 0) --mid;
      } else if (Selection == TABSEntrySelection::Last) {
        while (mid < count - 1 && CompareKeyWithEntry(SessionID, Key, MayUseFullKeys, Reference, mid + 1) == 0) ++mid;
      }
      return mid;
    }
  }
  Position = kppBeforeKey;
  return low;
}

// Follows the first or last child down to a leaf and returns its edge entry. It returns false when
// any page on the way is empty. A page is visited only once and the depth is bounded, so a bad
// link raises 20032.
bool TABSBTreePageController::GetEdgeEntry(int32_t SessionID, bool Last, std::vector<uint8_t>* Key,
                                           std::vector<uint8_t>* Reference) {
  TABSBTreePage* page = FPage;
  std::unique_ptr<TABSBTreePage> holder;
  TABSVisitedPages visited;
  visited.Visit(page->PageNo());
  for (int32_t depth = 0;; ++depth) {
    const int32_t count = page->EntryCount();
    if (count == 0) return false;
    const int32_t entryNo = Last ? count - 1 : 0;
    if (page->IsLeaf()) {
      if (Key) *Key = CopyKey(*page, entryNo);
      if (Reference) {
        const uint8_t* ref = page->GetPReference(entryNo);
        Reference->assign(ref, ref + page->ReferenceSize());
      }
      return true;
    }
    const int32_t child = page->GetChildPageNo(entryNo);
    if (depth >= kMaxKeyPathLevels || !visited.Visit(child)) {
      throw EABSException(20032, msg::IndexCircularLinks, page->PageNo(), entryNo);
    }
    // The child is fetched before holder is replaced, because page may point into holder.
    // Assigning to holder then frees the parent page.
    auto next = page->GetIndexPage(SessionID, child);
    holder = std::move(next);
    page = holder.get();
  }
}

bool TABSBTreePageController::GetFirstKey(int32_t SessionID, std::vector<uint8_t>& Key) {
  return GetEdgeEntry(SessionID, false, &Key, nullptr);
}

bool TABSBTreePageController::GetLastKey(int32_t SessionID, std::vector<uint8_t>& Key) {
  return GetEdgeEntry(SessionID, true, &Key, nullptr);
}

bool TABSBTreePageController::GetFirstEntry(int32_t SessionID, std::vector<uint8_t>& Key,
                                            std::vector<uint8_t>& Reference) {
  return GetEdgeEntry(SessionID, false, &Key, &Reference);
}

bool TABSBTreePageController::GetLastEntry(int32_t SessionID, std::vector<uint8_t>& Key,
                                           std::vector<uint8_t>& Reference) {
  return GetEdgeEntry(SessionID, true, &Key, &Reference);
}

// ---- split ---------------------------------------------------------------------

void TABSBTreePageController::Split(int32_t SessionID, TABSKeyPath& KeyPath) {
  // The root keeps its page number, so it splits differently: its entries move down into two new
  // pages.
  if (FPage->IsRoot()) {
    SplitRoot(SessionID);
    return;
  }
  // ItemNo is this page's level in the path. It must lie inside the path, because the parent is
  // read from the level above.
  if (KeyPath.ItemNo < 1 || KeyPath.ItemNo > KeyPath.Count) throw EABSException(20020, msg::InternalIndexError);
  const int32_t count = FPage->EntryCount();
  // The lower half stays and the rest moves. Example: with 7 entries, 3 stay and 4 go to the new
  // page.
  const int32_t keep = count / 2;
  const int32_t oldRight = FPage->RightPageNo();

  auto fresh = FPage->AddIndexPage(SessionID);
  // The new page gets this page's layout and is linked between this page and its old right
  // neighbour.
  fresh->CopyHeaderFrom(*FPage);
  fresh->SetIsRoot(false);
  fresh->CopyFrom(*FPage, keep, count - keep);
  fresh->SetLeftPageNo(FPage->PageNo());
  fresh->SetRightPageNo(oldRight);
  if (oldRight != -1) {
    // A right link that points back at the page itself is damaged.
    if (oldRight == FPage->PageNo()) {
      throw EABSException(20034, msg::IndexInvalidLeafLink, FPage->PageNo(), count);
    }
    auto right = FPage->GetIndexPage(SessionID, oldRight);
    right->SetLeftPageNo(fresh->PageNo());
  }
  FPage->MarkChanged();
  FPage->SetRightPageNo(fresh->PageNo());
  FPage->SetEntryCount(static_cast<uint16_t>(keep));

  // The parent's new entry is the new page's first key with that page's number. Both are copied
  // before the page is released.
  const std::vector<uint8_t> key = CopyKey(*fresh, 0);
  const std::vector<uint8_t> reference = PageNoReference(fresh->PageNo());
  fresh.reset();

  // Moves the path up to the parent. InsertNodeEntry puts the entry just after this page's entry
  // and may split the parent in turn.
  KeyPath.DecLevel();
  auto parent = FPage->GetIndexPage(SessionID, KeyPath.CurrentPageNo());
  parent->InsertNodeEntry(SessionID, key.data(), reference.data(), KeyPath);
}

void TABSBTreePageController::SplitRoot(int32_t SessionID) {
  const int32_t count = FPage->EntryCount();
  // Example: 9 entries put 4 in the left page and 5 in the right page. Both are then linked only
  // to each other.
  const int32_t half = count / 2;
  auto left = FPage->AddIndexPage(SessionID);
  auto right = FPage->AddIndexPage(SessionID);
  for (TABSBTreePage* page : {left.get(), right.get()}) {
    page->CopyHeaderFrom(*FPage);
    page->SetIsRoot(false);
  }
  left->CopyFrom(*FPage, 0, half);
  right->CopyFrom(*FPage, half, count - half);
  left->SetLeftPageNo(-1);
  left->SetRightPageNo(right->PageNo());
  right->SetLeftPageNo(left->PageNo());
  right->SetRightPageNo(-1);

  // Node entry 0's key is never compared, so zeros are enough. Entry 1 separates the two halves
  // with the right page's first key.
  const std::vector<uint8_t> zeroKey(FPage->KeyPrefixSize(), 0);
  const std::vector<uint8_t> rightKey = CopyKey(*right, 0);
  FPage->MarkChanged();
  FPage->SetIsLeaf(false);
  FPage->SetEntryCount(0);
  FPage->InsertEntry(0, zeroKey.data(), PageNoReference(left->PageNo()).data());
  FPage->InsertEntry(1, rightKey.data(), PageNoReference(right->PageNo()).data());
}

// ---- merge ---------------------------------------------------------------------

void TABSBTreePageController::Merge(int32_t SessionID, TABSKeyPath& KeyPath) {
  const int32_t level = KeyPath.ItemNo;
  // The root never merges. The level must lie inside the path, because the parent's entry is read
  // from it.
  if (FPage->IsRoot() || level < 1 || level > KeyPath.Count) throw EABSException(20024, msg::InternalIndexError);
  const int32_t self = FPage->PageNo();
  const int32_t count = FPage->EntryCount();
  const int32_t entrySize = FPage->EntrySize();
  const int32_t leftNo = FPage->LeftPageNo();
  const int32_t rightNo = FPage->RightPageNo();

  // Neighbours come from level links read from the file: they must be other
  // pages of the same level, not pages above this one.
  auto checkNeighbour = [&](const TABSBTreePage& neighbour, int32_t code) {
    // A neighbour is rejected if it is this page, any page above it on the path, the root, a page
    // of the other kind, or a page with another entry size.
    bool onPath = false;
    for (int32_t i = 0; i < level; ++i) onPath = onPath || KeyPath.Item(i).PageNo == neighbour.PageNo();
    if (neighbour.PageNo() == self || onPath || neighbour.IsRoot() || neighbour.IsLeaf() != FPage->IsLeaf() ||
        neighbour.EntrySize() != entrySize) {
      throw EABSException(code, msg::IndexInvalidLeafLink, self, count);
    }
  };
  // An empty page always goes: it has nothing to move and must not stay.
  auto fits = [&](const TABSBTreePage& neighbour) {
    // The combined entries must stay strictly below the page data size, with room for the header
    // and prefix.
    return count == 0 || (count + neighbour.EntryCount()) * entrySize + kBTreePageHeaderSize +
                                 neighbour.PagePrefixSize() <
                             neighbour.PageDataSize();
  };

  bool mergeWithLeft = false;
  std::vector<uint8_t> firstKey;
  // The left neighbour is tried first. If it has no room and there is no right neighbour, the page
  // stays as it is, underfilled.
  if (leftNo != -1) {
    auto left = FPage->GetIndexPage(SessionID, leftNo);
    checkNeighbour(*left, 20033);
    if (fits(*left)) {
      if (rightNo != -1) {
        auto right = FPage->GetIndexPage(SessionID, rightNo);
        checkNeighbour(*right, 20034);
        // The right neighbour's left link skips this page, which is about to go.
        right->SetLeftPageNo(leftNo);
      }
      // Entry 0 of a node becomes an inner entry of the left page, so its
      // key must be real.
      if (!FPage->IsLeaf() && count > 0) {
        std::vector<uint8_t> key;
        if (GetFirstKey(SessionID, key)) FPage->UpdateKey(0, key.data());
      }
      // This page's entries go after the left page's entries. The left page then links to this
      // page's right neighbour.
      left->AppendFrom(*FPage, 0, count);
      left->SetRightPageNo(rightNo);
      mergeWithLeft = true;
    } else if (rightNo == -1) {
      return;
    }
  }
  if (!mergeWithLeft) {
    // When no neighbour has room, nothing changes.
    if (rightNo == -1) return;
    auto right = FPage->GetIndexPage(SessionID, rightNo);
    checkNeighbour(*right, 20034);
    if (!fits(*right)) return;
    if (leftNo != -1) {
      auto left = FPage->GetIndexPage(SessionID, leftNo);
      checkNeighbour(*left, 20033);
      left->SetRightPageNo(rightNo);
    }
    // The right page's entry 0 will sit behind this page's entries, so its key must become real
    // before they move in front of it.
    if (!right->IsLeaf() && right->EntryCount() > 0) {
      std::vector<uint8_t> key;
      if (right->Controller().GetFirstKey(SessionID, key)) right->UpdateKey(0, key.data());
    }
    // This page's smallest key is read before its entries move. It becomes the separator in front
    // of the right page.
    if (count > 0) GetFirstKey(SessionID, firstKey);
    right->InsertFrom(*FPage, 0, count);
    right->SetLeftPageNo(leftNo);
  }

  KeyPath.DecLevel();
  auto parent = FPage->GetIndexPage(SessionID, KeyPath.CurrentPageNo());
  const int32_t entryNo = KeyPath.Item(KeyPath.ItemNo).EntryNo;
  // The parent's entry for this page comes from the path, and it must really point at this page.
  if (parent->IsLeaf() || entryNo < 0 || entryNo >= parent->EntryCount() || parent->GetChildPageNo(entryNo) != self) {
    throw EABSException(20024, msg::InternalIndexError);
  }
  // The separator that moves to the right neighbour must be a real key even
  // when it came from entry 0, whose key is never compared.
  if (!mergeWithLeft && entryNo == 0 && !firstKey.empty()) parent->UpdateKey(0, firstKey.data());
  // The page is freed first. DeleteNodeEntry then removes its entry in the parent, which may
  // collapse or merge the parent.
  FPage->RemoveIndexPage(SessionID, self);
  parent->DeleteNodeEntry(SessionID, KeyPath, mergeWithLeft);
}

// ---- leaves --------------------------------------------------------------------

int TABSBTreeLeafController::CompareEntryReference(int32_t, const uint8_t*, const uint8_t* Reference,
                                                   int32_t EntryNo) {
  // Breaks ties between equal keys by record reference, the order leaves keep entries in.
  return TABSBTreeKeyRef::CompareReferences(Reference, FPage->GetPReference(EntryNo),
                                            FPage->KeyRef()->ReferenceSize());
}

// Returns the slot of the entry, or -1. With no Key it scans every reference, and with neither Key
// nor Reference it finds nothing.
int32_t TABSBTreeLeafController::LocateEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  const int32_t count = FPage->EntryCount();
  const int32_t refSize = FPage->KeyRef()->ReferenceSize();
  if (!Key) {
    if (!Reference) return -1;
    for (int32_t i = 0; i < count; ++i) {
      if (TABSBTreeKeyRef::CompareReferences(FPage->GetPReference(i), Reference, refSize) == 0) return i;
    }
    return -1;
  }
  TABSKeyPathPosition position;
  int32_t i = FindPositionInPage(SessionID, Key, true, Reference, 0, TABSEntrySelection::First, position);
  if (position != kppOnKey) return -1;
  if (!Reference) return i;
  // Starting from the first equal key, moves forward until the reference matches. It gives up at
  // the page end or at the first key that differs.
  while (TABSBTreeKeyRef::CompareReferences(FPage->GetPReference(i), Reference, refSize) != 0) {
    if (++i >= count) return -1;
    if (CompareKeyWithEntry(SessionID, Key, true, Reference, i) != 0) return -1;
  }
  return i;
}

void TABSBTreeLeafController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TABSKeyPath& KeyPath) {
  // A split must leave at least one entry on each side, in leaves and nodes.
  const int32_t widest = FPage->KeyPrefixSize() +
                         std::max<int32_t>(FPage->KeyRef()->ReferenceSize(), kBTreeNodeReferenceSize) +
                         (FPage->HasSuffixes() ? kBTreeSuffixPtrSize : 0);
  // The page data must fit two of the widest entries after the header; otherwise a split could
  // leave one side empty.
  if (FPage->EntriesOffset() + 2 * widest > FPage->PageDataSize()) throw EABSException(20020, msg::InternalIndexError);
  TABSKeyPathPosition position;
  const int32_t i = FindPositionInPage(SessionID, Key, true, Reference, 0, TABSEntrySelection::Any, position);
  FPage->InsertEntry(i, Key, Reference);
  // A split hands the new separator up the path, so the leaf is added to the path only when no
  // split happened.
  if (FPage->IsOverfull()) {
    Split(SessionID, KeyPath);
  } else {
    KeyPath.AddItem(FPage->PageNo(), i, FPage->EntryCount());
  }
}

bool TABSBTreeLeafController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TABSKeyPath& KeyPath) {
  const int32_t i = LocateEntry(SessionID, Key, Reference);
  if (i < 0) return false;
  FPage->DeleteEntry(i);
  // A root leaf may shrink to nothing. Any other leaf that drops too low merges with a neighbour.
  if (!FPage->IsRoot() && FPage->IsUnderfilled()) Merge(SessionID, KeyPath);
  return true;
}

void TABSBTreeLeafController::FreeAllPages(int32_t SessionID, bool KeepRootPage, TABSVisitedPages&) {
  // A leaf has no children, so only the page itself is freed, unless it is the kept root.
  if (!KeepRootPage) FPage->RemoveIndexPage(SessionID, FPage->PageNo());
}

void TABSBTreeLeafController::CheckIntegrity(int32_t SessionID, TABSKeyPath&, TABSVisitedPages&) {
  TABSBTreeKeyRef* keyRef = FPage->KeyRef();
  const bool wholeKeys = keyRef->KeysAreNeverTruncated();
  for (int32_t i = 0; i + 1 < FPage->EntryCount(); ++i) {
    const int c = keyRef->CompareShortKeys(FPage->GetPKey(i), FPage->GetPKey(i + 1), false, SessionID, nullptr,
                                           nullptr);
    // Keys must not go down. With whole keys, equal keys must also have strictly increasing
    // references, so a repeated (key, reference) pair fails as well.
    if (c > 0 || (c == 0 && wholeKeys &&
                  TABSBTreeKeyRef::CompareReferences(FPage->GetPReference(i), FPage->GetPReference(i + 1),
                                                     keyRef->ReferenceSize()) >= 0)) {
      throw EABSException(20028, msg::IndexIntegrityError, FPage->PageNo(), i);
    }
  }
}

bool TABSBTreeLeafController::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                        TABSKeyPath& KeyPath, TABSVisitedPages&) {
  const int32_t i = LocateEntry(SessionID, Key, Reference);
  if (i < 0) return false;
  KeyPath.AddItem(FPage->PageNo(), i, FPage->EntryCount());
  return true;
}

bool TABSBTreeLeafController::GetFirstPosition(int32_t, TABSKeyPath& KeyPath) {
  if (FPage->EntryCount() == 0) return false;
  KeyPath.AddItem(FPage->PageNo(), 0, FPage->EntryCount());
  return true;
}

bool TABSBTreeLeafController::GetLastPosition(int32_t, TABSKeyPath& KeyPath) {
  const int32_t count = FPage->EntryCount();
  if (count == 0) return false;
  KeyPath.AddItem(FPage->PageNo(), count - 1, count);
  return true;
}

bool TABSBTreeLeafController::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                              TABSSearchCondition Operator, TABSKeyPath& KeyPath,
                                              TABSVisitedPages&) {
  // Example: for keys 10, 20, 20, 30 and Key 20, ge is 1 and gt is 3. scEqual gives 1 for First
  // and 2 for Last. scLower with Last gives 0. scGreater with First gives 3. scLowerEqual with
  // Last gives 2. scGreaterEqual gives 1 for First and 3 for Last.
  const int32_t count = FPage->EntryCount();
  if (count == 0) return false;
  // First entry >= Key, and first entry > Key.
  auto firstNotLower = [&] {
    TABSKeyPathPosition position;
    return FindPositionInPage(SessionID, Key, true, nullptr, 0, TABSEntrySelection::First, position);
  };
  auto firstGreater = [&] {
    TABSKeyPathPosition position;
    const int32_t i = FindPositionInPage(SessionID, Key, true, nullptr, 0, TABSEntrySelection::Last, position);
    return position == kppOnKey ? i + 1 : i;
  };
  int32_t found = -1;
  switch (Operator) {
    case scNone:
      found = First ? 0 : count - 1;
      break;
    case scEqual: {
      const int32_t ge = firstNotLower();
      const int32_t gt = firstGreater();
      if (ge < gt) found = First ? ge : gt - 1;
      break;
    }
    case scLower: {
      const int32_t ge = firstNotLower();
      if (ge > 0) found = First ? 0 : ge - 1;
      break;
    }
    case scGreater: {
      const int32_t gt = firstGreater();
      if (gt < count) found = First ? gt : count - 1;
      break;
    }
    case scLowerEqual: {
      const int32_t gt = firstGreater();
      if (gt > 0) found = First ? 0 : gt - 1;
      break;
    }
    case scGreaterEqual: {
      const int32_t ge = firstNotLower();
      if (ge < count) found = First ? ge : count - 1;
      break;
    }
  }
  // When no entry matches, the path gets no leaf item.
  if (found < 0) return false;
  KeyPath.AddItem(FPage->PageNo(), found, count);
  return true;
}

// ---- nodes ---------------------------------------------------------------------

int TABSBTreeNodeController::CompareEntryReference(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                                   int32_t EntryNo) {
  // Compares with the first entry of the child's subtree and not with the separator, so ties on
  // the short key are settled by real keys and references.
  const int32_t childNo = FPage->GetChildPageNo(EntryNo);
  // A child link to the node itself would make this lookup go on forever.
  if (childNo == FPage->PageNo()) throw EABSException(20032, msg::IndexCircularLinks, FPage->PageNo(), EntryNo);
  auto child = FPage->GetIndexPage(SessionID, childNo);
  std::vector<uint8_t> key, reference;
  // An empty subtree (only in damaged trees) starts after every key.
  if (!child->Controller().GetFirstEntry(SessionID, key, reference)) return -1;
  TABSBTreeKeyRef* keyRef = FPage->KeyRef();
  const int c = keyRef->CompareShortKeys(Key, key.data(), true, SessionID, Reference, reference.data());
  if (c != 0) return c;
  return TABSBTreeKeyRef::CompareReferences(Reference, reference.data(), keyRef->ReferenceSize());
}

// Chooses the child to descend into. Example: with separators _, 20, 40 and Key 30, the search
// stops before 40 and gives child 1. Key 40 lands on entry 2 and gives child 2. Key 5 gives child
// 0.
int32_t TABSBTreeNodeController::DescendIndex(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  TABSKeyPathPosition position;
  const int32_t i = FindPositionInPage(SessionID, Key, false, Reference, 1, TABSEntrySelection::Any, position);
  return position == kppBeforeKey ? i - 1 : i;
}

std::unique_ptr<TABSBTreePage> TABSBTreeNodeController::GetChild(int32_t SessionID, int32_t EntryNo,
                                                                 const TABSKeyPath& KeyPath) {
  const int32_t childNo = FPage->GetChildPageNo(EntryNo);
  if (childNo == FPage->PageNo() || KeyPath.PageExists(childNo)) {
    throw EABSException(20032, msg::IndexCircularLinks, FPage->PageNo(), EntryNo);
  }
  return FPage->GetIndexPage(SessionID, childNo);
}

void TABSBTreeNodeController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TABSKeyPath& KeyPath) {
  const int32_t i = DescendIndex(SessionID, Key, Reference);
  // The node is added to the path before going down, so a split or merge below can find its parent
  // entry.
  KeyPath.AddItem(FPage->PageNo(), i, FPage->EntryCount());
  auto child = GetChild(SessionID, i, KeyPath);
  child->Controller().InsertLeafEntry(SessionID, Key, Reference, KeyPath);
}

void TABSBTreeNodeController::InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TABSKeyPath& KeyPath) {
  const int32_t level = KeyPath.ItemNo;
  if (level < 0 || level >= KeyPath.Count || KeyPath.Item(level).PageNo != FPage->PageNo()) {
    throw EABSException(20020, msg::InternalIndexError);
  }
  const int32_t count = FPage->EntryCount();
  // Goes just after the entry of the child that split. Example: the child at entry 2 of 5 puts the
  // new entry at 3. A node with at most one entry appends.
  const int32_t position = count > 1 ? std::clamp(KeyPath.Item(level).EntryNo + 1, 0, count) : count;
  FPage->InsertEntry(position, Key, Reference);
  if (FPage->IsOverfull()) Split(SessionID, KeyPath);
}

bool TABSBTreeNodeController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                              TABSKeyPath& KeyPath) {
  // A delete needs a key to find its way down.
  if (!Key) throw EABSException(20024, msg::InternalIndexError);
  const int32_t i = DescendIndex(SessionID, Key, Reference);
  KeyPath.AddItem(FPage->PageNo(), i, FPage->EntryCount());
  auto child = GetChild(SessionID, i, KeyPath);
  return child->Controller().DeleteLeafEntry(SessionID, Key, Reference, KeyPath);
}

// Called by a child's Merge, with the path pointing at that child's entry. It updates the affected
// separator first, then deletes the entry, then collapses the root or merges this node.
void TABSBTreeNodeController::DeleteNodeEntry(int32_t SessionID, TABSKeyPath& KeyPath, bool MergeWithLeft) {
  const int32_t level = KeyPath.ItemNo;
  if (level < 0 || level >= KeyPath.Count || KeyPath.Item(level).PageNo != FPage->PageNo()) {
    throw EABSException(20024, msg::InternalIndexError);
  }
  const int32_t count = FPage->EntryCount();
  if (count == 0) throw EABSException(20025, msg::IndexPageEmpty);
  const int32_t entryNo = KeyPath.Item(level).EntryNo;
  if (entryNo < 0 || entryNo >= count) throw EABSException(20024, msg::InternalIndexError);

  if (MergeWithLeft) {
    // This node's first child goes; the separator of this node above now
    // belongs to its next child.
    if (entryNo == 0 && count >= 2) {
      const std::vector<uint8_t> key = CopyKey(*FPage, 1);
      for (int32_t l = level - 1; l >= 0; --l) {
        const TABSKeyPathItem& item = KeyPath.Item(l);
        if (item.EntryNo < 1) continue;
        auto ancestor = FPage->GetIndexPage(SessionID, item.PageNo);
        if (ancestor->IsLeaf() || item.EntryNo >= ancestor->EntryCount()) {
          throw EABSException(20024, msg::InternalIndexError);
        }
        ancestor->UpdateKey(item.EntryNo, key.data());
        break;
      }
    }
  } else {
    // The right neighbour now starts with the merged entries, so the
    // separator in front of it takes this entry's key.
    const std::vector<uint8_t> key = CopyKey(*FPage, entryNo);
    for (int32_t l = level; l >= 0; --l) {
      const int32_t itemEntryNo = KeyPath.Item(l).EntryNo;
      if (l == level) {
        if (itemEntryNo < count - 1) {
          FPage->UpdateKey(itemEntryNo + 1, key.data());
          break;
        }
        continue;
      }
      auto ancestor = FPage->GetIndexPage(SessionID, KeyPath.Item(l).PageNo);
      if (ancestor->IsLeaf()) throw EABSException(20024, msg::InternalIndexError);
      if (itemEntryNo >= 0 && itemEntryNo < ancestor->EntryCount() - 1) {
        ancestor->UpdateKey(itemEntryNo + 1, key.data());
        break;
      }
    }
  }

  // The entry is deleted only after the keys are updated, because the updates read entries by
  // index before they shift.
  FPage->DeleteEntry(entryNo);
  if (FPage->IsRoot()) {
    // The root never merges. It can only drop levels.
    CollapseRoot(SessionID);
  } else if (FPage->IsUnderfilled()) {
    Merge(SessionID, KeyPath);
  }
}

void TABSBTreeNodeController::CollapseRoot(int32_t SessionID) {
  // While the root is a node with a single child, that child's content moves into the root page,
  // which keeps its number, and the child is freed. Rounds are bounded so a cycle of single
  // children stops.
  for (int32_t round = 0; !FPage->IsLeaf() && FPage->EntryCount() == 1; ++round) {
    const int32_t childNo = FPage->GetChildPageNo(0);
    if (round >= kMaxKeyPathLevels || childNo == FPage->PageNo()) {
      throw EABSException(20032, msg::IndexCircularLinks, FPage->PageNo(), 0);
    }
    auto child = FPage->GetIndexPage(SessionID, childNo);
    FPage->CopyPageFrom(*child);
    FPage->SetIsRoot(true);
    FPage->SetLeftPageNo(-1);
    FPage->SetRightPageNo(-1);
    child.reset();
    FPage->RemoveIndexPage(SessionID, childNo);
  }
}

void TABSBTreeNodeController::FreeAllPages(int32_t SessionID, bool KeepRootPage, TABSVisitedPages& Visited) {
  // Frees children before the page itself. A page reached twice is shared or part of a cycle,
  // which raises 20032.
  DepthGuard depth(Visited, FPage->PageNo());
  for (int32_t i = 0; i < FPage->EntryCount(); ++i) {
    const int32_t childNo = FPage->GetChildPageNo(i);
    if (!Visited.Visit(childNo)) throw EABSException(20032, msg::IndexCircularLinks, FPage->PageNo(), i);
    auto child = FPage->GetIndexPage(SessionID, childNo);
    child->Controller().FreeAllPages(SessionID, false, Visited);
  }
  if (!KeepRootPage) FPage->RemoveIndexPage(SessionID, FPage->PageNo());
}

void TABSBTreeNodeController::CheckIntegrity(int32_t SessionID, TABSKeyPath& KeyPath, TABSVisitedPages& Visited) {
  DepthGuard depth(Visited, FPage->PageNo());
  const int32_t self = FPage->PageNo();
  const int32_t count = FPage->EntryCount();
  std::vector<int32_t> children(static_cast<size_t>(count));
  // A page met before (above, or under another entry) makes this no tree;
  // tell that apart from a mere broken link by looking at all children first.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t childNo = FPage->GetChildPageNo(i);
    children[static_cast<size_t>(i)] = childNo;
    if (childNo == self || KeyPath.PageExists(childNo) || !Visited.Visit(childNo)) {
      throw EABSException(20032, msg::IndexCircularLinks, self, i);
    }
  }

  for (int32_t i = 0; i < count; ++i) {
    const int32_t childNo = children[static_cast<size_t>(i)];
    auto child = FPage->GetIndexPage(SessionID, childNo);
    // Neighbouring children must link to each other in entry order.
    if (i > 0 && child->LeftPageNo() != children[static_cast<size_t>(i - 1)]) {
      throw EABSException(20033, msg::IndexInvalidLeafLink, self, i);
    }
    if (i + 1 < count && child->RightPageNo() != children[static_cast<size_t>(i + 1)]) {
      throw EABSException(20034, msg::IndexInvalidLeafLink, self, i);
    }
    // This node goes on the path while the child is checked, so its descendants treat it as an
    // ancestor when looking for cycles.
    KeyPath.AddItem(self, i, count);
    child->Controller().CheckIntegrity(SessionID, KeyPath, Visited);
    KeyPath.DeleteLastItem();
  }

  TABSBTreeKeyRef* keyRef = FPage->KeyRef();
  auto compare = [&](const uint8_t* a, const uint8_t* b) {
    return keyRef->CompareShortKeys(a, b, false, SessionID, nullptr, nullptr);
  };
  // Starts at 1 because entry 0's key is not compared. Each separator must lie between the last
  // key of the left subtree and the first key of the right subtree.
  for (int32_t j = 1; j < count; ++j) {
    if (j + 1 < count && compare(FPage->GetPKey(j), FPage->GetPKey(j + 1)) > 0) {
      throw EABSException(20029, msg::IndexIntegrityError, self, j);
    }
    std::vector<uint8_t> lastKey, lastRef, firstKey, firstRef;
    bool hasLast, hasFirst;
    {
      auto left = FPage->GetIndexPage(SessionID, children[static_cast<size_t>(j - 1)]);
      hasLast = left->Controller().GetLastEntry(SessionID, lastKey, lastRef);
    }
    {
      auto right = FPage->GetIndexPage(SessionID, children[static_cast<size_t>(j)]);
      hasFirst = right->Controller().GetFirstEntry(SessionID, firstKey, firstRef);
    }
    const std::vector<uint8_t> separator = CopyKey(*FPage, j);
    if (hasLast && compare(lastKey.data(), separator.data()) > 0) {
      throw EABSException(20030, msg::IndexIntegrityError, self, j);
    }
    if (hasFirst && compare(firstKey.data(), separator.data()) < 0) {
      throw EABSException(20031, msg::IndexIntegrityError, self, j);
    }
    // With whole keys, a key that runs on across a separator must also have increasing references.
    if (hasLast && hasFirst && keyRef->KeysAreNeverTruncated() && compare(lastKey.data(), firstKey.data()) == 0 &&
        TABSBTreeKeyRef::CompareReferences(lastRef.data(), firstRef.data(), keyRef->ReferenceSize()) >= 0) {
      throw EABSException(20194, msg::IndexIntegrityError, self, j);
    }
  }
}

bool TABSBTreeNodeController::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                        TABSKeyPath& KeyPath, TABSVisitedPages& Visited) {
  const int32_t self = FPage->PageNo();
  const int32_t count = FPage->EntryCount();
  int32_t low, high;
  // Example: with separators _, 20, 20, 40 and no reference, Key 20 tries children 0 to 2, because
  // equal keys may end child 0. Key 30 tries only child 2.
  if (Reference) {
    // Entries are ordered by key and reference, so one child can hold the
    // entry: the one an insert of it would descend into.
    low = high = DescendIndex(SessionID, Key, Reference);
  } else {
    // Every child whose range can hold an equal key, in key order.
    TABSKeyPathPosition position;
    const int32_t first = FindPositionInPage(SessionID, Key, false, nullptr, 1, TABSEntrySelection::First, position);
    if (position == kppOnKey) {
      low = first - 1;
      high = FindPositionInPage(SessionID, Key, false, nullptr, 1, TABSEntrySelection::Last, position);
    } else {
      low = high = first - 1;
    }
  }
  // Children are tried in order. A miss removes its path item before the next child is tried.
  for (int32_t i = low; i <= high; ++i) {
    const int32_t childNo = FPage->GetChildPageNo(i);
    if (childNo == self || KeyPath.PageExists(childNo) || !Visited.Visit(childNo)) {
      throw EABSException(20032, msg::IndexCircularLinks, self, i);
    }
    KeyPath.AddItem(self, i, count);
    auto child = FPage->GetIndexPage(SessionID, childNo);
    if (child->Controller().FindEntry(SessionID, Key, Reference, KeyPath, Visited)) return true;
    KeyPath.DeleteLastItem();
  }
  return false;
}

// Records every level on the way down to the first or last leaf entry. A child already on the path
// raises 20032.
bool TABSBTreeNodeController::GetEdgePosition(int32_t SessionID, bool Last, TABSKeyPath& KeyPath) {
  TABSBTreePage* page = FPage;
  std::unique_ptr<TABSBTreePage> holder;
  while (true) {
    const int32_t count = page->EntryCount();
    if (count == 0) return false;
    const int32_t entryNo = Last ? count - 1 : 0;
    KeyPath.AddItem(page->PageNo(), entryNo, count);
    if (page->IsLeaf()) return true;
    const int32_t childNo = page->GetChildPageNo(entryNo);
    if (KeyPath.PageExists(childNo)) throw EABSException(20032, msg::IndexCircularLinks, page->PageNo(), entryNo);
    auto next = page->GetIndexPage(SessionID, childNo);
    holder = std::move(next);
    page = holder.get();
  }
}

bool TABSBTreeNodeController::GetFirstPosition(int32_t SessionID, TABSKeyPath& KeyPath) {
  return GetEdgePosition(SessionID, false, KeyPath);
}

bool TABSBTreeNodeController::GetLastPosition(int32_t SessionID, TABSKeyPath& KeyPath) {
  return GetEdgePosition(SessionID, true, KeyPath);
}

bool TABSBTreeNodeController::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                              TABSSearchCondition Operator, TABSKeyPath& KeyPath,
                                              TABSVisitedPages& Visited) {
  const int32_t self = FPage->PageNo();
  const int32_t count = FPage->EntryCount();
  // Separators are compared on short keys only, so "equal" may hide a
  // difference further on; the ranges below stay wide enough for that.
  // notLower: first separator >= Key (count if none); notGreater: last
  // separator <= Key (0 if none, standing for child 0).
  TABSKeyPathPosition position;
  // Example: with separators _, 20, 40 and Key 20, both notLower and notGreater are 1, so First
  // with scEqual tries children 0 and 1. With Key 30, notLower is 2 and notGreater is 1, so only
  // child 1 is tried.
  const int32_t notLower = FindPositionInPage(SessionID, Key, false, nullptr, 1, TABSEntrySelection::First, position);
  int32_t notGreater = FindPositionInPage(SessionID, Key, false, nullptr, 1, TABSEntrySelection::Last, position);
  if (position != kppOnKey) notGreater -= 1;
  notGreater = std::max(notGreater, 0);
  const bool wholeKeys = FPage->KeyRef()->KeysAreNeverTruncated();

  int32_t from = 0, to = 0;  // children tried, from `from` towards `to`
  if (First) {
    switch (Operator) {
      case scNone:
      case scLower:
      case scLowerEqual:
        from = to = 0;
        break;
      case scEqual:
        from = notLower - 1;
        to = std::max(notGreater, notLower - 1);
        break;
      case scGreater:
        // Only with whole keys is a separator equal to Key a true bound. Then the children before
        // the last separator <= Key cannot hold a greater key. Otherwise the search starts where
        // an equal key could begin.
        from = wholeKeys ? notGreater : notLower - 1;
        to = count - 1;
        break;
      case scGreaterEqual:
        from = notLower - 1;
        to = count - 1;
        break;
    }
  } else {
    switch (Operator) {
      case scNone:
      case scGreater:
      case scGreaterEqual:
        from = to = count - 1;
        break;
      case scEqual:
        from = std::max(notGreater, notLower - 1);
        to = notLower - 1;
        break;
      case scLower:
        from = wholeKeys ? notLower - 1 : notGreater;
        to = 0;
        break;
      case scLowerEqual:
        from = notGreater;
        to = 0;
        break;
    }
  }
  // Walks towards `to` in either direction. When from equals to, a single child is tried.
  const int32_t step = from <= to ? 1 : -1;
  for (int32_t i = from;; i += step) {
    const int32_t childNo = FPage->GetChildPageNo(i);
    if (childNo == self || KeyPath.PageExists(childNo) || !Visited.Visit(childNo)) {
      throw EABSException(20032, msg::IndexCircularLinks, self, i);
    }
    KeyPath.AddItem(self, i, count);
    auto child = FPage->GetIndexPage(SessionID, childNo);
    if (child->Controller().FindByCondition(SessionID, First, Key, Operator, KeyPath, Visited)) return true;
    KeyPath.DeleteLastItem();
    // The loop stops after trying `to`, so a range that runs downwards ends correctly too.
    if (i == to) break;
  }
  return false;
}

}  // namespace kestrel::engine
