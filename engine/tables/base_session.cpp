/*
 * Implements the base session's sequence lookup and a local session that connects by attaching to
 * a shared database-data object taken from the process-wide list. Connecting and disconnecting run
 * under the list's mutex, and on failure the data object goes back to the list to be freed if no
 * session remains connected. Create, delete and rename of the database file require a disconnected
 * session, while table queries and transactions go through the attached object.
 */
#include "engine/tables/base_session.h"

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/tables/database_data.h"

namespace kestrel::engine {

// A field this session never set returns false and leaves Value untouched.
bool TABSBaseSession::GetSequenceValue(int32_t FieldObjectID, int64_t& Value) const {
  auto it = FSequenceValues.find(FieldObjectID);
  if (it == FSequenceValues.end()) return false;
  Value = it->second;
  return true;
}

// A failing disconnect is swallowed so the destructor does not throw.
TABSLocalSession::~TABSLocalSession() {
  try {
    SetConnected(false);
  } catch (...) {
  }
}

void TABSLocalSession::SetConnected(bool Value) {
  TABSDiskDatabaseList& list = TABSDiskDatabaseList::Instance();
  // Locked before the GetConnected check so two threads cannot both attach or detach.
  std::lock_guard guard(list.Mutex());
  if (Value == GetConnected()) return;
  if (Value) {
    TABSDiskDatabaseData::Settings settings{ReadOnly, MaxSessionCount, Password, PageSize, PageCountInExtent};
    // The session name is passed only in multi-user mode; otherwise an empty string is.
    TABSDiskDatabaseData* data = list.FindOrCreate(DatabaseFileName, MultiUser ? SessionName : std::string(), settings);
    try {
      data->ConnectSession(this);
    } catch (...) {
      // The object may have been created just for this session; it is freed if nothing is
      // connected.
      list.FreeIfNoSessionsConnected(data);
      throw;
    }
    // A file already opened by other sessions was checked with their
    // password; a second session must bring the same one.
    if (data->Encrypted() && !data->Password().Password.empty() &&
        data->Password().Password != Password.Password) {
      // Disconnect errors are ignored so the password error below is the one raised.
      try {
        data->DisconnectSession(this);
      } catch (...) {
      }
      list.FreeIfNoSessionsConnected(data);
      throw EABSException(20298, msg::DatabasePasswordInvalid);
    }
    // GetConnected tests this pointer, so it is set only after every check passed.
    FDatabaseData = data;
    // The session takes the file's actual settings, which may differ from the ones it asked for.
    Password = data->Password();
    PageSize = data->PageSize();
    PageCountInExtent = data->PageCountInExtent();
    MaxSessionCount = data->MaxSessionCount();
  } else {
    // Cleared first, so even a throwing DisconnectSession leaves the session disconnected.
    TABSDiskDatabaseData* data = FDatabaseData;
    FDatabaseData = nullptr;
    try {
      data->DisconnectSession(this);
    } catch (...) {
      list.FreeIfNoSessionsConnected(data);
      throw;
    }
    list.FreeIfNoSessionsConnected(data);
  }
}

bool TABSLocalSession::GetSuppressDBHeaderErrors() const {
  return FDatabaseData && FDatabaseData->GetSuppressDBHeaderErrors();
}

void TABSLocalSession::SetSuppressDBHeaderErrors(bool Value) {
  if (FDatabaseData) FDatabaseData->SetSuppressDBHeaderErrors(Value);
}

void TABSLocalSession::CreateDatabase() {
  if (FDatabaseData) throw EABSException(20092, msg::DatabaseAlreadyOpen);
  // Created writable regardless of ReadOnly, on a standalone object outside the list that is
  // destroyed on return.
  TABSDiskDatabaseData::Settings settings{false, MaxSessionCount, Password, PageSize, PageCountInExtent};
  TABSDiskDatabaseData data(DatabaseFileName, SessionName, settings);
  data.CreateDatabase();
}

void TABSLocalSession::DeleteDatabase() {
  if (FDatabaseData) throw EABSException(20092, msg::DatabaseAlreadyOpen);
  TABSDatabaseFile file;
  file.SetFileName(DatabaseFileName);
  file.DeleteFile();
}

void TABSLocalSession::RenameDatabase(const std::string& NewDatabaseFileName) {
  if (FDatabaseData) throw EABSException(20092, msg::DatabaseAlreadyOpen);
  TABSDatabaseFile::RenameFile(DatabaseFileName, NewDatabaseFileName);
  DatabaseFileName = NewDatabaseFileName;
}

void TABSLocalSession::GetTablesList(std::vector<std::string>& List) {
  if (!FDatabaseData) throw EABSException(20151, msg::PointerIsNil);
  FDatabaseData->GetTablesList(List);
}

bool TABSLocalSession::TableExists(const std::string& TableName) {
  if (!FDatabaseData) throw EABSException(20151, msg::PointerIsNil);
  return FDatabaseData->TableExists(TableName);
}

// Only the flag is set; the data object is first involved at Commit or Rollback.
void TABSLocalSession::StartTransaction() { InTransaction = true; }

void TABSLocalSession::Commit(bool DoFlushBuffers) {
  if (!InTransaction) throw EABSException(20229, msg::NotInTransaction);
  FDatabaseData->Commit(SessionID, DoFlushBuffers);
  // Cleared only after success; if Commit throws the session stays in the transaction, and
  // Rollback behaves the same.
  InTransaction = false;
}

void TABSLocalSession::Rollback() {
  if (!InTransaction) throw EABSException(20229, msg::NotInTransaction);
  FDatabaseData->Rollback(SessionID);
  InTransaction = false;
}

void TABSLocalSession::FlushBuffers() {
  if (FDatabaseData) FDatabaseData->FlushBuffers();
}

void TABSLocalSession::TruncateDatabase() {
  if (FDatabaseData) FDatabaseData->TruncateDatabase();
}

// A disconnected session reports zero.
int32_t TABSLocalSession::GetDBFileConnectionsCount() {
  return FDatabaseData ? FDatabaseData->GetDBFileConnectionsCount() : 0;
}

}  // namespace kestrel::engine
