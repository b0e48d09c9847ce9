/*
 * Wraps one lent index page and reads and writes its tree header and fixed-size entries directly
 * in the page bytes. Open, Add and AddRoot are the ways to obtain a page, and pages reached
 * through GetIndexPage are header-checked first. Each entry method calls MarkChanged before it
 * writes. Entries are located by offset arithmetic: header, then prefix, then position times
 * EntrySize. Whole-tree operations clear the key path and pass it to the leaf or node controller
 * chosen by the page's leaf flag. Stepping walks the key path directly, fetching the pages on it
 * one level at a time.
 */
#include "engine/index/btree_page.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"

namespace kestrel::engine {

namespace {

// Pages without a page header (memory page managers) carry no type to check.
uint16_t ExpectedPageType(const TABSPageManager* pm) {
  // A page manager whose header is too small to hold a page header gets kAnyPageType, so GetPage
  // does not check the type.
  return pm->PageHeaderSize() >= kPageHeaderSize ? static_cast<uint16_t>(ptTableIndex) : kAnyPageType;
}

}  // namespace

TABSBTreePage::TABSBTreePage(TABSPageManager* PageManager, TABSBTreeKeyRef* KeyRef, TABSPage* Page)
    : LPageManager(PageManager), LKeyRef(KeyRef), FPage(PageManager, Page) {}

std::unique_ptr<TABSBTreePage> TABSBTreePage::Open(TABSPageManager* PageManager, TABSBTreeKeyRef* KeyRef,
                                                   int32_t SessionID, int32_t PageNo) {
  // A negative page number is rejected before the page manager is asked. The error carries PageNo
  // and -1 where a header failure carries the entry count.
  if (PageNo < 0) throw EABSException(20026, msg::IndexIntegrityError, PageNo, -1);
  TABSPage* page = PageManager->GetPage(SessionID, PageNo, ExpectedPageType(PageManager));
  auto result = std::make_unique<TABSBTreePage>(PageManager, KeyRef, page);
  // A header that does not fit raises 20026 here. The unique_ptr is then destroyed and the page
  // goes back.
  result->CheckPageHeader();
  return result;
}

std::unique_ptr<TABSBTreePage> TABSBTreePage::Add(TABSPageManager* PageManager, TABSBTreeKeyRef* KeyRef,
                                                  int32_t SessionID) {
  TABSPage* page = PageManager->AddPage(SessionID, ptTableIndex);
  auto result = std::make_unique<TABSBTreePage>(PageManager, KeyRef, page);
  // A new page leaves here as an empty, non-root leaf with this tree's key size written into its
  // header.
  result->Init();
  return result;
}

std::unique_ptr<TABSBTreePage> TABSBTreePage::AddRoot(TABSPageManager* PageManager, TABSBTreeKeyRef* KeyRef,
                                                      int32_t SessionID) {
  auto result = Add(PageManager, KeyRef, SessionID);
  // Init runs again inside InitAsRoot, and only then is the root flag set.
  result->InitAsRoot();
  return result;
}

std::unique_ptr<TABSBTreePage> TABSBTreePage::AddIndexPage(int32_t SessionID) const {
  return Add(LPageManager, LKeyRef, SessionID);
}

std::unique_ptr<TABSBTreePage> TABSBTreePage::GetIndexPage(int32_t SessionID, int32_t PageNo) const {
  return Open(LPageManager, LKeyRef, SessionID, PageNo);
}

void TABSBTreePage::RemoveIndexPage(int32_t SessionID, int32_t PageNo) const {
  LPageManager->RemovePage(SessionID, PageNo);
}

void TABSBTreePage::CheckPageHeader() const {
  const int32_t count = EntryCount();
  // The size test is done in 64 bits so that a damaged count cannot wrap. For example, 3 entries
  // of 6 bytes after an 18-byte header need 36 bytes, which must not exceed PageDataSize().
  const bool fits = KeyPrefixSize() == LKeyRef->ShortKeySize() &&
                    static_cast<int64_t>(EntriesOffset()) + static_cast<int64_t>(count) * EntrySize() <=
                        PageDataSize();
  // A node routes through its entries; one without any cannot be part of a tree.
  if (!fits || (!IsLeaf() && count == 0)) throw EABSException(20026, msg::IndexIntegrityError, PageNo(), count);
}

// ---- header --------------------------------------------------------------------

void TABSBTreePage::SetIsRoot(bool v) {
  // The page is marked dirty before the byte is written, and every setter below follows the same
  // order.
  MarkChanged();
  Data()[kBTreeIsRootOffset] = v ? 1 : 0;
}

void TABSBTreePage::SetIsLeaf(bool v) {
  MarkChanged();
  Data()[kBTreeIsLeafOffset] = v ? 1 : 0;
}

int32_t TABSBTreePage::LeftPageNo() const { return DecodeInt32(Data() + kBTreeLeftPageNoOffset); }

void TABSBTreePage::SetLeftPageNo(int32_t v) {
  MarkChanged();
  EncodeInt32(Data() + kBTreeLeftPageNoOffset, v);
}

int32_t TABSBTreePage::RightPageNo() const { return DecodeInt32(Data() + kBTreeRightPageNoOffset); }

void TABSBTreePage::SetRightPageNo(int32_t v) {
  MarkChanged();
  EncodeInt32(Data() + kBTreeRightPageNoOffset, v);
}

uint16_t TABSBTreePage::KeyPrefixSize() const { return DecodeFixed16(Data() + kBTreeKeyPrefixSizeOffset); }
uint16_t TABSBTreePage::EntryCount() const { return DecodeFixed16(Data() + kBTreeEntryCountOffset); }

void TABSBTreePage::SetEntryCount(uint16_t v) {
  MarkChanged();
  EncodeFixed16(Data() + kBTreeEntryCountOffset, v);
}
uint16_t TABSBTreePage::PagePrefixSize() const { return DecodeFixed16(Data() + kBTreePagePrefixSizeOffset); }

int32_t TABSBTreePage::ReferenceSize() const {
  // Nodes store a 4-byte child page number, whatever reference size the tree uses for its leaves.
  return IsLeaf() ? LKeyRef->ReferenceSize() : kBTreeNodeReferenceSize;
}

int32_t TABSBTreePage::EntrySize() const {
  // For a page-number tree leaf without suffixes this is 4 + 2 = 6 bytes.
  return KeyPrefixSize() + ReferenceSize() + (HasSuffixes() ? kBTreeSuffixPtrSize : 0);
}

bool TABSBTreePage::IsUnderfilled() const {
  // The threshold is half the space left after the header and prefix. With 4096 data bytes and no
  // prefix that is (4096 - 0 - 18) / 2 = 2039, so 300 six-byte entries (1800 bytes) count as
  // underfilled.
  return EntryCount() * EntrySize() < (PageDataSize() - PagePrefixSize() - kBTreePageHeaderSize) / 2;
}

void TABSBTreePage::Init() {
  MarkChanged();
  // The whole data area is zeroed first, so HasKeys is the only flag set without its own setter
  // call.
  std::memset(Data(), 0, static_cast<size_t>(PageDataSize()));
  SetIsRoot(false);
  SetIsLeaf(true);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
  Data()[kBTreeHasKeysOffset] = 1;
  Data()[kBTreeHasSuffixesOffset] = 0;
  EncodeFixed16(Data() + kBTreeKeyPrefixSizeOffset, static_cast<uint16_t>(LKeyRef->ShortKeySize()));
  SetEntryCount(0);
  EncodeFixed16(Data() + kBTreePagePrefixSizeOffset, 0);
}

void TABSBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
}

