/*
 * Names page types, decodes the fixed page header from a buffer, and manages a page's buffer. The
 * buffer is either borrowed from a manager's block, owned and drawn from the manager's spare
 * buffers, or enlarged past the page size. Per-session table states sit in a vector indexed by
 * session ID plus two.
 */
#include "engine/storage/page.h"

#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/storage/page_manager.h"

namespace kestrel::engine {

std::string PageTypeName(uint16_t pageType) {
  static const char* const kNames[] = {
      "Unknown Page",        "Empty Page",            "EAM Page",
      "PFS Page",            "FileSystemDirectory Page", "ActiveSessionList Page",
      "TableList Page",      "TableLocks Page",       "TableMetaData Page",
      "TableMostUpdated Page", "TableRecord Page",    "TableBlob Page",
      "TableIndex Page"};
  // The name table follows the enum from 0 to 12, so any type above ptTableIndex would index past
  // it.
  if (pageType > ptTableIndex) throw EABSException(30382, msg::UnknownPageType, pageType);
  return kNames[pageType];
}

// Offsets match the in-place accessors of TABSPage; bytes 32 to 39 of the 40-byte header are not
// decoded.
TABSDiskPageHeader TABSDiskPageHeader::Decode(const uint8_t* s) {
  TABSDiskPageHeader h;
  std::memcpy(h.Signature, s, 4);
  h.State = DecodeInt32(s + 4);
  h.PageType = DecodeFixed16(s + 8);
  h.NextPageNo = DecodeInt32(s + 10);
  h.CRC32 = DecodeFixed32(s + 14);
  h.CRCType = s[18];
  h.HashType = s[19];
  h.Cipherype = s[20];
  h.MACType = s[21];
  h.ObjectID = DecodeInt32(s + 22);
  h.RecordID = {DecodeInt32(s + 26), DecodeFixed16(s + 30)};
  return h;
}

TABSPage::TABSPage(TABSPageManager* PageManager) : LPageManager(PageManager) {}

TABSPage::~TABSPage() {
  // Only a recycling, owned buffer of exactly the page size goes back to the spare list; an
  // enlarged one is freed here.
  if (FRecyclesBuffer && FOwnBuffer && FOwnedBuffer && FBufferSize == PageSize()) {
    LPageManager->RecyclePageBuffer(std::move(FOwnedBuffer));
  }
}

int32_t TABSPage::PageSize() const { return LPageManager->PageSize(); }
int32_t TABSPage::PageHeaderSize() const { return LPageManager->PageHeaderSize(); }
int32_t TABSPage::PageDataSize() const { return LPageManager->PageDataSize(); }

bool TABSPage::HasSignature() const { return std::memcmp(FPageBuffer, kPageSignature, 4) == 0; }

void TABSPage::InitHeader() {
  // Managers without a 40-byte header keep data from byte 0, so writing a header there would
  // overwrite data.
  if (!FPageBuffer || PageHeaderSize() < kPageHeaderSize) return;
  std::memset(FPageBuffer, 0, kPageHeaderSize);
  std::memcpy(FPageBuffer, kPageSignature, 4);
  SetNextPageNo(-1);
  SetObjectID(-1);
  SetRecordID({-1, 0});
}

void TABSPage::AllocPageBuffer() {
  const int32_t size = PageSize();
  FOwnedBuffer = FRecyclesBuffer ? LPageManager->TakePageBuffer()
                                 : std::make_unique<uint8_t[]>(static_cast<size_t>(size));  // zeroed
  FPageBuffer = FOwnedBuffer.get();
  FDataOffset = PageHeaderSize();
  FBufferSize = size;
  FOwnBuffer = true;
  InitHeader();
}

void TABSPage::SetBorrowedBuffer(uint8_t* buffer) {
  FOwnedBuffer.reset();
  FPageBuffer = buffer;
  FDataOffset = PageHeaderSize();
  FBufferSize = PageSize();
  FOwnBuffer = false;
}

void TABSPage::EnlargePageBuffer(int32_t NewSize) {
  if (!FPageBuffer) throw EABSException(20038, msg::InvalidPageBufferNil);
  if (NewSize < PageSize()) throw EABSException(20039, msg::InvalidPageModification);
  // Does nothing when the page's own buffer already holds NewSize. A borrowed buffer is copied
  // only up to the page size. Afterwards the page owns its bytes, so a memory manager must copy
  // them back on write.
  if (FOwnBuffer && NewSize <= FBufferSize) return;
  auto bigger = std::make_unique<uint8_t[]>(static_cast<size_t>(NewSize));
  const int32_t keep = FOwnBuffer ? FBufferSize : PageSize();
  std::memcpy(bigger.get(), FPageBuffer, static_cast<size_t>(keep));
  FOwnedBuffer = std::move(bigger);
  FPageBuffer = FOwnedBuffer.get();
  FDataOffset = PageHeaderSize();
  FBufferSize = NewSize;
  FOwnBuffer = true;
}

void TABSPage::Synchronize() { LPageManager->SynchronizePage(this); }

bool TABSPage::GetTableState(int32_t SessionID, int32_t& TableState) const {
  // Session IDs from -2 upward each get a slot, so ID -1 reads slot 1. A slot that exists but was
  // never set reports false.
  const int64_t index = static_cast<int64_t>(SessionID) + 2;
  if (index < 0 || index >= static_cast<int64_t>(FTableStates.size())) return false;
  TableState = FTableStates[static_cast<size_t>(index)].TableState;
  return FTableStates[static_cast<size_t>(index)].IsTableStateValueAssigned;
}

void TABSPage::SetTableState(int32_t SessionID, int32_t TableState) {
  const int64_t index = static_cast<int64_t>(SessionID) + 2;
  if (index < 0) return;
  if (index >= static_cast<int64_t>(FTableStates.size())) FTableStates.resize(static_cast<size_t>(index) + 1);
  FTableStates[static_cast<size_t>(index)] = {TableState, true};
}

}  // namespace kestrel::engine
