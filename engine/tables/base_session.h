// The engine side of one connection: who the connection is (session number,
// flags, password) and whether it is inside a transaction. A local session
// attaches to the one database-data object of its file and session name,
// which holds the open file; the list of those objects is process-wide.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/db_header.h"

namespace kestrel::engine {

class TABSDiskDatabaseData;

class TABSBaseSession {
 public:
  virtual ~TABSBaseSession() = default;

  virtual bool GetConnected() const = 0;
  virtual void SetConnected(bool Value) = 0;
  virtual bool GetSuppressDBHeaderErrors() const = 0;
  virtual void SetSuppressDBHeaderErrors(bool Value) = 0;
  virtual void CreateDatabase() = 0;
  virtual void DeleteDatabase() = 0;
  virtual void RenameDatabase(const std::string& NewDatabaseFileName) = 0;
  virtual void GetTablesList(std::vector<std::string>& List) = 0;
  virtual bool TableExists(const std::string& TableName) = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit(bool DoFlushBuffers) = 0;
  virtual void Rollback() = 0;
  virtual void FlushBuffers() = 0;

  // Last autoincrement value this session produced per field object id.
  void SetSequenceValue(int32_t FieldObjectID, int64_t Value) { FSequenceValues[FieldObjectID] = Value; }
  bool GetSequenceValue(int32_t FieldObjectID, int64_t& Value) const;

  std::string DatabaseName;
  std::string DatabaseFileName;
  int32_t SessionID = -1;
  bool InTransaction = false;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  std::string Login;
  int32_t MaxSessionCount = 500;
  bool RepairNeeded = false;
  bool MultiUser = false;
  std::string SessionName;

 private:
  std::map<int32_t, int64_t> FSequenceValues;
};

class TABSLocalSession : public TABSBaseSession {
 public:
  TABSLocalSession() = default;
  ~TABSLocalSession() override;

  bool GetConnected() const override { return FDatabaseData != nullptr; }
  void SetConnected(bool Value) override;
  bool GetSuppressDBHeaderErrors() const override;
  void SetSuppressDBHeaderErrors(bool Value) override;
  void CreateDatabase() override;
  void DeleteDatabase() override;
  void RenameDatabase(const std::string& NewDatabaseFileName) override;
  void GetTablesList(std::vector<std::string>& List) override;
  bool TableExists(const std::string& TableName) override;
  void StartTransaction() override;
  void Commit(bool DoFlushBuffers) override;
  void Rollback() override;
  void FlushBuffers() override;
  void TruncateDatabase();
  int32_t GetDBFileConnectionsCount();

  TABSDiskDatabaseData* DatabaseData() const { return FDatabaseData; }

  TABSPassword Password;
  int32_t PageSize = 4096;
  int32_t PageCountInExtent = 8;

 private:
  TABSDiskDatabaseData* FDatabaseData = nullptr;
};

}  // namespace kestrel::engine
