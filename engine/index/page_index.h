// Page indexes: B-trees that map a page number (signed 32-bit key) to a
// 16-bit value. The record manager keeps one listing its record pages with
// the number of records on each (TABSBTreeRecordPageIndex); the blob manager
// keeps one listing its shared blob pages with the bytes taken on each
// (TABSBTreeBlobPageIndex). A listed page always has a non-zero value; a page
// whose value falls to 0 leaves the index.
//
// Finding a page with room looks at two leaves only (the last, from its end,
// then the first), so inserts stay cheap on large tables.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/index/btree_key.h"
#include "engine/index/btree_page.h"
#include "engine/storage/page_manager.h"

namespace kestrel::engine {

class TABSBTreePageIndex {
 public:
  explicit TABSBTreePageIndex(TABSPageManager* PageManager);
  virtual ~TABSBTreePageIndex() = default;
  TABSBTreePageIndex(const TABSBTreePageIndex&) = delete;
  TABSBTreePageIndex& operator=(const TABSBTreePageIndex&) = delete;

  // Whether a listed page with Value can take Need more.
  virtual bool PageHasRoom(int32_t Value, int32_t Need) const = 0;

  // A new empty root (FRootPageNo set); free every page (root included);
  // free every page but the root and make it an empty root again; work on
  // the tree at RootPageNo.
  void CreateIndex(int32_t SessionID);
  void DropIndex(int32_t SessionID);
  void EmptyIndex(int32_t SessionID);
  void OpenIndex(int32_t RootPageNo) { FRootPageNo = RootPageNo; }
  int32_t RootPageNo() const { return FRootPageNo; }

  // The value of a listed page, or -1.
  int32_t GetPageValue(int32_t SessionID, int32_t PageNo);
  // Sum of the values of all listed pages; with UpToPageNo >= 0 only of
  // pages below it.
  int64_t GetValueSum(int32_t SessionID, int32_t UpToPageNo = -1);
  // Raises 20032..20034 or 20028..20031 when the tree is damaged.
  void CheckIntegrity(int32_t SessionID);

 protected:
  std::unique_ptr<TABSBTreePage> OpenRoot(int32_t SessionID, int32_t MissingRootCode);
  // A listed page whose value passes PageHasRoom(value, Need), searching the
  // last leaf from its end, then the first leaf from its start.
  bool FindPageWithRoom(int32_t SessionID, int32_t Need, int32_t& PageNo);
  // Lists PageNo with Amount, or raises its value by Amount (20106 when the
  // page has no room for it).
  void AddToPage(int32_t SessionID, int32_t PageNo, int32_t Amount);
  // Sets the value of a listed page; 0 removes the page's entry.
  void SetPageValue(TABSBTreePage& Root, int32_t SessionID, int32_t PageNo, int32_t Value);
  // Position and value of a listed page.
  bool FindPage(TABSBTreePage& Root, int32_t SessionID, int32_t PageNo, TABSKeyPath& KeyPath, int32_t& Value);
  // The listed page after (Forward) or before CurrentPageNo, or -1 at the end.
  int32_t GetNeighbourPage(int32_t SessionID, int32_t CurrentPageNo, bool Forward, int32_t MissingRootCode,
                           int32_t NotListedCode);
  int32_t GetEdgePage(int32_t SessionID, bool Last);
  // Visits the listed pages in page order until Visit returns false.
  template <typename Fn>
  void ForEachPage(int32_t SessionID, int32_t MissingRootCode, Fn&& Visit);

  TABSPageManager* LPageManager;
  int32_t FRootPageNo = -1;
  TABSPageKeyRef FKeyRef;
};

class TABSBTreeRecordPageIndex : public TABSBTreePageIndex {
 public:
  explicit TABSBTreeRecordPageIndex(TABSPageManager* PageManager) : TABSBTreePageIndex(PageManager) {}

  // Room for Need more records; with Need 1 that is Value < FMaxRecordsOnPage.
  bool PageHasRoom(int32_t Value, int32_t Need) const override {
    return static_cast<int64_t>(Value) + Need <= FMaxRecordsOnPage;
  }
  void SetMaxRecordsOnPage(int32_t MaxRecordsOnPage) { FMaxRecordsOnPage = MaxRecordsOnPage; }
  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }

  bool FindPageForNewRecord(int32_t SessionID, int32_t& PageNo);
  void AddRecord(int32_t SessionID, int32_t PageNo, int32_t AddCount);
  void DeleteRecord(int32_t SessionID, int32_t PageNo, int32_t NewItemCount);
  // Listed pages in page order; -1 when there is none (before the first,
  // after the last). Raises 20104/20105 for a page that is not listed.
  int32_t GetFirstRecordPage(int32_t SessionID);
  int32_t GetLastRecordPage(int32_t SessionID);
  int32_t GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo);
  int32_t GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo);
  // Record numbers count from 0 in page order.
  void GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo, int32_t& RecNoOnPage);
  void GetRecNoByRecord(int32_t SessionID, int32_t PageNo, int32_t RecNoOnPage, int64_t& RecNo);
  int64_t GetRecordCount(int32_t SessionID);
  // Raises 20292 unless the record counts add up to StoredRecordCount.
  void Validate(int32_t SessionID, int64_t StoredRecordCount);

 private:
  int32_t FMaxRecordsOnPage = 0;
};

class TABSBTreeBlobPageIndex : public TABSBTreePageIndex {
 public:
  explicit TABSBTreeBlobPageIndex(TABSPageManager* PageManager) : TABSBTreePageIndex(PageManager) {}

  bool PageHasRoom(int32_t Value, int32_t Need) const override;

  bool FindPageForNewBlob(int32_t SessionID, int32_t BlobSize, int32_t& PageNo);
  void AddBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo);
  void DeleteBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo);
  // Bytes taken on a listed page, -1 when the page is not listed.
  int32_t GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo);
};

}  // namespace kestrel::engine
