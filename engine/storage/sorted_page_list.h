// Pages kept in ascending page-number order with a least-recently-used stamp:
// the page cache of committed pages and each session's dirty list. The list
// owns its pages; Delete hands ownership back to the caller.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "engine/storage/page.h"

namespace kestrel::engine {

struct TABSPageElement {
  std::unique_ptr<TABSPage> Page;
  int64_t LRUCount = 0;
  // Position in the least-recently-used order, so that eviction does not
  // have to scan the whole cache.
  std::list<TABSPage*>::iterator LRUPosition;
};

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
  TABSPage* FirstByLRU() const;
  void UpdateLRU(TABSPage* Page);

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // The page with the lowest number, or null.
  TABSPage* First() const { return FItems.empty() ? nullptr : FItems.begin()->second.Page.get(); }
  // The i-th page in page-number order (walks from the start).
  TABSPage* PageAt(int32_t i) const;
  // Calls f for every page in ascending page-number order; f must not change the list.
  template <typename F>
  void ForEach(F f) const {
    for (const auto& [no, element] : FItems) f(element.Page.get());
  }

 private:
  // A tree rather than sorted arrays: the cache holds up to a thousand pages
  // and pages move in and out of it on every commit.
  std::map<int32_t, TABSPageElement> FItems;
  std::list<TABSPage*> FLRUOrder;  // oldest first
  int64_t FLRUCount = 0;
};

}  // namespace kestrel::engine
