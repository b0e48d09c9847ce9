#include "engine/io/compression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>

#include "engine/io/ppm.h"
#include "engine/platform/ascii_case.h"

namespace kestrel::engine {

namespace {

// zlib and bzip2 take 32-bit counts; larger buffers are fed in slices.
constexpr int64_t kSlice = 1LL << 30;
// First output allocation when the expected size is large or unknown; the
// buffer then grows with what the data really produces.
constexpr int64_t kInitialOutputCap = 16LL * 1024 * 1024;

int64_t RoundUp(int64_t v, int64_t to) { return (v + to - 1) / to * to; }

// Grows a decompression buffer by at least step bytes (doubling keeps large
// outputs linear), never beyond hardLimit.
void GrowOutput(std::vector<uint8_t>& buf, int64_t step, int64_t hardLimit) {
  int64_t cur = static_cast<int64_t>(buf.size());
  int64_t next = std::max(cur + step, cur * 2);
  buf.resize(static_cast<size_t>(std::min(next, hardLimit)));
}

uInt SliceOf(int64_t remaining) { return static_cast<uInt>(std::min(remaining, kSlice)); }

enum class DecodeStep { kMore, kEnd, kFailed };

// Runs a streaming decoder over data into out, which starts at initial bytes
// and grows by step (see GrowOutput) up to one byte beyond limit, so output
// that would not fit shows. decode(in, inLeft, out, outLeft) is one call of
// the library: it sets the counts to what it left unread and unwritten.
template <typename Decode>
bool DecodeGrowing(const uint8_t* data, int64_t size, int64_t limit, int64_t initial, int64_t step,
                   std::vector<uint8_t>& out, Decode&& decode) {
  const int64_t hardLimit = limit + 1;
  out.resize(static_cast<size_t>(initial));
  int64_t consumed = 0;
  int64_t produced = 0;
  for (;;) {
    if (produced == static_cast<int64_t>(out.size())) {
      if (produced >= hardLimit) return false;
      GrowOutput(out, step, hardLimit);
    }
    uint32_t inLeft = SliceOf(size - consumed);
    uint32_t outLeft = SliceOf(static_cast<int64_t>(out.size()) - produced);
    const uint32_t inBefore = inLeft;
    const uint32_t outBefore = outLeft;
    const DecodeStep rc = decode(data + consumed, inLeft, out.data() + produced, outLeft);
    consumed += inBefore - inLeft;
    produced += outBefore - outLeft;
    if (rc == DecodeStep::kEnd) break;
    if (rc == DecodeStep::kFailed) return false;
    // Input used up without the end of the stream: cut off.
    if (consumed == size && outLeft != 0) return false;
    // Without progress and with room left the stream is stuck.
    if (inBefore == inLeft && outBefore == outLeft && outLeft != 0) return false;
  }
  if (produced > limit) return false;
  out.resize(static_cast<size_t>(produced));
  return produced > 0;
}

bool ZlibCompress(uint8_t mode, const uint8_t* data, int64_t size, std::vector<uint8_t>& out) {
  if (mode > 9) return false;
  z_stream zs{};
  if (deflateInit2(&zs, mode, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  struct End {
    z_stream* s;
    ~End() { deflateEnd(s); }
  } end{&zs};

  out.resize(static_cast<size_t>(std::max<int64_t>((size + size / 10 + 267) / 256 * 256, 256)));
  int64_t consumed = 0;
  int64_t produced = 0;
  for (;;) {
    if (produced == static_cast<int64_t>(out.size())) out.resize(out.size() + 256);
    zs.next_in = const_cast<Bytef*>(data + consumed);
    zs.avail_in = SliceOf(size - consumed);
    zs.next_out = out.data() + produced;
    zs.avail_out = SliceOf(static_cast<int64_t>(out.size()) - produced);
    uInt inBefore = zs.avail_in;
    uInt outBefore = zs.avail_out;
    bool lastSlice = consumed + inBefore == size;
    int rc = deflate(&zs, lastSlice ? Z_FINISH : Z_NO_FLUSH);
    consumed += inBefore - zs.avail_in;
    produced += outBefore - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    // Without progress and with room left the stream is stuck.
    if (inBefore == zs.avail_in && outBefore == zs.avail_out && zs.avail_out != 0) return false;
  }
  out.resize(static_cast<size_t>(produced));
  return produced > 0;
}

bool ZlibDecompress(const uint8_t* data, int64_t size, int64_t expected, std::vector<uint8_t>& out) {
  const int64_t limit = expected > 0 ? expected : kMaxDecompressedSize;
  const int64_t hardLimit = limit + 1;
  const int64_t step = RoundUp(size, 256);
  // Deflate expands by at most about 1032:1, so a larger first buffer is waste.
  int64_t initial = expected > 0 ? expected : step;
  initial = std::min({initial + 1, hardLimit, std::max(kInitialOutputCap, size * 1032 + 1024)});

  z_stream zs{};
  if (inflateInit2(&zs, 15) != Z_OK) return false;
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&zs};

  return DecodeGrowing(data, size, limit, initial, step, out,
                       [&zs](const uint8_t* in, uint32_t& inLeft, uint8_t* to, uint32_t& outLeft) {
                         zs.next_in = const_cast<Bytef*>(in);
                         zs.avail_in = inLeft;
                         zs.next_out = to;
                         zs.avail_out = outLeft;
                         const int rc = inflate(&zs, Z_NO_FLUSH);
                         inLeft = zs.avail_in;
                         outLeft = zs.avail_out;
                         if (rc == Z_STREAM_END) return DecodeStep::kEnd;
                         return rc == Z_OK || rc == Z_BUF_ERROR ? DecodeStep::kMore : DecodeStep::kFailed;
                       });
}

bool BzipCompress(uint8_t mode, const uint8_t* data, int64_t size, std::vector<uint8_t>& out) {
  if (mode < 1 || mode > 9) return false;
  int64_t cap = static_cast<int64_t>(std::llround(static_cast<double>(size) * 1.01)) + 600;
  if (size > UINT_MAX || cap > UINT_MAX) return false;
  out.resize(static_cast<size_t>(cap));
  unsigned int destLen = static_cast<unsigned int>(cap);
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &destLen,
                                    const_cast<char*>(reinterpret_cast<const char*>(data)),
                                    static_cast<unsigned int>(size), mode, 0, 0);
  if (rc != BZ_OK) return false;
  out.resize(destLen);
  return destLen > 0;
}

// Streaming decompression gives the same bytes as the one-shot call but lets
// the buffer grow with the real output instead of restarting from scratch.
bool BzipDecompress(const uint8_t* data, int64_t size, int64_t expected, std::vector<uint8_t>& out) {
  const int64_t limit = expected > 0 ? expected : kMaxDecompressedSize;
  const int64_t hardLimit = limit + 1;
  const int64_t step = std::max<int64_t>((10 * std::min(size, kMaxDecompressedSize) + 65535) / 65536 * 65536, 65536);
  int64_t initial = expected > 0 ? expected + 1 : step;
  initial = std::min({initial, hardLimit, kInitialOutputCap});

  bz_stream bs{};
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return false;
  struct End {
    bz_stream* s;
    ~End() { BZ2_bzDecompressEnd(s); }
  } end{&bs};

  return DecodeGrowing(data, size, limit, initial, step, out,
                       [&bs](const uint8_t* in, uint32_t& inLeft, uint8_t* to, uint32_t& outLeft) {
                         bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
                         bs.avail_in = inLeft;
                         bs.next_out = reinterpret_cast<char*>(to);
                         bs.avail_out = outLeft;
                         const int rc = BZ2_bzDecompress(&bs);
                         inLeft = bs.avail_in;
                         outLeft = bs.avail_out;
                         if (rc == BZ_STREAM_END) return DecodeStep::kEnd;
                         return rc == BZ_OK ? DecodeStep::kMore : DecodeStep::kFailed;
                       });
}

}  // namespace

std::string CompressionAlgorithmToName(TABSCompressionAlgorithm algorithm) {
  switch (algorithm) {
    case acaZLIB: return "ZLIB";
    case acaBZIP: return "BZIP";
    case acaPPM: return "PPM";
    default: return "NONE";
  }
}

TABSCompressionAlgorithm NameToCompressionAlgorithm(std::string_view name) {
  const std::string upper = platform::AsciiUpperCase(name);
  if (upper == "ZLIB") return acaZLIB;
  if (upper == "BZIP") return acaBZIP;
  if (upper == "PPM") return acaPPM;
  return acaNone;
}

int32_t DefaultCompressedBlockSize(uint8_t compressionMode) {
  if (compressionMode == 0) return 102400;
  if (compressionMode <= 3) return 524288;
  if (compressionMode <= 6) return 1048576;
  return 1572864;
}

uint32_t CalcCRC32(uint32_t start, const uint8_t* data, size_t size) {
  // The same reflected polynomial as zlib's crc32, which inverts the value
  // before and after where the engine's checksum does not; zlib's is several
  // times faster than a byte-at-a-time table, and every page passes here.
  if (size == 0) return start;
  uLong crc = ~start & 0xFFFFFFFFu;
  while (size > 0) {
    const uInt n = SliceOf(static_cast<int64_t>(std::min<size_t>(size, static_cast<size_t>(kSlice))));
    crc = crc32(crc, data, n);
    data += n;
    size -= n;
  }
  return ~static_cast<uint32_t>(crc);
}

bool CompressBuffer(TABSCompressionAlgorithm algorithm, uint8_t compressionMode,
                    const uint8_t* data, int64_t size, std::vector<uint8_t>& out) {
  out.clear();
  if (size <= 0 || data == nullptr) return false;
  bool ok = false;
  try {
    switch (algorithm) {
      case acaZLIB: ok = ZlibCompress(compressionMode, data, size, out); break;
      case acaBZIP: ok = BzipCompress(compressionMode, data, size, out); break;
      case acaPPM: ok = PpmCompressBuffer(compressionMode, data, size, out); break;
      default: ok = false; break;
    }
  } catch (...) {
    ok = false;
  }
  if (!ok || out.empty()) {
    out.clear();
    out.shrink_to_fit();
    return false;
  }
  return true;
}

bool DecompressBuffer(TABSCompressionAlgorithm algorithm, const uint8_t* data, int64_t size,
                      int64_t& outSize, std::vector<uint8_t>& out) {
  const int64_t expected = outSize;
  out.clear();
  outSize = 0;
  if (size <= 0 || data == nullptr || expected < 0 || expected > kMaxDecompressedSize) return false;
  bool ok = false;
  try {
    switch (algorithm) {
      case acaZLIB: ok = ZlibDecompress(data, size, expected, out); break;
      case acaBZIP: ok = BzipDecompress(data, size, expected, out); break;
      case acaPPM: {
        int64_t n = expected;
        ok = PpmDecompressBuffer(data, size, n, out) && n == static_cast<int64_t>(out.size());
        break;
      }
      default: ok = false; break;
    }
  } catch (...) {
    ok = false;
  }
  if (!ok || out.empty()) {
    out.clear();
    out.shrink_to_fit();
    return false;
  }
  outSize = static_cast<int64_t>(out.size());
  return true;
}

}  // namespace kestrel::engine
