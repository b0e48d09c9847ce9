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
  if (i < FKeyItems.size() && FKeyItems[i] == key) return FValueItems[i].Page;
  return nullptr;
}

namespace {

// Room for one more element, growing geometrically, so that nothing after it
// can fail halfway through an insert.
template <typename T>
void ReserveOneMore(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(std::max<size_t>(16, v.capacity() * 2));
}

}  // namespace

void TABSSortedPageList::Insert(std::unique_ptr<TABSPage> Page) {
  const int32_t key = Page->PageNo();
  const size_t i = LowerBound(key);
  ReserveOneMore(FKeyItems);
  ReserveOneMore(FValueItems);
  auto position = FLRUOrder.insert(FLRUOrder.end(), Page.get());
  Page->SetParentList(this);
  ++FLRUCount;
  FKeyItems.insert(FKeyItems.begin() + static_cast<std::ptrdiff_t>(i), key);
  FValueItems.insert(FValueItems.begin() + static_cast<std::ptrdiff_t>(i),
                     TABSPageElement{Page.release(), FLRUCount, position});
}

std::unique_ptr<TABSPage> TABSSortedPageList::Delete(int32_t PageNo) {
  if (FKeyItems.empty()) throw EABSException(20165, msg::SortedPageListEmpty);
  size_t i = LowerBound(PageNo);
  if (i >= FKeyItems.size() || FKeyItems[i] != PageNo) {
    throw EABSException(20166, msg::SortedPageListNotFound, PageNo, Count());
  }
  std::unique_ptr<TABSPage> page(FValueItems[i].Page);
  FLRUOrder.erase(FValueItems[i].LRUPosition);
  FKeyItems.erase(FKeyItems.begin() + static_cast<std::ptrdiff_t>(i));
  FValueItems.erase(FValueItems.begin() + static_cast<std::ptrdiff_t>(i));
  page->SetParentList(nullptr);
  return page;
}

void TABSSortedPageList::Clear() {
  for (TABSPageElement& e : FValueItems) {
    e.Page->SetParentList(nullptr);
    delete e.Page;
  }
  FKeyItems.clear();
  FValueItems.clear();
  FLRUOrder.clear();
}

// Stamps only grow, so the least recently stamped page is the list's front.
TABSPage* TABSSortedPageList::FirstByLRU() const { return FLRUOrder.empty() ? nullptr : FLRUOrder.front(); }

void TABSSortedPageList::UpdateLRU(TABSPage* Page) {
  size_t i = LowerBound(Page->PageNo());
  if (i >= FKeyItems.size() || FValueItems[i].Page != Page) {
    throw EABSException(20167, msg::PageNotFound);
  }
  FValueItems[i].LRUCount = ++FLRUCount;
  FLRUOrder.splice(FLRUOrder.end(), FLRUOrder, FValueItems[i].LRUPosition);
}

}  // namespace kestrel::engine
