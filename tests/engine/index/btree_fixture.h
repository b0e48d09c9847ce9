// A B-tree on a fresh database file for tests: 4-byte signed integer keys
// (a record key of one bftSignedInt32 part, so 5-byte short keys) and 6-byte
// record IDs, which with the default page size of 4,056 bytes gives 4,016
// bytes of page data and 11-byte leaf entries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/abs_exception.h"
#include "engine/index/btree_page.h"
#include "engine/index/record_key_ref.h"
#include "engine/platform/coding.h"
#include "engine/storage/disk_page_manager.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine::test_btree {

using kestrel::test::NativeCode;

inline std::vector<uint8_t> IntKey(int32_t v) {
  std::vector<uint8_t> key(5, 0);
  EncodeInt32(key.data() + 1, v);
  return key;
}

inline int32_t KeyInt(const std::vector<uint8_t>& key) { return DecodeInt32(key.data() + 1); }

inline std::vector<uint8_t> RecordRef(int32_t pageNo, uint16_t itemNo) {
  std::vector<uint8_t> ref(6);
  EncodeInt32(ref.data(), pageNo);
  EncodeFixed16(ref.data() + 4, itemNo);
  return ref;
}

// A record ID that orders like the integer n (n >= 0).
inline std::vector<uint8_t> RefOf(int32_t n) { return RecordRef(n / 1000, static_cast<uint16_t>(n % 1000)); }
inline int32_t RefInt(const std::vector<uint8_t>& ref) { return DecodeInt32(ref.data()) * 1000 + DecodeFixed16(ref.data() + 4); }

using Entry = std::pair<int32_t, int32_t>;  // (key, reference as RefOf's n)

// The model answer to FindByCondition over entries sorted by (key, ref):
// the first or last entry whose key stands in the relation to k.
inline std::optional<Entry> ModelFind(const std::vector<Entry>& sorted, bool first, int32_t k,
                                      TABSSearchCondition op) {
  const auto lb = std::lower_bound(sorted.begin(), sorted.end(), Entry(k, INT32_MIN)) - sorted.begin();
  const auto ub = std::upper_bound(sorted.begin(), sorted.end(), Entry(k, INT32_MAX)) - sorted.begin();
  const auto n = static_cast<std::ptrdiff_t>(sorted.size());
  std::ptrdiff_t lo = 0, hi = n;  // the entries that hold, [lo, hi)
  switch (op) {
    case scNone: break;
    case scEqual: lo = lb; hi = ub; break;
    case scLower: hi = lb; break;
    case scGreater: lo = ub; break;
    case scLowerEqual: hi = ub; break;
    case scGreaterEqual: lo = lb; break;
  }
  if (lo >= hi) return std::nullopt;
  return sorted[static_cast<size_t>(first ? lo : hi - 1)];
}

class IntTree {
 public:
  explicit IntTree(uint16_t pageSize = 4056) {
    path_ = dir_.File("tree.rbp");
    pm_.CreateAndOpenDatabase(path_, {}, pageSize, 8);
    keyRef_.AddPart(0, 1, 4, bftSignedInt32, false, false);
    rootNo_ = TABSBTreePage::AddRoot(&pm_, &keyRef_, 0)->PageNo();
    pm_.ApplyChanges(0);
  }

  // A tree written earlier, in another file's directory.
  IntTree(const std::string& existingPath, int32_t rootNo) : path_(existingPath), rootNo_(rootNo) {
    bool readOnly = false, repair = false, multiUser = false;
    pm_.OpenDatabase(path_, {}, readOnly, repair, false, multiUser);
    keyRef_.AddPart(0, 1, 4, bftSignedInt32, false, false);
  }

  TABSDiskPageManager& pm() { return pm_; }
  TABSRecordKeyRef& keyRef() { return keyRef_; }
  int32_t rootNo() const { return rootNo_; }
  const std::string& path() const { return path_; }

  std::unique_ptr<TABSBTreePage> Root() { return TABSBTreePage::Open(&pm_, &keyRef_, 0, rootNo_); }
  std::unique_ptr<TABSBTreePage> Page(int32_t pageNo) { return TABSBTreePage::Open(&pm_, &keyRef_, 0, pageNo); }

  void Insert(int32_t key, int32_t ref) {
    TABSKeyPath path;
    Root()->InsertLeafEntry(0, IntKey(key).data(), RefOf(ref).data(), path);
  }
  bool Delete(int32_t key, int32_t ref) {
    TABSKeyPath path;
    return Root()->DeleteLeafEntry(0, IntKey(key).data(), RefOf(ref).data(), path);
  }
  bool Find(int32_t key, int32_t ref, TABSKeyPath& path) {
    return Root()->FindEntry(0, IntKey(key).data(), RefOf(ref).data(), path);
  }
  Entry At(const TABSKeyPath& path) {
    std::vector<uint8_t> key, ref;
    Root()->GetEntryAtPosition(0, path, &key, &ref);
    return {KeyInt(key), RefInt(ref)};
  }
  // Every entry in key order, by stepping forward from the first.
  std::vector<Entry> Walk() {
    std::vector<Entry> out;
    auto root = Root();
    TABSKeyPath path;
    if (!root->GetFirstPosition(0, path)) return out;
    do {
      out.push_back(At(path));
    } while (root->GetNextPosition(0, path));
    return out;
  }
  std::vector<Entry> WalkBackwards() {
    std::vector<Entry> out;
    auto root = Root();
    TABSKeyPath path;
    if (!root->GetLastPosition(0, path)) return out;
    do {
      out.insert(out.begin(), At(path));
    } while (root->GetPriorPosition(0, path));
    return out;
  }
  void Check() {
    TABSKeyPath path;
    Root()->CheckIntegrity(0, path);
  }
  int Depth() {
    TABSKeyPath path;
    if (!Root()->GetFirstPosition(0, path)) return 1;
    return path.Count;
  }
  void Commit() { pm_.ApplyChanges(0); }

 private:
  kestrel::test::TempDir dir_;
  std::string path_;
  TABSDiskPageManager pm_;
  TABSRecordKeyRef keyRef_;
  int32_t rootNo_ = -1;
};

// Raw access to a committed page's data, for damaging trees on purpose.
class RawPage {
 public:
  RawPage(TABSPageManager& pm, int32_t pageNo) : pm_(pm), page_(pm.GetPage(0, pageNo, kAnyPageType)) {
    page_->SetIsDirty(true);
  }
  ~RawPage() { pm_.PutPage(page_); }
  uint8_t* data() { return page_->PageData(); }

 private:
  TABSPageManager& pm_;
  TABSPage* page_;
};

}  // namespace kestrel::engine::test_btree
