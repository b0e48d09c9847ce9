/*
 * Maps database pages onto one file: a fixed start of header records comes first, followed by
 * pages of FPageSize bytes, with page N at FOffsetToFirstPage + N * FPageSize. Opening locates and
 * checks the header records and derives every offset from their stored sizes. For an encrypted
 * file, opening also proves the password against the crypto header's control block. Pages go
 * through ReadPageFromFile and WritePageToFile, which decrypt and encrypt only the data part and
 * leave the page header plain, and the free space manager hands out and takes back page numbers.
 * Processes share the file through single-byte locks in the locked-bytes record, and each commit
 * brackets its writes with the header's WriteChangesState marker so the next open sees an
 * interrupted one.
 */
#include "engine/storage/disk_page_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/platform/os_file.h"
#include "engine/platform/system.h"
#include "engine/storage/free_space_manager.h"

#include <crypto++/osrng.h>

#include <array>

#include "engine/io/compression.h"
#include "engine/storage/cipher.h"

namespace kestrel::engine {

namespace {

// The largest locked-bytes record accepted on open; the smallest is 5 bytes, enough for the size
// field and the three lock bytes.
constexpr int kMaxLockedByteSize = 4096;

// Releases a lock taken by the caller when the scope ends, also on raise.
class ScopedUnlock {
 public:
  explicit ScopedUnlock(std::function<bool()> unlock) : FUnlock(std::move(unlock)) {}
  ~ScopedUnlock() {
    // Errors from the unlock are swallowed, because a destructor that raises while the stack
    // unwinds from another exception ends the program.
    try {
      FUnlock();
    } catch (...) {
    }
  }

