#include "engine/storage/table_lock_manager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "engine/storage/disk_page_manager.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using test::NativeCode;
using test::TempDir;

constexpr const char* kTypeNames[] = {"ltIS", "ltS", "ltSIRW", "ltXIRW", "ltRW", "ltU", "ltX"};

// One process's view of a database with one table's locks file: its own
// file handle, lock manager and locks file, as a separate process has.
struct LockSide {
  explicit LockSide(const std::string& path, int32_t locksPage, bool exclusive = false) {
    bool ro = false, repair = false, multi = !exclusive;
    pm.OpenDatabase(path, {}, ro, repair, exclusive, multi);
    manager = std::make_unique<TABSDatabaseTableLockManager>(kSessions, &pm);
    manager->SetTryCountLimit(2);
    file = std::make_unique<TABSTableLocksFile>(&pm);
    file->OpenFile(locksPage);
  }
  static constexpr int32_t kSessions = 3;
  TABSDiskPageManager pm;
  std::unique_ptr<TABSDatabaseTableLockManager> manager;
  std::unique_ptr<TABSTableLocksFile> file;
};

class TableLockManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("locks.rbp");
    TABSDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 4056, 8);
    TABSTableLocksFile a(&pm), b(&pm);
    tableA = a.CreateFile(LockSide::kSessions);
    tableB = b.CreateFile(LockSide::kSessions);
    pm.ApplyChanges(kSystemSessionID);
    pm.CloseDatabase();
  }
  bool Lock(LockSide& side, int32_t session, TABSLockType type, bool allowXIRW = false) {
    return side.manager->LockTable(session, type, allowXIRW, false, 1, 1, *side.file);
  }

  TempDir dir;
  std::string path;
  int32_t tableA = -1;
  int32_t tableB = -1;
};

// Every pair of the compatibility table, held by a forked process and asked
// for by this one: granted exactly when the table says compatible.
TEST_F(TableLockManagerTest, CompatibilityMatrixAcrossTwoProcesses) {
  for (int held = ltIS; held <= ltX; ++held) {
    for (int requested = ltIS; requested <= ltX; ++requested) {
      int toParent[2], toChild[2];
      ASSERT_EQ(pipe(toParent), 0);
      ASSERT_EQ(pipe(toChild), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int status = 1;
        std::unique_ptr<LockSide> holder;
        try {
          holder = std::make_unique<LockSide>(path, tableA);
          if (Lock(*holder, 0, static_cast<TABSLockType>(held))) status = 0;
        } catch (...) {
        }
        char c = static_cast<char>(status);
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);  // hold the lock until the parent has asked
        _exit(status);
      }
      char c = 1;
      ASSERT_EQ(read(toParent[0], &c, 1), 1);
      ASSERT_EQ(c, 0) << kTypeNames[held] << " not taken by the holder";
      {
        LockSide asker(path, tableA);
        const bool granted = Lock(asker, 1, static_cast<TABSLockType>(requested));
        EXPECT_EQ(granted, LockTypesCompatible(static_cast<TABSLockType>(held), static_cast<TABSLockType>(requested)))
            << "held " << kTypeNames[held] << ", requested " << kTypeNames[requested];
        if (granted) {
          EXPECT_TRUE(asker.manager->UnlockTable(1, static_cast<TABSLockType>(requested), false, false, *asker.file));
        }
        EXPECT_EQ(asker.manager->SessionLocks(1).Count(), 0);
      }
      (void)!write(toChild[1], &c, 1);
      int status = 0;
      waitpid(pid, &status, 0);
      for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
    }
  }
}

