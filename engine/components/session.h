// Session components: named groups of database components. The process has
// one list of sessions with a default session named "Default" that every
// component naming no session belongs to, and one session lock that every
// session operation takes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel::engine {

class TABSDatabase;

inline constexpr const char* kDefaultSessionName = "Default";

std::recursive_mutex& SessionLock();

class TABSSession {
 public:
  explicit TABSSession(const std::string& SessionName = {});
  ~TABSSession();
  TABSSession(const TABSSession&) = delete;
  TABSSession& operator=(const TABSSession&) = delete;

  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Name);
  bool Active() const { return FActive; }
  void SetActive(bool Value);
  bool KeepConnections = true;
  std::function<void(TABSSession&)> OnStartup;

  // Database components that belong to this session.
  void AddDatabase(TABSDatabase* Database);
  void RemoveDatabase(TABSDatabase* Database);
  TABSDatabase* FindDatabase(const std::string& DatabaseName) const;
  // Finds the component of that name or creates a temporary one, connects it
  // and counts one more user.
  TABSDatabase* OpenDatabase(const std::string& DatabaseName);
  // One user fewer; at none, and unless it keeps its connection, the
  // component is closed (a temporary one is freed).
  void CloseDatabase(TABSDatabase* Database);

 private:
  std::string FSessionName;
  bool FActive = false;
  std::vector<TABSDatabase*> FDatabases;
  std::vector<std::unique_ptr<TABSDatabase>> FTemporaryDatabases;
};

class TABSSessionList {
 public:
  static TABSSessionList& Instance();

  TABSSession* DefaultSession() { return FDefault.get(); }
  // Names compare without regard to case; an empty name is the default session.
  TABSSession* FindSession(const std::string& SessionName);
  // As FindSession; an unknown name raises 20002.
  TABSSession* GetSessionByName(const std::string& SessionName);
  TABSSession* OpenSession(const std::string& SessionName);
  void AddSession(TABSSession* Session);
  void RemoveSession(TABSSession* Session);

 private:
  TABSSessionList();

  std::unique_ptr<TABSSession> FDefault;
  std::vector<TABSSession*> FSessions;
  std::vector<std::unique_ptr<TABSSession>> FOwnedSessions;
};

}  // namespace kestrel::engine