 private:
  std::function<bool()> FUnlock;
};

// Copies the 16 stored bytes as they are, for the invalid-format message.
std::string PrintableSignature(const std::array<uint8_t, 16>& s) {
  return std::string(s.begin(), s.end());
}

}  // namespace

TABSDiskPageManager::TABSDiskPageManager()
    : FTablePagesCacheManager(std::make_unique<TABSDiskTablePagesCacheManager>()) {
  // The defaults describe an empty, cleanly closed database: no pages, LastUsedPageNo -1 for none
  // used, and WriteChangesState 2, the value OpenDatabase accepts as needing no repair.
  std::memcpy(FDBHeader.Signature.data(), kDatabaseSignature, kDatabaseSignatureSize);
  FDBHeader.HeaderSize = kDBHeaderSize;
  FDBHeader.Version = kCurrentFormatVersion;
  FDBHeader.TotalPageCount = 0;
  FDBHeader.LastUsedPageNo = -1;
  FDBHeader.WriteChangesState = 2;
  FLockedBytes.LockedByteSize = kLockedBytesSize;
  FCryptoHeader.CryptoHeaderSize = kCryptoHeaderSize;
  FPageHeaderSize = kPageHeaderSize;
}

TABSDiskPageManager::~TABSDiskPageManager() {
  // Pages are freed before closing; CloseDatabase frees them again and any raise is swallowed, so
  // the destructor never throws.
  FreeAllPages();
  try {
    CloseDatabase();
  } catch (...) {
  }
}

bool TABSDiskPageManager::RetryLock(const std::function<bool()>& attempt) const {
  // Tries FLockRetryCount times and sleeps FLockRetryDelayMs after each refusal; a count of zero
  // or less gives false without any attempt. A refusal for a disk reason raises at once through
  // RaiseIfLockFailedOnDisk instead of waiting.
  for (int32_t i = 0; i < FLockRetryCount; ++i) {
    if (attempt()) return true;
    RaiseIfLockFailedOnDisk();
    platform::SleepMs(FLockRetryDelayMs);
  }
  return false;
}

// A lock the disk refused, rather than another holder, does not come free by
// waiting: the failure is reported at once, with the system's reason, not as
// a locked database after the whole wait.
void TABSDiskPageManager::RaiseIfLockFailedOnDisk() const {
  // Reads the reason LockByte stored; lock and sharing violations are ordinary contention and keep
  // the retry loop going.
  const int error = FDatabaseFile.LastLockError();
  if (error == platform::kErrNone || error == platform::kErrLockViolation ||
      error == platform::kErrSharingViolation) {
    return;
  }
  throw EABSException(30375, msg::CannotLockFile, FDatabaseFile.FileName(), FDatabaseFile.LastLockOffset(),
                      FDatabaseFile.LastLockCount(), error, platform::ErrorText(error));
}

void TABSDiskPageManager::CheckFileOpened(int32_t code) const {
  if (!FDatabaseFile.IsOpened()) throw EABSException(code, msg::DatabaseFileNotOpened);
}

// ---- creating, opening, closing -------------------------------------------

void TABSDiskPageManager::CreateAndOpenDatabase(const std::string& DatabaseFileName,
                                                const TABSPassword& Password, uint16_t PageSize,
                                                uint16_t ExtentPageCount) {
  if (FDatabaseFile.IsOpened()) throw EABSException(10461, msg::DatabaseFileInUse, DatabaseFileName);
  // Page size and extent are checked before the file is touched, so a bad format leaves no new
  // file behind.
  if (PageSize < kMinPageSize || ExtentPageCount < 1) {
    throw EABSException(20237, msg::InvalidDatabaseFormat);
  }
  FPageSize = PageSize;
  FPageHeaderSize = kPageHeaderSize;
  // The data part is what each page leaves after its header; encryption and CRCs cover only that
  // part.
  FPageDataSize = static_cast<uint16_t>(PageSize - kPageHeaderSize);
  // The password is stored before FillCryptoHeader runs, because FillCryptoHeader builds the
  // cipher from FPassword.
  FPassword = Password;
  FDatabaseFile.CreateAndOpenFile(DatabaseFileName);
  FDBHeader.Encrypted = Password.Password.empty() ? 0 : 0xFF;
  FDBHeader.PageSize = PageSize;
  FDBHeader.PageCountInExtent = ExtentPageCount;
  if (!Password.Password.empty()) FillCryptoHeader();
  // The records are written in file order, InitObjectID then zeroes the last object ID, and the
  // free space manager is built only after the fixed start is written.
  WriteDBHeader();
  WriteCryptoHeader();
  WriteLockedBytes();
  InitObjectID();
  FDatabaseFreeSpaceManager = std::make_unique<TABSDatabaseFreeSpaceManager>(this);
}

bool TABSDiskPageManager::CheckFileWritable(const std::string& FileName, bool& aMultiUser) {
  // A file marked read-only ends multi-user mode and opens read-only without a probe.
  if (platform::IsReadOnlyFile(FileName)) {
    aMultiUser = false;
    return true;
  }
  platform::OsFile probe;
  int error = 0;
  if (!probe.Open(FileName, platform::FileAccess::ReadWrite,
                  aMultiUser ? platform::FileShare::DenyNone : platform::FileShare::Exclusive, error)) {
    // A file that cannot be opened read-write counts as read-only.
    return true;
  }
  uint8_t byte = 0;
  bool readOnly = false;
  // Writes byte 0 back with its own value, so the probe changes nothing. An empty file, where the
  // read gets no byte, counts as writable.
  if (probe.ReadAt(&byte, 1, 0, error) == 1) {
    readOnly = probe.WriteAt(&byte, 1, 0, error) != 1;
  }
  probe.Close(error);
  return readOnly;
}

void TABSDiskPageManager::OpenDatabase(const std::string& DatabaseFileName,
                                       const TABSPassword& Password, bool& ReadOnly,
                                       bool& RepairNeeded, bool Exclusive, bool& aMultiUser) {
  if (FDatabaseFile.IsOpened()) throw EABSException(10462, msg::DatabaseFileInUse, DatabaseFileName);
  FPassword = Password;
  // ReadOnly is both input and output: a caller asking for read-only is taken at its word, and
  // otherwise the probe decides.
  if (!ReadOnly && platform::FileExists(DatabaseFileName)) {
    ReadOnly = CheckFileWritable(DatabaseFileName, aMultiUser);
  }
  FMultiUser = aMultiUser;
  FExclusive = Exclusive;
  int32_t access = amReadWrite;
  int32_t share = smShareDenyNone;
  if (ReadOnly) {
    access = amReadOnly;
  } else if (Exclusive) {
    share = smExclusive;
    FMultiUser = false;
  }
  aMultiUser = FMultiUser;
  FDatabaseFile.OpenFile(DatabaseFileName, access, share);

  // These are the offsets of a file that starts with its header. The header lock at
  // FOffsetToLockedBytes + 4, byte 360, is taken at this default before the real start is known.
  FOffsetToDBHeader = 0;
  FOffsetToCryptoHeader = kDBHeaderSize;
  FOffsetToLockedBytes = kDBHeaderSize + kCryptoHeaderSize;
  if (!RetryLock([this] { return LockDBHeader(); })) throw EABSException(20230, msg::DatabaseIsLocked);
  {
    // The offsets are recomputed only after this scope ends, so the unlock releases the same byte
    // the lock took.
    ScopedUnlock unlock([this] { return UnlockDBHeader(); });
    int64_t signatureOffset = 0;
    if (FDatabaseFile.FindSignature(signatureOffset)) FOffsetToDBHeader = signatureOffset;
    ReadDBHeader();
    // Repair is needed when the last commit did not end with marker 2 or the format is older than
    // kMinimumSoundVersion, for example version 2.5.
    RepairNeeded = FDBHeader.WriteChangesState != 2 || FDBHeader.Version < kMinimumSoundVersion;
  }
  // The signature is checked after the read; when FindSignature found nothing, the bytes at offset
  // 0 are the ones compared.
  if (std::memcmp(FDBHeader.Signature.data(), kDatabaseSignature, kDatabaseSignatureSize) != 0) {
    throw EABSException(10470, msg::InvalidFileFormat, PrintableSignature(FDBHeader.Signature),
                        std::string(kDatabaseSignature));
  }
  if (FDBHeader.HeaderSize != kDBHeaderSize || FDBHeader.PageSize < kMinPageSize ||
      FDBHeader.PageCountInExtent < 1) {
    throw EABSException(20237, msg::InvalidDatabaseFormat);
  }
  FPageSize = FDBHeader.PageSize;
  FPageHeaderSize = kPageHeaderSize;
  FPageDataSize = static_cast<uint16_t>(FPageSize - kPageHeaderSize);

  // Every later offset follows from the stored sizes; a header at 0 with size 76 puts the crypto
  // header at 76 and the locked bytes at 356.
  FOffsetToCryptoHeader = FOffsetToDBHeader + FDBHeader.HeaderSize;
  FOffsetToLockedBytes = FOffsetToCryptoHeader + kCryptoHeaderSize;
  ReadCryptoHeader();
  if (Encrypted()) {
    // The algorithm stored in the file replaces the caller's, so the caller's algorithm choice
    // cannot fail the check.
    FPassword.CryptoAlgorithm = FCryptoHeader.CryptoAlgorithm;
    CheckPassword();
  }
  // Holds only when the stored crypto header size is 280.
  if (FOffsetToCryptoHeader + FCryptoHeader.CryptoHeaderSize != FOffsetToLockedBytes) {
    throw EABSException(20237, msg::InvalidDatabaseFormat);
  }
  // Only the 2-byte size field is read; the lock bytes are addressed by offset and their contents
  // are not needed.
  ReadLockedBytes();
  if (FLockedBytes.LockedByteSize < 5 || FLockedBytes.LockedByteSize > kMaxLockedByteSize) {
    throw EABSException(20237, msg::InvalidDatabaseFormat);
  }
  // With a 20-byte record at 356, the last object ID lies at 376 and page 0 at 380.
  FOffsetToLastObjectID = FOffsetToLockedBytes + FLockedBytes.LockedByteSize;
  FOffsetToFirstPage = FOffsetToLastObjectID + 4;
  ValidateOpenedHeader();
  FDatabaseFreeSpaceManager = std::make_unique<TABSDatabaseFreeSpaceManager>(this);
}

// The header is trusted by everything above; a page count that the file
// cannot hold or a last-used page outside the file would send later reads and
// the free space maps astray.
void TABSDiskPageManager::ValidateOpenedHeader() {
  // Example: TotalPageCount 10 with 4096-byte pages and the first page at 380 needs a file of at
  // least 41340 bytes, and LastUsedPageNo must be in -1 ... 9.
  const int32_t total = FDBHeader.TotalPageCount;
  const int32_t lastUsed = FDBHeader.LastUsedPageNo;
  if (total < 0 || lastUsed < -1 || lastUsed >= total) {
    throw EABSException(20237, msg::InvalidDatabaseFormat);
  }
  const int64_t needed = FOffsetToFirstPage + static_cast<int64_t>(total) * FPageSize;
  if (FDatabaseFile.GetSize() < needed) throw EABSException(20237, msg::InvalidDatabaseFormat);
}

void TABSDiskPageManager::CloseDatabase() {
  // What a sole writer changed since its last commit: pages taken and given
  // back by cancelled work. The file is sound without it too.
  if (FDatabaseFreeSpaceManager && SoleWriter() && FDatabaseFreeSpaceManager->HasDeferredWrites()) {
    // A failure here is swallowed, so the file is still closed and the state reset.
    try {
      FDatabaseFreeSpaceManager->WriteDeferredMapPages();
      WriteDBHeader();
    } catch (const EABSException&) {
    }
  }
  FreeAllPages();
  if (FDatabaseFile.IsOpened()) {
    try {
      FDatabaseFile.CloseFile();
    } catch (const EABSException&) {
    }
  }
  // Counters, ciphers and the free space manager are dropped so the object can open another file;
  // assigning a default password wipes the old text.
  FLockDBHeaderCount = 0;
  FLongChanges = 0;
  FDatabaseFreeSpaceManager.reset();
  FCipher.reset();
  FOtherCipher.reset();
  FPassword = TABSPassword();
}

// ---- encryption ------------------------------------------------------------

void TABSDiskPageManager::FillCryptoHeader() {
  // The cipher built here serves every later page write of the new database.
  FCipher = std::make_unique<TABSCipher>(FPassword.CryptoAlgorithm, FPassword.Password);
  FCryptoHeader.CryptoAlgorithm = FPassword.CryptoAlgorithm;
  FCryptoHeader.CryptoMode = 0;
  // The control block comes from the operating system's random source; each
  // byte is below 255.
  CryptoPP::AutoSeededRandomPool random;
  for (auto& b : FCryptoHeader.ControlBlock) b = static_cast<uint8_t>(random.GenerateWord32(0, 254));
  // The CRC is taken over the plain block before it is encrypted. CheckPassword decrypts the block
  // and compares against this CRC, so a wrong password or algorithm is refused.
  FCryptoHeader.ControlBlockCRC = CalcCRC32(0, FCryptoHeader.ControlBlock.data(), FCryptoHeader.ControlBlock.size());
  FCipher->Encrypt(FCryptoHeader.ControlBlock.data(), FCryptoHeader.ControlBlock.size());
}

void TABSDiskPageManager::CheckPassword() {
  auto cipher = std::make_unique<TABSCipher>(FPassword.CryptoAlgorithm, FPassword.Password);
  // Works on a copy, which is wiped afterwards, so the stored block stays encrypted.
  std::array<uint8_t, 256> block = FCryptoHeader.ControlBlock;
  cipher->Decrypt(block.data(), block.size());
  const bool ok = CalcCRC32(0, block.data(), block.size()) == FCryptoHeader.ControlBlockCRC;
  SecureWipe(block.data(), block.size());
  // An empty password is checked like any other and fails the same way.
  if (!ok || FPassword.Password.empty()) throw EABSException(30445, msg::IncorrectPassword);
  // The cipher is kept only once the password has passed.
  FCipher = std::move(cipher);
}

const TABSCipher* TABSDiskPageManager::PageCipher(uint8_t Algorithm) {
  // Each page records the algorithm it was written with, so ReadPageFromFile asks for a cipher per
  // page.
  if (FCipher && FCipher->Algorithm() == Algorithm) return FCipher.get();
  // A page written with another algorithm than the database's: build its
  // schedule once and keep it while the file is open.
  if (!FOtherCipher || FOtherCipher->Algorithm() != Algorithm) {
    // Only one spare schedule is kept, so pages alternating between two other algorithms rebuild
    // it at each switch.
    FOtherCipher = std::make_unique<TABSCipher>(Algorithm, FPassword.Password);
  }
  return FOtherCipher.get();
}

// ---- header records -------------------------------------------------------

// The fixed-start records share one shape: the file must be open, then the
// record's bytes move at its offset; only the codes differ per record.
void TABSDiskPageManager::ReadFixedStart(uint8_t* Buffer, int32_t Size, int64_t Offset,
                                         int32_t ClosedCode, int32_t ReadCode) {
  CheckFileOpened(ClosedCode);
  std::memset(Buffer, 0, static_cast<size_t>(Size));
  FDatabaseFile.ReadBuffer(Buffer, Size, Offset, ReadCode);
}

void TABSDiskPageManager::WriteFixedStart(const uint8_t* Buffer, int32_t Size, int64_t Offset,
                                          int32_t ClosedCode, int32_t WriteCode) {
  CheckFileOpened(ClosedCode);
  FDatabaseFile.WriteBuffer(Buffer, Size, Offset, WriteCode);
}

void TABSDiskPageManager::ReadDBHeader() {
  uint8_t buf[kDBHeaderSize];
  ReadFixedStart(buf, kDBHeaderSize, FOffsetToDBHeader, 10459, 10464);
  FDBHeader = TABSDBHeader::Decode(buf);
}

void TABSDiskPageManager::WriteDBHeader() {
  uint8_t buf[kDBHeaderSize];
  FDBHeader.Encode(buf);
  WriteFixedStart(buf, kDBHeaderSize, FOffsetToDBHeader, 10460, 10462);
}

void TABSDiskPageManager::ReadCryptoHeader() {
  uint8_t buf[kCryptoHeaderSize];
  ReadFixedStart(buf, kCryptoHeaderSize, FOffsetToCryptoHeader, 30436, 30439);
  FCryptoHeader = TABSCryptoHeader::Decode(buf);
}

void TABSDiskPageManager::WriteCryptoHeader() {
  uint8_t buf[kCryptoHeaderSize];
  FCryptoHeader.Encode(buf);
  WriteFixedStart(buf, kCryptoHeaderSize, FOffsetToCryptoHeader, 30437, 30438);
}

void TABSDiskPageManager::ReadLockedBytes() {
  uint8_t buf[2];
  ReadFixedStart(buf, 2, FOffsetToLockedBytes, 30441, 30442);
  // Only the size field is updated; the other fields of FLockedBytes keep their values.
  FLockedBytes.LockedByteSize = DecodeInt16(buf);
}

void TABSDiskPageManager::WriteLockedBytes() {
  uint8_t buf[kLockedBytesSize];
  FLockedBytes.Encode(buf);
  WriteFixedStart(buf, kLockedBytesSize, FOffsetToLockedBytes, 30443, 30444);
}

// ---- byte locks ------------------------------------------------------------

bool TABSDiskPageManager::LockDBHeader() {
  // The lock is counted: only the first lock takes the file byte and only the last unlock frees
  // it. Two LockDBHeader calls followed by one UnlockDBHeader leave the byte locked.
  if (FLockDBHeaderCount == 0 && !FDatabaseFile.LockByte(FOffsetToLockedBytes + 4, 1)) return false;
  ++FLockDBHeaderCount;
  return true;
}

bool TABSDiskPageManager::UnlockDBHeader() {
  // An unlock with no lock held returns false and changes nothing.
  if (FLockDBHeaderCount <= 0) return false;
  if (--FLockDBHeaderCount > 0) return true;
  return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + 4, 1);
}

