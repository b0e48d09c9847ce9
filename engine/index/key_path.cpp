/*
 * Builds a B-tree position level by level, trims it, orders two positions of one tree, and turns a
 * position into a fraction or a single integer and back. AddItem writes at the working level
 * ItemNo and sets Count just past it, so any deeper levels are dropped. DecLevel moves the working
 * level up without dropping levels. Bad levels or numbers raise 20051, and paths through different
 * pages raise 20052.
 */
#include "engine/index/key_path.h"

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"

namespace kestrel::engine {

void TABSKeyPath::Clear() {
  Count = 0;
  ItemNo = 0;
  PositionType = kppUnknown;
}

// For example, with Count 3, two DecLevel calls set ItemNo to 1; AddItem then overwrites level 1
// and Count becomes 2.
void TABSKeyPath::AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount) {
  if (ItemNo < 0 || ItemNo >= kMaxKeyPathLevels) throw EABSException(20051, msg::InvalidIndexKeyPath);
  Items[static_cast<size_t>(ItemNo)] = {aPageNo, aEntryNo, aEntryCount};
  ++ItemNo;
  Count = ItemNo;
}

// Drops the deepest level and pulls ItemNo back so it never points past Count.
void TABSKeyPath::DeleteLastItem() {
  if (Count > 0) --Count;
  if (ItemNo > Count) ItemNo = Count;
}

void TABSKeyPath::DecLevel() {
  if (ItemNo > 0) --ItemNo;
}

// Reads the level at ItemNo itself, not at ItemNo - 1.
int32_t TABSKeyPath::CurrentPageNo() const {
  if (ItemNo < 0 || ItemNo >= kMaxKeyPathLevels) throw EABSException(20051, msg::InvalidIndexKeyPath);
  return Items[static_cast<size_t>(ItemNo)].PageNo;
}

bool TABSKeyPath::PageExists(int32_t aPageNo) const {
  for (int32_t i = 0; i < Count; ++i) {
    if (Items[static_cast<size_t>(i)].PageNo == aPageNo) return true;
  }
  return false;
}

// Page numbers are checked on every level before any entry is compared, so only two paths through
// the same pages are ordered. The shallowest differing level decides: entries (0,2) against (0,5)
// give -1.
int TABSKeyPath::Compare(const TABSKeyPath& aKeyPath) const {
  if (Count != aKeyPath.Count) throw EABSException(20051, msg::InvalidIndexKeyPath);
  for (int32_t i = 0; i < Count; ++i) {
    if (Item(i).PageNo != aKeyPath.Item(i).PageNo) throw EABSException(20052, msg::InvalidIndexKeyPath);
  }
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t a = Item(i).EntryNo;
    const int32_t b = aKeyPath.Item(i).EntryNo;
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// Treats the EntryNo values as digits of a mixed-radix number, deepest first. Root entry 1 of 4
// and leaf entry 2 of 10 give position 2 then 12, span 10 then 40, so the result is 0.3. An empty
// path gives 0.
double TABSKeyPath::GetApproxRecNoInPercents() const {
  double position = 0;
  double span = 1;
  for (int32_t i = Count - 1; i >= 0; --i) {
    const TABSKeyPathItem& item = Item(i);
    if (item.EntryCount <= 0) return 0;
    position += item.EntryNo * span;
    span *= item.EntryCount;
  }
  return position / span;
}

int64_t TABSKeyPath::GetBitmapRecNoByIndexPosition(int32_t MaxEntriesPerPage) const {
  const int64_t base = static_cast<int64_t>(MaxEntriesPerPage) + 1;
  int64_t result = 0;
  // With MaxEntriesPerPage 9 the base is 10, and entries (1,2) give 2, then 2*10+3 = 23. An empty
  // path gives 0.
  for (int32_t i = 0; i < Count; ++i) result = result * base + Item(i).EntryNo + 1;
  return result;
}

void TABSKeyPath::FillItemsByBitmapRecNo(int64_t RecordNo, int32_t MaxEntriesPerPage) {
  if (MaxEntriesPerPage < 1 || RecordNo < 0) throw EABSException(20051, msg::InvalidIndexKeyPath);
  const int64_t base = static_cast<int64_t>(MaxEntriesPerPage) + 1;
  std::array<int32_t, kMaxKeyPathLevels> digits{};
  int32_t levels = 0;
  // Digits come out least significant first. 23 in base 10 yields 3 and then 2, which are re-added
  // in reverse as EntryNo 1 and 2. RecordNo 0 yields an empty path.
  while (RecordNo > 0) {
    const int64_t digit = RecordNo % base;
    // Digits are EntryNo + 1, so a zero digit names no position.
    if (digit == 0 || levels >= kMaxKeyPathLevels) throw EABSException(20051, msg::InvalidIndexKeyPath);
    digits[static_cast<size_t>(levels++)] = static_cast<int32_t>(digit);
    RecordNo /= base;
  }
  // Clear runs only after every digit has decoded, so a number that raises leaves the current path
  // as it was.
  Clear();
  for (int32_t i = levels - 1; i >= 0; --i) AddItem(-1, digits[static_cast<size_t>(i)] - 1, MaxEntriesPerPage);
}

}  // namespace kestrel::engine
