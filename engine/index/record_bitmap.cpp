/*
 * Keeps a bitmap of visible records, one bit per record or per index position. It maps record ids
 * to bit numbers and back through the source, and bit numbers to 1-based record numbers counted
 * among the set bits. FTableState stamps the table state the bitmap was built for, and Outdated
 * compares that stamp with the source's current state. In index-based mode (FIndexBased), any show
 * or hide discards the whole bitmap and resets the stamp to -1 instead of changing one bit.
 */
#include "engine/index/record_bitmap.h"

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/index/record_manager.h"

namespace kestrel::engine {

TABSRecordBitmap::TABSRecordBitmap(TABSRecordBitmapSource* TableData) : FTableData(TableData) {
  // Every other method goes through FTableData, so a null source is refused here with 10399.
  if (!TableData) throw EABSException(10399, msg::NilPointer);
}

bool TABSRecordBitmap::Outdated() const { return FTableState != FTableData->GetTableState(); }

void TABSRecordBitmap::Clear() {
  FBitmap.SetSize(0);
  FActive = false;
  // -1 as the stamp makes Outdated true unless the source reports -1.
  FTableState = -1;
}

void TABSRecordBitmap::SetBitGrowing(int32_t BitNo, bool Value) {
  // Grows the bitmap so a bit past its end can be set. Bits beyond Size read as hidden.
  if (BitNo >= FBitmap.Size()) FBitmap.SetSize(BitNo + 1);
  FBitmap.SetBit(BitNo, Value);
}

int32_t TABSRecordBitmap::GetRecNoByRecordID(const TABSPageItemID& RecordID) const {
  const int32_t bit = FTableData->RecordIDToBitNo(RecordID);
  // A bit past the bitmap's end gives -1 instead of a count.
  if (bit >= FBitmap.Size()) return -1;
  return FBitmap.GetNonZeroBitCountUpTo(bit);
}

bool TABSRecordBitmap::GetRecordIDByRecNo(int32_t RecNo, TABSPageItemID& RecordID) const {
  // RecNo counts set bits from 1: RecNo 1 is the first set bit, found by GetNonZeroBitNo(0). A
  // RecNo outside 1..NonZeroBitCount returns false.
  if (RecNo < 1 || RecNo > FBitmap.NonZeroBitCount()) return false;
  RecordID = FTableData->BitNoToRecordID(FBitmap.GetNonZeroBitNo(RecNo - 1));
  return true;
}

int32_t TABSRecordBitmap::GetRecNoByIndexPos(int32_t IndexPos) const {
  if (IndexPos < 0 || IndexPos >= FBitmap.Size()) return -1;
  return FBitmap.GetNonZeroBitCountUpTo(IndexPos);
}

int32_t TABSRecordBitmap::GetIndexPosByRecNo(int32_t RecNo) const {
  if (RecNo < 1 || RecNo > FBitmap.NonZeroBitCount()) return -1;
  return FBitmap.GetNonZeroBitNo(RecNo - 1);
}

bool TABSRecordBitmap::IsRecordVisible(const TABSPageItemID& RecordID) const {
  const int32_t bit = FTableData->RecordIDToBitNo(RecordID);
  return bit < FBitmap.Size() && FBitmap.GetBit(bit);
}

bool TABSRecordBitmap::IsRecordVisible(int32_t IndexPos) const {
  return IndexPos >= 0 && IndexPos < FBitmap.Size() && FBitmap.GetBit(IndexPos);
}

void TABSRecordBitmap::ShowRecord(const TABSPageItemID& RecordID) {
  // Resetting the stamp leaves the bitmap reported as outdated, so it must be rebuilt before use.
  if (FIndexBased) {
    FBitmap.SetSize(0);
    FTableState = -1;
    return;
  }
  SetBitGrowing(FTableData->RecordIDToBitNo(RecordID), true);
}

void TABSRecordBitmap::HideRecord(const TABSPageItemID& RecordID) {
  if (FIndexBased) {
    FBitmap.SetSize(0);
    FTableState = -1;
    return;
  }
  SetBitGrowing(FTableData->RecordIDToBitNo(RecordID), false);
}

void TABSRecordBitmap::ShowRecord(int32_t IndexPos) {
  if (FIndexBased) {
    FBitmap.SetSize(0);
    FTableState = -1;
    return;
  }
  // A negative position is refused with 10395, since SetBitGrowing only grows the bitmap upward.
  if (IndexPos < 0) throw EABSException(10395, msg::InvalidBitNo, IndexPos, FBitmap.Size());
  SetBitGrowing(IndexPos, true);
}

void TABSRecordBitmap::HideRecord(int32_t IndexPos) {
  if (FIndexBased) {
    FBitmap.SetSize(0);
    FTableState = -1;
    return;
  }
  if (IndexPos < 0) throw EABSException(10395, msg::InvalidBitNo, IndexPos, FBitmap.Size());
  SetBitGrowing(IndexPos, false);
}

int32_t TABSRecordBitmap::FindBit(bool Restart, bool GoForward, int32_t Current) const {
  // Restart starts just outside the bitmap, at -1 going forward or at Size going back, so the
  // first or last bit can be found. A negative result means no set bit lies that way.
  if (GoForward) return FBitmap.FindNextSetBit(Restart ? -1 : Current);
  return FBitmap.FindPriorSetBit(Restart ? FBitmap.Size() : Current);
}

bool TABSRecordBitmap::FindRecord(bool Restart, bool GoForward, const TABSPageItemID& CurRecordID,
                                  TABSPageItemID& FoundRecordID) const {
  // With Restart, CurRecordID is not converted, since FindBit ignores Current then.
  const int32_t current = Restart ? 0 : FTableData->RecordIDToBitNo(CurRecordID);
  const int32_t bit = FindBit(Restart, GoForward, current);
  if (bit < 0) return false;
  FoundRecordID = FTableData->BitNoToRecordID(bit);
  return true;
}

bool TABSRecordBitmap::FindRecord(bool Restart, bool GoForward, int32_t CurIndexPos,
                                  int32_t& FoundIndexPos) const {
  const int32_t bit = FindBit(Restart, GoForward, CurIndexPos);
  if (bit < 0) return false;
  FoundIndexPos = bit;
  return true;
}

}  // namespace kestrel::engine
