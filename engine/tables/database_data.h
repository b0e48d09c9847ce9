// The one object per open database file and session name. It owns the page
// manager and the system files while at least one session is attached,
// serialises all work on the database and its tables in this process, and
// keeps the table-data objects of the tables that cursors have open.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/db_header.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/system_files.h"

namespace kestrel::engine {

class TABSBaseSession;
class TABSTableData;

class TABSDatabaseData {
 public:
  TABSDatabaseData(const std::string& DatabaseName, const std::string& SessionName);
  virtual ~TABSDatabaseData();
  TABSDatabaseData(const TABSDatabaseData&) = delete;
  TABSDatabaseData& operator=(const TABSDatabaseData&) = delete;

  void Lock() { FCSect.lock(); }
  void Unlock() { FCSect.unlock(); }

  // Open table data whose name matches after ANSI upper-casing, or none.
  TABSTableData* FindTableData(const std::string& TableName);
  TABSTableData* CreateTableData(const std::string& TableName);
  TABSTableData* FindOrCreateTableData(const std::string& TableName);
  // Frees a table data that no cursor uses any more.
  void FreeTableData(TABSTableData* TableData);

  virtual bool TableExists(const std::string& TableName) = 0;
  virtual void GetTablesList(std::vector<std::string>& List) = 0;
  virtual int32_t GetNewObjectId() = 0;
  virtual void LockTables() = 0;
  virtual void UnlockTables() = 0;
  virtual void Commit(int32_t SessionID, bool DoFlushBuffers);
  virtual void Rollback(int32_t SessionID);

  TABSPageManager* PageManager() const { return FPageManager.get(); }
  const std::string& DatabaseName() const { return FDatabaseName; }
  const std::string& SessionName() const { return FSessionName; }
  bool ReadOnly() const { return FReadOnly; }
  bool MultiUser() const { return FMultiUser; }
  int32_t TryCount() const { return FTryCount; }
  int32_t DelayMS() const { return FDelayMS; }
  const std::vector<TABSBaseSession*>& SessionList() const { return FSessionList; }

 protected:
  virtual std::unique_ptr<TABSTableData> NewTableData(const std::string& TableName) = 0;

  std::recursive_mutex FCSect;
  std::vector<TABSBaseSession*> FSessionList;
  std::vector<std::unique_ptr<TABSTableData>> FTableDataList;
  std::string FDatabaseName;
  std::unique_ptr<TABSPageManager> FPageManager;
  bool FReadOnly = false;
  int32_t FTryCount = 20;
  int32_t FDelayMS = 50;
  bool FMultiUser = false;
  std::string FSessionName;
};

class TABSDatabaseTableLockManager;

class TABSDiskDatabaseData : public TABSDatabaseData {
 public:
  // What the first session asked for; after opening these hold the file's.
  struct Settings {
    bool ReadOnly = false;
    int32_t MaxSessionCount = 500;
    TABSPassword Password;
    int32_t PageSize = 4096;
    int32_t PageCountInExtent = 8;
  };

  TABSDiskDatabaseData(const std::string& DatabaseName, const std::string& SessionName, const Settings& settings);
  ~TABSDiskDatabaseData() override;

  void CreateDatabase();
  void ConnectSession(TABSBaseSession* Session);
  void DisconnectSession(TABSBaseSession* Session);
  bool HasSessions() const { return !FSessionList.empty(); }
  bool IsOpened() const { return FPageManager != nullptr; }

  int32_t GetNewObjectId() override;
  void LockTables() override;
  void UnlockTables() override;
  void Commit(int32_t SessionID, bool DoFlushBuffers) override;
  void Rollback(int32_t SessionID) override;
  void FlushBuffers();
  bool TableExists(const std::string& TableName) override;
  void GetTablesList(std::vector<std::string>& List) override;
  void AddTable(int32_t TableID, const std::string& TableName, int32_t MetadataFilePageNo,
                int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo);
  void OpenTable(const std::string& TableName, int32_t& TableID, int32_t& MetadataFilePageNo,
                 int32_t& MostUpdatedFilePageNo, int32_t& LocksFilePageNo);
  void RemoveTable(const std::string& TableName);
  void RenameTable(const std::string& TableName, const std::string& NewTableName);
  void TruncateDatabase();
  int32_t GetDBFileConnectionsCount();
  bool GetSuppressDBHeaderErrors() const;
  void SetSuppressDBHeaderErrors(bool Value);

  TABSDiskPageManager* DiskPageManager() const { return static_cast<TABSDiskPageManager*>(FPageManager.get()); }
  const TABSPassword& Password() const { return FSettings.Password; }
  bool Encrypted() const { return DiskPageManager() && DiskPageManager()->Encrypted(); }
  int32_t MaxSessionCount() const { return FSettings.MaxSessionCount; }
  int32_t PageSize() const { return FSettings.PageSize; }
  int32_t PageCountInExtent() const { return FSettings.PageCountInExtent; }
  // False when another process holds the single-user session bytes.
  bool SingleUserConnected() const { return FSingleUserConnected; }
  TABSDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }

 protected:
  std::unique_ptr<TABSTableData> NewTableData(const std::string& TableName) override;

 private:
  void OpenFile(TABSBaseSession* Session);
  void CloseFile();
  TABSTableListFile& TableList(int32_t nilCode);

  std::unique_ptr<TABSSystemDirectory> FSystemDir;
  std::unique_ptr<TABSActiveSessionsFile> FActiveSessionsFile;
  std::unique_ptr<TABSTableListFile> FTableListFile;
  Settings FSettings;
  std::unique_ptr<TABSDatabaseTableLockManager> FTableLockManager;
  bool FSingleUserConnected = false;
};

// The process-wide list of open disk databases, one per file and session
// name; a local session finds or creates its database data here.
class TABSDiskDatabaseList {
 public:
  static TABSDiskDatabaseList& Instance();

  TABSDiskDatabaseData* FindOrCreate(const std::string& FileName, const std::string& SessionName,
                                     const TABSDiskDatabaseData::Settings& settings);
  // Frees the database data once no session is attached.
  void FreeIfNoSessionsConnected(TABSDiskDatabaseData* Data);
  std::recursive_mutex& Mutex() { return FLock; }

 private:
  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TABSDiskDatabaseData>> FList;
};

}  // namespace kestrel::engine
