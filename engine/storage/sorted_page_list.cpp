#include "engine/storage/sorted_page_list.h"

#include <algorithm>

#include "engine/components/abs_const.h"
#include "engine/components/abs_exception.h"

namespace kestrel::engine {

size_t TABSSortedPageList::LowerBound(int32_t key) const {
  return static_cast<size_t>(std::lower_bound(FKeyItems.begin(), FKeyItems.end(), key) -
                             FKeyItems.begin());
}

TABSPage* TABSSortedPageList::Find(int32_t key) const {
  size_t i = LowerBound(key);
  if (i < FKeyItems.size() && FKeyItems[i] == key) return FValueItems[i].Page.get();
  return nullptr;
}

void TABSSortedPageList::Insert(std::unique_ptr<TABSPage> Page) {
  const int32_t key = Page->PageNo();
  size_t i = LowerBound(key);
  Page->SetParentList(this);
  ++FLRUCount;
  auto position = FLRUOrder.insert(FLRUOrder.end(), Page.get());
  FKeyItems.insert(FKeyItems.begin() + static_cast<std::ptrdiff_t>(i), key);
  FValueItems.insert(FValueItems.begin() + static_cast<std::ptrdiff_t>(i),
                     TABSPageElement{std::move(Page), FLRUCount, position});
}

std::unique_ptr<TABSPage> TABSSortedPageList::Delete(int32_t PageNo) {
  if (FKeyItems.empty()) throw EABSException(20165, msg::SortedPageListEmpty);
  size_t i = LowerBound(PageNo);
  if (i >= FKeyItems.size() || FKeyItems[i] != PageNo) {
    throw EABSException(20166, msg::SortedPageListNotFound, PageNo, Count());
  }
  std::unique_ptr<TABSPage> page = std::move(FValueItems[i].Page);
  FLRUOrder.erase(FValueItems[i].LRUPosition);
  FKeyItems.erase(FKeyItems.begin() + static_cast<std::ptrdiff_t>(i));
  FValueItems.erase(FValueItems.begin() + static_cast<std::ptrdiff_t>(i));
  page->SetParentList(nullptr);
  return page;
}

void TABSSortedPageList::Clear() {
  FKeyItems.clear();
  FValueItems.clear();
  FLRUOrder.clear();
}

// Stamps only grow, so the least recently stamped page is the list's front.
TABSPage* TABSSortedPageList::FirstByLRU() const { return FLRUOrder.empty() ? nullptr : FLRUOrder.front(); }

void TABSSortedPageList::UpdateLRU(TABSPage* Page) {
  size_t i = LowerBound(Page->PageNo());
  if (i >= FKeyItems.size() || FValueItems[i].Page.get() != Page) {
    throw EABSException(20167, msg::PageNotFound);
  }
  FValueItems[i].LRUCount = ++FLRUCount;
  FLRUOrder.splice(FLRUOrder.end(), FLRUOrder, FValueItems[i].LRUPosition);
}

}  // namespace kestrel::engine
