// Page encryption: the feedback mode over every algorithm, the password
// check at open, which pages are stored plain, and damaged encrypted pages.
#include <crypto++/rijndael.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/storage/cipher.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/page.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using kestrel::test::NativeCode;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 5));
  return v;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return v;
}

TEST(Cipher, EveryAlgorithmRoundTripsOddLengthsAndIsRepeatable) {
  // 4,056 and 4,016: page data of 4,096- and 4,056-byte pages, neither a
  // multiple of 16 or 24; 256: the control block; 13 and 0: tails alone.
  for (uint8_t algo = 0; algo < kCryptoAlgorithmCount; ++algo) {
    for (size_t size : {4056u, 4016u, 256u, 13u, 0u}) {
      SCOPED_TRACE(std::string(CryptoAlgorithmName(algo)) + " size " + std::to_string(size));
      const std::vector<uint8_t> plain = Pattern(size, algo);
      std::vector<uint8_t> a = plain, b = plain, other = plain;
      ASSERT_TRUE(EncryptPageData(algo, a.data(), a.size(), "secret"));
      ASSERT_TRUE(EncryptPageData(algo, b.data(), b.size(), "secret"));
      ASSERT_TRUE(EncryptPageData(algo, other.data(), other.size(), "Secret"));
      EXPECT_EQ(a, b);  // same starting vector every call
      if (size >= 8) {
        EXPECT_NE(a, plain);
        EXPECT_NE(a, other);
      }
      if (size > static_cast<size_t>(CryptoBlockSize(algo))) {
        // The tail depends on the whole chain, not only on its own bytes.
        std::vector<uint8_t> changed = plain;
        changed[0] ^= 1;
        ASSERT_TRUE(EncryptPageData(algo, changed.data(), changed.size(), "secret"));
        EXPECT_NE(changed.back(), a.back());
      }
      ASSERT_TRUE(DecryptPageData(algo, a.data(), a.size(), "secret"));
      EXPECT_EQ(a, plain);
    }
  }
  // A code that selects no cipher leaves the data as it is.
  std::vector<uint8_t> data = Pattern(100, 1);
  EXPECT_TRUE(EncryptPageData(8, data.data(), data.size(), "secret"));
  EXPECT_EQ(data, Pattern(100, 1));
  EXPECT_EQ(CryptoAlgorithmFromName("twofish_256"), craTwofish_256);
  EXPECT_FALSE(CryptoAlgorithmFromName("AES").has_value());
}

TEST(Cipher, KeyIsTheRipemdDigestAndBlocksChainThroughTheRegister) {
  // Published digests of "abc": RIPEMD-128 and RIPEMD-256.
  const struct {
    uint8_t algo;
    std::vector<uint8_t> key;
  } cases[] = {
      {craRijndael_128, FromHex("c14a12199c66e4ba84636b0f69144c77")},
      {craRijndael_256, FromHex("afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65")},
  };
  for (const auto& c : cases) {
    CryptoPP::Rijndael::Encryption aes(c.key.data(), c.key.size());
    // The register starts as 16 bytes of 0xFF, so a block of 0xFF enters the
    // cipher as zeros; the next register is 0xFF.. xor C1, and a second block
    // equal to it enters as zeros again.
    std::vector<uint8_t> expected(16, 0);
    aes.ProcessBlock(expected.data());
    std::vector<uint8_t> data(32, 0xFF);
    for (int i = 0; i < 16; ++i) data[16 + i] = static_cast<uint8_t>(0xFF ^ expected[i]);
    ASSERT_TRUE(EncryptPageData(c.algo, data.data(), data.size(), "abc"));
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 16), expected);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 16, data.end()), expected);
  }
}

// A database holding one page of known data after its map pages.
class EncryptedPages : public ::testing::Test {
 protected:
  void Create(uint8_t algo, uint16_t pageSize = 4096) {
    path = dir.File("enc.rbp");
    TABSDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {"secret", algo}, pageSize, 8);
    dataSize = pm.PageDataSize();
    plain = Pattern(static_cast<size_t>(dataSize), 3);
    for (int i = 0; i < 2; ++i) {
      TABSPageGuard page(&pm, pm.AddPage(kSystemSession, ptTableRecord));
      std::memcpy(page->PageData(), plain.data(), plain.size());
      page->SetIsDirty(true);
      pageNo[i] = page->PageNo();
    }
    pm.ApplyChanges(kSystemSession);
    pm.CloseDatabase();
  }

  void Open(TABSDiskPageManager& pm, const std::string& password) {
    bool readOnly = false, repair = false, multiUser = false;
    pm.OpenDatabase(path, {password, 0}, readOnly, repair, false, multiUser);
  }

  std::string StoredData(int32_t page) const {
    const std::string bytes = ReadFileBytes(path);
    return bytes.substr(380 + static_cast<size_t>(page) * (dataSize + 40) + 40, static_cast<size_t>(dataSize));
  }
  const uint8_t* StoredHeader(const std::string& bytes, int32_t page) const {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + 380 + static_cast<size_t>(page) * (dataSize + 40);
  }

  static constexpr int32_t kSystemSession = -2;
  TempDir dir;
  std::string path;
  int32_t dataSize = 0;
  int32_t pageNo[2] = {-1, -1};
  std::vector<uint8_t> plain;
};

