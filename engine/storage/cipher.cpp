#include "engine/storage/cipher.h"

#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/rijndael.h>
#include <crypto++/ripemd.h>
#include <crypto++/secblock.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace kestrel::engine {

namespace {

constexpr std::array<std::string_view, kCryptoAlgorithmCount> kNames = {
    "Rijndael_128", "Rijndael_256", "DES_Single", "DES_Triple",
    "Blowfish",     "Twofish_128",  "Twofish_256", "Square"};

// Every call starts from a register filled with this one byte value. It is
// part of the stored format: changing it makes every encrypted file
// unreadable, so it stays 0xFF for control blocks and pages alike.
constexpr uint8_t kStartingVectorFill = 0xFF;

constexpr size_t kMaxBlockSize = 24;

// Block bytes are handed to each cipher exactly as they lie in the page, and
// the cipher's own published byte order applies inside the block (big-endian
// words for DES and Blowfish, little-endian for Twofish, Square and Rijndael
// as their definitions state). No words are swapped on the way in or out.

}  // namespace

class TABSCipher::Block {
 public:
  virtual ~Block() = default;
  virtual size_t Size() const = 0;
  virtual void Encrypt(uint8_t* block) const = 0;  // in place
  virtual void Decrypt(uint8_t* block) const = 0;
};

namespace {

template <class Cipher>
class LibraryBlock final : public TABSCipher::Block {
 public:
  LibraryBlock(const uint8_t* key, size_t keyLength) : FEnc(key, keyLength), FDec(key, keyLength) {}
  size_t Size() const override { return Cipher::BLOCKSIZE; }
  void Encrypt(uint8_t* block) const override { FEnc.ProcessBlock(block); }
  void Decrypt(uint8_t* block) const override { FDec.ProcessBlock(block); }

 private:
  typename Cipher::Encryption FEnc;
  typename Cipher::Decryption FDec;
};

// The 24-byte-block triple DES of code 3. The 24-byte key gives three DES
// key schedules K1, K2, K3 (bytes 0-7, 8-15, 16-23). A block is three 8-byte
// parts; three passes run over all three parts: encrypt with K1, decrypt with
// K2, encrypt with K3. Between passes the six 32-bit words of the block
// rotate one word towards the front (the stored bytes 4..23 then 0..3), so
// every part's output feeds two parts of the next pass. Decryption runs the
// inverse steps backwards. This construction is part of the stored format.
class TripleDesBlock final : public TABSCipher::Block {
 public:
  explicit TripleDesBlock(const uint8_t* key)
      : FEnc{CryptoPP::DES::Encryption(key, 8), CryptoPP::DES::Encryption(key + 8, 8),
             CryptoPP::DES::Encryption(key + 16, 8)},
        FDec{CryptoPP::DES::Decryption(key, 8), CryptoPP::DES::Decryption(key + 8, 8),
             CryptoPP::DES::Decryption(key + 16, 8)} {}
  size_t Size() const override { return 24; }
  void Encrypt(uint8_t* b) const override {
    Pass(b, [&](uint8_t* p) { FEnc[0].ProcessBlock(p); });
    RotateWordsForward(b);
    Pass(b, [&](uint8_t* p) { FDec[1].ProcessBlock(p); });
    RotateWordsForward(b);
    Pass(b, [&](uint8_t* p) { FEnc[2].ProcessBlock(p); });
  }
  void Decrypt(uint8_t* b) const override {
    Pass(b, [&](uint8_t* p) { FDec[2].ProcessBlock(p); });
    RotateWordsBack(b);
    Pass(b, [&](uint8_t* p) { FEnc[1].ProcessBlock(p); });
    RotateWordsBack(b);
    Pass(b, [&](uint8_t* p) { FDec[0].ProcessBlock(p); });
  }

 private:
  template <class F>
  static void Pass(uint8_t* b, F des) {
    for (int part = 0; part < 3; ++part) des(b + part * 8);
  }
  static void RotateWordsForward(uint8_t* b) { std::rotate(b, b + 4, b + 24); }
  static void RotateWordsBack(uint8_t* b) { std::rotate(b, b + 20, b + 24); }

