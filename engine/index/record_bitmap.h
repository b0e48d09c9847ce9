// TABSRecordBitmap: the set of records a cursor may see while a filter or a
// range restricts its view. In a record-based bitmap the bit of a record is
// PageNo * N + slot (N records per page); in an index-based one it is the
// record's position in the index. The bitmap is outdated once the table has
// changed since it was built (its table state differs from the table's).
#pragma once

#include <cstdint>

#include "engine/storage/page.h"
#include "engine/records/bits_array.h"

namespace kestrel::engine {

class TABSRecordBitmapSource;

class TABSRecordBitmap {
 public:
  explicit TABSRecordBitmap(TABSRecordBitmapSource* TableData);

  int32_t Size() const { return FBitmap.Size(); }
  void SetSize(int32_t BitCount) { FBitmap.SetSize(BitCount); }
  // Visible records.
  int32_t RecordCount() const { return FBitmap.NonZeroBitCount(); }
  bool Outdated() const;

  bool Active() const { return FActive; }
  void SetActive(bool Value) { FActive = Value; }
  void SetIndexBased(bool Value) { FIndexBased = Value; }
  int32_t TableState() const { return FTableState; }
  void SetTableState(int32_t Value) { FTableState = Value; }
  TABSBitsArray& Bitmap() { return FBitmap; }

  // 1-based record number of a visible record in the restricted view: the
  // set bits up to and including its bit; -1 beyond the bitmap.
  int32_t GetRecNoByRecordID(const TABSPageItemID& RecordID) const;
  // The record of the RecNo-th set bit (RecNo from 1); false when none.
  bool GetRecordIDByRecNo(int32_t RecNo, TABSPageItemID& RecordID) const;
  int32_t GetRecNoByIndexPos(int32_t IndexPos) const;
  // -1 when there are fewer visible records.
  int32_t GetIndexPosByRecNo(int32_t RecNo) const;

  bool IsRecordVisible(const TABSPageItemID& RecordID) const;
  bool IsRecordVisible(int32_t IndexPos) const;
  // Set or clear the record's bit, growing the bitmap when needed; on an
  // index-based bitmap they clear it instead, because positions move.
  void ShowRecord(const TABSPageItemID& RecordID);
  void HideRecord(const TABSPageItemID& RecordID);
  void ShowRecord(int32_t IndexPos);
  void HideRecord(int32_t IndexPos);

  void SetAllBits() { FBitmap.SetAllBits(); }
  // Inactive and empty.
  void Clear();

  // The next (GoForward) or previous visible record after / before the
  // current one, or from the first / last bit with Restart.
  bool FindRecord(bool Restart, bool GoForward, const TABSPageItemID& CurRecordID,
                  TABSPageItemID& FoundRecordID) const;
  bool FindRecord(bool Restart, bool GoForward, int32_t CurIndexPos, int32_t& FoundIndexPos) const;

 private:
  void SetBitGrowing(int32_t BitNo, bool Value);
  int32_t FindBit(bool Restart, bool GoForward, int32_t Current) const;

  TABSBitsArray FBitmap;
  TABSRecordBitmapSource* FTableData;
  bool FActive = false;
  bool FIndexBased = false;
  int32_t FTableState = -1;
};

}  // namespace kestrel::engine
