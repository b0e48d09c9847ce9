/*
 * Manages the process-wide session list and, for each session, the database components it knows
 * and the temporary ones it owns. Every session operation takes the one recursive session lock, so
 * a locked method can call another that locks again, as OpenDatabase does through SetActive.
 * Activating a session activates the default session first. OpenDatabase and CloseDatabase pair up
 * through the component's reference count.
 */
#include "engine/components/session.h"

#include <algorithm>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/components/database.h"
#include "engine/platform/collation.h"

namespace kestrel::engine {

namespace {

// Compares names case-insensitively by upper-casing both through the platform collation.
bool SameName(const std::string& a, const std::string& b) {
  return platform::AnsiUpperCase(a) == platform::AnsiUpperCase(b);
}

}  // namespace

std::recursive_mutex& SessionLock() {
  static std::recursive_mutex lock;
  return lock;
}

TABSSession::TABSSession(const std::string& SessionName) : FSessionName(SessionName) {}

TABSSession::~TABSSession() {
  try {
    // Deactivating closes the session's databases, and any exception is swallowed because a
    // destructor must not throw.
    SetActive(false);
  } catch (...) {
  }
}

void TABSSession::SetSessionName(const std::string& Name) {
  if (FActive) SetActive(false);
  FSessionName = Name;
}

void TABSSession::SetActive(bool Value) {
  std::lock_guard guard(SessionLock());
  if (Value == FActive) return;
  if (Value) {
    // OnStartup runs before the name check, so the handler can still supply a missing session
    // name.
    if (OnStartup) OnStartup(*this);
    if (FSessionName.empty()) throw EDatabaseError("Session name missing");
    TABSSession* def = TABSSessionList::Instance().DefaultSession();
    // When this is the default session, def equals this, which stops the recursion.
    if (def != this && !def->Active()) def->SetActive(true);
    FActive = true;
    return;
  }
  // Closes the databases in reverse order of registration, then destroys the temporary components
  // this session owns.
  for (auto it = FDatabases.rbegin(); it != FDatabases.rend(); ++it) (*it)->Close();
  FTemporaryDatabases.clear();
  FActive = false;
}

void TABSSession::AddDatabase(TABSDatabase* Database) {
  if (std::find(FDatabases.begin(), FDatabases.end(), Database) == FDatabases.end()) FDatabases.push_back(Database);
}

void TABSSession::RemoveDatabase(TABSDatabase* Database) {
  FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), Database), FDatabases.end());
}

TABSDatabase* TABSSession::FindDatabase(const std::string& DatabaseName) const {
  for (TABSDatabase* db : FDatabases) {
    if (SameName(db->DatabaseName(), DatabaseName)) return db;
  }
  return nullptr;
}

TABSDatabase* TABSSession::OpenDatabase(const std::string& DatabaseName) {
  std::lock_guard guard(SessionLock());
  SetActive(true);
  TABSDatabase* db = FindDatabase(DatabaseName);
  if (!db) {
    // A component for an unknown name is created silent, takes the session's name and
    // KeepConnections, and is owned by this session.
    auto temporary = std::make_unique<TABSDatabase>(true);
    temporary->SetSessionName(FSessionName);
    temporary->SetDatabaseName(DatabaseName);
    temporary->KeepConnection = KeepConnections;
    temporary->SilentMode = true;
    db = temporary.get();
    FTemporaryDatabases.push_back(std::move(temporary));
  }
  db->Open();
  // The reference is counted only after Open succeeds, yet a new temporary component stays owned
  // even if Open throws.
  db->AddReference();
  return db;
}

void TABSSession::CloseDatabase(TABSDatabase* Database) {
  std::lock_guard guard(SessionLock());
  // Two OpenDatabase calls need two CloseDatabase calls before Close runs, and with KeepConnection
  // set Close never runs here.
  if (Database->ReleaseReference() > 0 || Database->KeepConnection) return;
  Database->Close();
  if (Database->Temporary()) {
    RemoveDatabase(Database);
    FTemporaryDatabases.erase(std::remove_if(FTemporaryDatabases.begin(), FTemporaryDatabases.end(),
                                             [&](const auto& p) { return p.get() == Database; }),
                              FTemporaryDatabases.end());
  }
}

TABSSessionList& TABSSessionList::Instance() {
  static TABSSessionList list;
  return list;
}

// The default session is owned through FDefault and also listed in FSessions, so a search by its
// name finds it too.
TABSSessionList::TABSSessionList() : FDefault(std::make_unique<TABSSession>(kDefaultSessionName)) {
  FSessions.push_back(FDefault.get());
}

TABSSession* TABSSessionList::FindSession(const std::string& SessionName) {
  std::lock_guard guard(SessionLock());
  if (SessionName.empty()) return FDefault.get();
  for (TABSSession* s : FSessions) {
    if (SameName(s->SessionName(), SessionName)) return s;
  }
  return nullptr;
}

TABSSession* TABSSessionList::GetSessionByName(const std::string& SessionName) {
  TABSSession* s = FindSession(SessionName);
  if (!s) throw EABSException(20002, msg::InvalidSessionName, SessionName);
  return s;
}

TABSSession* TABSSessionList::OpenSession(const std::string& SessionName) {
  std::lock_guard guard(SessionLock());
  TABSSession* s = FindSession(SessionName);
  if (!s) {
    // Sessions created here are owned by the list, while sessions given to AddSession are only
    // listed.
    FOwnedSessions.push_back(std::make_unique<TABSSession>(SessionName));
    s = FOwnedSessions.back().get();
    FSessions.push_back(s);
  }
  s->SetActive(true);
  return s;
}

void TABSSessionList::AddSession(TABSSession* Session) {
  std::lock_guard guard(SessionLock());
  if (std::find(FSessions.begin(), FSessions.end(), Session) == FSessions.end()) FSessions.push_back(Session);
}

void TABSSessionList::RemoveSession(TABSSession* Session) {
  std::lock_guard guard(SessionLock());
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), Session), FSessions.end());
}

}  // namespace kestrel::engine
