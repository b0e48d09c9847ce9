// TABSBTreePage: one page of a B-tree (page type 12) for the length of one
// operation. It reads and writes the page's 18-byte tree header and its
// entries in place, and hands tree operations to the leaf or node controller
// (btree.h). The page is lent by the page manager and given back when the
// object goes away, also when an operation fails.
//
// Page data layout (little-endian):
//   0 IsRoot u8 | 1 IsLeaf u8 | 2 LeftPageNo i32 | 6 RightPageNo i32 |
//   10 HasKeys u8 | 11 HasSuffixes u8 | 12 KeyPrefixSize u16 |
//   14 EntryCount u16 | 16 PagePrefixSize u16 | 18 + PagePrefixSize: entries
// An entry is the key (KeyPrefixSize bytes), the reference (the tree's
// reference size in a leaf, a child page number in a node) and, when
// HasSuffixes is set, a 6-byte suffix pointer.
//
// Pages fetched with GetIndexPage are checked before use: the key size must
// be the tree's and the entries must fit the page; otherwise 20026.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/index/btree.h"
#include "engine/index/btree_key.h"
#include "engine/index/key_path.h"
#include "engine/storage/page_manager.h"

namespace kestrel::engine {

inline constexpr int32_t kBTreePageHeaderSize = 18;
inline constexpr int32_t kBTreeSuffixPtrSize = 6;
inline constexpr int32_t kBTreeNodeReferenceSize = 4;

// Byte offsets of the header fields within a B-tree page's data.
inline constexpr int32_t kBTreeIsRootOffset = 0;
inline constexpr int32_t kBTreeIsLeafOffset = 1;
inline constexpr int32_t kBTreeLeftPageNoOffset = 2;
inline constexpr int32_t kBTreeRightPageNoOffset = 6;
inline constexpr int32_t kBTreeHasKeysOffset = 10;
inline constexpr int32_t kBTreeHasSuffixesOffset = 11;
inline constexpr int32_t kBTreeKeyPrefixSizeOffset = 12;
inline constexpr int32_t kBTreeEntryCountOffset = 14;
inline constexpr int32_t kBTreePagePrefixSizeOffset = 16;

class TABSBTreePage {
 public:
  // Takes over a page lent by PageManager.
  TABSBTreePage(TABSPageManager* PageManager, TABSBTreeKeyRef* KeyRef, TABSPage* Page);
  ~TABSBTreePage() = default;
  TABSBTreePage(const TABSBTreePage&) = delete;
  TABSBTreePage& operator=(const TABSBTreePage&) = delete;

  // A page of an existing tree, checked; a new page (type 12, initialised
  // empty and not root); a new empty root.
  static std::unique_ptr<TABSBTreePage> Open(TABSPageManager* PageManager, TABSBTreeKeyRef* KeyRef,
                                             int32_t SessionID, int32_t PageNo);
  static std::unique_ptr<TABSBTreePage> Add(TABSPageManager* PageManager, TABSBTreeKeyRef* KeyRef,
                                            int32_t SessionID);
  static std::unique_ptr<TABSBTreePage> AddRoot(TABSPageManager* PageManager, TABSBTreeKeyRef* KeyRef,
                                                int32_t SessionID);

  // Pages of the same tree.
  std::unique_ptr<TABSBTreePage> AddIndexPage(int32_t SessionID) const;
  std::unique_ptr<TABSBTreePage> GetIndexPage(int32_t SessionID, int32_t PageNo) const;
  void RemoveIndexPage(int32_t SessionID, int32_t PageNo) const;

  void Init();
  void InitAsRoot();
  // Entry copies between pages of the same kind; CopyFrom replaces all
  // entries, AppendFrom adds at the end, InsertFrom in front.
  void CopyFrom(const TABSBTreePage& Source, int32_t StartNo, int32_t Count);
  void AppendFrom(const TABSBTreePage& Source, int32_t StartNo, int32_t Count);
  void InsertFrom(const TABSBTreePage& Source, int32_t StartNo, int32_t Count);
  // Copies the tree header and page prefix of Source (a split's new page).
  void CopyHeaderFrom(const TABSBTreePage& Source);
  // Copies header, prefix and entries of Source (a root taking its child's
  // place).
  void CopyPageFrom(const TABSBTreePage& Source);

