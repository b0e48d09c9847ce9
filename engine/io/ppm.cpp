#include "engine/io/ppm.h"

namespace kestrel::engine {

namespace {

constexpr TABSPPMParams kPpmParams[9] = {
    {2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100},
};

}  // namespace

TABSPPMParams PpmParamsForMode(uint8_t compressionMode) {
  int row = compressionMode < 1 ? 1 : (compressionMode > 9 ? 9 : compressionMode);
  return kPpmParams[row - 1];
}

uint32_t EncodePpmHeaderWord(int order, int memoryMB) {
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

bool PpmCompressBuffer(uint8_t compressionMode, const uint8_t* data, int64_t size,
                       std::vector<uint8_t>& out) {
  std::lock_guard<std::mutex> guard(PpmLock());
  out.clear();
  // The variant G model and range coder are not implemented yet.
  return false;
}

bool PpmDecompressBuffer(const uint8_t* data, int64_t size, int64_t& outSize,
                         std::vector<uint8_t>& out) {
  std::lock_guard<std::mutex> guard(PpmLock());
  out.clear();
  outSize = 0;
  // The variant G model and range coder are not implemented yet.
  return false;
}

}  // namespace kestrel::engine
