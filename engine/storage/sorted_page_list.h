// Pages by page number in least-recently-used order: the page cache of
// committed pages and each session's dirty list (written in page order). The
// list owns its pages; Delete hands ownership back to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/page.h"

namespace kestrel::engine {

class TABSSortedPageList {
 public:
  TABSSortedPageList() = default;
  ~TABSSortedPageList() { Clear(); }
  TABSSortedPageList(const TABSSortedPageList&) = delete;
  TABSSortedPageList& operator=(const TABSSortedPageList&) = delete;

  TABSPage* Find(int32_t key) const;
  void Insert(std::unique_ptr<TABSPage> Page);
  std::unique_ptr<TABSPage> Delete(int32_t PageNo);
  void Clear();
  TABSPage* FirstByLRU() const { return FOldest; }
  void UpdateLRU(TABSPage* Page);

  int32_t Count() const { return FCount; }
  // Page numbers in ascending order.
  std::vector<int32_t> SortedPageNumbers() const;
  // The i-th page in page-number order.
  TABSPage* PageAt(int32_t i) const;
  // Calls f for every page, in no particular order; f must not change the list.
  template <typename F>
  void ForEach(F f) const {
    for (const Slot& slot : FSlots) {
      if (slot.Page) f(slot.Page.get());
    }
  }

 private:
  // Open addressing with linear probing, keyed by page number: the list is
  // searched several dozen times per record, and pages move in and out of it
  // as often; a flat table finds a page in one cache line and allocates only
  // when it grows. Order is only needed when writing, and is made then.
  struct Slot {
    int32_t Key = 0;
    std::unique_ptr<TABSPage> Page;  // empty slot: none
  };

  size_t Home(int32_t key) const {
    return static_cast<size_t>((static_cast<uint32_t>(key) * 0x9E3779B1u) >> FShift);
  }
  // Index of the key's slot, or of the empty slot where the search ended.
  size_t Probe(int32_t key) const;
  void Grow();
  void LinkNewest(TABSPage* Page);
  void Unlink(TABSPage* Page);

  std::vector<Slot> FSlots;  // a power of two long, at most three quarters full
  uint32_t FShift = 32;
  int32_t FCount = 0;
  // Least-recently-used order through the pages' own links, oldest first.
  TABSPage* FOldest = nullptr;
  TABSPage* FNewest = nullptr;
};

}  // namespace kestrel::engine