  // Tree operations on this page and the subtree under it. They are called
  // on the root with an empty key path and fill it level by level.
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TABSKeyPath& KeyPath);
  void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TABSKeyPath& KeyPath);
  // False when no entry (Key, Reference) exists. Without a Key the leaf is
  // scanned for the reference.
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TABSKeyPath& KeyPath);
  void DeleteNodeEntry(int32_t SessionID, TABSKeyPath& KeyPath, bool MergeWithLeft);
  // Without a Reference the first entry with an equal key is found.
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, TABSKeyPath& KeyPath);
  bool GetFirstPosition(int32_t SessionID, TABSKeyPath& KeyPath);
  bool GetLastPosition(int32_t SessionID, TABSKeyPath& KeyPath);
  // First (or last) entry in key order with: entry key <Operator> Key.
  bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key, TABSSearchCondition Operator,
                       TABSKeyPath& KeyPath);
  void FreeAllPages(int32_t SessionID, bool KeepRootPage);
  // Raises 20028-20034 or 20194 for the first fault found.
  void CheckIntegrity(int32_t SessionID, TABSKeyPath& KeyPath);
  bool GetFirstKey(int32_t SessionID, std::vector<uint8_t>& Key);
  bool GetLastKey(int32_t SessionID, std::vector<uint8_t>& Key);
  bool GetFirstEntry(int32_t SessionID, std::vector<uint8_t>& Key, std::vector<uint8_t>& Reference);
  bool GetLastEntry(int32_t SessionID, std::vector<uint8_t>& Key, std::vector<uint8_t>& Reference);

  // Stepping from a position found on this (root) page: the next or prior
  // entry in key order, crossing to other leaves through the key path, so
  // that the path stays comparable with others. False at either end.
  bool GetNextPosition(int32_t SessionID, TABSKeyPath& KeyPath);
  bool GetPriorPosition(int32_t SessionID, TABSKeyPath& KeyPath);
  // Copies out the key and/or reference at a position (either may be null).
  void GetEntryAtPosition(int32_t SessionID, const TABSKeyPath& KeyPath, std::vector<uint8_t>* Key,
                          std::vector<uint8_t>* Reference);

  // Header fields, in place.
  bool IsRoot() const { return Data()[kBTreeIsRootOffset] != 0; }
  void SetIsRoot(bool v);
  bool IsLeaf() const { return Data()[kBTreeIsLeafOffset] != 0; }
  void SetIsLeaf(bool v);
  int32_t LeftPageNo() const;
  void SetLeftPageNo(int32_t v);
  int32_t RightPageNo() const;
  void SetRightPageNo(int32_t v);
  bool HasKeys() const { return Data()[kBTreeHasKeysOffset] != 0; }
  bool HasSuffixes() const { return Data()[kBTreeHasSuffixesOffset] != 0; }
  uint16_t KeyPrefixSize() const;
  uint16_t EntryCount() const;
  void SetEntryCount(uint16_t v);
  uint16_t PagePrefixSize() const;

  int32_t ReferenceSize() const;
  int32_t EntrySize() const;
  int32_t EntriesOffset() const { return kBTreePageHeaderSize + PagePrefixSize(); }
  // Bytes the header, prefix and Count entries take.
  int32_t UsedSize(int32_t Count) const { return EntriesOffset() + Count * EntrySize(); }
  bool IsOverfull() const { return UsedSize(EntryCount()) > PageDataSize(); }
  bool IsUnderfilled() const;

  // Entries. Positions are not checked against EntryCount here; callers keep
  // them in range.
  uint8_t* GetPKey(int32_t KeyPosition) { return Data() + EntriesOffset() + KeyPosition * EntrySize(); }
  const uint8_t* GetPKey(int32_t KeyPosition) const {
    return Data() + EntriesOffset() + KeyPosition * EntrySize();
  }
  uint8_t* GetPReference(int32_t RefPosition) { return GetPKey(RefPosition) + KeyPrefixSize(); }
  const uint8_t* GetPReference(int32_t RefPosition) const { return GetPKey(RefPosition) + KeyPrefixSize(); }
  int32_t GetChildPageNo(int32_t EntryNo) const;
  void UpdateKey(int32_t Position, const uint8_t* Key);
  void UpdateReference(int32_t Position, const uint8_t* Reference);
  // Places an entry, enlarging the page buffer by one entry when the page
  // is full (the caller splits it afterwards). A null Key leaves the key
  // zero.
  void InsertEntry(int32_t Position, const uint8_t* Key, const uint8_t* Reference);
  // Raises 20025 on an empty page.
  void DeleteEntry(int32_t Position);

  // Every change goes through here first, so a page changed in the shared
  // cache is always known to its session's change set.
  void MarkChanged();

  int32_t PageNo() const { return FPage->PageNo(); }
  int32_t PageDataSize() const { return LPageManager->PageDataSize(); }
  TABSPageManager* PageManager() const { return LPageManager; }
  TABSBTreeKeyRef* KeyRef() const { return LKeyRef; }
  TABSPage* Page() const { return FPage.get(); }
  TABSBTreePageController& Controller();

  // Raises 20026 unless the header fits the tree and the page.
  void CheckPageHeader() const;

 private:
  uint8_t* Data() { return FPage->PageData(); }
  const uint8_t* Data() const { return FPage->PageData(); }
  void MakeRoomFor(int32_t Count);
  bool StepPosition(int32_t SessionID, TABSKeyPath& KeyPath, bool Forward);

  TABSPageManager* LPageManager;
  TABSBTreeKeyRef* LKeyRef;
  TABSPageGuard FPage;
  TABSBTreeLeafController FLeafController{this};
  TABSBTreeNodeController FNodeController{this};
};

}  // namespace kestrel::engine