void TABSBTreePage::CopyHeaderFrom(const TABSBTreePage& Source) {
  MarkChanged();
  const int32_t size = Source.EntriesOffset();
  // The copied bytes include Source's entry count, root flag and sibling links, not just the key
  // sizes. The copy is capped at this page's data size.
  std::memcpy(Data(), Source.Data(), static_cast<size_t>(std::min(size, PageDataSize())));
}

void TABSBTreePage::CopyPageFrom(const TABSBTreePage& Source) {
  MarkChanged();
  const int32_t size = Source.UsedSize(Source.EntryCount());
  // Source may be overfull after InsertEntry grew its buffer, so the target buffer grows to match
  // first.
  if (size > PageDataSize()) FPage->EnlargePageBuffer(FPage->PageHeaderSize() + size);
  std::memcpy(Data(), Source.Data(), static_cast<size_t>(size));
}

// ---- entries -------------------------------------------------------------------

int32_t TABSBTreePage::GetChildPageNo(int32_t EntryNo) const { return DecodeInt32(GetPReference(EntryNo)); }

void TABSBTreePage::UpdateKey(int32_t Position, const uint8_t* Key) {
  MarkChanged();
  // memmove allows Key to point into this same page.
  std::memmove(GetPKey(Position), Key, KeyPrefixSize());
}

