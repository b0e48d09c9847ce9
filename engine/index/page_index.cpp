/*
 * Implements the page-number-to-16-bit-value indexes on top of TABSBTreePage, with 4-byte encoded
 * page numbers as keys and 2-byte values as references. Each operation first opens the root
 * through OpenRoot, which raises a code chosen by the caller when no root is set. Lookups go
 * through FindPage, and changes go through SetPageValue and AddToPage. Whole-index scans go
 * through ForEachPage, which walks the leaves in key order. The record and blob subclasses differ
 * only in PageHasRoom and in what their values count: records or bytes.
 */
#include "engine/index/page_index.h"

#include <algorithm>
#include <vector>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"

namespace kestrel::engine {

namespace {

// The largest value a 2-byte reference holds.
constexpr int32_t kMaxPageValue = 0xFFFF;

// Every lookup, insert and delete builds its key here, so they all match the same stored bytes.
std::vector<uint8_t> PageKey(int32_t pageNo) {
  std::vector<uint8_t> key(4);
  EncodeInt32(key.data(), pageNo);
  return key;
}

// Callers keep the value within 0..kMaxPageValue, so the cast drops no bits. AddToPage and
// DeleteRecord check the range, and DeleteBlob only lowers a stored value.
std::vector<uint8_t> PageValue(int32_t value) {
  std::vector<uint8_t> ref(2);
  EncodeFixed16(ref.data(), static_cast<uint16_t>(value));
  return ref;
}

}  // namespace

TABSBTreePageIndex::TABSBTreePageIndex(TABSPageManager* PageManager) : LPageManager(PageManager) {}

std::unique_ptr<TABSBTreePage> TABSBTreePageIndex::OpenRoot(int32_t SessionID, int32_t MissingRootCode) {
  // -1 means no tree: before CreateIndex or OpenIndex, or after DropIndex.
  if (FRootPageNo < 0) throw EABSException(MissingRootCode, msg::IndexInvalidPageNumber);
  return TABSBTreePage::Open(LPageManager, &FKeyRef, SessionID, FRootPageNo);
}

void TABSBTreePageIndex::CreateIndex(int32_t SessionID) {
  auto root = TABSBTreePage::AddRoot(LPageManager, &FKeyRef, SessionID);
  FRootPageNo = root->PageNo();
}

void TABSBTreePageIndex::DropIndex(int32_t SessionID) {
  auto root = OpenRoot(SessionID, 20115);
  root->FreeAllPages(SessionID, false);
  // Later calls then raise their missing-root code instead of opening freed pages.
  FRootPageNo = -1;
}

void TABSBTreePageIndex::EmptyIndex(int32_t SessionID) {
  auto root = OpenRoot(SessionID, 20116);
  root->FreeAllPages(SessionID, true);
  // The root keeps its page number, so a stored FRootPageNo stays valid.
  root->InitAsRoot();
}

void TABSBTreePageIndex::CheckIntegrity(int32_t SessionID) {
  auto root = OpenRoot(SessionID, 20117);
  TABSKeyPath path;
  root->CheckIntegrity(SessionID, path);
}

// On success KeyPath is left on the entry, so callers can update, delete or step from it without
// searching again. Value is read only when the page is found.
bool TABSBTreePageIndex::FindPage(TABSBTreePage& Root, int32_t SessionID, int32_t PageNo, TABSKeyPath& KeyPath,
                                  int32_t& Value) {
  const std::vector<uint8_t> key = PageKey(PageNo);
  if (!Root.FindEntry(SessionID, key.data(), nullptr, KeyPath)) return false;
  std::vector<uint8_t> ref;
  Root.GetEntryAtPosition(SessionID, KeyPath, nullptr, &ref);
  Value = DecodeFixed16(ref.data());
  return true;
}

void TABSBTreePageIndex::SetPageValue(TABSBTreePage& Root, int32_t SessionID, int32_t PageNo, int32_t Value) {
  TABSKeyPath path;
  int32_t current = 0;
  if (!FindPage(Root, SessionID, PageNo, path, current)) throw EABSException(20111, msg::InvalidPageNumber);
  // A value of 0 removes the entry, so listed pages keep non-zero values. The delete is matched by
  // both the key and the current reference.
  if (Value == 0) {
    const std::vector<uint8_t> key = PageKey(PageNo);
    const std::vector<uint8_t> ref = PageValue(current);
    Root.DeleteLeafEntry(SessionID, key.data(), ref.data(), path);
    return;
  }
  // Any other value is rewritten in place in the leaf the path ends on. The key is unchanged, so
  // the tree's shape stays the same.
  auto leaf = Root.GetIndexPage(SessionID, path.LastItem().PageNo);
  leaf->UpdateReference(path.LastItem().EntryNo, PageValue(Value).data());
}

int32_t TABSBTreePageIndex::GetPageValue(int32_t SessionID, int32_t PageNo) {
  auto root = OpenRoot(SessionID, 20117);
  TABSKeyPath path;
  int32_t value = 0;
  // -1 cannot be confused with a stored 16-bit value.
  return FindPage(*root, SessionID, PageNo, path, value) ? value : -1;
}

void TABSBTreePageIndex::AddToPage(int32_t SessionID, int32_t PageNo, int32_t Amount) {
  // The amount is checked before the root is opened, so a bad amount raises 20078 even when there
  // is no tree.
  if (Amount < 0 || Amount > kMaxPageValue) throw EABSException(20078, msg::IndexInvalidParams);
  auto root = OpenRoot(SessionID, 20118);
  if (PageNo < 0) throw EABSException(20117, msg::IndexInvalidPageNumber);
  if (Amount == 0) return;  // nothing to add, and listed pages never hold 0
  TABSKeyPath path;
  int32_t value = 0;
  // For a record page with 5 records and a maximum of 8, adding 3 gives 8; adding 4 raises 20106.
  if (FindPage(*root, SessionID, PageNo, path, value)) {
    // The value is 16 bits wide; a sum past that would wrap silently.
    if (!PageHasRoom(value, Amount) || value + Amount > kMaxPageValue) {
      throw EABSException(20106, msg::CannotAddDataItemPageFull);
    }
    SetPageValue(*root, SessionID, PageNo, value + Amount);
    return;
  }
  const std::vector<uint8_t> key = PageKey(PageNo);
  // An unlisted page is inserted at the position FindPage left in path.
  root->InsertLeafEntry(SessionID, key.data(), PageValue(Amount).data(), path);
}

bool TABSBTreePageIndex::FindPageWithRoom(int32_t SessionID, int32_t Need, int32_t& PageNo) {
  auto root = OpenRoot(SessionID, 20117);
  // An empty index returns false on the first pass. When the root is itself the only leaf, the
  // same leaf is scanned twice.
  for (const bool last : {true, false}) {
    TABSKeyPath path;
    if (!(last ? root->GetLastPosition(SessionID, path) : root->GetFirstPosition(SessionID, path))) return false;
    std::unique_ptr<TABSBTreePage> holder;
    TABSBTreePage* leaf = root.get();
    // The root is reused instead of being opened a second time. holder keeps any other leaf alive
    // while its entries are read.
    if (path.LastItem().PageNo != root->PageNo()) {
      holder = root->GetIndexPage(SessionID, path.LastItem().PageNo);
      leaf = holder.get();
    }
    const int32_t count = leaf->EntryCount();
    for (int32_t n = 0; n < count; ++n) {
      const int32_t i = last ? count - 1 - n : n;
      if (PageHasRoom(DecodeFixed16(leaf->GetPReference(i)), Need)) {
        PageNo = DecodeInt32(leaf->GetPKey(i));
        return true;
      }
    }
  }
  return false;
}

template <typename Fn>
void TABSBTreePageIndex::ForEachPage(int32_t SessionID, int32_t MissingRootCode, Fn&& Visit) {
  // Reads each leaf's entries directly, then steps to the next leaf with GetNextPosition.
  auto root = OpenRoot(SessionID, MissingRootCode);
  TABSKeyPath path;
  if (!root->GetFirstPosition(SessionID, path)) return;
  TABSVisitedPages leaves;
  while (true) {
    const int32_t leafNo = path.LastItem().PageNo;
    // Reaching a leaf a second time means the leaves link in a loop, which raises 20032 instead of
    // scanning forever.
    if (!leaves.Visit(leafNo)) throw EABSException(20032, msg::IndexCircularLinks, leafNo, 0);
    {
      std::unique_ptr<TABSBTreePage> holder;
      TABSBTreePage* leaf = root.get();
      if (leafNo != root->PageNo()) {
        holder = root->GetIndexPage(SessionID, leafNo);
        leaf = holder.get();
      }
      const int32_t count = leaf->EntryCount();
      for (int32_t i = 0; i < count; ++i) {
        if (!Visit(DecodeInt32(leaf->GetPKey(i)), static_cast<int32_t>(DecodeFixed16(leaf->GetPReference(i))))) {
          return;
        }
      }
      // Puts the path on the leaf's last entry before stepping on. std::max keeps an empty leaf at
      // entry 0 rather than -1.
      path.LastItem().EntryNo = std::max(count - 1, 0);
    }
    if (!root->GetNextPosition(SessionID, path)) return;
  }
}

int64_t TABSBTreePageIndex::GetValueSum(int32_t SessionID, int32_t UpToPageNo) {
  int64_t sum = 0;
  ForEachPage(SessionID, 20117, [&](int32_t pageNo, int32_t value) {
    // This relies on page order: the scan stops at the first page at or above the limit. For pages
    // 3(5), 7(2) and 9(4) with UpToPageNo 8, the sum is 7.
    if (UpToPageNo >= 0 && pageNo >= UpToPageNo) return false;
    sum += value;
    return true;
  });
  return sum;
}

int32_t TABSBTreePageIndex::GetEdgePage(int32_t SessionID, bool Last) {
  auto root = OpenRoot(SessionID, Last ? 20122 : 20121);
  TABSKeyPath path;
  // An empty index gives -1.
  if (!(Last ? root->GetLastPosition(SessionID, path) : root->GetFirstPosition(SessionID, path))) return -1;
  std::vector<uint8_t> key;
  root->GetEntryAtPosition(SessionID, path, &key, nullptr);
  return DecodeInt32(key.data());
}

int32_t TABSBTreePageIndex::GetNeighbourPage(int32_t SessionID, int32_t CurrentPageNo, bool Forward,
                                             int32_t MissingRootCode, int32_t NotListedCode) {
  auto root = OpenRoot(SessionID, MissingRootCode);
  TABSKeyPath path;
  int32_t value = 0;
  // The current page must be listed; its found position is where the step starts.
  if (!FindPage(*root, SessionID, CurrentPageNo, path, value)) throw EABSException(NotListedCode, msg::InvalidPageNumber);
  if (!(Forward ? root->GetNextPosition(SessionID, path) : root->GetPriorPosition(SessionID, path))) return -1;
  std::vector<uint8_t> key;
  root->GetEntryAtPosition(SessionID, path, &key, nullptr);
  return DecodeInt32(key.data());
}

// ---- record page index ---------------------------------------------------------

bool TABSBTreeRecordPageIndex::FindPageForNewRecord(int32_t SessionID, int32_t& PageNo) {
  // Need 1 is room for one more record.
  return FindPageWithRoom(SessionID, 1, PageNo);
}

void TABSBTreeRecordPageIndex::AddRecord(int32_t SessionID, int32_t PageNo, int32_t AddCount) {
  AddToPage(SessionID, PageNo, AddCount);
}

// NewItemCount is the page's remaining record count, not the number removed. A count of 0 unlists
// the page.
void TABSBTreeRecordPageIndex::DeleteRecord(int32_t SessionID, int32_t PageNo, int32_t NewItemCount) {
  if (FRootPageNo < 0) throw EABSException(20110, msg::InvalidPageNumber);
  if (NewItemCount < 0 || NewItemCount > kMaxPageValue) throw EABSException(20078, msg::IndexInvalidParams);
  auto root = OpenRoot(SessionID, 20110);
  SetPageValue(*root, SessionID, PageNo, NewItemCount);
}

int32_t TABSBTreeRecordPageIndex::GetFirstRecordPage(int32_t SessionID) { return GetEdgePage(SessionID, false); }

int32_t TABSBTreeRecordPageIndex::GetLastRecordPage(int32_t SessionID) { return GetEdgePage(SessionID, true); }

int32_t TABSBTreeRecordPageIndex::GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo) {
  return GetNeighbourPage(SessionID, CurrentPageNo, true, 20124, 20104);
}

