/*
 * Checks the parts of the file outside its page trees. CheckFixedStart does the fixed-start work
 * for both entry points. CheckFileStart gives it the open page manager's file and the object IDs
 * the caller gathered. CheckFileStartOf gives it a raw file located by its signature and no IDs,
 * so the last-object-ID check cannot fire there. Findings are appended to the CheckReport;
 * CheckFixedStart stops early only when the start cannot be read.
 */
#include "app/inspect/header_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>

#include "app/inspect/engine_file.h"
#include "engine/io/compression.h"
#include "engine/platform/coding.h"
#include "engine/records/field_defs.h"
#include "engine/records/field_types.h"
#include "engine/records/index_defs.h"
#include "engine/storage/database_file.h"
#include "engine/storage/db_header.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/system_files.h"

namespace kestrel::app::inspect {

namespace {

using namespace kestrel::engine;

// Stored size of one table list entry, used to tell whether the list's byte size ends partway
// through an entry.
constexpr int64_t kTableListEntrySize = 272;
// Blob compression modes from 0 up to this value are accepted.
constexpr int32_t kMaxCompressionMode = 9;

// First non-zero byte of a reserved area, or -1.
int FirstNonZero(const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    if (bytes[i] != 0) return i;
  }
  return -1;
}

}  // namespace

namespace {

// Reads the whole fixed start in one buffer at offsetToHeader and decodes it in layout order. The
// database header comes first, the crypto header follows at kDBHeaderSize, the locked bytes follow
// the crypto header, and the 32-bit last object ID follows the locked bytes.
void CheckFixedStart(TABSDatabaseFile& file, int64_t offsetToHeader, const std::vector<UsedObjectID>& used,
                     CheckReport& report) {
  auto error = [&](std::string text) { report.Errors.push_back(std::move(text)); };
  auto warning = [&](std::string text) { report.Warnings.push_back(std::move(text)); };
  // Pages begin right after the fixed start. For example, with offset 0 and 10 pages of 4096
  // bytes, the expected length is kFixedStartSize + 40960. A negative TotalPageCount counts as
  // zero.
  const int64_t offsetToFirstPage = offsetToHeader + kFixedStartSize;
  std::array<uint8_t, kFixedStartSize> start{};
  if (!file.ReadBuffer(start.data(), kFixedStartSize, offsetToHeader)) {
    error("the start of the file cannot be read");
    return;
  }
  const TABSDBHeader h = TABSDBHeader::Decode(start.data());
  if (h.HeaderSize != kDBHeaderSize) {
    error(fmt::format("database header field HeaderSize found {}, expected {}", h.HeaderSize, kDBHeaderSize));
  }
  if (h.WriteChangesState != 2) {
    error(fmt::format("database header field WriteChangesState found {}, expected 2: a commit was not finished "
                      "and the file needs repair",
                      h.WriteChangesState));
  }
  if (h.PageCountInExtent == 0) error("database header field PageCountInExtent found 0, expected at least 1");
  const int64_t expectedLength =
      offsetToFirstPage + static_cast<int64_t>(std::max(h.TotalPageCount, 0)) * h.PageSize;
  // length stays -1 when the size cannot be read, which skips the shorter-file error.
  int64_t length = -1;
  try {
    length = file.GetSize();
  } catch (const std::exception& e) {
    error(fmt::format("the file's length cannot be read: {}", e.what()));
  }
  // A file shorter than its header claims is an error; extra bytes after the last page only warn.
  if (length >= 0 && length < expectedLength) {
    error(fmt::format("database header field TotalPageCount found {}: {} bytes expected, the file has {}",
                      h.TotalPageCount, expectedLength, length));
  } else if (length > expectedLength) {
    warning(fmt::format("database header field TotalPageCount found {}: {} bytes expected, the file has {} "
                        "(bytes after the last page)",
                        h.TotalPageCount, expectedLength, length));
  }
  // Only the first non-zero reserved byte is reported, with its index and value.
  if (int at = FirstNonZero(h.Reserved.data(), static_cast<int>(h.Reserved.size())); at >= 0) {
    warning(fmt::format("database header field Reserved found byte {} = {}, expected 0", at, h.Reserved[at]));
  }
  if (h.Encrypted != 0 && h.Encrypted != 0xFF) {
    warning(fmt::format("database header field Encrypted found {}, expected 0 or 255", h.Encrypted));
  }

  const uint8_t* crypto = start.data() + kDBHeaderSize;
  // The size is compared as read and printed as a signed 16-bit value.
  if (DecodeFixed16(crypto) != kCryptoHeaderSize) {
    error(fmt::format("crypto header field CryptoHeaderSize found {}, expected {}",
                      static_cast<int16_t>(DecodeFixed16(crypto)), kCryptoHeaderSize));
  }
  // In a plain file, every crypto byte after the 2-byte size must be zero. at counts from crypto +
  // 2, so at + 2 gives the offset within the crypto header.
  if (h.Encrypted == 0) {
    if (int at = FirstNonZero(crypto + 2, kCryptoHeaderSize - 2); at >= 0) {
      warning(fmt::format("crypto header byte {} found {}, expected 0 in a plain file", at + 2, crypto[at + 2]));
    }
  }

  const uint8_t* locked = crypto + kCryptoHeaderSize;
  if (DecodeFixed16(locked) != kLockedBytesSize) {
    error(fmt::format("locked bytes field LockedByteSize found {}, expected {}",
                      static_cast<int16_t>(DecodeFixed16(locked)), kLockedBytesSize));
  }
  static constexpr const char* kLockedNames[] = {"FSMByte", "TablesByte", "DBHeaderByte"};
  // Skips the 2-byte size. The first three flag bytes are named and later ones are numbered as
  // reserved, e.g. i = 4 prints "Reserved byte 1".
  for (int i = 0; i < kLockedBytesSize - 2; ++i) {
    if (locked[2 + i] == 0) continue;
    warning(fmt::format("locked bytes field {} found {}, expected 0",
                        i < 3 ? std::string(kLockedNames[i]) : fmt::format("Reserved byte {}", i - 3),
                        locked[2 + i]));
  }

  // With an empty used list, highest is end() and nothing is reported. Otherwise, a stored last ID
  // of 40 against a field ID of 52 reports an error naming that field.
  const int32_t lastObjectID = DecodeInt32(locked + kLockedBytesSize);
  const auto highest = std::max_element(used.begin(), used.end(),
                                        [](const UsedObjectID& a, const UsedObjectID& b) { return a.ID < b.ID; });
  if (highest != used.end() && lastObjectID < highest->ID) {
    error(fmt::format("last object ID found {}, expected at least {} ({}): new objects would reuse IDs in use",
                      lastObjectID, highest->ID, highest->Owner));
  }
}

}  // namespace

