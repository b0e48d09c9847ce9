// TABSCompressedBLOBStream: a byte stream over the stored image of one blob
// value. The image lives in an underlying stream that this class does not
// own; with an algorithm it is a chain of independently compressed blocks,
// each a 20-byte TABSCompressedStreamBlockHeader followed by its compressed
// bytes, every block but the last holding exactly BlockSize bytes. With
// acaNone the image is the raw value and there are no blocks.
//
// A compressed value can only be appended to or truncated; a write inside it
// moves nothing. Between calls FHeaders, FUncompressedSize, FCompressedSize
// and the descriptor's NumBlocks/UncompressedSize describe the image exactly.
// Headers read from the image are checked against the stream size and the
// block layout before use, so a damaged image raises an EABSException.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/io/abs_stream.h"
#include "engine/io/compression.h"

namespace kestrel::engine {

inline constexpr int64_t kCompressedStreamBlockHeaderSize = 20;

// Stored little-endian, no padding.
struct TABSCompressedStreamBlockHeader {
  int32_t CompressedSize = 0;
  int32_t UncompressedSize = 0;
  uint32_t Crc32 = 0;
  // From the first byte of this header to the first byte of the next one.
  int64_t OffsetToNextHeader = 0;
};

void EncodeBlockHeader(const TABSCompressedStreamBlockHeader& Header, uint8_t* Dst);
TABSCompressedStreamBlockHeader DecodeBlockHeader(const uint8_t* Src);

// Description of one value handed to a compressed stream (in memory only).
struct TABSBLOBDescriptor {
  int32_t BlockSize = 0;
  int64_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t StartPosition = 0;
  uint8_t CompressionAlgorithm = acaNone;
  uint8_t CompressionMode = 0;
  uint8_t Reserved[2] = {0, 0};
};

// A stored image handed out without a stream.
struct TABSPartialTemporaryBLOBDescriptor {
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t CompressedSize = 0;
};

// The blocks of one image: their headers and where each header lies in the
// underlying stream.
class TABSCompressedStreamBlockHeadersArray {
 public:
  // New items are zero; the capacity grows and shrinks in steps.
  void SetSize(int64_t NewSize);
  void AppendItem(const TABSCompressedStreamBlockHeader& Value, int64_t Pos);

  std::vector<TABSCompressedStreamBlockHeader> Items;
  std::vector<int64_t> Positions;
  int64_t ItemCount = 0;
  int64_t AllocItemCount = 0;
  int64_t AllocBy = 10;
  int64_t DeAllocBy = 10;
  int64_t MaxAllocBy = 10000;
};

class TABSCompressedBLOBStream : public TABSStream {
 public:
  // ToCreate starts a new, empty value; otherwise the image in Stream is
  // opened. ToRepair shortens a cut-off or damaged image to its whole blocks
  // instead of failing.
  TABSCompressedBLOBStream(TABSStream* Stream, const TABSBLOBDescriptor& BLOBDescriptor,
                           bool ToCreate, bool ToRepair);
  ~TABSCompressedBLOBStream() override = default;

  int64_t GetSize() override { return FUncompressedSize; }
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TABSSeekOrigin Origin) override;

  TABSStream* CompressedStream() const { return FCompressedStream; }
  // Size of the underlying stream, headers included.
  int64_t GetCompressedSize();
  // Sum of the compressed bytes of all blocks, headers not counted.
  int64_t CompressedBlocksSize() const { return FCompressedSize; }
  // Percent saved; recomputed on each call.
  double GetCompressionRate();
  TABSCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
  uint8_t CompressionMode() const { return FCompressionMode; }
  const TABSBLOBDescriptor& BLOBDescriptor() const { return FBLOBDescriptor; }
  const TABSCompressedStreamBlockHeadersArray& Headers() const { return FHeaders; }

 private:
  bool Compressed() const { return FCompressionAlgorithm != acaNone; }
  void LoadHeaders();
  // Returns false (repair mode only) when block i and those after it are to be dropped.
  bool CheckHeader(int64_t i, int64_t position, const TABSCompressedStreamBlockHeader& header);
  void DecompressBlock(int64_t i, std::vector<uint8_t>& out);
  void CompressBlock(const uint8_t* data, int32_t n, TABSCompressedStreamBlockHeader& header,
                     std::vector<uint8_t>& packed);
  // Compresses n bytes and writes them as block k at Positions[k]; the list
  // entry changes only once the block is on the stream.
  void WriteBlock(int64_t k, const uint8_t* data, int32_t n);
  void UpdateSizes();
  void SeekUnderlying(int64_t target, int32_t errorCode);

  int32_t WriteUncompressed(const void* Buffer, int32_t Count);
  int32_t WriteCompressed(const uint8_t* Buffer, int32_t Count);
  void ShrinkCompressed(int64_t NewSize);
  void GrowCompressed(int64_t NewSize);

  bool FRepair = false;
  TABSCompressedStreamBlockHeadersArray FHeaders;
  int64_t FUncompressedSize = 0;
  int64_t FCompressedSize = 0;
  int64_t FStartPosition = 0;
  int64_t FCurrentHeader = 0;
  int64_t FPosition = 0;
  uint8_t FCompressionMode = 0;
  TABSCompressionAlgorithm FCompressionAlgorithm = acaNone;
  double FCompressionRate = 0;
  TABSStream* FCompressedStream;
  TABSBLOBDescriptor FBLOBDescriptor;
};

}  // namespace kestrel::engine