// Lock bytes sit at fixed offsets in the locked-bytes record: +2 for free space, +3 for tables and
// +4 for the header. The last object ID is locked on its own first byte.
bool TABSDiskPageManager::LockFreeSpaceManager() { return FDatabaseFile.LockByte(FOffsetToLockedBytes + 2, 1); }
bool TABSDiskPageManager::UnlockFreeSpaceManager() { return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + 2, 1); }
bool TABSDiskPageManager::LockTables() { return FDatabaseFile.LockByte(FOffsetToLockedBytes + 3, 1); }
bool TABSDiskPageManager::UnlockTables() { return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + 3, 1); }
bool TABSDiskPageManager::LockLastObjectID() { return FDatabaseFile.LockByte(FOffsetToLastObjectID, 1); }
bool TABSDiskPageManager::UnlockLastObjectID() { return FDatabaseFile.UnlockByte(FOffsetToLastObjectID, 1); }

// Page bytes are locked by their file offset, so GetPageOffset raises for a negative page number.
bool TABSDiskPageManager::LockPageByte(int32_t PageNo, uint16_t Offset) {
  return FDatabaseFile.LockByte(GetPageOffset(PageNo) + Offset, 1);
}

bool TABSDiskPageManager::UnlockPageByte(int32_t PageNo, uint16_t Offset) {
  return FDatabaseFile.UnlockByte(GetPageOffset(PageNo) + Offset, 1);
}

