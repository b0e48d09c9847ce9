// TABSDatabase: the component that names a database file and connects to it.
// Under a connected component sits one engine session that reaches the
// shared database data of the file. Transactions start, commit and roll back
// here. The engine shows no windows: questions (password, repair) go to
// callbacks the application sets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/long_operation.h"
#include "engine/tables/base_session.h"

namespace kestrel::engine {

class TABSDataSet;
class TABSSession;

// The long operations that rewrite a database file, as their events name them.
enum class TABSLongOperation { loCompact, loChangePassword, loChangeSettings };

inline constexpr const char* kEngineVersionText = "7.94 ";

// A UTF-8 password as the engine's 8-bit password record; a password with a
// character the system code page cannot hold raises EDatabaseError.
TABSPassword AnsiPassword(const std::string& Utf8Password, uint8_t Algorithm);

class TABSDatabase {
 public:
  explicit TABSDatabase(bool Temporary = false);
  ~TABSDatabase();
  TABSDatabase(const TABSDatabase&) = delete;
  TABSDatabase& operator=(const TABSDatabase&) = delete;

  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool Value) { Value ? Open() : Close(); }
  void Open();
  void Close();

  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Name);
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  // Changing the file of a connected component disconnects it first.
  void SetDatabaseFileName(const std::string& FileName);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Name);

  std::string Password;  // UTF-8; stored in the engine's ANSI code page
  uint8_t CryptoAlgorithm = 0;
  int32_t PageSize = 4096;
  int32_t PageCountInExtent = 8;
  int32_t MaxConnections = 500;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool MultiUser = false;
  bool KeepConnection = true;
  bool HandleShared = false;
  bool SilentMode = false;
  bool DisableTempFiles = false;

  // Asked when the file needs a password; sets Password and answers whether
  // to try again.
  std::function<bool(TABSDatabase&)> OnPassword;
  // Asked when the file was not closed properly (or has an old format);
  // the text is the question to put to the user; true repairs.
  std::function<bool(TABSDatabase&, const std::string& Question, bool OldFormat)> OnNeedRepair;
  // Shows a repair log or other notice to the user.
  std::function<void(TABSDatabase&, const std::string& Text)> OnMessage;
  // Before, progress and after of the long operations; unassigned, the
  // engine's wait window shows them unless in silent mode.
  TABSOperationEvents OnRepair;
  TABSOperationEvents OnCompact;
  TABSOperationEvents OnChangePassword;
  TABSOperationEvents OnChangeSettings;
  TABSOperationEvents& OperationEvents(TABSDatabaseOperation Operation);
  // Whether the repair of opening keeps a copy of the file as it was.
  bool RepairKeepsBackup = true;

  // Before, progress (percent done; false stops the operation) and after a
  // long operation that rewrites the file. The after event also follows a
  // failed or stopped operation.
  std::function<void(TABSDatabase&, TABSLongOperation)> OnLongOperationBefore;
  std::function<bool(TABSDatabase&, TABSLongOperation, int Percent)> OnLongOperationProgress;
  std::function<void(TABSDatabase&, TABSLongOperation)> OnLongOperationAfter;

  std::string CurrentVersion() const { return kEngineVersionText; }
  bool Exists() const;
  bool Temporary() const { return FTemporary; }
  bool InTransaction() const;
  TABSLocalSession* Handle() const { return FHandle.get(); }
  TABSSession* Session() const { return FSession; }

  void StartTransaction();
  void Commit(bool DoFlushBuffers = true);
  // Bytes of the pages the open transaction has changed: they are held in
  // memory until Commit. 0 outside a transaction or when disconnected.
  int64_t TransactionChangedBytes() const;
  void Rollback();
  void FlushBuffers();

  void CreateDatabase();
  void DeleteDatabase();
  // Rebuilds the file from every table and record that can still be read
  // (see database_repair.h) and replaces it only once the new file is
  // complete. Works on a disconnected component; returns a log of what was
  // found wrong. With KeepBackup the file as it was stays next to it, its
  // name in BackupFileName. Progress goes to OnRepair or the wait window.
  std::string RepairDatabase(bool KeepBackup = true, std::string* BackupFileName = nullptr);
  void TruncateDatabase();
  // Rewrite the file of a disconnected component: every table is copied into
  // a new file beside it, which replaces the old one only once complete; on
  // any failure the old file stays as it was. A new password of "" stores
  // the database plain. Password and CryptoAlgorithm (or the page settings)
  // follow the new file.
  void CompactDatabase();
  void ChangePassword(const std::string& NewPassword, uint8_t NewCryptoAlgorithm);
  void ChangeDatabaseSettings(int32_t NewPageSize, int32_t NewPageCountInExtent, int32_t NewMaxConnections);
  void GetTablesList(std::vector<std::string>& List);
  bool TableExists(const std::string& TableName);
  int32_t GetDBFileConnectionsCount();

  // Datasets currently using this component.
  void AddDataSet(TABSDataSet* DataSet);
  void RemoveDataSet(TABSDataSet* DataSet);
  const std::vector<TABSDataSet*>& DataSets() const { return FDataSets; }
  void CloseDataSets();

  // Reference count kept by the session for datasets opened on demand.
  void AddReference() { ++FRefCount; }
  int32_t ReleaseReference() { return FRefCount > 0 ? --FRefCount : 0; }

 private:
  void CheckConnected() const;
  std::unique_ptr<TABSLocalSession> NewEngineSession() const;
  void Connect(std::unique_ptr<TABSLocalSession>& session);
  void RewriteDatabase(TABSLongOperation Operation, const std::string& NewPassword, uint8_t NewCryptoAlgorithm,
                       int32_t NewPageSize, int32_t NewPageCountInExtent, int32_t NewMaxConnections);
  void RepairOnOpen(std::unique_ptr<TABSLocalSession>& handle);

  std::string FDatabaseName;
  std::string FDatabaseFileName;
  std::string FSessionName = "Default";
  bool FTemporary;
  TABSSession* FSession = nullptr;
  std::unique_ptr<TABSLocalSession> FHandle;
  std::vector<TABSDataSet*> FDataSets;
  int32_t FRefCount = 0;
  bool FClosing = false;
};

}  // namespace kestrel::engine