void CheckFileStart(TABSDiskPageManager& pm, const std::vector<UsedObjectID>& used, CheckReport& report) {
  CheckFixedStart(pm.DatabaseFile(), pm.OffsetToDBHeader(), used, report);
}

// Opens the file read-only without share restrictions and looks for the signature to find the
// header offset. It returns false when no signature is found or when anything throws on the way.
bool CheckFileStartOf(const std::string& path, CheckReport& report) {
  TABSDatabaseFile file;
  try {
    file.OpenFile(path, amReadOnly, smShareDenyNone);
    int64_t offset = 0;
    if (!file.FindSignature(offset)) return false;
    CheckFixedStart(file, offset, {}, report);
    file.CloseFile();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// For example, two entries give 544 bytes and pass, while 600 is an error. Each name must be
// non-empty and free of NUL bytes; for a NUL, the text before it and its position are shown.
void CheckTableList(const std::vector<TABSTableListItem>& items, int64_t tableListSize, CheckReport& report) {
  if (tableListSize % kTableListEntrySize != 0) {
    report.Errors.push_back(fmt::format("table list field Size found {}, expected a multiple of {} (an entry is cut)",
                                        tableListSize, kTableListEntrySize));
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& name = items[i].TableName;
    if (name.empty()) {
      report.Errors.push_back(fmt::format("table list entry {} field TableName is empty", i));
    } else if (const size_t nul = name.find('\0'); nul != std::string::npos) {
      report.Errors.push_back(fmt::format("table list entry {} field TableName \"{}\" holds a NUL byte at {}", i,
                                          FromFileText(name.substr(0, nul)), nul));
    }
  }
}

// For each field, the stored base type must equal the one derived from its advanced type; when
// that mapping throws, the type is reported as unknown. Only blob fields get the compression
// algorithm, mode and block size checks. Each index must be a B-tree with at least one column.
// Every message is prefixed with owner.
void CheckTableDefinitions(const TABSFieldDefs& fields, const TABSIndexDefs& indexes, const std::string& owner,
                           CheckReport& report) {
  auto error = [&](std::string text) { report.Errors.push_back(fmt::format("{}: {}", owner, text)); };
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& f = *fields.Items(i);
    const std::string name = FromFileText(f.Name());
    try {
      const TABSBaseFieldType expected = AdvancedToBaseFieldType(f.AdvancedFieldType());
      if (expected != f.BaseFieldType()) {
        error(fmt::format("field {} is stored as {}, its type {} is stored as {}", name,
                          GetBaseFieldTypeName(f.BaseFieldType()), GetAdvancedFieldTypeName(f.AdvancedFieldType()),
                          GetBaseFieldTypeName(expected)));
      }
    } catch (const std::exception&) {
      error(fmt::format("field {} has the unknown type {}", name, static_cast<int>(f.AdvancedFieldType())));
    }
    if (!IsBlobBaseType(f.BaseFieldType())) continue;
    if (static_cast<int>(f.BLOBCompressionAlgorithm()) > acaPPM) {
      error(fmt::format("field {} compression algorithm found {}, expected 0 to {}", name,
                        static_cast<int>(f.BLOBCompressionAlgorithm()), static_cast<int>(acaPPM)));
    }
    if (f.BLOBCompressionMode() > kMaxCompressionMode) {
      error(fmt::format("field {} compression mode found {}, expected 0 to {}", name, f.BLOBCompressionMode(),
                        kMaxCompressionMode));
    }
    if (f.BLOBBlockSize() <= 0) {
      error(fmt::format("field {} blob block size found {}, expected more than 0", name, f.BLOBBlockSize()));
    }
  }
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TABSIndexDef& x = *indexes.Items(i);
    if (x.IndexType() != itBTree) {
      error(fmt::format("index {} type found {}, expected {} (B-tree)", FromFileText(x.Name()),
                        static_cast<int>(x.IndexType()), static_cast<int>(itBTree)));
    }
    if (x.ColumnCount() == 0) error(fmt::format("index {} has no columns", FromFileText(x.Name())));
  }
}

}  // namespace kestrel::app::inspect
