#include "engine/storage/sorted_page_list.h"

#include <algorithm>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"

namespace kestrel::engine {

TABSPage* TABSSortedPageList::Find(int32_t key) const {
  auto it = FItems.find(key);
  return it == FItems.end() ? nullptr : it->second.Page.get();
}

std::vector<int32_t> TABSSortedPageList::SortedPageNumbers() const {
  std::vector<int32_t> numbers;
  numbers.reserve(FItems.size());
  for (const auto& item : FItems) numbers.push_back(item.first);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

TABSPage* TABSSortedPageList::PageAt(int32_t i) const {
  if (i < 0 || i >= Count()) return nullptr;
  return FItems.at(SortedPageNumbers()[static_cast<size_t>(i)]).Page.get();
}

void TABSSortedPageList::Insert(std::unique_ptr<TABSPage> Page) {
  const int32_t key = Page->PageNo();
  auto position = FLRUOrder.insert(FLRUOrder.end(), Page.get());
  std::pair<decltype(FItems)::iterator, bool> slot;
  try {
    slot = FItems.try_emplace(key);
  } catch (...) {
    FLRUOrder.erase(position);
    throw;
  }
  // One object per page number: a second one would be lost silently.
  if (!slot.second) {
    FLRUOrder.erase(position);
    throw EABSException(20064, msg::InvalidPageNumber);
  }
  Page->SetParentList(this);
  slot.first->second = TABSPageElement{std::move(Page), position};
}

std::unique_ptr<TABSPage> TABSSortedPageList::Delete(int32_t PageNo) {
  if (FItems.empty()) throw EABSException(20165, msg::SortedPageListEmpty);
  auto it = FItems.find(PageNo);
  if (it == FItems.end()) throw EABSException(20166, msg::SortedPageListNotFound, PageNo, Count());
  std::unique_ptr<TABSPage> page = std::move(it->second.Page);
  FLRUOrder.erase(it->second.LRUPosition);
  FItems.erase(it);
  page->SetParentList(nullptr);
  return page;
}

void TABSSortedPageList::Clear() {
  for (auto& [no, element] : FItems) element.Page->SetParentList(nullptr);
  FItems.clear();
  FLRUOrder.clear();
}

// The least recently used page is the list's front.
TABSPage* TABSSortedPageList::FirstByLRU() const { return FLRUOrder.empty() ? nullptr : FLRUOrder.front(); }

void TABSSortedPageList::UpdateLRU(TABSPage* Page) {
  auto it = FItems.find(Page->PageNo());
  if (it == FItems.end() || it->second.Page.get() != Page) throw EABSException(20167, msg::PageNotFound);
  FLRUOrder.splice(FLRUOrder.end(), FLRUOrder, it->second.LRUPosition);
}

}  // namespace kestrel::engine
