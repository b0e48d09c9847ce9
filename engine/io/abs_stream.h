// TABSStream: the engine's abstract byte stream (memory, file, temporary and
// compressed blob streams derive from it) and the chunked copy operations
// every stream offers. Sizes and positions are signed 64-bit; a single Read
// or Write moves at most a signed 32-bit count.
//
// The copy operations leave both streams' positions as they found them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kestrel::engine {

enum TABSSeekOrigin : uint8_t {
  soBeginning = 0,
  soCurrent = 1,
  soEnd = 2,
};

// Progress of a copy in percent (0..100); it cannot cancel.
using TABSNoCancelProgressEvent = std::function<void(void* Sender, double PercentDone)>;

inline constexpr int32_t kDefaultStreamBlockSize = 102400;

class TABSStream {
 public:
  TABSStream() = default;
  virtual ~TABSStream() = default;
  TABSStream(const TABSStream&) = delete;
  TABSStream& operator=(const TABSStream&) = delete;

  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t NewSize) = 0;
  // Return the number of bytes moved.
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t Offset, TABSSeekOrigin Origin) = 0;
  virtual void Lock() { FCSect.lock(); }
  virtual void Unlock() { FCSect.unlock(); }

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Position) { Seek(Position, soBeginning); }

  // Copies the whole content into Stream at Stream's position
  // (errors 10418, 10146, 10147).
  void SaveToStream(TABSStream& Stream);
  void LoadFromStream(TABSStream& Stream);
  // Replaces the content with StreamSize bytes of Stream from FromPosition
  // (errors 10419, 10148, 10149).
  void LoadFromStreamWithPosition(TABSStream& Stream, int64_t FromPosition, int64_t StreamSize);
  // Read access, others may read but not write.
  void LoadFromFile(const std::string& FileName);
  // Creates or truncates the file.
  void SaveToFile(const std::string& FileName);

  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t Value) { FBlockSize = Value; }
  void SetOnProgress(TABSNoCancelProgressEvent Event) { FOnProgress = std::move(Event); }
  // Set by owners when the content changed; blob storage reads it.
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }

 protected:
  void DoProgress(double PercentDone);

  std::recursive_mutex FCSect;
  int32_t FBlockSize = kDefaultStreamBlockSize;
  TABSNoCancelProgressEvent FOnProgress;
  bool FModified = false;
};

}  // namespace kestrel::engine