TEST_F(TableLockManagerTest, CountsLogicalLocksAndRecordLocks) {
  LockSide one(path, tableA), other(path, tableA);
  // ltSIRW twice is refused; ltS twice counts and needs two releases.
  EXPECT_TRUE(Lock(one, 0, ltSIRW));
  EXPECT_FALSE(Lock(one, 0, ltSIRW));
  EXPECT_TRUE(Lock(one, 0, ltS));
  EXPECT_TRUE(Lock(one, 0, ltS));
  EXPECT_TRUE(one.manager->UnlockTable(0, ltS, false, false, *one.file));
  EXPECT_FALSE(Lock(other, 1, ltRW));  // still one ltS
  EXPECT_TRUE(one.manager->UnlockTable(0, ltS, false, false, *one.file));
  EXPECT_TRUE(Lock(other, 1, ltRW));
  EXPECT_TRUE(other.manager->UnlockTable(1, ltRW, false, false, *other.file));
  EXPECT_TRUE(one.manager->UnlockTable(0, ltSIRW, false, false, *one.file));
  EXPECT_EQ(NativeCode([&] { one.manager->UnlockTable(0, ltSIRW, false, false, *one.file); }), 20202);
  EXPECT_TRUE(one.manager->UnlockTable(0, ltSIRW, false, true, *one.file));

  // A weaker lock under ltX stays logical and gets its byte when ltX goes.
  EXPECT_TRUE(Lock(one, 0, ltX));
  EXPECT_TRUE(Lock(one, 0, ltS));
  EXPECT_FALSE(one.manager->SessionLocks(0).Items()[1].HasPhysicalLock);
  EXPECT_TRUE(one.manager->UnlockTable(0, ltX, false, false, *one.file));
  EXPECT_TRUE(one.manager->SessionLocks(0).Items()[0].HasPhysicalLock);
  EXPECT_FALSE(Lock(other, 1, ltRW));  // the ltS byte is held now
  EXPECT_TRUE(Lock(other, 1, ltIS));
  EXPECT_TRUE(other.manager->UnlockTable(1, ltIS, false, false, *other.file));
  EXPECT_TRUE(one.manager->UnlockTable(0, ltS, false, false, *one.file));

  // ltX on table A does not make a lock on table B logical.
  TABSTableLocksFile fileB(&one.pm), otherB(&other.pm);
  fileB.OpenFile(tableB);
  otherB.OpenFile(tableB);
  EXPECT_TRUE(Lock(one, 0, ltX));
  EXPECT_TRUE(one.manager->LockTable(0, ltS, false, false, 1, 1, fileB));
  EXPECT_TRUE(one.manager->SessionLocks(0).Items()[1].HasPhysicalLock);
  EXPECT_FALSE(other.manager->LockTable(1, ltRW, false, false, 1, 1, otherB));
  EXPECT_TRUE(one.manager->UnlockTable(0, ltS, false, false, fileB));
  EXPECT_TRUE(one.manager->UnlockTable(0, ltX, false, false, *one.file));

  // A record locked by another session is reported, by itself it is not.
  const TABSPageItemID rec{12, 3}, elsewhere{12, 4};
  EXPECT_TRUE(one.manager->LockRecord(0, *one.file, 1, 1, rec));
  EXPECT_FALSE(one.manager->LockRecord(0, *one.file, 1, 1, elsewhere));  // one record lock per table
  EXPECT_TRUE(other.manager->IsRecordLocked(1, *other.file, rec));
  EXPECT_FALSE(other.manager->IsRecordLocked(1, *other.file, elsewhere));
  EXPECT_FALSE(one.manager->IsRecordLocked(0, *one.file, rec));
  EXPECT_FALSE(other.manager->LockRecord(1, *other.file, 1, 2, rec));
  EXPECT_TRUE(other.manager->LockRecord(1, *other.file, 1, 1, elsewhere));
  EXPECT_TRUE(one.manager->UnlockRecord(0, *one.file, rec));
  EXPECT_TRUE(other.manager->UnlockRecord(1, *other.file, elsewhere));
  EXPECT_FALSE(other.manager->IsRecordLocked(1, *other.file, rec));

  // A session number beyond the locks file's slots.
  EXPECT_EQ(NativeCode([&] { Lock(one, LockSide::kSessions, ltS); }), 20200);
}

// Before a commit, intent write locks become read-write locks, which wait
// for readers; afterwards the transaction's write locks are gone.
TEST_F(TableLockManagerTest, TransactionLocksAroundCommit) {
  LockSide writer(path, tableA), reader(path, tableA);
  EXPECT_TRUE(Lock(writer, 0, ltXIRW));
  EXPECT_TRUE(Lock(reader, 1, ltS));  // readers go on during the transaction
  EXPECT_FALSE(writer.manager->AddRWLocksBeforeCommit(0));
  EXPECT_EQ(writer.manager->SessionLocks(0).Count(), 1);
  EXPECT_TRUE(reader.manager->UnlockTable(1, ltS, false, false, *reader.file));
  EXPECT_TRUE(writer.manager->AddRWLocksBeforeCommit(0));
  EXPECT_FALSE(Lock(reader, 1, ltS));  // the commit is being written
  EXPECT_TRUE(writer.manager->ClearTransactionLocks(0));
  EXPECT_EQ(writer.manager->SessionLocks(0).Count(), 0);
  EXPECT_TRUE(Lock(reader, 1, ltRW));
  EXPECT_TRUE(reader.manager->UnlockTable(1, ltRW, false, false, *reader.file));
}

TEST_F(TableLockManagerTest, ExclusiveDatabaseNeverTouchesLockBytes) {
  LockSide only(path, tableA, true);
  EXPECT_TRUE(Lock(only, 0, ltX));
  EXPECT_TRUE(Lock(only, 1, ltX));
  EXPECT_EQ(only.manager->SessionLocks(0).Count(), 0);
  EXPECT_FALSE(only.file->IsTableLockedByAnyOtherSession(1, ltS));
  EXPECT_TRUE(only.manager->UnlockTable(0, ltX, false, false, *only.file));
}

}  // namespace
}  // namespace kestrel::engine
