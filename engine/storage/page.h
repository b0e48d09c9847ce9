// One page in memory (TABSPage) and the 40-byte page header every database
// page starts with. Header fields are read and written in place in the page
// buffer, little-endian, so the buffer is always exactly what the file holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/coding.h"

namespace kestrel::engine {

class TABSPageManager;
class TABSSortedPageList;

inline constexpr int kPageHeaderSize = 40;
inline constexpr char kPageSignature[] = "ABSP";
inline constexpr int32_t kRemovedPageState = 0x7FFFFFFF;
inline constexpr int32_t kMaxLivePageState = 0x7FFFFFFC;
inline constexpr int32_t kNewPageStateLimit = 0x3FFFFFFF;
inline constexpr uint16_t kAnyPageType = 255;

enum TABSPageType : uint16_t {
  ptUnknown = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocks = 7,
  ptTableMetaData = 8,
  ptTableMostUpdated = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12,
};

// Name of a page type as messages quote it; raises 30382 above 12.
std::string PageTypeName(uint16_t pageType);

// (PageNo, PageItemNo): a record's identity and a blob's reference, 6 bytes.
struct TABSPageItemID {
  int32_t PageNo = -1;
  uint16_t PageItemNo = 0;
  bool operator==(const TABSPageItemID&) const = default;
};

struct TABSDiskPageHeader {
  char Signature[4] = {'A', 'B', 'S', 'P'};
  int32_t State = 0;
  uint16_t PageType = 0;
  int32_t NextPageNo = -1;
  uint32_t CRC32 = 0;
  uint8_t CRCType = 0;
  uint8_t HashType = 0;
  uint8_t Cipherype = 0;
  uint8_t MACType = 0;
  int32_t ObjectID = -1;
  TABSPageItemID RecordID;

  static TABSDiskPageHeader Decode(const uint8_t* src);
};

struct TABSPageTableStateInfo {
  int32_t TableState = 0;
  bool IsTableStateValueAssigned = false;
};

class TABSPage {
 public:
  explicit TABSPage(TABSPageManager* PageManager);
  ~TABSPage();
  TABSPage(const TABSPage&) = delete;
  TABSPage& operator=(const TABSPage&) = delete;

  void InitHeader();
  void AllocPageBuffer();
  void EnlargePageBuffer(int32_t NewSize);
  // Point the page at a buffer owned elsewhere (memory page manager blocks).
  void SetBorrowedBuffer(uint8_t* buffer);
  void Synchronize();
  bool GetTableState(int32_t SessionID, int32_t& TableState) const;
  void SetTableState(int32_t SessionID, int32_t TableState);

  int32_t PageNo() const { return FPageNo; }
  void SetPageNo(int32_t n) { FPageNo = n; }
  int32_t PageSize() const;
  int32_t PageHeaderSize() const;
  int32_t PageDataSize() const;
  uint8_t* PageBuffer() { return FPageBuffer; }
  const uint8_t* PageBuffer() const { return FPageBuffer; }
  uint8_t* PageData() { return FPageBuffer + FDataOffset; }
  const uint8_t* PageData() const { return FPageBuffer + FDataOffset; }
  bool OwnBuffer() const { return FOwnBuffer; }
  bool IsDirty() const { return FIsDirty; }
  void SetIsDirty(bool v) { FIsDirty = v; }
  int32_t UseCount() const { return FUseCount; }
  void SetUseCount(int32_t v) { FUseCount = v; }
  TABSPageManager* PageManager() const { return LPageManager; }
  TABSSortedPageList* ParentList() const { return FParentList; }
  void SetParentList(TABSSortedPageList* l) { FParentList = l; }
  int32_t SessionID() const { return FSessionID; }
  void SetSessionID(int32_t s) { FSessionID = s; }
  bool Reloaded() const { return FReloaded; }
  void SetReloaded(bool v) { FReloaded = v; }
  bool EncryptionEnabled() const { return FEncryptionEnabled; }
  void SetEncryptionEnabled(bool v) { FEncryptionEnabled = v; }
  // The buffer comes from and goes back to the manager's spare buffers. Only
  // for pages the manager owns, which never outlive it.
  void SetRecyclesBuffer(bool v) { FRecyclesBuffer = v; }
  // The savepoint that last noted this page (its manager's serial number).
  uint64_t SavepointMark() const { return FSavepointMark; }
  void SetSavepointMark(uint64_t v) { FSavepointMark = v; }

