/*
 * Turns the shared PPM model and range coder into whole-buffer calls. The output is a 4-byte
 * little-endian header word that records the order and arena size, followed by the coder's bytes.
 * Every call runs under PpmLock because one TABSPpmModel serves them all. Each call starts the
 * model with its own parameters, and ModelReleaser stops it on exit.
 */
#include "engine/io/ppm.h"

#include <cstring>
#include <stdexcept>

#include "engine/io/compression.h"
#include "engine/io/ppm_model.h"
#include "engine/io/ppm_range_coder.h"

namespace kestrel::engine {

namespace {

constexpr TABSPPMParams kPpmParams[9] = {
    {2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100},
};

constexpr int64_t kPpmHeaderSize = 4;
constexpr int kMaxMemoryMB = 100;

// The one model, shared by every call under PpmLock.
TABSPpmModel& SharedModel() {
  static TABSPpmModel model;
  return model;
}

// The arena lives for one call only.
struct ModelReleaser {
  TABSPpmModel& model;
  ~ModelReleaser() { model.Stop(); }
};

void PutWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A damaged header must not make the call allocate more than the largest row
// of the parameter table; orders are those the table can name.
bool IsAcceptableParams(int order, int memoryMB) {
  return order >= 2 && order <= 16 && memoryMB >= 1 && memoryMB <= kMaxMemoryMB;
}

}  // namespace

TABSPPMParams PpmParamsForMode(uint8_t compressionMode) {
  // Modes are clamped to 1..9 and pick that row: mode 0 takes the first row, 12 the last and 5 the
  // fifth.
  int row = compressionMode < 1 ? 1 : (compressionMode > 9 ? 9 : compressionMode);
  return kPpmParams[row - 1];
}

uint32_t EncodePpmHeaderWord(int order, int memoryMB) {
  // Bits 0-3 hold order - 1, bits 4-11 hold memoryMB - 1, and the variant starts at bit 12. Order
  // 4 with 7 MB gives low bits 0x63. Decoding can yield orders 1..16 and sizes 1..256 MB, which
  // IsAcceptableParams then narrows.
  return static_cast<uint32_t>(order - 1) | (static_cast<uint32_t>(memoryMB - 1) << 4) |
         (kPpmVariantG << 12);
}

bool DecodePpmHeaderWord(uint32_t word, int& order, int& memoryMB) {
  order = static_cast<int>(word & 0x0F) + 1;
  memoryMB = static_cast<int>((word >> 4) & 0xFF) + 1;
  return (word >> 12) == kPpmVariantG;
}

std::mutex& PpmLock() {
  static std::mutex lock;
  return lock;
}

namespace {

bool CompressBlock(uint8_t compressionMode, const uint8_t* data, int64_t size, std::vector<uint8_t>& out) {
  // The lock is taken before ModelReleaser is built, so Stop runs while the lock is still held.
  std::lock_guard<std::mutex> guard(PpmLock());
  out.clear();
  try {
    if (size < 0 || (data == nullptr && size > 0)) return false;
    const TABSPPMParams params = PpmParamsForMode(compressionMode);
    // Leaves room for 5% growth plus 50 bytes, header included: 1000 input bytes get 1100. Output
    // beyond that sets Overflowed, and the call returns false.
    const int64_t capacity = size + size / 20 + 50;
    out.resize(static_cast<size_t>(capacity));
    TABSPpmModel& model = SharedModel();
    ModelReleaser release{model};
    if (!model.Start(params.Order, static_cast<uint32_t>(params.MemoryMB) << 20)) {
      out.clear();
      return false;
    }
    PutWord(out.data(), EncodePpmHeaderWord(params.Order, params.MemoryMB));
    TABSPpmRangeEncoder rc(out.data() + kPpmHeaderSize,
                           static_cast<size_t>(capacity - kPpmHeaderSize));
    model.Encode(rc, data, static_cast<size_t>(size));
    if (rc.Overflowed() || rc.Written() == 0) throw std::runtime_error("PPM Compression error");
    out.resize(static_cast<size_t>(kPpmHeaderSize) + rc.Written());
    out.shrink_to_fit();
    return true;
  } catch (...) {
    out.clear();
    return false;
  }
}

// Decodes at most capacity bytes; the count decoded, or -1.
int64_t DecompressBlock(const uint8_t* data, int64_t size, int64_t capacity, std::vector<uint8_t>& out) {
  out.clear();
  if (data == nullptr || size < kPpmHeaderSize || capacity < 0 || capacity > kMaxDecompressedSize) return -1;
  int order = 0;
  int memoryMB = 0;
  // The header is checked before Start, so a damaged word cannot size the arena beyond 100 MB.
  if (!DecodePpmHeaderWord(GetWord(data), order, memoryMB)) return -1;
  if (!IsAcceptableParams(order, memoryMB)) return -1;
  TABSPpmModel& model = SharedModel();
  ModelReleaser release{model};
  if (!model.Start(order, static_cast<uint32_t>(memoryMB) << 20)) return -1;
  // The output is sized to the full capacity and trimmed to the decoded count afterwards.
  out.resize(static_cast<size_t>(capacity));
  TABSPpmRangeDecoder rc(data + kPpmHeaderSize, static_cast<size_t>(size - kPpmHeaderSize));
  const int64_t n = model.Decode(rc, out.data(), out.size());
  if (n < 0) return -1;
  out.resize(static_cast<size_t>(n));
  return n;
}

}  // namespace

bool PpmCompressBuffer(uint8_t compressionMode, const uint8_t* data, int64_t size,
                       std::vector<uint8_t>& out) {
  out.clear();
  if (data == nullptr || size <= 0) return false;
  return CompressBlock(compressionMode, data, size, out);
}

bool PpmCompressBlock(uint8_t compressionMode, const uint8_t* data, int64_t size, std::vector<uint8_t>& out) {
  return CompressBlock(compressionMode, data, size, out);
}

bool PpmDecompressBuffer(const uint8_t* data, int64_t size, int64_t& outSize,
                         std::vector<uint8_t>& out) {
  std::lock_guard<std::mutex> guard(PpmLock());
  const int64_t expected = outSize;
  out.clear();
  outSize = 0;
  try {
    // Any exception, including one from sizing the output, ends in false with out empty and
    // outSize 0.
    if (expected <= 0) throw std::runtime_error("PPM DecpmpressBuf: OutSize must be set");
    const int64_t n = DecompressBlock(data, size, expected, out);
    if (n < 0) return false;
    // Fewer bytes than expected are accepted; only an empty result fails.
    if (n == 0) throw std::runtime_error("PPM Decompression error");
    outSize = n;
    return true;
  } catch (...) {
    out.clear();
    outSize = 0;
    return false;
  }
}

bool PpmDecompressBlock(const uint8_t* data, int64_t size, int64_t outSize, std::vector<uint8_t>& out) {
  std::lock_guard<std::mutex> guard(PpmLock());
  try {
    // Unlike PpmDecompressBuffer, this requires exactly outSize decoded bytes.
    if (DecompressBlock(data, size, outSize, out) == outSize) return true;
  } catch (...) {
  }
  out.clear();
  return false;
}

}  // namespace kestrel::engine
