/*
 * Keeps three system files through a page-manager file handle, each loaded and saved whole as
 * fixed-size records. The system directory maps a one-byte file type to a first page number. The
 * table list holds each table's name, ID and three page numbers. Directory and table-list edits
 * change only the in-memory vectors until they are saved under the system session. The active
 * sessions file gives each session slot one lockable byte and does all its work under a whole-file
 * lock.
 */
#include "engine/storage/system_files.h"

#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/platform/ascii_case.h"

namespace kestrel::engine {

namespace {

// One file-type byte followed by a four-byte first page number.
constexpr int32_t kDirectoryItemSize = 5;

}  // namespace

// ---- system directory --------------------------------------------------------

TABSSystemDirectory::TABSSystemDirectory(TABSDiskPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptFileSystemDirectory) {}

// The directory must start at the fixed directory page. Otherwise 30392 reports the page it got
// and the page it expected.
void TABSSystemDirectory::CreateDirectory() {
  FHandle.CreateFile(kSystemSessionID);
  if (FHandle.StartPageNo() != kSystemDirectoryPageNo) {
    throw EABSException(30392, msg::ErrorCreatingSystemDirectory, FHandle.StartPageNo(),
                        kSystemDirectoryPageNo);
  }
}

// Replaces the in-memory list. Trailing bytes too few for a whole record are ignored.
void TABSSystemDirectory::LoadDirectory() {
  FHandle.OpenFile(kSystemDirectoryPageNo);
  const std::vector<uint8_t> content = FHandle.ReadAll(kSystemSessionID);
  FFileList.clear();
  for (size_t at = 0; at + kDirectoryItemSize <= content.size(); at += kDirectoryItemSize) {
    FFileList.push_back({content[at], DecodeInt32(&content[at + 1])});
  }
}

// Rewrites the whole list from the start, five bytes per entry; three entries make 15 bytes.
void TABSSystemDirectory::SaveDirectory() {
  std::vector<uint8_t> content(FFileList.size() * kDirectoryItemSize);
  for (size_t i = 0; i < FFileList.size(); ++i) {
    content[i * kDirectoryItemSize] = FFileList[i].FileID;
    EncodeInt32(&content[i * kDirectoryItemSize + 1], FFileList[i].FirstPageNo);
  }
  FHandle.OpenFile(kSystemDirectoryPageNo);
  FHandle.WriteFile(kSystemSessionID, content.data(), 0, 0, static_cast<int32_t>(content.size()));
}

// Changes memory only until SaveDirectory. Duplicates are not checked, and lookups see only the
// first.
void TABSSystemDirectory::CreateFile(uint8_t FileType, int32_t FirstPageNo) {
  FFileList.push_back({FileType, FirstPageNo});
}

// Returns -1 when the type is not listed.
int32_t TABSSystemDirectory::GetFileFirstPageNo(uint8_t FileType) const {
  for (const auto& item : FFileList) {
    if (item.FileID == FileType) return item.FirstPageNo;
  }
  return -1;
}

// ---- table list ----------------------------------------------------------------

bool TableNamesEqual(const std::string& a, const std::string& b) { return platform::SameTextIgnoringAsciiCase(a, b); }

TABSTableListFile::TABSTableListFile(TABSDiskPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptTableList) {}

// Closes the handle again and returns the start page, which the caller must keep and later pass to
// OpenFile.
int32_t TABSTableListFile::CreateFile() {
  FHandle.CreateFile(kSystemSessionID);
  const int32_t start = FHandle.StartPageNo();
  FHandle.CloseFile();
  return start;
}

// A start page of -1 means the handle is closed. Opening it twice raises 30393.
void TABSTableListFile::OpenFile(int32_t aStartPageNo) {
  if (FHandle.StartPageNo() != -1) throw EABSException(30393, msg::TableListAlreadyOpened);
  FHandle.OpenFile(aStartPageNo);
}

void TABSTableListFile::CloseFile() {
  FHandle.CloseFile();
  FTableList.clear();
}

// Each record has a length byte, the name from byte 1, and four int32 values at offsets 256, 260,
// 264 and 268.
void TABSTableListFile::Load() {
  const std::vector<uint8_t> content = FHandle.ReadAll(kSystemSessionID);
  FTableList.clear();
  for (size_t at = 0; at + kTableListItemSize <= content.size(); at += kTableListItemSize) {
    const uint8_t* e = &content[at];
    TABSTableListItem item;
    item.TableName.assign(reinterpret_cast<const char*>(e + 1), e[0]);
    item.TableID = DecodeInt32(e + 256);
    item.MetaDataFilePageNo = DecodeInt32(e + 260);
    item.MostUpdatedFilePageNo = DecodeInt32(e + 264);
    item.LocksFilePageNo = DecodeInt32(e + 268);
    FTableList.push_back(std::move(item));
  }
}

// The buffer is zero-filled, so name bytes past the length stay zero. The length byte relies on
// names being cut to kMaxTableNameLength in AddTable and RenameTable.
void TABSTableListFile::Save() {
  std::vector<uint8_t> content(FTableList.size() * kTableListItemSize, 0);
  for (size_t i = 0; i < FTableList.size(); ++i) {
    uint8_t* e = &content[i * kTableListItemSize];
    const std::string& name = FTableList[i].TableName;
    e[0] = static_cast<uint8_t>(name.size());
    std::memcpy(e + 1, name.data(), name.size());
    EncodeInt32(e + 256, FTableList[i].TableID);
    EncodeInt32(e + 260, FTableList[i].MetaDataFilePageNo);
    EncodeInt32(e + 264, FTableList[i].MostUpdatedFilePageNo);
    EncodeInt32(e + 268, FTableList[i].LocksFilePageNo);
  }
  FHandle.WriteFile(kSystemSessionID, content.data(), 0, 0, static_cast<int32_t>(content.size()));
}

// Compares names ignoring ASCII case. The pointer returned points into FTableList, so any later
// change to the list can invalidate it.
const TABSTableListItem* TABSTableListFile::Find(const std::string& TableName) const {
  for (const auto& item : FTableList) {
    if (TableNamesEqual(item.TableName, TableName)) return &item;
  }
  return nullptr;
}

// Raises 30395 for a name already present in any case. The entry exists in memory only until Save.
void TABSTableListFile::AddTable(int32_t TableID, const std::string& TableName,
                                 int32_t MetadataFilePageNo, int32_t MostUpdatedFilePageNo,
                                 int32_t LocksFilePageNo) {
  if (Find(TableName)) throw EABSException(30395, msg::TableAlreadyExists, TableName);
  FTableList.push_back({TableName.substr(0, kMaxTableNameLength), TableID, MetadataFilePageNo,
                        MostUpdatedFilePageNo, LocksFilePageNo});
}

void TABSTableListFile::OpenTable(const std::string& TableName, int32_t& TableID,
                                  int32_t& MetadataFilePageNo, int32_t& MostUpdatedFilePageNo,
                                  int32_t& LocksFilePageNo) const {
  const TABSTableListItem* item = Find(TableName);
  if (!item) throw EABSException(30396, msg::TableDoesNotExist, TableName);
  TableID = item->TableID;
  MetadataFilePageNo = item->MetaDataFilePageNo;
  MostUpdatedFilePageNo = item->MostUpdatedFilePageNo;
  LocksFilePageNo = item->LocksFilePageNo;
}

// Removes only the first match and raises 30405 when there is none.
void TABSTableListFile::RemoveTable(const std::string& TableName) {
  for (auto it = FTableList.begin(); it != FTableList.end(); ++it) {
    if (TableNamesEqual(it->TableName, TableName)) {
      FTableList.erase(it);
      return;
    }
  }
  throw EABSException(30405, msg::TableDoesNotExist, TableName);
}

// Cuts the new name to the stored length and raises 30397 when the old name is missing.
void TABSTableListFile::RenameTable(const std::string& TableName, const std::string& NewTableName) {
  for (auto& item : FTableList) {
    if (TableNamesEqual(item.TableName, TableName)) {
      item.TableName = NewTableName.substr(0, kMaxTableNameLength);
      return;
    }
  }
  throw EABSException(30397, msg::TableDoesNotExist, TableName);
}

bool TABSTableListFile::TableExists(const std::string& TableName) const { return Find(TableName) != nullptr; }

// Reloads from the file first, so any table-list changes not yet saved are dropped.
void TABSTableListFile::GetTablesList(std::vector<std::string>& List) {
  Load();
  List.clear();
  for (const auto& item : FTableList) List.push_back(item.TableName);
}

// ---- active sessions -----------------------------------------------------------

TABSActiveSessionsFile::TABSActiveSessionsFile(TABSDiskPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptActiveSessionList) {}

int32_t TABSActiveSessionsFile::CreateFile(int32_t aMaxSessionCount) {
  FHandle.CreateFile(aMaxSessionCount);
  const int32_t start = FHandle.StartPageNo();
  FHandle.CloseFile();
  return start;
}

// The slot count is the smaller of GetSize and FileSize, never below zero. Every byte-lock loop is
// bounded by it.
void TABSActiveSessionsFile::OpenFile(int32_t aStartPageNo) {
  FHandle.OpenFile(aStartPageNo);
  FMaxSessionCount = FHandle.GetSize();
  if (FHandle.FileSize() < FMaxSessionCount) FMaxSessionCount = FHandle.FileSize();
  if (FMaxSessionCount < 0) FMaxSessionCount = 0;
}

void TABSActiveSessionsFile::CloseFile() {
  FHandle.CloseFile();
  FMaxSessionCount = 0;
}

// Waits for the sessions file lock (going on without it after the bounded
// wait, as a stale lock must not keep everyone out) and releases it only when
// it was taken.
template <typename Body>
auto TABSActiveSessionsFile::UnderFileLock(int32_t unlockErrorCode, Body body) {
  const bool locked = LPageManager->RetryLock([this] { return FHandle.LockFile(); });
  // On success, a failed unlock raises the caller's error code.
  auto release = [&] {
    if (locked && !FHandle.UnlockFile()) throw EABSException(unlockErrorCode, msg::CannotUnlockSessionsFile);
  };
  try {
    auto result = body();
    release();
    return result;
  } catch (...) {
    try {
      if (locked) FHandle.UnlockFile();
    } catch (...) {
    }
    throw;
  }
}

// Single-user mode always gives session 0. Otherwise the first byte that can be locked becomes the
// session ID, and 20094 is raised when all are taken.
int32_t TABSActiveSessionsFile::MultiUserConnect() {
  if (!LPageManager->MultiUser()) return 0;
  return UnderFileLock(20093, [this] {
    for (int32_t s = 0; s < FMaxSessionCount; ++s) {
      if (FHandle.LockByte(s)) return s;
    }
    throw EABSException(20094, msg::CannotConnectSession);
  });
}

// Raises 20095 for an ID outside the slots or a byte that will not unlock.
void TABSActiveSessionsFile::MultiUserDisconnect(int32_t SessionID) {
  if (!LPageManager->MultiUser()) return;
  UnderFileLock(20096, [this, SessionID] {
    if (SessionID < 0 || SessionID >= FMaxSessionCount || !FHandle.UnlockByte(SessionID)) {
      throw EABSException(20095, msg::CannotDisconnectSession);
    }
    return 0;
  });
}

// Fails when any slot is locked. It then locks every byte, and on a partial failure it unlocks
// those it took and returns false.
bool TABSActiveSessionsFile::SingleUserConnect() {
  return UnderFileLock(20240, [this] {
    if (FHandle.IsRegionLocked(0, FMaxSessionCount)) return false;
    for (int32_t s = 0; s < FMaxSessionCount; ++s) {
      if (!FHandle.LockByte(s)) {
        for (int32_t t = 0; t < s; ++t) FHandle.UnlockByte(t);
        return false;
      }
    }
    return true;
  });
}

// Unlock results are ignored, so bytes that are already free cause no error.
void TABSActiveSessionsFile::SingleUserDisconnect() {
  UnderFileLock(20241, [this] {
    for (int32_t s = 0; s < FMaxSessionCount; ++s) FHandle.UnlockByte(s);
    return 0;
  });
}

// Each locked slot byte counts as one connection.
int32_t TABSActiveSessionsFile::GetDBFileConnectionsCount() {
  return UnderFileLock(30484, [this] {
    int32_t count = 0;
    for (int32_t s = 0; s < FMaxSessionCount; ++s) {
      if (FHandle.IsByteLocked(s)) ++count;
    }
    return count;
  });
}

}  // namespace kestrel::engine
