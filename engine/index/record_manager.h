// Record managers: add, update, delete, read and walk the records of one
// table. TABSDiskRecordManager keeps them on record pages (page type 10) of
// the database file, every page belonging to one table (its header ObjectID
// is the table's id), and lists those pages with their record counts in the
// table's record page index, which also maps record numbers to pages.
//
// Physical order is ascending page number, then ascending slot. A record
// keeps its identifier (page, slot) for as long as it exists. Counters:
// FRecordCount is the number of records, FTableState changes with every
// add, update and delete so that readers can tell that the table changed.
//
// Navigation never raises for a position on a page that is no longer a
// record page of the table (removed, reused, emptied); it answers
// grrEOF, grrBOF or grrError instead.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/records/record_buffer.h"

namespace kestrel::engine {

class TABSPage;
class TABSPageGuard;
class TABSPageManager;
class TABSDiskPageManager;
class TABSStream;
class TABSFieldDefs;
class TABSInternalDBTransactedAccessFile;
class TABSBTreeRecordPageIndex;

// What a record bitmap needs of its table: how many bits a record-based
// bitmap takes and how record identifiers map to bit numbers.
class TABSRecordBitmapSource {
 public:
  virtual ~TABSRecordBitmapSource() = default;
  virtual int32_t GetBitmapRecordCount(int32_t SessionID) = 0;
  virtual int32_t RecordIDToBitNo(const TABSPageItemID& RecordID) const = 0;
  virtual TABSPageItemID BitNoToRecordID(int32_t BitNo) const = 0;
  virtual int32_t GetTableState() const = 0;
};

class TABSBaseRecordManager {
 public:
  TABSBaseRecordManager() = default;
  virtual ~TABSBaseRecordManager() = default;
  TABSBaseRecordManager(const TABSBaseRecordManager&) = delete;
  TABSBaseRecordManager& operator=(const TABSBaseRecordManager&) = delete;

  virtual void Empty(int32_t SessionID) = 0;
  // False on any failure; the caller decides what follows.
  virtual bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                         TABSPageItemID& RecordID) = 0;
  // False, changing nothing, when there is no record at RecordID.
  virtual bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                            const TABSPageItemID& RecordID) = 0;
  virtual bool DeleteRecord(int32_t SessionID, const TABSPageItemID& RecordID) = 0;
  virtual void GetRecordBuffer(int32_t SessionID, TABSNavigationInfo& NavigationInfo) = 0;
  virtual int CompareRecordID(const TABSPageItemID& RecordID1, const TABSPageItemID& RecordID2) const {
    return engine::CompareRecordID(RecordID1, RecordID2);
  }
  // Half the record count, whatever the record.
  virtual int64_t GetApproximateRecNo(int32_t SessionID, const TABSPageItemID& RecordID) {
    return FRecordCount / 2;
  }

  int64_t RecordCount() const { return FRecordCount; }
  int32_t TableState() const { return FTableState; }
  int32_t RecordBufferSize() const { return FRecordBufferSize; }

 protected:
  void IncTableState() {
    FTableState = static_cast<int32_t>(static_cast<uint32_t>(FTableState) + 1u);
  }

  int64_t FRecordCount = 0;
  int32_t FTableState = 0;
  int32_t FRecordBufferSize = 0;
};

class TABSDiskRecordManager : public TABSBaseRecordManager, public TABSRecordBitmapSource {
 public:
  // FieldManager gives the record layout; MostUpdatedFile is the table's
  // counters file (written by the table data); TableID is the owner id put
  // in the header of every record page.
  TABSDiskRecordManager(TABSPageManager* PageManager, const TABSFieldDefs* FieldManager,
                        TABSInternalDBTransactedAccessFile* MostUpdatedFile, int32_t TableID);
  ~TABSDiskRecordManager() override;

  // Stores the sizes, computes the records per page (20174 when not even one
  // fits; 20142 without fields) and resets the counters.
  void Init(int32_t RecordBufferSize, int32_t DiskRecordBufferSize, int32_t FieldCount);

  // The record page index root in the stored definition.
  void LoadMetadata(TABSStream& Stream);
  void SaveMetadata(TABSStream& Stream) const;
  void CreateRecordPageIndex(int32_t SessionID);

