// Decompresses arbitrary bytes with every algorithm. The first byte picks the
// algorithm (its low two bits: none, zlib, bzip2, PPM), the next two the
// expected output size (1 to 65536 bytes), the rest is the compressed block.
// Any outcome but success within the expected size or a plain failure (a
// crash, a hang, a sanitizer report, output beyond the bound) is a finding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/io/compression.h"

using namespace kestrel::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const auto algorithm = static_cast<TABSCompressionAlgorithm>(data[0] & 3);
  const int64_t expected = 1 + (static_cast<int64_t>(data[1]) | (static_cast<int64_t>(data[2]) << 8));
  int64_t outSize = expected;
  std::vector<uint8_t> out;
  const bool ok = DecompressBuffer(algorithm, data + 3, static_cast<int64_t>(size - 3), outSize, out);
  if (ok) {
    if (outSize <= 0 || outSize != static_cast<int64_t>(out.size())) std::abort();
    // PPM writes into exactly the expected size; zlib and bzip2 may stop short.
    if (outSize > expected) std::abort();
  } else if (!out.empty() || outSize != 0) {
    std::abort();
  }
  return 0;
}