bool TABSDiskPageManager::IsPageByteLocked(int32_t PageNo, uint16_t Offset) {
  return FDatabaseFile.IsByteLocked(GetPageOffset(PageNo) + Offset);
}

bool TABSDiskPageManager::IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count) {
  return FDatabaseFile.IsRegionLocked(GetPageOffset(PageNo) + Offset, Count);
}

// ---- object IDs and page count --------------------------------------------

int32_t TABSDiskPageManager::GetNextObjectID(int32_t, int32_t) {
  // Both arguments are ignored; the counter lives in the file under its own lock.
  CheckFileOpened(30399);
  if (!RetryLock([this] { return LockLastObjectID(); })) {
    throw EABSException(30401, msg::CannotGetNextObjectId);
  }
  ScopedUnlock unlock([this] { return UnlockLastObjectID(); });
  uint8_t buf[4] = {};
  FDatabaseFile.ReadBuffer(buf, 4, FOffsetToLastObjectID, 30400);
  // The addition is done unsigned, so 2147483647 wraps to -2147483648 rather than overflowing a
  // signed value.
  const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(DecodeInt32(buf)) + 1u);
  // Only a read-write file stores the new value.
  if (FDatabaseFile.AccessMode() == amReadWrite) {
    EncodeInt32(buf, next);
    FDatabaseFile.WriteBuffer(buf, 4, FOffsetToLastObjectID, 30404);
    return next;
  }
  // Nothing may be written; a random offset keeps IDs of read-only sessions
  // from repeating each other.
  return static_cast<int32_t>(static_cast<uint32_t>(next) + platform::RandomBelow(10000));
}

