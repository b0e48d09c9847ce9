// TABSDiskPageManager: the page manager of a database file. It owns the file,
// keeps the fixed start of the file (header, crypto header, locked bytes, last
// object ID), takes the named byte locks, hands out object IDs, reads and
// writes pages, and commits a session's changes between the header's commit
// markers (WriteChangesState 1 before the pages, 2 and State + 1 after).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/cipher.h"
#include "engine/storage/database_file.h"
#include "engine/storage/db_header.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/table_pages_cache_manager.h"

namespace kestrel::engine {

class TABSDatabaseFreeSpaceManager;

// Smallest page a file may declare: room for the page header and the
// structures later layers put on one page.
inline constexpr int32_t kMinPageSize = 512;

class TABSDiskPageManager : public TABSPageManager {
 public:
  TABSDiskPageManager();
  ~TABSDiskPageManager() override;

  void CreateAndOpenDatabase(const std::string& DatabaseFileName, const TABSPassword& Password,
                             uint16_t PageSize, uint16_t ExtentPageCount);
  void OpenDatabase(const std::string& DatabaseFileName, const TABSPassword& Password,
                    bool& ReadOnly, bool& RepairNeeded, bool Exclusive, bool& aMultiUser);
  void CloseDatabase();

  void ReadDBHeader();
  void WriteDBHeader();
  // Single-user and read-write: nobody else changes the file, so the header
  // and the maps in memory are ahead of it between commits.
  bool SoleWriter() const;
  // A change that spans several commits (indexes built after their
  // records): from BeginLongChange to EndLongChange the header's marker
  // stays at 1 through every commit, so a file left in between (a process
  // that dies, a build that fails) asks for repair when opened. Only a sole
  // writer can hold one; false otherwise.
  // Long changes nest (one per table); the marker clears with the last.
  bool BeginLongChange();
  void EndLongChange();
  bool InLongChange() const { return FLongChanges > 0; }
  void ReadCryptoHeader();
  void WriteCryptoHeader();
  void ReadLockedBytes();
  void WriteLockedBytes();

  bool LockDBHeader();
  bool UnlockDBHeader();
  bool LockFreeSpaceManager();
  bool UnlockFreeSpaceManager();
  bool LockTables();
  bool UnlockTables();
  bool LockLastObjectID();
  bool UnlockLastObjectID();
  bool LockPageByte(int32_t PageNo, uint16_t Offset);
  bool UnlockPageByte(int32_t PageNo, uint16_t Offset);
  bool IsPageByteLocked(int32_t PageNo, uint16_t Offset);
  bool IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count);

  int32_t GetNextObjectID(int32_t TryCount = 0, int32_t DelayMS = 0);
  void InitObjectID(int32_t TryCount = 0, int32_t DelayMS = 0);
  int32_t GetPageCount() override;
  // In a shared database other processes grow the file: its length counts.
  int32_t PageCountHint() const override;

