// Files the engine keeps inside the database file, each a chain of pages of
// one page type linked through NextPageNo. The content starts after a 10-byte
// header on the first page (length 10, Size, DecompressedSize, algorithm).
//
// A transacted file changes through the page cache and becomes durable with
// its session's commit (table definitions, counters, the system directory and
// table list). A direct file is read and written straight in the file outside
// any session; its bytes serve as lock targets (sessions, table locks).
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel::engine {

class TABSPageManager;
class TABSDiskPageManager;

inline constexpr int32_t kInternalFileHeaderSize = 10;
// Internal files hold definitions and lists of a few kilobytes; a larger
// size read from a file is damage, not data.
inline constexpr int32_t kMaxInternalFileSize = 64 * 1024 * 1024;

struct TABSInternalFileHeader {
  uint8_t HeaderLength = kInternalFileHeaderSize;
  int32_t Size = 0;
  int32_t DecompressedSize = 0;
  uint8_t CompressionAlgorithm = 0;

  void Encode(uint8_t* dst) const;
  static TABSInternalFileHeader Decode(const uint8_t* src);
};

// Pages a content of size bytes occupies with d bytes of page data.
int64_t InternalFilePagesNeeded(int64_t size, int32_t pageDataSize);

class TABSInternalDBTransactedAccessFile {
 public:
  TABSInternalDBTransactedAccessFile(TABSPageManager* PageManager, uint16_t PageTypeID);

  void CreateFile(int32_t SessionID);
  void DeleteFile(int32_t SessionID, int32_t StartPageNo = -1);
  void OpenFile(int32_t StartPageNo);
  void CloseFile() { FStartPageNo = -1; }
  void SetFileSize(int32_t SessionID, int32_t NewSize, uint8_t CompressionAlgorithm,
                   int32_t DecompressedSize);
  void GetFileSize(int32_t SessionID, int32_t& Size, bool SynchronizeAllowed, bool& FileWasChanged,
                   uint8_t& CompressionAlgorithm, int32_t& DecompressedSize);
  int32_t GetSize(int32_t SessionID);
  void ReadFile(int32_t SessionID, uint8_t* Buffer, bool SynchronizeAllowed, int32_t Count);
  // Reads the whole content (decompressed).
  std::vector<uint8_t> ReadAll(int32_t SessionID, bool SynchronizeAllowed = true);
  void WriteFile(int32_t SessionID, const uint8_t* Buffer, uint8_t CompressionMode,
                 uint8_t Algorithm, int32_t Count);
  bool LockFile();
  bool UnlockFile();
  void InitFileHeader(int32_t SessionID);

  int32_t StartPageNo() const { return FStartPageNo; }

 private:
  void CheckOpened(const char* operation) const;
  // Chain page numbers from the start, count of them; raises 20300 when the
  // chain ends early or runs into itself.
  std::vector<int32_t> WalkChain(int32_t SessionID, int64_t count, bool SynchronizeAllowed);
  void CheckPageCount(int64_t pages);

  TABSPageManager* LPageManager;
  int32_t FStartPageNo = -1;
  uint16_t FPageTypeID;
};

class TABSInternalDBDirectAccessFile {
 public:
  TABSInternalDBDirectAccessFile(TABSDiskPageManager* PageManager, uint16_t PageTypeID);

  void CreateFile(int32_t Size);
  void DeleteFile(int32_t StartPageNo = -1);
  void OpenFile(int32_t StartPageNo);
  void CloseFile();
  int32_t GetSize();
  void ReadBuffer(void* Buffer, int32_t Count, int32_t Position);
  void WriteBuffer(const void* Buffer, int32_t Count, int32_t Position);
  bool LockFile();
  bool UnlockFile();
  bool LockByte(int32_t ByteNo);
  bool UnlockByte(int32_t ByteNo);
  bool IsByteLocked(int32_t ByteNo);
  bool IsRegionLocked(int32_t ByteNo, int32_t ByteCount);

  int32_t StartPageNo() const { return FStartPageNo; }
  int32_t FileSize() const { return FFileSize; }
  const std::vector<int32_t>& FilePages() const { return FFilePages; }

 private:
  void CheckOpened(const char* operation) const;
  // (page, offset within the page) of content byte n.
  void Locate(int64_t n, int32_t& pageNo, int32_t& pageOffset) const;
  void MoveBytes(uint8_t* buffer, int32_t Count, int32_t Position, bool write);

  TABSDiskPageManager* LPageManager;
  int32_t FStartPageNo = -1;
  uint16_t FPageTypeID;
  int32_t FFileSize = 0;
  std::vector<int32_t> FFilePages;
};

}  // namespace kestrel::engine