void TABSDiskPageManager::InitObjectID(int32_t, int32_t) {
  // When the lock cannot be had, the counter is left as it is and nothing is raised.
  if (!RetryLock([this] { return LockLastObjectID(); })) return;
  ScopedUnlock unlock([this] { return UnlockLastObjectID(); });
  if (FDatabaseFile.IsOpened() && FDatabaseFile.AccessMode() == amReadWrite) {
    uint8_t zero[4] = {};
    FDatabaseFile.WriteBuffer(zero, 4, FOffsetToLastObjectID, 30406);
  }
}

int32_t TABSDiskPageManager::GetPageCount() {
  // A single try, not RetryLock, so a held header lock raises 20236 at once. Because the lock is
  // counted, this also runs inside a commit that already holds it.
  if (!LockDBHeader()) throw EABSException(20236, msg::DatabaseIsLocked);
  ScopedUnlock unlock([this] { return UnlockDBHeader(); });
  // A sole writer's header in memory is ahead of the file's.
  if (!SoleWriter()) ReadDBHeader();
  return FDBHeader.TotalPageCount;
}

bool TABSDiskPageManager::SoleWriter() const {
  // True only for a single-user session with a read-write open file; such a writer's in-memory
  // header is trusted over the file's.
  return !FMultiUser && FDatabaseFile.IsOpened() && FDatabaseFile.AccessMode() == amReadWrite;
}

