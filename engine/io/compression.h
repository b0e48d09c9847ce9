// Compression settings and the engine's buffer codecs: the engine checksum
// (CalcCRC32) and CompressBuffer / DecompressBuffer, which map an algorithm
// code onto zlib, bzip2 or the PPM coder.
//
// The buffer operations never throw: any library error, allocation failure or
// malformed input yields false and an empty output. Decompression never
// produces more than the expected size when one is given, and never more than
// kMaxDecompressedSize otherwise, so damaged input cannot exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::engine {

// Stored as one byte in field definitions and blob descriptors.
enum TABSCompressionAlgorithm : uint8_t {
  acaNone = 0,
  acaZLIB = 1,
  acaBZIP = 2,
  acaPPM = 3,
};

enum TABSCompressionLevel : uint8_t {
  aclNone = 0,
  aclFastest = 1,
  aclNormal = 2,
  aclMaximum = 3,
};

struct TABSCompression {
  TABSCompressionAlgorithm CompressionAlgorithm = acaNone;
  uint8_t CompressionMode = 0;
  TABSCompressionLevel CompressionLevel = aclNone;
};

// "NONE", "ZLIB", "BZIP", "PPM"; an unknown code gives "NONE".
std::string CompressionAlgorithmToName(TABSCompressionAlgorithm algorithm);
// Case-insensitive; any name not in the table gives acaNone.
TABSCompressionAlgorithm NameToCompressionAlgorithm(std::string_view name);

// Block size of a new compressed stream whose descriptor gives none.
int32_t DefaultCompressedBlockSize(uint8_t compressionMode);

// Reflected CRC-32 (polynomial 0xEDB88320) with no inversion at either end;
// every caller passes start = 0.
uint32_t CalcCRC32(uint32_t start, const uint8_t* data, size_t size);

// Upper bound on what one DecompressBuffer call may produce.
inline constexpr int64_t kMaxDecompressedSize = 512LL * 1024 * 1024;

// Compresses size bytes into out. False (out empty) for acaNone, size <= 0,
// an invalid mode and any library error; true exactly when out is non-empty.
bool CompressBuffer(TABSCompressionAlgorithm algorithm, uint8_t compressionMode,
                    const uint8_t* data, int64_t size, std::vector<uint8_t>& out);

// outSize comes in as the expected uncompressed size (0 when unknown) and
// goes out as the bytes produced (out.size()). False (out empty, outSize 0)
// for acaNone, size <= 0, damaged input, output beyond the expected size or
// kMaxDecompressedSize, and when nothing was produced.
bool DecompressBuffer(TABSCompressionAlgorithm algorithm, const uint8_t* data, int64_t size,
                      int64_t& outSize, std::vector<uint8_t>& out);

}  // namespace kestrel::engine