  // Page header fields, in place.
  TABSDiskPageHeader PageHeader() const { return TABSDiskPageHeader::Decode(FPageBuffer); }
  bool HasSignature() const;
  int32_t State() const { return DecodeInt32(FPageBuffer + 4); }
  void SetState(int32_t v) { EncodeInt32(FPageBuffer + 4, v); }
  uint16_t PageType() const { return DecodeFixed16(FPageBuffer + 8); }
  void SetPageType(uint16_t v) { EncodeFixed16(FPageBuffer + 8, v); }
  int32_t NextPageNo() const { return DecodeInt32(FPageBuffer + 10); }
  void SetNextPageNo(int32_t v) { EncodeInt32(FPageBuffer + 10, v); }
  uint32_t CRC32() const { return DecodeFixed32(FPageBuffer + 14); }
  void SetCRC32(uint32_t v) { EncodeFixed32(FPageBuffer + 14, v); }
  uint8_t Cipherype() const { return FPageBuffer[20]; }
  void SetCipherype(uint8_t v) { FPageBuffer[20] = v; }
  int32_t ObjectID() const { return DecodeInt32(FPageBuffer + 22); }
  void SetObjectID(int32_t v) { EncodeInt32(FPageBuffer + 22, v); }
  TABSPageItemID RecordID() const {
    return {DecodeInt32(FPageBuffer + 26), DecodeFixed16(FPageBuffer + 30)};
  }
  void SetRecordID(TABSPageItemID id) {
    EncodeInt32(FPageBuffer + 26, id.PageNo);
    EncodeFixed16(FPageBuffer + 30, id.PageItemNo);
  }

 private:
  TABSPageManager* LPageManager;
  int32_t FPageNo = -1;
  uint8_t* FPageBuffer = nullptr;
  // The manager's header size, taken whenever a buffer is attached: page
  // data is reached on every key comparison.
  int32_t FDataOffset = 0;
  std::unique_ptr<uint8_t[]> FOwnedBuffer;
  int32_t FBufferSize = 0;
  bool FOwnBuffer = false;
  bool FIsDirty = false;
  int32_t FUseCount = 0;
  TABSSortedPageList* FParentList = nullptr;
  int32_t FSessionID = -1;
  bool FReloaded = false;
  bool FEncryptionEnabled = true;
  bool FRecyclesBuffer = false;
  std::vector<TABSPageTableStateInfo> FTableStates;
  uint64_t FSavepointMark = 0;
  // Neighbours in the least-recently-used order of the list holding the page.
  friend class TABSSortedPageList;
  TABSPage* FLRUOlder = nullptr;
  TABSPage* FLRUNewer = nullptr;
};

// Base of the page-type classes of higher layers (record pages, blob pages):
// a view on a page lent by the page manager.
class TABSPageController {
 public:
  explicit TABSPageController(TABSPage* Page) : LPage(Page) {}
  TABSPage* Page() const { return LPage; }
  int32_t PageNo() const { return LPage->PageNo(); }
  int32_t PageSize() const { return LPage->PageSize(); }
  uint8_t* PageBuffer() { return LPage->PageBuffer(); }
  bool OwnBuffer() const { return LPage->OwnBuffer(); }
  bool IsDirty() const { return LPage->IsDirty(); }
  void SetIsDirty(bool v) { LPage->SetIsDirty(v); }
  int32_t UseCount() const { return LPage->UseCount(); }
  TABSPageManager* PageManager() const { return LPage->PageManager(); }
  uint8_t* PageData() { return LPage->PageData(); }
  int32_t PageDataSize() const { return LPage->PageDataSize(); }
  void EnlargePageBuffer(int32_t NewSize) { LPage->EnlargePageBuffer(NewSize); }

 protected:
  TABSPage* LPage;
};

}  // namespace kestrel::engine