int32_t TABSBTreeRecordPageIndex::GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo) {
  return GetNeighbourPage(SessionID, CurrentPageNo, false, 20126, 20105);
}

void TABSBTreeRecordPageIndex::GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo,
                                                int32_t& RecNoOnPage) {
  if (RecNo < 0) throw EABSException(20113, msg::RecNoGreaterThanCount);
  int64_t before = 0;
  bool found = false;
  // Counts are added in page order. For pages 3(5) and 7(2), RecNo 6 passes page 3 with before = 5
  // and falls on page 7 with RecNoOnPage 1. RecNo 7 or more raises 20113.
  ForEachPage(SessionID, 20127, [&](int32_t pageNo, int32_t count) {
    if (RecNo < before + count) {
      PageNo = pageNo;
      RecNoOnPage = static_cast<int32_t>(RecNo - before);
      found = true;
      return false;
    }
    before += count;
    return true;
  });
  if (!found) throw EABSException(20113, msg::RecNoGreaterThanCount);
}

void TABSBTreeRecordPageIndex::GetRecNoByRecord(int32_t SessionID, int32_t PageNo, int32_t RecNoOnPage,
                                                int64_t& RecNo) {
  int64_t before = 0;
  bool found = false;
  // The scan stops at the first page at or above PageNo and succeeds only if that page is PageNo
  // itself. Page 7 with RecNoOnPage 1 gives 5 + 1 = 6 in the example above.
  ForEachPage(SessionID, 20127, [&](int32_t pageNo, int32_t count) {
    if (pageNo >= PageNo) {
      found = pageNo == PageNo;
      return false;
    }
    before += count;
    return true;
  });
  if (!found) throw EABSException(20114, msg::InvalidPageNumber);
  RecNo = before + RecNoOnPage;
}

