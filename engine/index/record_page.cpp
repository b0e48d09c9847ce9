/*
 * Implements the record page slot bitmap: adds, lookups and counts all read the bitmap bytes at
 * the start of the page data, and only a bitmap bit decides whether a slot holds a record. Add
 * takes the lowest free slot, so after deletes new records fill the gaps. Searches and counts work
 * a byte at a time with bit-count operations, masking off the bits past the last slot.
 */
#include "engine/index/record_page.h"

#include <bit>
#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"

namespace kestrel::engine {

// Example: D = 4096 and R = 100 give 32760 div 801 = 40 records, whose 5-byte bitmap and 4000
// bytes of slots take 4005 bytes.
int32_t CalcMaxRecordsOnPage(int32_t PageDataSize, int32_t RecordBufferSize) {
  if (PageDataSize < 1 || RecordBufferSize < 1) return 0;
  const int64_t n = (8 * (static_cast<int64_t>(PageDataSize) - 1)) /
                    (8 * static_cast<int64_t>(RecordBufferSize) + 1);
  return static_cast<int32_t>(n);
}

TABSSmallRecordPage::TABSSmallRecordPage(TABSPage* Page, int32_t MaxRecordsOnPage,
                                         int32_t RecordBufferSize)
    : TABSPageController(Page),
      FRecordBufferSize(RecordBufferSize),
      FMaxRecordsOnPage(MaxRecordsOnPage),
      FRecordDataOffset((MaxRecordsOnPage + 7) / 8) {
  // Slot numbers are 16-bit.
  if (!Page || MaxRecordsOnPage < 1 || MaxRecordsOnPage > 65536 || RecordBufferSize < 1 ||
      FRecordDataOffset + static_cast<int64_t>(MaxRecordsOnPage) * RecordBufferSize >
          Page->PageDataSize()) {
    throw EABSException(20140, msg::InvalidRecordsOnPage);
  }
}

uint8_t TABSSmallRecordPage::BitmapByte(int32_t b) const {
  uint8_t byte = Bitmap()[b];
  // Example: N = 10 leaves only slots 8 and 9 in byte 1, so the mask is 0b11; stray higher bits
  // would otherwise count as records.
  const int32_t bitsHere = FMaxRecordsOnPage - b * 8;
  if (bitsHere < 8) byte &= static_cast<uint8_t>((1u << bitsHere) - 1);
  return byte;
}

bool TABSSmallRecordPage::IsSlotOccupied(int32_t Slot) const {
  if (Slot < 0 || Slot >= FMaxRecordsOnPage) return false;
  return (Bitmap()[Slot / 8] >> (Slot % 8)) & 1;
}

int32_t TABSSmallRecordPage::FindNextOccupied(int32_t From) const {
  int32_t i = From < 0 ? 0 : From;
  while (i < FMaxRecordsOnPage) {
    // Shifting right puts slot i at bit 0, so countr_zero is the distance to the next occupied
    // slot; an empty remainder jumps to the next byte. Example: i = 5 with slots 5 and 7 set gives
    // 0b101, so slot 5.
    const uint8_t byte = static_cast<uint8_t>(BitmapByte(i / 8) >> (i % 8));
    if (byte == 0) {
      i = (i / 8 + 1) * 8;
      continue;
    }
    return i + std::countr_zero(byte);
  }
  return -1;
}

int32_t TABSSmallRecordPage::FindPriorOccupied(int32_t From) const {
  int32_t i = From >= FMaxRecordsOnPage ? FMaxRecordsOnPage - 1 : From;
  while (i >= 0) {
    // Shifting left puts slot i at bit 7 and the 8-bit cast drops higher slots, so countl_zero is
    // the distance down. Example: i = 5 with only slot 2 set gives 0b00010000, countl_zero 3, so
    // slot 2.
    const uint8_t byte = static_cast<uint8_t>(BitmapByte(i / 8) << (7 - i % 8));
    if (byte == 0) {
      i = (i / 8) * 8 - 1;
      continue;
    }
    return i - std::countl_zero(byte);
  }
  return -1;
}

int32_t TABSSmallRecordPage::RecordCount() const {
  int32_t count = 0;
  for (int32_t b = 0; b < FRecordDataOffset; ++b) count += std::popcount(BitmapByte(b));
  return count;
}

void TABSSmallRecordPage::AddRecord(const uint8_t* RecordBuffer, TABSPageItemID& RecordID) {
  int32_t slot = -1;
  for (int32_t b = 0; b < FRecordDataOffset && slot < 0; ++b) {
    const uint8_t byte = BitmapByte(b);
    const int32_t bitsHere = std::min(8, FMaxRecordsOnPage - b * 8);
    // countr_one gives the lowest clear bit; comparing it to the slots this byte really has keeps
    // positions past N from being taken. Example: N = 10 with slots 8 and 9 used gives 2, which is
    // not below 2.
    const int32_t freeBit = std::countr_one(byte);
    if (freeBit < bitsHere) slot = b * 8 + freeBit;
  }
  if (slot < 0) throw EABSException(20141, msg::CannotAddRecordPageFull);
  Bitmap()[slot / 8] |= static_cast<uint8_t>(1u << (slot % 8));
  std::memcpy(Slot(slot), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
  SetIsDirty(true);
  RecordID.PageNo = PageNo();
  RecordID.PageItemNo = static_cast<uint16_t>(slot);
}

bool TABSSmallRecordPage::UpdateRecord(const uint8_t* RecordBuffer, const TABSPageItemID& RecordID) {
  if (!IsSlotOccupied(RecordID.PageItemNo)) return false;
  std::memcpy(Slot(RecordID.PageItemNo), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
  SetIsDirty(true);
  return true;
}

bool TABSSmallRecordPage::DeleteRecord(const TABSPageItemID& RecordID) {
  const int32_t slot = RecordID.PageItemNo;
  if (!IsSlotOccupied(slot)) return false;
  // Only the bitmap bit is cleared; the slot's bytes stay on the page until a later add reuses the
  // slot.
  Bitmap()[slot / 8] &= static_cast<uint8_t>(~(1u << (slot % 8)));
  SetIsDirty(true);
  return true;
}

bool TABSSmallRecordPage::GetRecordBuffer(const TABSPageItemID& RecordID,
                                          uint8_t* RecordBuffer) const {
  if (!IsSlotOccupied(RecordID.PageItemNo)) return false;
  std::memcpy(RecordBuffer, Slot(RecordID.PageItemNo), static_cast<size_t>(FRecordBufferSize));
  return true;
}

TABSPageItemID TABSSmallRecordPage::GetFirstRecordID() const {
  const int32_t slot = FindNextOccupied(0);
  if (slot < 0) throw EABSException(20143, msg::RecordNotFoundOnPage, PageNo(), RecordCount());
  return {PageNo(), static_cast<uint16_t>(slot)};
}

TABSPageItemID TABSSmallRecordPage::GetLastRecordID() const {
  const int32_t slot = FindPriorOccupied(FMaxRecordsOnPage - 1);
  if (slot < 0) throw EABSException(20144, msg::RecordNotFound);
  return {PageNo(), static_cast<uint16_t>(slot)};
}

bool TABSSmallRecordPage::GetNextRecordID(const TABSPageItemID& RecordID,
                                          TABSPageItemID& NextRecordID) const {
  // Widening to 32 bits before adding 1 keeps slot 65535 from wrapping to 0; the search then
  // starts at or past N and reports no next record.
  const int32_t slot = FindNextOccupied(static_cast<int32_t>(RecordID.PageItemNo) + 1);
  if (slot < 0) return false;
  NextRecordID = {PageNo(), static_cast<uint16_t>(slot)};
  return true;
}

bool TABSSmallRecordPage::GetPriorRecordID(const TABSPageItemID& RecordID,
                                           TABSPageItemID& PriorRecordID) const {
  const int32_t slot = FindPriorOccupied(static_cast<int32_t>(RecordID.PageItemNo) - 1);
  if (slot < 0) return false;
  PriorRecordID = {PageNo(), static_cast<uint16_t>(slot)};
  return true;
}

TABSPageItemID TABSSmallRecordPage::GetRecordID(int32_t RecNoOnPage) const {
  if (RecNoOnPage >= 0) {
    int32_t left = RecNoOnPage;
    // Skips whole bytes by their record counts, then clears the lowest set bit once per record
    // still to skip. Example: k = 3 and byte 0 = 0b00000110 leave 1; byte 1 = 0b00101001 loses bit
    // 0, giving slot 11.
    for (int32_t b = 0; b < FRecordDataOffset; ++b) {
      uint8_t byte = BitmapByte(b);
      const int32_t inByte = std::popcount(byte);
      if (left >= inByte) {
        left -= inByte;
        continue;
      }
      for (; left > 0; --left) byte &= static_cast<uint8_t>(byte - 1);  // drop lowest set bits
      return {PageNo(), static_cast<uint16_t>(b * 8 + std::countr_zero(byte))};
    }
  }
  throw EABSException(20146, msg::RecordNotFound);
}

int32_t TABSSmallRecordPage::GetRecNoOnPage(const TABSPageItemID& RecordID) const {
  // Clamping to N keeps the count inside the bitmap. For an occupied slot the result is its
  // 0-based position, the inverse of GetRecordID: slot 11 above counts 2 plus 1, giving 3.
  const int32_t slot = std::min<int32_t>(RecordID.PageItemNo, FMaxRecordsOnPage);
  int32_t count = 0;
  for (int32_t b = 0; b < slot / 8; ++b) count += std::popcount(BitmapByte(b));
  if (slot % 8 != 0) {
    count += std::popcount(static_cast<uint8_t>(BitmapByte(slot / 8) & ((1u << (slot % 8)) - 1)));
  }
  return count;
}

}  // namespace kestrel::engine
