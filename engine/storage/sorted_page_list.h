// Pages by page number in least-recently-used order: the page cache of
// committed pages and each session's dirty list (written in page order). The
// list owns its pages; Delete hands ownership back to the caller.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/storage/page.h"

namespace kestrel::engine {

struct TABSPageElement {
  std::unique_ptr<TABSPage> Page;
  // Position in the least-recently-used order (a page inserted or used goes
  // to the back), so that eviction does not have to scan the whole cache.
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
  // Page numbers in ascending order.
  std::vector<int32_t> SortedPageNumbers() const;
  // The i-th page in page-number order.
  TABSPage* PageAt(int32_t i) const;
  // Calls f for every page, in no particular order; f must not change the list.
  template <typename F>
  void ForEach(F f) const {
    for (const auto& item : FItems) f(item.second.Page.get());
  }

 private:
  // Hashed by page number: the cache holds up to a thousand pages and is
  // searched, and pages move in and out of it, several times per record.
  // Order is only needed when writing, and is made then.
  std::unordered_map<int32_t, TABSPageElement> FItems;
  std::list<TABSPage*> FLRUOrder;  // oldest first
};

}  // namespace kestrel::engine