void TABSBTreePage::UpdateReference(int32_t Position, const uint8_t* Reference) {
  MarkChanged();
  std::memmove(GetPReference(Position), Reference, static_cast<size_t>(ReferenceSize()));
}

void TABSBTreePage::MakeRoomFor(int32_t Count) {
  const int32_t needed = UsedSize(Count);
  // The buffer grows to header plus needed bytes. The page stays overfull until the caller splits
  // it.
  if (needed > PageDataSize()) FPage->EnlargePageBuffer(FPage->PageHeaderSize() + needed);
}

void TABSBTreePage::InsertEntry(int32_t Position, const uint8_t* Key, const uint8_t* Reference) {
  MarkChanged();
  const int32_t count = EntryCount();
  // EntryCount is stored in 16 bits, so 65535 entries is the ceiling.
  if (count >= 0xFFFF) throw EABSException(20020, msg::InternalIndexError);
  MakeRoomFor(count + 1);
  const int32_t size = EntrySize();
  uint8_t* at = GetPKey(Position);
  // Entries from Position to the end shift up by one entry size to open a slot.
  std::memmove(at + size, at, static_cast<size_t>((count - Position) * size));
  // The slot is zeroed so the suffix bytes, and the key when Key is null, read as zero.
  std::memset(at, 0, static_cast<size_t>(size));
  if (Key) std::memcpy(at, Key, KeyPrefixSize());
  std::memcpy(at + KeyPrefixSize(), Reference, static_cast<size_t>(ReferenceSize()));
  SetEntryCount(static_cast<uint16_t>(count + 1));
}

void TABSBTreePage::DeleteEntry(int32_t Position) {
  const int32_t count = EntryCount();
  // The empty check comes before MarkChanged, so a failed delete does not dirty the page. Position
  // itself is not range-checked.
  if (count == 0) throw EABSException(20025, msg::IndexPageEmpty);
  MarkChanged();
  const int32_t size = EntrySize();
  uint8_t* at = GetPKey(Position);
  std::memmove(at, at + size, static_cast<size_t>((count - Position - 1) * size));
  SetEntryCount(static_cast<uint16_t>(count - 1));
}

void TABSBTreePage::CopyFrom(const TABSBTreePage& Source, int32_t StartNo, int32_t Count) {
  MarkChanged();
  // Resetting the count to zero turns the append into a full replacement.
  SetEntryCount(0);
  AppendFrom(Source, StartNo, Count);
}

void TABSBTreePage::AppendFrom(const TABSBTreePage& Source, int32_t StartNo, int32_t Count) {
  MarkChanged();
  const int32_t count = EntryCount();
  if (count + Count > 0xFFFF) throw EABSException(20020, msg::InternalIndexError);
  MakeRoomFor(count + Count);
  // This page's EntrySize is used for both pages, which is why Source must have the same key,
  // reference and suffix sizes.
  std::memcpy(GetPKey(count), Source.GetPKey(StartNo), static_cast<size_t>(Count * EntrySize()));
  SetEntryCount(static_cast<uint16_t>(count + Count));
}

void TABSBTreePage::InsertFrom(const TABSBTreePage& Source, int32_t StartNo, int32_t Count) {
  MarkChanged();
  const int32_t count = EntryCount();
  if (count + Count > 0xFFFF) throw EABSException(20020, msg::InternalIndexError);
  MakeRoomFor(count + Count);
  const int32_t size = EntrySize();
  // Existing entries move up by Count slots before Source's entries are copied into the front.
  std::memmove(GetPKey(Count), GetPKey(0), static_cast<size_t>(count * size));
  std::memcpy(GetPKey(0), Source.GetPKey(StartNo), static_cast<size_t>(Count * size));
  SetEntryCount(static_cast<uint16_t>(count + Count));
}

void TABSBTreePage::MarkChanged() { FPage->SetIsDirty(true); }

// ---- tree operations -------------------------------------------------------------

TABSBTreePageController& TABSBTreePage::Controller() {
  // The controller is picked by the current leaf flag on every call, so a page whose flag changes
  // switches controllers.
  if (IsLeaf()) return FLeafController;
  return FNodeController;
}

