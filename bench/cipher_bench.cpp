// Page encryption and decryption throughput of every algorithm, on the data
// part of a 4,096-byte page (4,056 bytes) with the key schedule built once, as
// the page manager does. Prints MB/s (1 MB = 2^20 bytes) of page data.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/storage/cipher.h"

using namespace kestrel::engine;

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 64;
  constexpr size_t kData = 4056;
  const size_t pages = static_cast<size_t>(megabytes) * 1024 * 1024 / kData;
  std::vector<uint8_t> page(kData);
  for (size_t i = 0; i < kData; ++i) page[i] = static_cast<uint8_t>(i * 31);
  std::printf("%-14s %12s %12s   (%d MB of 4,056-byte page data each way)\n", "algorithm", "encrypt MB/s",
              "decrypt MB/s", megabytes);
  for (uint8_t algo = 0; algo < kCryptoAlgorithmCount; ++algo) {
    TABSCipher cipher(algo, "benchmark password");
    auto run = [&](bool encrypt) {
      const auto start = std::chrono::steady_clock::now();
      for (size_t p = 0; p < pages; ++p) {
        encrypt ? cipher.Encrypt(page.data(), kData) : cipher.Decrypt(page.data(), kData);
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return static_cast<double>(pages * kData) / (1024.0 * 1024.0) / seconds;
    };
    const double enc = run(true);
    const double dec = run(false);
    std::printf("%-14.*s %12.0f %12.0f\n", static_cast<int>(CryptoAlgorithmName(algo).size()),
                CryptoAlgorithmName(algo).data(), enc, dec);
  }
  return 0;
}