int32_t TABSDiskPageManager::PageCountHint() const {
  // Single-user sessions and closed files use the header count as it stands.
  if (!FMultiUser || !FDatabaseFile.IsOpened() || FPageSize == 0) return FDBHeader.TotalPageCount;
  int64_t size = 0;
  try {
    // Asking the length changes nothing in the file object.
    size = const_cast<TABSDatabaseFile&>(FDatabaseFile).GetSize();
  } catch (const EABSException&) {
    return FDBHeader.TotalPageCount;
  }
  // Counts the whole pages the file holds, but never fewer than the header's count. A file of 380
  // + 10 * 4096 + 100 bytes with 4096-byte pages gives 10. A file shorter than the fixed start
  // gives a negative count, which is raised to the header's.
  const int64_t pages = (size - FOffsetToFirstPage) / FPageSize;
  return static_cast<int32_t>(std::clamp<int64_t>(pages, FDBHeader.TotalPageCount, INT32_MAX));
}

// ---- pages -----------------------------------------------------------------

int64_t TABSDiskPageManager::GetPageOffset(int32_t PageNo) const {
  // Example: page 3 with 4096-byte pages and the first page at 380 starts at byte 12668.
  if (PageNo < 0) throw EABSException(10471, msg::InvalidPageNo, PageNo);
  return FOffsetToFirstPage + static_cast<int64_t>(PageNo) * FPageSize;
}

void TABSDiskPageManager::ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count) {
  // The region must end inside the page; offset 4000 with 200 bytes on a 4096-byte page raises.
  if (static_cast<int32_t>(Offset) + Count > FPageSize) {
    throw EABSException(10476, msg::InvalidPageOffset, static_cast<int32_t>(Offset) + Count, FPageSize);
  }
  FDatabaseFile.ReadBuffer(Buffer, Count, GetPageOffset(PageNo) + Offset, 10474);
}

void TABSDiskPageManager::WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count) {
  if (static_cast<int32_t>(Offset) + Count > FPageSize) {
    throw EABSException(10477, msg::InvalidPageOffset, static_cast<int32_t>(Offset) + Count, FPageSize);
  }
  FDatabaseFile.WriteBuffer(Buffer, Count, GetPageOffset(PageNo) + Offset, 10475);
}

int32_t TABSDiskPageManager::InternalReadPageState(int32_t PageNo) {
  try {
    uint8_t buf[4];
    // The state is the 32-bit value at byte 4 of the page header, which is never encrypted, so it
    // can be read without a key.
    FDatabaseFile.ReadBuffer(buf, 4, GetPageOffset(PageNo) + 4, 20197);
    return DecodeInt32(buf);
  } catch (const EABSException&) {
    return kRemovedPageState;
  }
}

void TABSDiskPageManager::InternalWritePageState(int32_t PageNo, int32_t PageState) {
  uint8_t buf[4];
  EncodeInt32(buf, PageState);
  FDatabaseFile.WriteBuffer(buf, 4, GetPageOffset(PageNo) + 4, 20198);
}

void TABSDiskPageManager::InternalAddPage(TABSPage* aPage) {
  // GetPage(-1) on the free space manager supplies the page number, and the buffer is allocated
  // after it.
  aPage->SetPageNo(FDatabaseFreeSpaceManager->GetPage(-1));
  aPage->AllocPageBuffer();
}

void TABSDiskPageManager::InternalRemovePage(int32_t PageNo) {
  // The removed state goes to disk before the page is freed, so a state read from disk then shows
  // the page as removed.
  InternalWritePageState(PageNo, kRemovedPageState);
  FDatabaseFreeSpaceManager->FreePage(PageNo);
}

bool TABSDiskPageManager::InternalReadPage(TABSPage* aPage) { return ReadPageFromFile(aPage, true); }

void TABSDiskPageManager::InternalWritePage(TABSPage* aPage) { WritePageToFile(aPage, true); }