void TABSBTreePage::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TABSKeyPath& KeyPath) {
  KeyPath.Clear();
  Controller().InsertLeafEntry(SessionID, Key, Reference, KeyPath);
}

void TABSBTreePage::InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TABSKeyPath& KeyPath) {
  // Node insertion on a leaf raises 20020, and node deletion below raises 20024.
  if (IsLeaf()) throw EABSException(20020, msg::InternalIndexError);
  FNodeController.InsertNodeEntry(SessionID, Key, Reference, KeyPath);
}

bool TABSBTreePage::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TABSKeyPath& KeyPath) {
  KeyPath.Clear();
  return Controller().DeleteLeafEntry(SessionID, Key, Reference, KeyPath);
}

void TABSBTreePage::DeleteNodeEntry(int32_t SessionID, TABSKeyPath& KeyPath, bool MergeWithLeft) {
  if (IsLeaf()) throw EABSException(20024, msg::InternalIndexError);
  FNodeController.DeleteNodeEntry(SessionID, KeyPath, MergeWithLeft);
}

bool TABSBTreePage::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                              TABSKeyPath& KeyPath) {
  KeyPath.Clear();
  // The visited set starts with this page's number before the controller descends.
  TABSVisitedPages visited;
  visited.Visit(PageNo());
  const bool found = Controller().FindEntry(SessionID, Key, Reference, KeyPath, visited);
  KeyPath.PositionType = found ? kppOnKey : kppUnknown;
  return found;
}

bool TABSBTreePage::GetFirstPosition(int32_t SessionID, TABSKeyPath& KeyPath) {
  KeyPath.Clear();
  const bool found = Controller().GetFirstPosition(SessionID, KeyPath);
  // An empty tree leaves the path at BOF, and GetLastPosition leaves it at EOF.
  KeyPath.PositionType = found ? kppOnKey : kppBOF;
  return found;
}

bool TABSBTreePage::GetLastPosition(int32_t SessionID, TABSKeyPath& KeyPath) {
  KeyPath.Clear();
  const bool found = Controller().GetLastPosition(SessionID, KeyPath);
  KeyPath.PositionType = found ? kppOnKey : kppEOF;
  return found;
}

bool TABSBTreePage::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                    TABSSearchCondition Operator, TABSKeyPath& KeyPath) {
  KeyPath.Clear();
  TABSVisitedPages visited;
  visited.Visit(PageNo());
  const bool found = Controller().FindByCondition(SessionID, First, Key, Operator, KeyPath, visited);
  KeyPath.PositionType = found ? kppOnKey : kppUnknown;
  return found;
}

void TABSBTreePage::FreeAllPages(int32_t SessionID, bool KeepRootPage) {
  TABSVisitedPages visited;
  visited.Visit(PageNo());
  Controller().FreeAllPages(SessionID, KeepRootPage, visited);
}

void TABSBTreePage::CheckIntegrity(int32_t SessionID, TABSKeyPath& KeyPath) {
  KeyPath.Clear();
  TABSVisitedPages visited;
  visited.Visit(PageNo());
  Controller().CheckIntegrity(SessionID, KeyPath, visited);
}

bool TABSBTreePage::GetFirstKey(int32_t SessionID, std::vector<uint8_t>& Key) {
  return Controller().GetFirstKey(SessionID, Key);
}

bool TABSBTreePage::GetLastKey(int32_t SessionID, std::vector<uint8_t>& Key) {
  return Controller().GetLastKey(SessionID, Key);
}

bool TABSBTreePage::GetFirstEntry(int32_t SessionID, std::vector<uint8_t>& Key, std::vector<uint8_t>& Reference) {
  return Controller().GetFirstEntry(SessionID, Key, Reference);
}

bool TABSBTreePage::GetLastEntry(int32_t SessionID, std::vector<uint8_t>& Key, std::vector<uint8_t>& Reference) {
  return Controller().GetLastEntry(SessionID, Key, Reference);
}

// ---- stepping ------------------------------------------------------------------

namespace {

// Checks that level `level` of a path still names an entry of its page.
void CheckPathItem(const TABSKeyPath& path, int32_t level, const TABSBTreePage& page) {
  const TABSKeyPathItem& item = path.Item(level);
  // Raises 20068 when the stored entry number is outside the page's current entry count.
  if (item.EntryNo < 0 || item.EntryNo >= page.EntryCount()) throw EABSException(20068, msg::IndexInvalidPosition);
}

}  // namespace

