/*
 * Drives a TABSDatabase component through its life: it builds an engine session from the
 * component's public settings, connects it with a password retry loop, offers repair on open, and
 * on close shuts its datasets before the session. Open joins the TABSSession named by SessionName,
 * connects under SessionLock and copies the settings the file reports back into the component.
 * Transaction, truncate and table-list calls need a connected component and forward to FHandle.
 * Create, delete and repair need a disconnected one and use a fresh engine session.
 */
#include "engine/components/database.h"

#include <exception>

#include <algorithm>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/components/database_repair.h"
#include "engine/components/dataset.h"
#include "engine/components/session.h"
#include "engine/platform/code_page.h"
#include "engine/platform/os_file.h"
#include "engine/storage/cipher.h"
#include "engine/storage/db_header.h"
#include "engine/tables/cursor.h"
#include "engine/tables/database_data.h"
#include "engine/tables/table_data.h"

namespace kestrel::engine {

namespace {

// The native error that Connect treats as a refused password, the only one that leads to asking
// for another.
constexpr int32_t kIncorrectPasswordCode = 30445;

}  // namespace

// The key is derived from the password's 8-bit bytes; a character the code
// page lacks would turn into '?' and silently weaken or change the key, so it
// is refused instead. The message never quotes the password.
TABSPassword AnsiPassword(const std::string& Utf8Password, uint8_t Algorithm) {
  // Round trip through the code page: a character it lacks comes back changed, so back differs
  // from the input and the password is refused.
  std::string ansi = platform::Utf8ToAnsiString(Utf8Password);
  std::string back = platform::AnsiStringToUtf8(ansi);
  const bool faithful = back == Utf8Password;
  // The round-tripped copy is wiped whether or not it matched; ansi is wiped only on refusal,
  // since otherwise it moves into the result.
  SecureWipe(back);
  if (!faithful) {
    SecureWipe(ansi);
    throw EDatabaseError("The password contains characters that the code page " + platform::GetSystemAnsiCodePage() +
                         " cannot represent; use letters, digits and signs of that code page only");
  }
  TABSPassword result(std::move(ansi), Algorithm);
  return result;
}

TABSDatabase::TABSDatabase(bool Temporary) : FTemporary(Temporary) {}

TABSDatabase::~TABSDatabase() {
  try {
    // A destructor must not throw, so a failure from Close is dropped before the component leaves
    // its session and the password is wiped.
    Close();
  } catch (...) {
  }
  if (FSession) FSession->RemoveDatabase(this);
  SecureWipe(Password);
}

void TABSDatabase::SetDatabaseName(const std::string& Name) {
  // An unchanged name leaves the connection alone; any change closes first, so an open handle
  // never belongs to another name.
  if (Name == FDatabaseName) return;
  Close();
  FDatabaseName = Name;
}

void TABSDatabase::SetDatabaseFileName(const std::string& FileName) {
  if (FileName == FDatabaseFileName) return;
  Close();
  FDatabaseFileName = FileName;
}

void TABSDatabase::SetSessionName(const std::string& Name) {
  if (Name == FSessionName) return;
  Close();
  // A new session name also detaches the component from its old session; Open looks up and joins
  // the new one.
  if (FSession) FSession->RemoveDatabase(this);
  FSession = nullptr;
  FSessionName = Name;
}

bool TABSDatabase::Exists() const { return platform::FileExists(FDatabaseFileName); }

bool TABSDatabase::InTransaction() const { return FHandle && FHandle->InTransaction; }

std::unique_ptr<TABSLocalSession> TABSDatabase::NewEngineSession() const {
  auto s = std::make_unique<TABSLocalSession>();
  s->DatabaseName = FDatabaseName;
  s->DatabaseFileName = FDatabaseFileName;
  // Built afresh on each call, so a Password changed by OnPassword is used on the next try; the
  // conversion throws EDatabaseError when the code page cannot hold the password.
  s->Password = AnsiPassword(Password, CryptoAlgorithm);
  s->PageSize = PageSize;
  s->PageCountInExtent = PageCountInExtent;
  s->MaxSessionCount = MaxConnections;
  s->ReadOnly = ReadOnly;
  s->Exclusive = Exclusive;
  s->MultiUser = MultiUser;
  if (MultiUser) s->SessionName = FSessionName;
  return s;
}

// Connects a new engine session, asking for a password as long as the file
// refuses the one given and the application supplies another.
void TABSDatabase::Connect(std::unique_ptr<TABSLocalSession>& session) {
  // Each attempt needs a new engine session; the loop ends by rethrowing on any other error, in
  // silent mode, without OnPassword, or when OnPassword answers false.
  for (;;) {
    session = NewEngineSession();
    try {
      session->SetConnected(true);
      return;
    } catch (const EABSException& e) {
      session.reset();
      if (e.NativeError() != kIncorrectPasswordCode || SilentMode || !OnPassword || !OnPassword(*this)) throw;
    }
  }
}

void TABSDatabase::Open() {
  if (Connected()) return;
  if (FDatabaseName.empty() && !FTemporary) throw EDatabaseError("Database name missing");
  // The component joins and activates the named session before connecting; a temporary component
  // may have no name and no file yet.
  TABSSession* session = TABSSessionList::Instance().GetSessionByName(FSessionName);
  session->SetActive(true);
  session->AddDatabase(this);
  FSession = session;

  std::lock_guard guard(SessionLock());
  if (!FTemporary && !Exists()) {
    throw EDatabaseError(EABSException::FormatMessage("Database file '%s' does not exist", FDatabaseFileName));
  }
  std::unique_ptr<TABSLocalSession> handle;
  Connect(handle);

  if (handle->RepairNeeded && !SilentMode) RepairOnOpen(handle);
  // The component takes the values the file reports: a component set to PageSize 4096 that opens a
  // file made with 8192 ends with PageSize 8192.
  ReadOnly = handle->ReadOnly;
  PageSize = handle->PageSize;
  PageCountInExtent = handle->PageCountInExtent;
  MaxConnections = handle->MaxSessionCount;
  CryptoAlgorithm = handle->Password.CryptoAlgorithm;
  // FHandle is set only after every step has passed, so a throw anywhere above leaves the
  // component disconnected, and RepairOnOpen may call RepairDatabase, which needs a disconnected
  // component.
  FHandle = std::move(handle);
}

void TABSDatabase::Close() {
  // Closing the datasets can come back here through the session.
  if (!Connected() || FClosing) return;
  FClosing = true;
  // A close ends disconnected even when the disk refuses part of it, so the
  // file and its locks are let go; the first failure is raised afterwards.
  std::exception_ptr failure;
  try {
    CloseDataSets();
  } catch (...) {
    failure = std::current_exception();
  }
  // The handle leaves FHandle before the disconnect, so Connected() is already false, and the
  // handle is destroyed at scope end even if SetConnected(false) throws.
  std::unique_ptr<TABSLocalSession> handle = std::move(FHandle);
  FRefCount = 0;
  FClosing = false;
  try {
    handle->SetConnected(false);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TABSDatabase::CheckConnected() const {
  if (!Connected()) throw EDatabaseError("Cannot perform this operation on a closed database");
}

void TABSDatabase::StartTransaction() {
  CheckConnected();
  if (FHandle->InTransaction) throw EDatabaseError("Database is already within a transaction");
  FHandle->StartTransaction();
}

void TABSDatabase::Commit(bool DoFlushBuffers) {
  CheckConnected();
  FHandle->Commit(DoFlushBuffers);
}

int64_t TABSDatabase::TransactionChangedBytes() const {
  if (!FHandle || !FHandle->InTransaction || !FHandle->DatabaseData()) return 0;
  const TABSPageManager* pm = FHandle->DatabaseData()->PageManager();
  if (!pm) return 0;
  // Changed pages times page size: 3 changed pages of 4096 bytes give 12288.
  return static_cast<int64_t>(pm->SessionChangedPageCount(FHandle->SessionID)) * pm->PageSize();
}

void TABSDatabase::Rollback() {
  CheckConnected();
  FHandle->Rollback();
}

void TABSDatabase::FlushBuffers() {
  CheckConnected();
  FHandle->FlushBuffers();
}

void TABSDatabase::CreateDatabase() {
  // Needs a disconnected component; the throwaway engine session carries the current settings,
  // such as PageSize and MaxConnections, into the new file.
  if (Connected()) throw EABSException(20092, msg::DatabaseAlreadyOpen);
  NewEngineSession()->CreateDatabase();
}

TABSOperationEvents& TABSDatabase::OperationEvents(TABSDatabaseOperation Operation) {
  switch (Operation) {
    case TABSDatabaseOperation::dboRepair: return OnRepair;
    case TABSDatabaseOperation::dboCompact: return OnCompact;
    case TABSDatabaseOperation::dboChangePassword: return OnChangePassword;
    case TABSDatabaseOperation::dboChangeSettings: return OnChangeSettings;
  }
  return OnRepair;
}

// Step 8 of opening: a file that was not closed properly, or has the old
// format, is offered for repair. The handler decides, or the user through
// the program's dialogs; a program without either goes on unrepaired.
void TABSDatabase::RepairOnOpen(std::unique_ptr<TABSLocalSession>& handle) {
  TABSEngineDialogs* dialogs = EngineDialogs();
  // With neither an OnNeedRepair handler nor engine dialogs there is nobody to ask, so the file
  // stays open unrepaired.
  if (!OnNeedRepair && !dialogs) return;
  const bool oldFormat =
      handle->DatabaseData() && handle->DatabaseData()->DiskPageManager()->DBHeader().Version < kMinimumSoundVersion;
  const std::string question =
      oldFormat ? "Database file you are opening is of old format. It will be converted to the current Dodovidi "
                  "Dudodizo format now. It is recommended to make a backup of the database before continuing."
                : "Database file was not correctly closed last time. Do you want to repair it?";
  bool repair;
  // OnNeedRepair decides when set; otherwise an old-format file is only announced and then
  // repaired, and an improperly closed one is repaired only if the user confirms.
  if (OnNeedRepair) {
    repair = OnNeedRepair(*this, question, oldFormat);
  } else if (oldFormat) {
    dialogs->ShowInformation(question);
    repair = true;
  } else {
    repair = dialogs->ConfirmRepair(*this, question);
  }
  if (!repair) return;
  // The connection is dropped so the repair can work on the file alone; Connect reopens it
  // afterwards and may ask for a password again.
  handle->SetConnected(false);
  handle.reset();
  std::string log, backup;
  try {
    log = RepairDatabase(RepairKeepsBackup, &backup);
  } catch (const std::exception& e) {
    throw EABSException(20238, msg::RepairFailed, e.what());
  }
  if (!backup.empty()) {
    log += "The file as it was before the repair is kept as '" + backup + "'.\n";
  }
  if (!log.empty()) {
    // The log goes to OnMessage if set, else to a warning dialog, else nowhere.
    if (OnMessage) {
      OnMessage(*this, log);
    } else if (dialogs) {
      dialogs->ShowWarning(log);
    }
  }
  Connect(handle);
}

std::string TABSDatabase::RepairDatabase(bool KeepBackup, std::string* BackupFileName) {
  if (Connected()) throw EABSException(20092, msg::DatabaseAlreadyOpen);
  TABSRepairRequest request;
  request.DatabaseFileName = FDatabaseFileName;
  request.KeepBackup = KeepBackup;
  // Each session the repair asks for copies the component's settings, its password included, with
  // the file name replaced.
  request.NewSession = [this](const std::string& FileName) {
    std::unique_ptr<TABSLocalSession> s = NewEngineSession();
    s->DatabaseFileName = FileName;
    // The repair works on its own files alone.
    s->Exclusive = false;
    s->MultiUser = false;
    s->ReadOnly = false;
    return s;
  };
  TABSOperationProgress progress(*this, TABSDatabaseOperation::dboRepair);
  TABSRepairResult result = RepairDatabaseFile(request, progress);
  if (BackupFileName) *BackupFileName = result.BackupFileName;
  return result.Log;
}

void TABSDatabase::DeleteDatabase() {
  if (Connected()) throw EABSException(20092, msg::DatabaseAlreadyOpen);
  NewEngineSession()->DeleteDatabase();
}

void TABSDatabase::TruncateDatabase() {
  CheckConnected();
  FHandle->TruncateDatabase();
}

void TABSDatabase::GetTablesList(std::vector<std::string>& List) {
  CheckConnected();
  FHandle->GetTablesList(List);
}

bool TABSDatabase::TableExists(const std::string& TableName) {
  CheckConnected();
  return FHandle->TableExists(TableName);
}

int32_t TABSDatabase::GetDBFileConnectionsCount() {
  CheckConnected();
  return FHandle->GetDBFileConnectionsCount();
}

void TABSDatabase::AddDataSet(TABSDataSet* DataSet) {
  if (std::find(FDataSets.begin(), FDataSets.end(), DataSet) == FDataSets.end()) FDataSets.push_back(DataSet);
}

void TABSDatabase::RemoveDataSet(TABSDataSet* DataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), DataSet), FDataSets.end());
}

}  // namespace kestrel::engine

namespace kestrel::engine {

void TABSDatabase::CloseDataSets() {
  // Every dataset is closed even when one fails, so none keeps a cursor on
  // the session that goes away; the first failure is raised afterwards.
  std::exception_ptr failure;
  while (!FDataSets.empty()) {
    // Datasets close from the last one added; each is removed after its Close whether that failed
    // or not, so a failing dataset is not tried again.
    TABSDataSet* ds = FDataSets.back();
    try {
      ds->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    RemoveDataSet(ds);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrel::engine
