// The database's own files: the system directory on page 2 (where the other
// system files start), the table list (one 272-byte entry per table) and the
// active sessions file (one lock byte per possible session).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/internal_file.h"

namespace kestrel::engine {

class TABSDiskPageManager;

// The system directory sits at this fixed page number, so it can be read before the first page of
// any other system file is known.
inline constexpr int32_t kSystemDirectoryPageNo = 2;

// Type tags kept in directory items; GetFileFirstPageNo looks a file up by this tag, and
// dbftUnknown marks an item with no type set.
enum TABSDBFileType : uint8_t {
  dbftUnknown = 0,
  dbftTablesList = 1,
  dbftActiveSessionsList = 2,
};

struct TABSSystemDirectoryListItem {
  uint8_t FileID = dbftUnknown;
  // -1 means no first page has been assigned yet.
  int32_t FirstPageNo = -1;
};

class TABSSystemDirectory {
 public:
  explicit TABSSystemDirectory(TABSDiskPageManager* PageManager);

  void CreateDirectory();
  void LoadDirectory();
  void SaveDirectory();
  // Records a new directory item that ties FileType to FirstPageNo.
  void CreateFile(uint8_t FileType, int32_t FirstPageNo);
  int32_t GetFileFirstPageNo(uint8_t FileType) const;
  const std::vector<TABSSystemDirectoryListItem>& Items() const { return FFileList; }

 private:
  TABSDiskPageManager* LPageManager;
  std::vector<TABSSystemDirectoryListItem> FFileList;
  // The directory and the table list go through a transacted internal file, while the active
  // sessions file below uses a direct access file.
  TABSInternalDBTransactedAccessFile FHandle;
};

inline constexpr int32_t kTableListItemSize = 272;
inline constexpr int32_t kMaxTableNameLength = 255;

struct TABSTableListItem {
  std::string TableName;  // 8-bit text in the engine's ANSI code page
  int32_t TableID = 0;
  // Each of the three page numbers stays -1 until a file for the table has been assigned.
  int32_t MetaDataFilePageNo = -1;
  int32_t MostUpdatedFilePageNo = -1;
  int32_t LocksFilePageNo = -1;
};

// Table names match with ASCII letters folded to upper case; every other
// character must be equal.
bool TableNamesEqual(const std::string& a, const std::string& b);

class TABSTableListFile {
 public:
  explicit TABSTableListFile(TABSDiskPageManager* PageManager);

  int32_t CreateFile();
  void OpenFile(int32_t aStartPageNo);
  void CloseFile();
  void Load();
  void Save();
  void AddTable(int32_t TableID, const std::string& TableName, int32_t MetadataFilePageNo,
                int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo);
  // Reports the found entry's ID and three page numbers through the reference parameters.
  void OpenTable(const std::string& TableName, int32_t& TableID, int32_t& MetadataFilePageNo,
                 int32_t& MostUpdatedFilePageNo, int32_t& LocksFilePageNo) const;
  void RemoveTable(const std::string& TableName);
  void RenameTable(const std::string& TableName, const std::string& NewTableName);
  bool TableExists(const std::string& TableName) const;
  void GetTablesList(std::vector<std::string>& List);

  const std::vector<TABSTableListItem>& Items() const { return FTableList; }
  int32_t StartPageNo() const { return FHandle.StartPageNo(); }

 private:
  // Returns a pointer into FTableList, so any push_back or erase on the vector can leave that
  // pointer dangling.
  const TABSTableListItem* Find(const std::string& TableName) const;

  TABSDiskPageManager* LPageManager;
  std::vector<TABSTableListItem> FTableList;
  TABSInternalDBTransactedAccessFile FHandle;
};

class TABSActiveSessionsFile {
 public:
  explicit TABSActiveSessionsFile(TABSDiskPageManager* PageManager);

  // The session count fixes how many lock bytes the file holds and is remembered in
  // FMaxSessionCount.
  int32_t CreateFile(int32_t aMaxSessionCount);
  void OpenFile(int32_t aStartPageNo);
  void CloseFile();
  int32_t MultiUserConnect();
  void MultiUserDisconnect(int32_t SessionID);
  bool SingleUserConnect();
  void SingleUserDisconnect();
  int32_t GetDBFileConnectionsCount();

  int32_t StartPageNo() const { return FHandle.StartPageNo(); }
  int32_t MaxSessionCount() const { return FMaxSessionCount; }

 private:
  template <typename Body>
  auto UnderFileLock(int32_t unlockErrorCode, Body body);

  TABSDiskPageManager* LPageManager;
  TABSInternalDBDirectAccessFile FHandle;
  // Stays 0 until CreateFile or OpenFile sets it.
  int32_t FMaxSessionCount = 0;
};

}  // namespace kestrel::engine