int64_t TABSBTreeRecordPageIndex::GetRecordCount(int32_t SessionID) { return GetValueSum(SessionID); }

void TABSBTreeRecordPageIndex::Validate(int32_t SessionID, int64_t StoredRecordCount) {
  if (FRootPageNo < 0) throw EABSException(20293, msg::InvalidPageNumber);
  // Sums every listed page's count, so this costs a full scan of the leaves.
  const int64_t counted = GetValueSum(SessionID);
  if (counted != StoredRecordCount) throw EABSException(20292, msg::InvalidRecordPageIndex, counted, StoredRecordCount);
}

// ---- blob page index -------------------------------------------------------------

bool TABSBTreeBlobPageIndex::PageHasRoom(int32_t Value, int32_t Need) const {
  // Strictly less than PageDataSize - 2. With a PageDataSize of 4096, a page holding 4000 can take
  // 93 more bytes (4093 < 4094) but not 94.
  return static_cast<int64_t>(Value) + Need < static_cast<int64_t>(LPageManager->PageDataSize()) - 2;
}

bool TABSBTreeBlobPageIndex::FindPageForNewBlob(int32_t SessionID, int32_t BlobSize, int32_t& PageNo) {
  return FindPageWithRoom(SessionID, BlobSize, PageNo);
}

void TABSBTreeBlobPageIndex::AddBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
  AddToPage(SessionID, PageNo, BlobSize);
}

void TABSBTreeBlobPageIndex::DeleteBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
  auto root = OpenRoot(SessionID, 20110);
  TABSKeyPath path;
  int32_t value = 0;
  if (!FindPage(*root, SessionID, PageNo, path, value)) throw EABSException(20111, msg::InvalidPageNumber);
  // Listed pages should never hold 0, so a 0 here raises 20112 rather than being unlisted again.
  if (value == 0) throw EABSException(20112, msg::IndexPageEmpty);
  // A blob larger than what the page is known to hold leaves nothing on it,
  // rather than a value wrapped round to a large one.
  SetPageValue(*root, SessionID, PageNo, std::max(0, value - std::max(0, BlobSize)));
}

int32_t TABSBTreeBlobPageIndex::GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo) {
  // -1 when the page is not listed.
  return GetPageValue(SessionID, PageNo);
}

}  // namespace kestrel::engine
