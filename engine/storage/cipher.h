// Page and control-block encryption: the eight algorithm codes, key
// derivation from the password (a RIPEMD digest of its 8-bit bytes) and the
// feedback chaining mode over single-block operations. Data of any length is
// transformed in place without padding; every call starts from the same
// starting vector, so equal plain data always gives equal stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::engine {

enum TABSCryptoAlgorithm : uint8_t {
  craRijndael_128 = 0,
  craRijndael_256 = 1,
  craDES_Single = 2,
  craDES_Triple = 3,
  craBlowfish = 4,
  craTwofish_128 = 5,
  craTwofish_256 = 6,
  craSquare = 7,
};
inline constexpr int kCryptoAlgorithmCount = 8;

// "Rijndael_128" ... "Square"; an unknown code gives an empty text.
std::string_view CryptoAlgorithmName(uint8_t Algorithm);
// The code of a display name, compared without regard to case.
std::optional<uint8_t> CryptoAlgorithmFromName(std::string_view Name);
// Block size of an algorithm in bytes; 0 for a code that selects no cipher.
int CryptoBlockSize(uint8_t Algorithm);

// Overwrites a secret in memory in a way the optimiser cannot drop.
void SecureWipe(void* Data, size_t Size);
void SecureWipe(std::string& Text);

// A key schedule for one algorithm and password, built once and reused for
// every page. Each Encrypt/Decrypt call starts from the starting vector, so
// this is the same as a fresh cipher object per call. The schedule and the
// derived key are wiped when the object dies.
class TABSCipher {
 public:
  // Algorithm codes outside 0 ... 7 give a cipher that leaves data unchanged.
  TABSCipher(uint8_t Algorithm, std::string_view Password);
  ~TABSCipher();
  TABSCipher(const TABSCipher&) = delete;
  TABSCipher& operator=(const TABSCipher&) = delete;

  uint8_t Algorithm() const { return FAlgorithm; }
  void Encrypt(uint8_t* Data, size_t Size) const;
  void Decrypt(uint8_t* Data, size_t Size) const;

  class Block;  // one block cipher with its key schedules

 private:
  uint8_t FAlgorithm;
  std::unique_ptr<Block> FBlock;
};

// One call, one fresh cipher; false when the cipher raised (data undefined).
// A code outside 0 ... 7 returns true and leaves the data as it is.
bool EncryptPageData(uint8_t Algorithm, uint8_t* Data, size_t DataSize, std::string_view Password);
bool DecryptPageData(uint8_t Algorithm, uint8_t* Data, size_t DataSize, std::string_view Password);

}  // namespace kestrel::engine
