/*
 * Encodes and decodes the fixed-start records field by field at fixed byte offsets. It also keeps
 * the password text wiped as TABSPassword values are built, copied over and destroyed.
 */
#include "engine/storage/db_header.h"

#include <cstring>

#include "engine/platform/coding.h"
#include "engine/storage/cipher.h"

namespace kestrel::engine {

void TABSDBHeader::Encode(uint8_t* d) const {
  // Layout: signature at 0 ... 15, size at 16, version at 18 ... 25, page size at 26, extent pages
  // at 28, total at 30, last used at 34, state at 38, the two flag bytes at 42 and 43, and
  // reserved bytes at 44 ... 75, 76 bytes in all.
  std::memcpy(d, Signature.data(), 16);
  EncodeInt16(d + 16, HeaderSize);
  EncodeDouble(d + 18, Version);
  EncodeFixed16(d + 26, PageSize);
  EncodeFixed16(d + 28, PageCountInExtent);
  EncodeInt32(d + 30, TotalPageCount);
  EncodeInt32(d + 34, LastUsedPageNo);
  EncodeInt32(d + 38, State);
  d[42] = WriteChangesState;
  d[43] = Encrypted;
  std::memcpy(d + 44, Reserved.data(), 32);
}

TABSDBHeader TABSDBHeader::Decode(const uint8_t* s) {
  TABSDBHeader h;
  std::memcpy(h.Signature.data(), s, 16);
  h.HeaderSize = DecodeInt16(s + 16);
  h.Version = DecodeDouble(s + 18);
  h.PageSize = DecodeFixed16(s + 26);
  h.PageCountInExtent = DecodeFixed16(s + 28);
  h.TotalPageCount = DecodeInt32(s + 30);
  h.LastUsedPageNo = DecodeInt32(s + 34);
  h.State = DecodeInt32(s + 38);
  h.WriteChangesState = s[42];
  h.Encrypted = s[43];
  std::memcpy(h.Reserved.data(), s + 44, 32);
  return h;
}

void TABSCryptoHeader::Encode(uint8_t* d) const {
  // Layout: size at 0, algorithm at 2, mode at 3, control block at 4 ... 259, its CRC at 260 and
  // reserved bytes at 264 ... 279, 280 bytes in all.
  EncodeInt16(d, CryptoHeaderSize);
  d[2] = CryptoAlgorithm;
  d[3] = CryptoMode;
  std::memcpy(d + 4, ControlBlock.data(), 256);
  EncodeFixed32(d + 260, ControlBlockCRC);
  std::memcpy(d + 264, Reserverd.data(), 16);
}

TABSCryptoHeader TABSCryptoHeader::Decode(const uint8_t* s) {
  TABSCryptoHeader h;
  h.CryptoHeaderSize = DecodeInt16(s);
  h.CryptoAlgorithm = s[2];
  h.CryptoMode = s[3];
  std::memcpy(h.ControlBlock.data(), s + 4, 256);
  h.ControlBlockCRC = DecodeFixed32(s + 260);
  std::memcpy(h.Reserverd.data(), s + 264, 16);
  return h;
}

void TABSLockedBytes::Encode(uint8_t* d) const {
  // Bytes 2, 3 and 4 are the offsets the page manager locks for free space, tables and the
  // database header.
  EncodeInt16(d, LockedByteSize);
  d[2] = FSMByte;
  d[3] = TablesByte;
  d[4] = DBHeaderByte;
  std::memcpy(d + 5, Reserved.data(), 15);
}

TABSPassword::TABSPassword(std::string password, uint8_t algorithm)
    : Password(password), CryptoAlgorithm(algorithm) {
  // The member is copied from the parameter, not moved from it, so wiping the parameter leaves the
  // stored text whole.
  SecureWipe(password);
}

TABSPassword::TABSPassword(const TABSPassword& other)
    : Password(other.Password), CryptoAlgorithm(other.CryptoAlgorithm) {}

TABSPassword& TABSPassword::operator=(const TABSPassword& other) {
  if (this != &other) {
    // The old text is wiped before the assignment replaces it.
    SecureWipe(Password);
    Password = other.Password;
    CryptoAlgorithm = other.CryptoAlgorithm;
  }
  return *this;
}

TABSPassword::~TABSPassword() { SecureWipe(Password); }

}  // namespace kestrel::engine