bool TABSDiskPageManager::ReadPageFromFile(TABSPage* aPage, bool Crypted) {
  if (!aPage->PageBuffer()) aPage->AllocPageBuffer();
  int64_t offset;
  try {
    // A negative page number marks the page removed and returns false instead of raising.
    offset = GetPageOffset(aPage->PageNo());
  } catch (const EABSException&) {
    aPage->SetState(kRemovedPageState);
    return false;
  }
  // Uses the non-raising read, so a page whose read fails is marked removed rather than raising.
  if (!FDatabaseFile.ReadBuffer(aPage->PageBuffer(), FPageSize, offset)) {
    aPage->SetState(kRemovedPageState);
    return false;
  }
  if (Crypted && Encrypted()) {
    // Decrypts with the algorithm stored in this page's header, which may differ from the
    // database's.
    PageCipher(aPage->Cipherype())->Decrypt(aPage->PageData(), FPageDataSize);
    // A CRC mismatch after decryption raises unless FIgnoreCRCErrors is set, in which case the
    // decrypted bytes stay in the page.
    if (!FIgnoreCRCErrors && CalcCRC32(0, aPage->PageData(), FPageDataSize) != aPage->CRC32()) {
      throw EABSException(30446, msg::DecryptCrcFailed, aPage->PageNo());
    }
  }
  aPage->SetReloaded(true);
  return true;
}

void TABSDiskPageManager::AdvancePageState(TABSPage* aPage) {
  const int64_t next = static_cast<int64_t>(aPage->State()) + 1;
  // States stay in 0 ... 0x7FFFFFFC: 0x7FFFFFFC and any negative state step to 0, and for example
  // 5 becomes 6.
  aPage->SetState(next >= 0x7FFFFFFD || next < 0 ? 0 : static_cast<int32_t>(next));
}

void TABSDiskPageManager::WritePageImage(int32_t PageNo, const uint8_t* Bytes) {
  FDatabaseFile.WriteBuffer(Bytes, FPageSize, GetPageOffset(PageNo), 10469);
}

void TABSDiskPageManager::WritePageToFile(TABSPage* aPage, bool Crypted) {
  // The state advances on every write, plain or encrypted, so SynchronizePage in another process
  // sees that the page changed.
  AdvancePageState(aPage);
  const int64_t offset = GetPageOffset(aPage->PageNo());
  // The page is written plain unless the database is encrypted, the caller asks for encryption,
  // the page allows it and a cipher exists.
  if (!(Crypted && Encrypted() && aPage->EncryptionEnabled() && FCipher)) {
    FDatabaseFile.WriteBuffer(aPage->PageBuffer(), FPageSize, offset, 10469);
    return;
  }
  // Cipher type and CRC go into the page header before the copy, so the stored header carries them
  // in plain form.
  aPage->SetCipherype(FCipher->Algorithm());
  aPage->SetCRC32(CalcCRC32(0, aPage->PageData(), FPageDataSize));
  // Encrypting a copy leaves the cached page plain, as decrypting it back in
  // place would, at half the cost and also when the write fails.
  FCryptBuffer.assign(aPage->PageBuffer(), aPage->PageBuffer() + FPageSize);
  // Only the data part after kPageHeaderSize is encrypted.
  FCipher->Encrypt(FCryptBuffer.data() + kPageHeaderSize, FPageDataSize);
  FDatabaseFile.WriteBuffer(FCryptBuffer.data(), FPageSize, offset, 10469);
}

TABSPage* TABSDiskPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                       bool SynchronizeAllowed) {
  // System pages are checked first, then a negative number raises before the base class sees it.
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  if (PageNo < 0) throw EABSException(10471, msg::InvalidPageNo, PageNo);
  return TABSPageManager::GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
}

void TABSDiskPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  if (PageNo < 0) throw EABSException(10471, msg::InvalidPageNo, PageNo);
  TABSPageManager::RemovePage(SessionID, PageNo);
}

void TABSDiskPageManager::ApplyChanges(int32_t SessionID) {
  // A session with nothing to write takes no lock and leaves the header alone.
  if (!SessionHasChanges(SessionID)) return;
  if (!RetryLock([this] { return LockDBHeader(); })) throw EABSException(20213, msg::DatabaseIsLocked);
  ScopedUnlock unlock([this] { return UnlockDBHeader(); });
  // Other writers may have changed the header since this process last read it.
  if (!SoleWriter()) ReadDBHeader();
  // Commits are serialised by the header lock, so a marker of 1 found here in
  // a shared database was left by a process that died while writing; it stays
  // for the next open to report the repair it needs.
  const bool unfinishedBefore = FMultiUser && FDBHeader.WriteChangesState != 2;
  FDBHeader.WriteChangesState = 1;
  WriteDBHeader();
  // Allocation and release inside keep FDBHeader current.
  ApplySessionChanges(SessionID);
  // Inside the markers: a process dying before the second one leaves a file
  // that asks for repair whatever of this reached it.
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->WriteDeferredMapPages();
  // The state counter wraps through unsigned arithmetic, as object IDs do.
  FDBHeader.State = static_cast<int32_t>(static_cast<uint32_t>(FDBHeader.State) + 1u);
  // Example: while a long change is open the marker stays 1 after the commit, and EndLongChange
  // later writes 2.
  FDBHeader.WriteChangesState = unfinishedBefore || FLongChanges > 0 ? 1 : 2;
  WriteDBHeader();
}