  std::array<CryptoPP::DES::Encryption, 3> FEnc;
  std::array<CryptoPP::DES::Decryption, 3> FDec;
};

// The key-derivation hash of the algorithm over the password's 8-bit bytes,
// cut to the cipher's key length (the triple DES key: 16 digest bytes and 8
// zero bytes).
CryptoPP::SecByteBlock DeriveKey(uint8_t algorithm, std::string_view password) {
  const bool wide = algorithm == craRijndael_256 || algorithm == craBlowfish || algorithm == craTwofish_256;
  CryptoPP::SecByteBlock digest(wide ? CryptoPP::RIPEMD256::DIGESTSIZE : CryptoPP::RIPEMD128::DIGESTSIZE);
  const auto* data = reinterpret_cast<const CryptoPP::byte*>(password.data());
  if (wide) {
    CryptoPP::RIPEMD256().CalculateDigest(digest, data, password.size());
  } else {
    CryptoPP::RIPEMD128().CalculateDigest(digest, data, password.size());
  }
  size_t keyLength = digest.size();
  if (algorithm == craDES_Single) keyLength = 8;
  CryptoPP::SecByteBlock key(algorithm == craDES_Triple ? 24 : keyLength);
  std::memset(key, 0, key.size());
  std::memcpy(key, digest, std::min(keyLength, key.size()));
  return key;
}

std::unique_ptr<TABSCipher::Block> NewBlock(uint8_t algorithm, std::string_view password) {
  if (algorithm >= kCryptoAlgorithmCount) return nullptr;
  const CryptoPP::SecByteBlock key = DeriveKey(algorithm, password);
  switch (algorithm) {
    case craRijndael_128:
    case craRijndael_256:
      return std::make_unique<LibraryBlock<CryptoPP::Rijndael>>(key, key.size());
    case craDES_Single:
      return std::make_unique<LibraryBlock<CryptoPP::DES>>(key, key.size());
    case craDES_Triple:
      return std::make_unique<TripleDesBlock>(key);
    case craBlowfish:
      return std::make_unique<LibraryBlock<CryptoPP::Blowfish>>(key, key.size());
    case craTwofish_128:
    case craTwofish_256:
      return std::make_unique<LibraryBlock<CryptoPP::Twofish>>(key, key.size());
    case craSquare:
      return std::make_unique<LibraryBlock<CryptoPP::Square>>(key, key.size());
    default:
      return nullptr;
  }
}

}  // namespace

std::string_view CryptoAlgorithmName(uint8_t Algorithm) {
  return Algorithm < kCryptoAlgorithmCount ? kNames[Algorithm] : std::string_view();
}

std::optional<uint8_t> CryptoAlgorithmFromName(std::string_view Name) {
  for (uint8_t i = 0; i < kCryptoAlgorithmCount; ++i) {
    const std::string_view n = kNames[i];
    if (n.size() == Name.size() &&
        std::equal(n.begin(), n.end(), Name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return i;
    }
  }
  return std::nullopt;
}

int CryptoBlockSize(uint8_t Algorithm) {
  switch (Algorithm) {
    case craDES_Single:
    case craBlowfish:
      return 8;
    case craDES_Triple:
      return 24;
    default:
      return Algorithm < kCryptoAlgorithmCount ? 16 : 0;
  }
}

void SecureWipe(void* Data, size_t Size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(Data);
  for (size_t i = 0; i < Size; ++i) p[i] = 0;
}

void SecureWipe(std::string& Text) {
  // The whole capacity: earlier, longer contents may linger past the size.
  Text.resize(Text.capacity());
  SecureWipe(Text.data(), Text.size());
  Text.clear();
}

TABSCipher::TABSCipher(uint8_t Algorithm, std::string_view Password)
    : FAlgorithm(Algorithm), FBlock(NewBlock(Algorithm, Password)) {}

TABSCipher::~TABSCipher() = default;

void TABSCipher::Encrypt(uint8_t* Data, size_t Size) const {
  if (!FBlock) return;
  const size_t b = FBlock->Size();
  std::array<uint8_t, kMaxBlockSize> f;
  f.fill(kStartingVectorFill);
  size_t pos = 0;
  for (; pos + b <= Size; pos += b) {
    uint8_t* block = Data + pos;
    for (size_t i = 0; i < b; ++i) block[i] ^= f[i];
    FBlock->Encrypt(block);
    for (size_t i = 0; i < b; ++i) f[i] ^= block[i];
  }
  if (pos < Size) {
    FBlock->Encrypt(f.data());  // K := E(F)
    for (size_t i = 0; pos + i < Size; ++i) Data[pos + i] ^= f[i];
  }
  SecureWipe(f.data(), f.size());
}

void TABSCipher::Decrypt(uint8_t* Data, size_t Size) const {
  if (!FBlock) return;
  const size_t b = FBlock->Size();
  std::array<uint8_t, kMaxBlockSize> f;
  std::array<uint8_t, kMaxBlockSize> c;
  f.fill(kStartingVectorFill);
  size_t pos = 0;
  for (; pos + b <= Size; pos += b) {
    uint8_t* block = Data + pos;
    std::memcpy(c.data(), block, b);
    FBlock->Decrypt(block);
    for (size_t i = 0; i < b; ++i) {
      block[i] ^= f[i];
      f[i] ^= c[i];
    }
  }
  if (pos < Size) {
    FBlock->Encrypt(f.data());
    for (size_t i = 0; pos + i < Size; ++i) Data[pos + i] ^= f[i];
  }
  SecureWipe(f.data(), f.size());
  SecureWipe(c.data(), c.size());
}

bool EncryptPageData(uint8_t Algorithm, uint8_t* Data, size_t DataSize, std::string_view Password) {
  try {
    TABSCipher(Algorithm, Password).Encrypt(Data, DataSize);
    return true;
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

bool DecryptPageData(uint8_t Algorithm, uint8_t* Data, size_t DataSize, std::string_view Password) {
  try {
    TABSCipher(Algorithm, Password).Decrypt(Data, DataSize);
    return true;
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

}  // namespace kestrel::engine