  int64_t GetPageOffset(int32_t PageNo) const;
  void ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count);
  void WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count);
  int32_t InternalReadPageState(int32_t PageNo);
  void InternalWritePageState(int32_t PageNo, int32_t PageState);

  TABSPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                    bool SynchronizeAllowed = true) override;
  void RemovePage(int32_t SessionID, int32_t PageNo) override;
  void ApplyChanges(int32_t SessionID) override;
  bool IsPageTableStateValid(int32_t SessionID, TABSPage* Page) override;
  void SavePageTableState(int32_t SessionID, TABSPage* Page) override;
  void SynchronizePage(TABSPage* Page) override;

  // File length, used by the free space manager.
  void ExtendFile(int32_t PageCount);
  void TruncateFile(int32_t PageCount);
  void TruncateDatabase();

  TABSDatabaseFile& DatabaseFile() { return FDatabaseFile; }
  TABSDBHeader& DBHeader() { return FDBHeader; }
  const TABSCryptoHeader& CryptoHeader() const { return FCryptoHeader; }
  const TABSLockedBytes& LockedBytes() const { return FLockedBytes; }
  const TABSPassword& Password() const { return FPassword; }
  bool IsOpened() const { return FDatabaseFile.IsOpened(); }
  bool Encrypted() const { return FDBHeader.Encrypted != 0; }
  bool Exclusive() const { return FExclusive; }
  int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
  int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
  int64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
  int64_t OffsetToLastObjectID() const { return FOffsetToLastObjectID; }
  TABSDatabaseFreeSpaceManager* FreeSpaceManager() { return FDatabaseFreeSpaceManager.get(); }
  TABSDiskTablePagesCacheManager& TablePagesCacheManager() { return *FTablePagesCacheManager; }
  int32_t LockDBHeaderCount() const { return FLockDBHeaderCount; }

  // The bounded wait for another process's lock: attempts and sleep between.
  // Tests shorten it; the engine's value is about 90 seconds.
  void SetLockRetry(int32_t count, int32_t delayMs) {
    FLockRetryCount = count;
    FLockRetryDelayMs = delayMs;
  }
  bool RetryLock(const std::function<bool()>& attempt) const;
  // Raises 30375 when the last refused lock failed on the disk (an I/O
  // error), not because another holder has the range.
  void RaiseIfLockFailedOnDisk() const;

  // Raw page access for the free space manager's map pages, which are
  // stored plain in an encrypted database.
  bool ReadPageRaw(TABSPage* aPage) { return ReadPageFromFile(aPage, false); }
  void WritePageRaw(TABSPage* aPage) { WritePageToFile(aPage, false); }
  // A page's State as a write advances it; WritePageRaw does this itself.
  static void AdvancePageState(TABSPage* aPage);
  // Writes a raw page's bytes as they are, its State already advanced.
  void WritePageImage(int32_t PageNo, const uint8_t* Bytes);

 protected:
  void InternalAddPage(TABSPage* aPage) override;
  void InternalRemovePage(int32_t PageNo) override;
  bool InternalReadPage(TABSPage* aPage) override;
  void InternalWritePage(TABSPage* aPage) override;

 private:
  bool CheckFileWritable(const std::string& FileName, bool& aMultiUser);
  void CheckFileOpened(int32_t code) const;
  void ValidateOpenedHeader();
  void ReadFixedStart(uint8_t* Buffer, int32_t Size, int64_t Offset, int32_t ClosedCode, int32_t ReadCode);
  void WriteFixedStart(const uint8_t* Buffer, int32_t Size, int64_t Offset, int32_t ClosedCode,
                       int32_t WriteCode);
  // Encryption: the crypto header of a new database, the password check of an
  // existing one, and the key schedule a stored page's algorithm needs.
  void FillCryptoHeader();
  void CheckPassword();
  const TABSCipher* PageCipher(uint8_t Algorithm);
  // Crypted false: the page moves as it is (free-space map pages).
  bool ReadPageFromFile(TABSPage* aPage, bool Crypted);
  void WritePageToFile(TABSPage* aPage, bool Crypted);

  std::unique_ptr<TABSDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
  TABSDatabaseFile FDatabaseFile;
  TABSDBHeader FDBHeader;
  TABSCryptoHeader FCryptoHeader;
  TABSPassword FPassword;
  std::unique_ptr<TABSCipher> FCipher;       // the database's key schedule
  std::unique_ptr<TABSCipher> FOtherCipher;  // pages stored with another code
  std::vector<uint8_t> FCryptBuffer;
  TABSLockedBytes FLockedBytes;
  int32_t FLockDBHeaderCount = 0;
  bool FExclusive = false;
  int32_t FLongChanges = 0;
  std::unique_ptr<TABSDiskTablePagesCacheManager> FTablePagesCacheManager;
  int64_t FOffsetToDBHeader = 0;
  int64_t FOffsetToCryptoHeader = kDBHeaderSize;
  int64_t FOffsetToLockedBytes = kDBHeaderSize + kCryptoHeaderSize;
  int64_t FOffsetToLastObjectID = kDBHeaderSize + kCryptoHeaderSize + kLockedBytesSize;
  int64_t FOffsetToFirstPage = kFixedStartSize;
  int32_t FLockRetryCount = 4500;
  int32_t FLockRetryDelayMs = 20;
};

}  // namespace kestrel::engine