bool TABSDiskPageManager::BeginLongChange() {
  // Nested calls only count; only the outermost call writes the marker.
  if (FLongChanges > 0) {
    ++FLongChanges;
    return true;
  }
  // Shared or read-only files return false, and the caller runs without the long-change marker.
  if (!SoleWriter()) return false;
  if (!RetryLock([this] { return LockDBHeader(); })) throw EABSException(20213, msg::DatabaseIsLocked);
  ScopedUnlock unlock([this] { return UnlockDBHeader(); });
  FDBHeader.WriteChangesState = 1;
  WriteDBHeader();
  FLongChanges = 1;
  return true;
}

void TABSDiskPageManager::EndLongChange() {
  if (FLongChanges == 0) return;
  // Only the call that brings the count from 1 to 0 writes marker 2; a call with no long change
  // open does nothing.
  if (FLongChanges > 1) {
    --FLongChanges;
    return;
  }
  if (!RetryLock([this] { return LockDBHeader(); })) throw EABSException(20213, msg::DatabaseIsLocked);
  ScopedUnlock unlock([this] { return UnlockDBHeader(); });
  FDBHeader.WriteChangesState = 2;
  WriteDBHeader();
  FLongChanges = 0;
}

bool TABSDiskPageManager::IsPageTableStateValid(int32_t SessionID, TABSPage* Page) {
  // Single-user files are always valid; in a shared file both states must be known and equal.
  if (!FMultiUser) return true;
  int32_t workState = 0;
  int32_t pageState = 0;
  return FTablePagesCacheManager->GetWorkTableState(SessionID, workState) &&
         Page->GetTableState(SessionID, pageState) && pageState == workState;
}

void TABSDiskPageManager::SavePageTableState(int32_t SessionID, TABSPage* Page) {
  if (!FMultiUser) return;
  int32_t workState = 0;
  // Nothing is saved when the session has no work-table state.
  if (FTablePagesCacheManager->GetWorkTableState(SessionID, workState)) Page->SetTableState(SessionID, workState);
}

void TABSDiskPageManager::SynchronizePage(TABSPage* Page) {
  if (!FMultiUser) return;
  // A removed state on disk, including one from an unreadable page, is adopted without a reload;
  // any other state that differs reloads the whole page.
  const int32_t stored = InternalReadPageState(Page->PageNo());
  if (stored != kRemovedPageState && stored != Page->State()) {
    InternalReadPage(Page);
  } else {
    Page->SetState(stored);
  }
}

// ---- file length -----------------------------------------------------------

void TABSDiskPageManager::ExtendFile(int32_t PageCount) {
  // A count of zero or less does nothing.
  if (PageCount < 1) return;
  // The sum is taken in 64 bits so a total above INT32_MAX raises instead of wrapping, for example
  // INT32_MAX - 1 plus 5.
  const int64_t total = static_cast<int64_t>(FDBHeader.TotalPageCount) + PageCount;
  if (total > INT32_MAX) throw EABSException(30430, msg::PageCannotBeAddressed, INT32_MAX, FDBHeader.TotalPageCount);
  // The file grows before the count changes, so a failed resize leaves the header count as it was;
  // the header itself is written by a later WriteDBHeader.
  FDatabaseFile.SetSize(FOffsetToFirstPage + total * FPageSize);
  FDBHeader.TotalPageCount = static_cast<int32_t>(total);
}

void TABSDiskPageManager::TruncateFile(int32_t PageCount) {
  // A count above the total is ignored rather than clamped.
  if (PageCount < 1 || PageCount > FDBHeader.TotalPageCount) return;
  FDBHeader.TotalPageCount -= PageCount;
  // The header first: a process that dies between the two steps leaves a
  // file longer than its header says, which opens, never a shorter one.
  WriteDBHeader();
  FDatabaseFile.SetSize(FOffsetToFirstPage + static_cast<int64_t>(FDBHeader.TotalPageCount) * FPageSize);
}

void TABSDiskPageManager::TruncateDatabase() {
  // Drops the pages after the last used one: 10 pages with page 6 last used truncates 3, leaving
  // pages 0 ... 6.
  const int32_t n = FDBHeader.TotalPageCount - 1 - FDBHeader.LastUsedPageNo;
  if (n > 0) TruncateFile(n);
}

}  // namespace kestrel::engine