TEST_F(EncryptedPages, StoredEncryptedReadBackPlainMapPagesPlain) {
  for (uint8_t algo = 0; algo < kCryptoAlgorithmCount; ++algo) {
    SCOPED_TRACE(CryptoAlgorithmName(algo));
    Create(algo, algo == craDES_Triple ? 4056 : 4096);
    const std::string bytes = ReadFileBytes(path);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(b[43], 0xFF);      // Encrypted
    EXPECT_EQ(b[78], algo);      // CryptoAlgorithm
    // The map pages stay plain; the data pages carry algorithm and checksum.
    for (int32_t map : {0, 1}) {
      EXPECT_EQ(StoredHeader(bytes, map)[20], 0);
      EXPECT_EQ(DecodeFixed32(StoredHeader(bytes, map) + 14), 0u);
      EXPECT_EQ(DecodeFixed16(StoredHeader(bytes, map) + 8), map == 0 ? ptPFS : ptEAM);
    }
    EXPECT_EQ(StoredHeader(bytes, pageNo[0])[20], algo);
    const std::string stored = StoredData(pageNo[0]);
    EXPECT_NE(stored, std::string(plain.begin(), plain.end()));
    // No per-page starting vector: equal plain data, equal stored bytes.
    EXPECT_EQ(StoredData(pageNo[1]), stored);

    TABSDiskPageManager pm;
    Open(pm, "secret");
    EXPECT_EQ(pm.Password().CryptoAlgorithm, algo);
    TABSPageGuard page(&pm, pm.GetPage(0, pageNo[0], ptTableRecord));
    EXPECT_EQ(std::vector<uint8_t>(page->PageData(), page->PageData() + dataSize), plain);
    page.Reset();
    // Rewriting the same plain page stores the same bytes again.
    TABSPageGuard again(&pm, pm.GetPage(0, pageNo[0], ptTableRecord));
    again->SetIsDirty(true);
    again.Reset();
    pm.ApplyChanges(0);
    pm.CloseDatabase();
    EXPECT_EQ(StoredData(pageNo[0]), stored);
  }
}

TEST_F(EncryptedPages, WrongOrEmptyPasswordIsRefusedBeforeAnyPageIsRead) {
  Create(craRijndael_256);
  // Pages made unreadable: only the crypto header can answer.
  std::string bytes = ReadFileBytes(path);
  for (size_t i = 380; i < bytes.size(); ++i) bytes[i] = '\xEE';
  WriteFileBytes(path, bytes);
  for (const char* password : {"wrong", "", "secret "}) {
    TABSDiskPageManager pm;
    EXPECT_EQ(NativeCode([&] { Open(pm, password); }), 30445) << password;
  }
  TABSDiskPageManager pm;
  Open(pm, "secret");
  EXPECT_EQ(pm.Password().CryptoAlgorithm, craRijndael_256);
}

TEST_F(EncryptedPages, FlippedStoredByteFailsTheChecksumWithThePageNumber) {
  for (size_t where : {0u, 2000u, 4055u}) {  // first block, middle, tail
    Create(craBlowfish);
    std::string bytes = ReadFileBytes(path);
    bytes[380 + static_cast<size_t>(pageNo[1]) * 4096 + 40 + where] ^= 0x10;
    WriteFileBytes(path, bytes);
    TABSDiskPageManager pm;
    Open(pm, "secret");
    TABSPageGuard good(&pm, pm.GetPage(0, pageNo[0], ptTableRecord));
    good.Reset();
    try {
      pm.GetPage(0, pageNo[1], ptTableRecord);
      ADD_FAILURE() << "damaged page read without error";
    } catch (const EABSException& e) {
      EXPECT_EQ(e.NativeError(), 30446);
      EXPECT_NE(std::string(e.what()).find("PageNo: " + std::to_string(pageNo[1])), std::string::npos) << e.what();
    }
    // Repair mode reads the page anyway.
    pm.SetIgnoreCRCErrors(true);
    TABSPageGuard ignored(&pm, pm.GetPage(0, pageNo[1], ptTableRecord));
  }
}

}  // namespace
}  // namespace kestrel::engine
