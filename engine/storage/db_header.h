// The fixed start of a database file: database header (76 bytes), crypto
// header (280), locked-bytes record (20) and the last object ID (4). Records
// are decoded field by field from little-endian bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kestrel::engine {

inline constexpr int kDBHeaderSize = 76;
inline constexpr int kCryptoHeaderSize = 280;
inline constexpr int kLockedBytesSize = 20;
inline constexpr int kFixedStartSize = kDBHeaderSize + kCryptoHeaderSize + kLockedBytesSize + 4;  // 380
inline constexpr double kCurrentFormatVersion = 7.94;
inline constexpr double kMinimumSoundVersion = 2.99;

struct TABSDBHeader {
  std::array<uint8_t, 16> Signature{};
  int16_t HeaderSize = 0;
  double Version = 0;
  uint16_t PageSize = 0;
  uint16_t PageCountInExtent = 0;
  int32_t TotalPageCount = 0;
  int32_t LastUsedPageNo = 0;
  int32_t State = 0;
  uint8_t WriteChangesState = 0;
  uint8_t Encrypted = 0;
  std::array<uint8_t, 32> Reserved{};

  void Encode(uint8_t* dst) const;
  static TABSDBHeader Decode(const uint8_t* src);
};

struct TABSCryptoHeader {
  int16_t CryptoHeaderSize = 0;
  uint8_t CryptoAlgorithm = 0;
  uint8_t CryptoMode = 0;
  std::array<uint8_t, 256> ControlBlock{};
  uint32_t ControlBlockCRC = 0;
  std::array<uint8_t, 16> Reserverd{};

  void Encode(uint8_t* dst) const;
  static TABSCryptoHeader Decode(const uint8_t* src);
};

struct TABSLockedBytes {
  int16_t LockedByteSize = 0;
  uint8_t FSMByte = 0;
  uint8_t TablesByte = 0;
  uint8_t DBHeaderByte = 0;
  std::array<uint8_t, 15> Reserved{};

  void Encode(uint8_t* dst) const;
};

// Password record of a database; an empty password means a plain database.
// The text is wiped from memory when the record is overwritten or dies;
// copies are made on purpose instead of moves, so no moved-from buffer keeps
// the secret.
struct TABSPassword {
  TABSPassword() = default;
  TABSPassword(std::string password, uint8_t algorithm = 0);
  TABSPassword(const TABSPassword& other);
  TABSPassword& operator=(const TABSPassword& other);
  ~TABSPassword();

  std::string Password;  // 8-bit text in the engine's ANSI code page
  uint8_t CryptoAlgorithm = 0;
};

}  // namespace kestrel::engine
