/*
 * Keeps pages in an open-addressed hash table keyed by page number, with a doubly linked
 * least-recently-used chain threaded through the pages' own links. Insert grows the table before
 * it would pass three quarters full and probes linearly from the key's home slot. Delete moves
 * later members of the probe run back instead of leaving tombstones. Both keep the chain in step
 * with the table, and page-number order is made on demand by sorting the occupied keys.
 */
#include "engine/storage/sorted_page_list.h"

#include <algorithm>
#include <bit>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"

namespace kestrel::engine {

namespace {

constexpr size_t kInitialSlots = 16;

}  // namespace

// Ends only because the table always keeps an empty slot. Callers must make sure the table is not
// empty: Find and Delete check FCount, and Insert grows first.
size_t TABSSortedPageList::Probe(int32_t key) const {
  const size_t mask = FSlots.size() - 1;
  size_t i = Home(key);
  while (FSlots[i].Page && FSlots[i].Key != key) i = (i + 1) & mask;
  return i;
}

// The count check also covers a table with no slots, which Probe cannot index.
TABSPage* TABSSortedPageList::Find(int32_t key) const {
  if (FCount == 0) return nullptr;
  const Slot& slot = FSlots[Probe(key)];
  return slot.Page ? slot.Page.get() : nullptr;
}

// The first growth makes 16 slots, and each later one doubles the table. Moving a page's pointer
// keeps its LRU links, so the chain needs no repair.
void TABSSortedPageList::Grow() {
  const size_t size = FSlots.empty() ? kInitialSlots : FSlots.size() * 2;
  std::vector<Slot> old(size);
  old.swap(FSlots);
  // Home keeps the top log2(size) bits of the 32-bit product. For 16 slots, countr_zero is 4 and
  // the shift is 28, which gives indexes 0 to 15.
  FShift = 32 - static_cast<uint32_t>(std::countr_zero(size));
  for (Slot& slot : old) {
    if (slot.Page) {
      Slot& to = FSlots[Probe(slot.Key)];
      to.Key = slot.Key;
      to.Page = std::move(slot.Page);
    }
  }
}

// When the list is empty, the page also becomes the oldest.
void TABSSortedPageList::LinkNewest(TABSPage* Page) {
  Page->FLRUOlder = FNewest;
  Page->FLRUNewer = nullptr;
  (FNewest ? FNewest->FLRUNewer : FOldest) = Page;
  FNewest = Page;
}

// At either end of the chain, the list's own end pointer is updated in place of a missing
// neighbour.
void TABSSortedPageList::Unlink(TABSPage* Page) {
  (Page->FLRUOlder ? Page->FLRUOlder->FLRUNewer : FOldest) = Page->FLRUNewer;
  (Page->FLRUNewer ? Page->FLRUNewer->FLRUOlder : FNewest) = Page->FLRUOlder;
  Page->FLRUOlder = Page->FLRUNewer = nullptr;
}

std::vector<int32_t> TABSSortedPageList::SortedPageNumbers() const {
  std::vector<int32_t> numbers;
  numbers.reserve(static_cast<size_t>(FCount));
  for (const Slot& slot : FSlots) {
    if (slot.Page) numbers.push_back(slot.Key);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Builds and sorts the whole key list on every call.
TABSPage* TABSSortedPageList::PageAt(int32_t i) const {
  if (i < 0 || i >= Count()) return nullptr;
  return Find(SortedPageNumbers()[static_cast<size_t>(i)]);
}

void TABSSortedPageList::Insert(std::unique_ptr<TABSPage> Page) {
  const int32_t key = Page->PageNo();
  // Growth happens before the slot is chosen, and before the duplicate check. With 16 slots, the
  // 13th insert gives 52 > 48, so the table grows to 32 and at most 12 of 16 slots are ever used.
  if ((static_cast<size_t>(FCount) + 1) * 4 > FSlots.size() * 3) Grow();
  Slot& slot = FSlots[Probe(key)];
  // One object per page number: a second one would be lost silently.
  if (slot.Page) throw EABSException(20064, msg::InvalidPageNumber);
  Page->SetParentList(this);
  LinkNewest(Page.get());
  slot.Key = key;
  slot.Page = std::move(Page);
  ++FCount;
}

std::unique_ptr<TABSPage> TABSSortedPageList::Delete(int32_t PageNo) {
  if (FCount == 0) throw EABSException(20165, msg::SortedPageListEmpty);
  size_t hole = Probe(PageNo);
  if (!FSlots[hole].Page) throw EABSException(20166, msg::SortedPageListNotFound, PageNo, Count());
  std::unique_ptr<TABSPage> page = std::move(FSlots[hole].Page);
  --FCount;
  // Later members of the probe run move back so that every key stays
  // reachable from its home slot without tombstones.
  const size_t mask = FSlots.size() - 1;
  for (size_t j = (hole + 1) & mask; FSlots[j].Page; j = (j + 1) & mask) {
    const size_t home = Home(FSlots[j].Key);
    // Leaves the entry where it is when its home lies cyclically in (hole, j], because the hole
    // does not cut its run. With 16 slots, hole 14 and j 1, an entry homed at 15 stays, and one
    // homed at 13 moves into 14.
    const bool homeBetween = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (homeBetween) continue;
    FSlots[hole].Key = FSlots[j].Key;
    FSlots[hole].Page = std::move(FSlots[j].Page);
    hole = j;
  }
  Unlink(page.get());
  page->SetParentList(nullptr);
  return page;
}

// Pages are detached here but destroyed with the old table, since the slots own them.
void TABSSortedPageList::Clear() {
  for (Slot& slot : FSlots) {
    if (slot.Page) {
      slot.Page->SetParentList(nullptr);
      slot.Page->FLRUOlder = slot.Page->FLRUNewer = nullptr;
    }
  }
  // A committed dirty list may have grown large: its table goes with it.
  std::vector<Slot>().swap(FSlots);
  FShift = 32;
  FCount = 0;
  FOldest = FNewest = nullptr;
}

// Raises 20167 unless this list holds this very object under its page number.
void TABSSortedPageList::UpdateLRU(TABSPage* Page) {
  if (Page->ParentList() != this || Find(Page->PageNo()) != Page) throw EABSException(20167, msg::PageNotFound);
  if (FNewest == Page) return;
  Unlink(Page);
  LinkNewest(Page);
}

}  // namespace kestrel::engine
