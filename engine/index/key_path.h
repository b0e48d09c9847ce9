// TABSKeyPath: a position in one B-tree, one item (page, entry index, entry
// count) per level from the root down. Tree operations fill it on the way
// down; the owner keeps it while the tree is unchanged (IndexState is the
// owner's stamp for that) to step through entries without searching again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrel::engine {

enum TABSKeyPathPosition : uint8_t {
  kppUnknown = 0,
  kppOnKey = 1,
  kppBeforeKey = 2,
  kppAfterKey = 3,
  kppBOF = 4,
  kppEOF = 5,
};

// Deeper trees cannot be built from pages that hold at least two entries;
// a walk that needs more levels has met a damaged tree.
inline constexpr int32_t kMaxKeyPathLevels = 32;

struct TABSKeyPathItem {
  int32_t PageNo = -1;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;
};

class TABSKeyPath {
 public:
  TABSKeyPath() = default;

  void Clear();
  void Assign(const TABSKeyPath& KeyPath) { *this = KeyPath; }
  // Writes level ItemNo and moves ItemNo and Count past it; raises 20051
  // when all levels are in use.
  void AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount);
  void DeleteLastItem();
  void DecLevel();
  int32_t CurrentPageNo() const;
  bool PageExists(int32_t aPageNo) const;
  // Orders two positions of the same tree by entry from the root down.
  // Raises 20051 for a different number of levels, 20052 for different pages.
  int Compare(const TABSKeyPath& aKeyPath) const;
  // The position as a fraction of the tree, in [0, 1).
  double GetApproxRecNoInPercents() const;
  // The position as a number in base MaxEntriesPerPage + 1 whose digits are
  // EntryNo + 1 per level, root digit most significant; and back (page
  // numbers of a path filled that way are -1).
  int64_t GetBitmapRecNoByIndexPosition(int32_t MaxEntriesPerPage) const;
  void FillItemsByBitmapRecNo(int64_t RecordNo, int32_t MaxEntriesPerPage);

  TABSKeyPathItem& Item(int32_t Level) { return Items[static_cast<size_t>(Level)]; }
  const TABSKeyPathItem& Item(int32_t Level) const { return Items[static_cast<size_t>(Level)]; }
  TABSKeyPathItem& LastItem() { return Item(Count - 1); }
  const TABSKeyPathItem& LastItem() const { return Item(Count - 1); }

  std::array<TABSKeyPathItem, kMaxKeyPathLevels> Items{};
  int32_t Count = 0;   // levels in use
  int32_t ItemNo = 0;  // the level a walk is working on
  TABSKeyPathPosition PositionType = kppUnknown;
  int32_t IndexState = 0;
};

}  // namespace kestrel::engine
