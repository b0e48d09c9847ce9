// Pages kept in ascending page-number order with a least-recently-used stamp:
// the page cache of committed pages and each session's dirty list. The list
// owns its pages; Delete hands ownership back to the caller.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "engine/storage/page.h"

namespace kestrel::engine {

// Plain data, so that inserting into the middle of a full cache moves bytes
// instead of running a move constructor per element.
struct TABSPageElement {
  TABSPage* Page = nullptr;  // owned by the list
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

  int32_t Count() const { return static_cast<int32_t>(FKeyItems.size()); }
  TABSPage* PageAt(int32_t i) const { return FValueItems[static_cast<size_t>(i)].Page; }

 private:
  // Index of the first key >= key.
  size_t LowerBound(int32_t key) const;

  std::vector<int32_t> FKeyItems;
  std::vector<TABSPageElement> FValueItems;
  std::list<TABSPage*> FLRUOrder;  // oldest first
  int64_t FLRUCount = 0;
};

}  // namespace kestrel::engine