bool TABSBTreePage::GetNextPosition(int32_t SessionID, TABSKeyPath& KeyPath) {
  return StepPosition(SessionID, KeyPath, true);
}

bool TABSBTreePage::GetPriorPosition(int32_t SessionID, TABSKeyPath& KeyPath) {
  return StepPosition(SessionID, KeyPath, false);
}

// From the leaf up to the first level that has an entry on the wanted side,
// then down the near edge of that entry's subtree: its first entries going
// forward, its last going back.
bool TABSBTreePage::StepPosition(int32_t SessionID, TABSKeyPath& KeyPath, bool Forward) {
  // The path must begin at this page, taken as the root.
  if (KeyPath.Count < 1 || KeyPath.Item(0).PageNo != PageNo()) throw EABSException(20068, msg::IndexInvalidPosition);
  // The walk starts at the leaf level and climbs. For example, going forward from leaf entry 4 of
  // 5, the parent's entry 1 of 3 becomes 2; the path is cut below the parent and rebuilt by
  // descending through entry 0 at each level.
  for (int32_t level = KeyPath.Count - 1; level >= 0; --level) {
    std::unique_ptr<TABSBTreePage> holder;
    TABSBTreePage* page = this;
    // Level 0 is this page itself. Other levels are fetched and kept alive by holder.
    if (level > 0) {
      holder = GetIndexPage(SessionID, KeyPath.Item(level).PageNo);
      page = holder.get();
    }
    CheckPathItem(KeyPath, level, *page);
    // Only the last path level may be a leaf. Any mismatch means the tree changed under the path.
    if ((level == KeyPath.Count - 1) != page->IsLeaf()) throw EABSException(20068, msg::IndexInvalidPosition);
    TABSKeyPathItem& item = KeyPath.Item(level);
    if (Forward ? item.EntryNo + 1 >= page->EntryCount() : item.EntryNo == 0) continue;
    item.EntryNo += Forward ? 1 : -1;
    item.EntryCount = page->EntryCount();
    if (page->IsLeaf()) return true;
    // The path is cut back to the level that moved, and AddItem appends the new lower levels.
    KeyPath.Count = level + 1;
    KeyPath.ItemNo = level + 1;
    int32_t pageNo = page->GetChildPageNo(item.EntryNo);
    // The parent page is given back before the descent, so only one page is held at a time.
    holder.reset();
    while (true) {
      // A page already on the path means the links loop.
      if (KeyPath.PageExists(pageNo)) throw EABSException(20032, msg::IndexCircularLinks, pageNo, 0);
      auto next = GetIndexPage(SessionID, pageNo);
      const int32_t count = next->EntryCount();
      // Damaged trees may hold an empty page; there is no entry to stand on.
      if (count == 0) throw EABSException(20068, msg::IndexInvalidPosition);
      const int32_t entryNo = Forward ? 0 : count - 1;
      KeyPath.AddItem(pageNo, entryNo, count);
      if (next->IsLeaf()) return true;
      pageNo = next->GetChildPageNo(entryNo);
    }
  }
  // Every level was at its edge, so no entry numbers changed and the path still names the last (or
  // first) entry.
  return false;
}

void TABSBTreePage::GetEntryAtPosition(int32_t SessionID, const TABSKeyPath& KeyPath, std::vector<uint8_t>* Key,
                                       std::vector<uint8_t>* Reference) {
  if (KeyPath.Count < 1) throw EABSException(20069, msg::IndexInvalidPosition);
  const TABSKeyPathItem& item = KeyPath.LastItem();
  std::unique_ptr<TABSBTreePage> holder;
  TABSBTreePage* page = this;
  // When the position is on this page, it is read directly instead of being fetched a second time.
  if (item.PageNo != PageNo()) {
    holder = GetIndexPage(SessionID, item.PageNo);
    page = holder.get();
  }
  // Only a leaf entry within range can be read out. Anything else raises 20069.
  if (!page->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= page->EntryCount()) {
    throw EABSException(20069, msg::IndexInvalidPosition);
  }
  if (Key) Key->assign(page->GetPKey(item.EntryNo), page->GetPKey(item.EntryNo) + page->KeyPrefixSize());
  if (Reference) {
    Reference->assign(page->GetPReference(item.EntryNo),
                      page->GetPReference(item.EntryNo) + page->ReferenceSize());
  }
}

}  // namespace kestrel::engine
