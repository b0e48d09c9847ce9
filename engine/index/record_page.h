// TABSSmallRecordPage: one record page (page type 10) seen for the length of
// one operation. The page data holds a slot bitmap of ceil(N / 8) bytes (bit
// j set when slot j holds a record) followed by N fixed slots of R bytes, each
// a disk record buffer. Slot numbers come from record identifiers kept in
// indexes and cursors, so any slot number is accepted and one outside the
// page reads as an empty slot.
#pragma once

#include <cstdint>

#include "engine/storage/page.h"

namespace kestrel::engine {

// N = trunc((D - 1) / (R + 1/8)) for D bytes of page data and R-byte records
// (in integers: 8(D - 1) div (8R + 1)); 0 when a record does not fit.
int32_t CalcMaxRecordsOnPage(int32_t PageDataSize, int32_t RecordBufferSize);

class TABSSmallRecordPage : public TABSPageController {
 public:
  // Refuses a layout that does not fit the page (20140).
  TABSSmallRecordPage(TABSPage* Page, int32_t MaxRecordsOnPage, int32_t RecordBufferSize);

  // Takes the lowest free slot (20141 when none), copies R bytes there and
  // marks the page dirty.
  void AddRecord(const uint8_t* RecordBuffer, TABSPageItemID& RecordID);
  // False, doing nothing, when the slot is empty.
  bool UpdateRecord(const uint8_t* RecordBuffer, const TABSPageItemID& RecordID);
  bool DeleteRecord(const TABSPageItemID& RecordID);
  bool GetRecordBuffer(const TABSPageItemID& RecordID, uint8_t* RecordBuffer) const;
  bool IsSlotOccupied(int32_t Slot) const;

  // Lowest / highest occupied slot; an empty page fails with 20143 / 20144.
  TABSPageItemID GetFirstRecordID() const;
  TABSPageItemID GetLastRecordID() const;
  // The next higher / lower occupied slot after the given one.
  bool GetNextRecordID(const TABSPageItemID& RecordID, TABSPageItemID& NextRecordID) const;
  bool GetPriorRecordID(const TABSPageItemID& RecordID, TABSPageItemID& PriorRecordID) const;
  // The k-th occupied slot, k from 0 (20146 when k is too large).
  TABSPageItemID GetRecordID(int32_t RecNoOnPage) const;
  // Occupied slots below the given slot.
  int32_t GetRecNoOnPage(const TABSPageItemID& RecordID) const;
  int32_t RecordCount() const;

  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  int32_t RecordBufferSize() const { return FRecordBufferSize; }
  int32_t RecordDataOffset() const { return FRecordDataOffset; }

 private:
  const uint8_t* Bitmap() const { return LPage->PageData(); }
  uint8_t* Bitmap() { return LPage->PageData(); }
  uint8_t* Slot(int32_t Slot) {
    return LPage->PageData() + FRecordDataOffset + static_cast<int64_t>(Slot) * FRecordBufferSize;
  }
  const uint8_t* Slot(int32_t Slot) const {
    return LPage->PageData() + FRecordDataOffset + static_cast<int64_t>(Slot) * FRecordBufferSize;
  }
  // Bitmap byte b with the bits of slots N and above masked off.
  uint8_t BitmapByte(int32_t b) const;
  int32_t FindNextOccupied(int32_t From) const;
  int32_t FindPriorOccupied(int32_t From) const;

  int32_t FRecordBufferSize;
  int32_t FMaxRecordsOnPage;
  int32_t FRecordDataOffset;
};

}  // namespace kestrel::engine
