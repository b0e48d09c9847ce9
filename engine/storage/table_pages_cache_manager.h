// Multi-user bookkeeping that decides when a cached page may be trusted: per
// session, the tables it holds shared or read-write locks on, whether it has
// loaded each table's current state, and the table it is working with now.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel::engine {

struct TABSDTPCTableInfo {
  int32_t TableID = 0;
  int32_t TableSLockCount = 0;
  int32_t TableRWLockCount = 0;
  bool IsMostUpdatedLoaded = false;
  int32_t TableState = -1;
};

struct TABSDTPCSessionInfo {
  std::vector<TABSDTPCTableInfo> FTableInfo;
  std::vector<int32_t> FWorkTableIDs;
};

class TABSDiskTablePagesCacheManager {
 public:
  void TableIsSLocked(int32_t SessionID, int32_t TableID);
  void TableIsSUnlocked(int32_t SessionID, int32_t TableID);
  void TableIsRWLocked(int32_t SessionID, int32_t TableID);
  void TableIsRWUnlocked(int32_t SessionID, int32_t TableID);
  bool GetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID);
  void SetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID, int32_t TableState);
  void BeginWorkWithTable(int32_t SessionID, int32_t TableID);
  void EndWorkWithTable(int32_t SessionID, int32_t TableID);
  bool GetWorkTableState(int32_t SessionID, int32_t& WorkTableState);

 private:
  TABSDTPCSessionInfo& Session(int32_t SessionID);
  TABSDTPCTableInfo& Table(int32_t SessionID, int32_t TableID);

  std::vector<TABSDTPCSessionInfo> FSessionInfo;  // indexed by session number + 2
};

}  // namespace kestrel::engine