  // Table state and record count in the most-updated image (20164 when the
  // image is too short).
  void LoadMostUpdated(const uint8_t* Buffer, int32_t Size, int32_t& Offset);
  void SaveMostUpdated(std::vector<uint8_t>& Buffer, int32_t& Offset) const;

  void Empty(int32_t SessionID) override;
  // Empties the table and drops its record page index.
  void Delete(int32_t SessionID);
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TABSPageItemID& RecordID) override;
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                    const TABSPageItemID& RecordID) override;
  // Raises only when the record page index cannot be updated.
  bool DeleteRecord(int32_t SessionID, const TABSPageItemID& RecordID) override;
  void GetRecordBuffer(int32_t SessionID, TABSNavigationInfo& NavigationInfo) override;

  // Record numbers count from 1 in physical order. SetRecNo fails with 20113
  // beyond the record count; GetRecNo gives -1 for a record that is gone.
  void SetRecNo(int32_t SessionID, int64_t RecNo, TABSPageItemID& RecordID);
  void GetRecNo(int32_t SessionID, const TABSPageItemID& RecordID, int64_t& RecNo);

  // Repair: lists again every page of the file that is a live record page of
  // this table, and recounts the records.
  void RebuildRecordPageIndex(int32_t SessionID);
  // 20292 when the index's total differs from the record count.
  void ValidateRecordPageIndex(int32_t SessionID);

  // Record bitmap support.
  int32_t GetBitmapRecordCount(int32_t SessionID) override;
  int32_t RecordIDToBitNo(const TABSPageItemID& RecordID) const override;
  TABSPageItemID BitNoToRecordID(int32_t BitNo) const override;
  int32_t GetTableState() const override { return FTableState; }

  // The counters as the table data keeps them.
  void SetRecordCount(int64_t Value) { FRecordCount = Value; }
  void SetTableState(int32_t Value) { FTableState = Value; }

  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
  int32_t TableID() const { return FTableID; }
  TABSBTreeRecordPageIndex& RecordPageIndex() { return *FRecordPageIndex; }
  const TABSRecordLayout& Layout() const { return FLayout; }
  const std::vector<int64_t>& LastAutoIncValues() const { return FLastAutoIncValues; }

 private:
  // The page check of navigation: a live record page of this table, or any
  // page while header errors are suppressed (repair) or the file predates
  // version 2.99.
  bool IsRecordPageOfTable(const TABSPage* Page) const;
  bool HeaderChecksRelaxed() const;
  // The page for a position: null when it cannot be read or fails the
  // check. With RequireRecords, a page without records fails too (its last
  // record was deleted and the page is on its way out).
  TABSPageGuard TryGetRecordPage(int32_t SessionID, int32_t PageNo, bool RequireRecords);
  // Reads the first or last record of a listed page into the navigation
  // answer; NotRecordPageCode / EmptyCode when the page cannot give one.
  void ReadEdgeRecord(int32_t SessionID, int32_t PageNo, bool Last, TABSNavigationInfo& Nav,
                      int32_t NotRecordPageCode, int32_t EmptyCode);
  void ReadSlot(const TABSPage* Page, const TABSPageItemID& RecordID, TABSNavigationInfo& Nav);
  void Found(TABSNavigationInfo& Nav);
  // Listed pages in order, bounded by the file's page count.
  std::vector<int32_t> ListRecordPages(int32_t SessionID);

  std::unique_ptr<TABSBTreeRecordPageIndex> FRecordPageIndex;
  TABSPageManager* LPageManager;
  TABSDiskPageManager* LDiskPageManager;  // the same manager when it is a file's
  const TABSFieldDefs* LFieldManager;
  TABSInternalDBTransactedAccessFile* LMostUpdatedFile;
  int32_t FTableID;
  int32_t FMaxRecordsOnPage = 0;
  std::vector<int64_t> FLastAutoIncValues;
  int32_t FDiskRecordBufferSize = 0;
  std::vector<uint8_t> FTempDiskRecordBuffer;
  TABSRecordLayout FLayout;
};

}  // namespace kestrel::engine
