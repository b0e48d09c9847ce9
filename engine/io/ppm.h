// The PPM (PPMd variant G) buffer coder behind algorithm acaPPM.
//
// Compressed data starts with a 4-byte little-endian word holding the model
// order, the model memory and the variant letter; the model and range coder
// follow. The model state is process-wide, so both directions run under one
// lock (PpmLock). The model arena (the header's memory, at most 100 MB) is
// allocated for each call and released at its end; a header asking for more,
// or for another variant, is refused before anything is allocated.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace kestrel::engine {

struct TABSPPMParams {
  int Order;
  int MemoryMB;
};

// Row of the parameter table for a mode; modes below 1 use row 1, above 9 row 9.
TABSPPMParams PpmParamsForMode(uint8_t compressionMode);

inline constexpr uint32_t kPpmVariantG = 'G' - 'A';  // 6

// (order - 1) | ((memory - 1) << 4) | (variant << 12).
uint32_t EncodePpmHeaderWord(int order, int memoryMB);
// False unless the word names variant G; order and memory as stored + 1.
bool DecodePpmHeaderWord(uint32_t word, int& order, int& memoryMB);

// The one lock around the shared model.
std::mutex& PpmLock();

// Output of compression is bounded by size + size/20 + 50 bytes, and of
// decompression by exactly outSize (which must be given); output that would
// not fit is a failure. Neither throws.
bool PpmCompressBuffer(uint8_t compressionMode, const uint8_t* data, int64_t size,
                       std::vector<uint8_t>& out);
bool PpmDecompressBuffer(const uint8_t* data, int64_t size, int64_t& outSize,
                         std::vector<uint8_t>& out);

// The same block format for any input, the empty one included (the header
// word, the end-of-data escape and the flush): for tools that write or read
// blocks by themselves. Stored values never hold an empty block, since the
// buffer calls above refuse 0 bytes. PpmDecompressBlock succeeds only when
// the block decodes to exactly outSize bytes.
bool PpmCompressBlock(uint8_t compressionMode, const uint8_t* data, int64_t size, std::vector<uint8_t>& out);
bool PpmDecompressBlock(const uint8_t* data, int64_t size, int64_t outSize, std::vector<uint8_t>& out);

}  // namespace kestrel::engine
