/*
 * Reads and writes one blob value's image inside an underlying stream, either as raw bytes or as a
 * chain of separately compressed blocks, each led by a 20-byte header. The constructor positions
 * the underlying stream and, for compressed values, LoadHeaders walks the header chain through
 * OffsetToNextHeader, checking each header with CheckHeader and keeping headers and their stream
 * positions in FHeaders. Read finds a block by dividing the logical position by FBlockSize and
 * copies out of DecompressBlock's result. WriteCompressed only appends, refilling the last partial
 * block through WriteBlock, and SetSize grows by writing zeros or shrinks by recompressing the cut
 * block. Write and SetSize end with UpdateSizes even when they throw, so the descriptor stays in
 * step with FHeaders.
 */
#include "engine/io/compressed_blob_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"

namespace kestrel::engine {

// Fields go at byte offsets 0, 4, 8 and 12; the 8-byte offset ends at byte 20, which is
// kCompressedStreamBlockHeaderSize, so Dst must hold 20 bytes.
void EncodeBlockHeader(const TABSCompressedStreamBlockHeader& Header, uint8_t* Dst) {
  EncodeInt32(Dst + 0, Header.CompressedSize);
  EncodeInt32(Dst + 4, Header.UncompressedSize);
  EncodeFixed32(Dst + 8, Header.Crc32);
  EncodeInt64(Dst + 12, Header.OffsetToNextHeader);
}

// Mirrors EncodeBlockHeader field for field, so Src must hold 20 readable bytes.
TABSCompressedStreamBlockHeader DecodeBlockHeader(const uint8_t* Src) {
  TABSCompressedStreamBlockHeader h;
  h.CompressedSize = DecodeInt32(Src + 0);
  h.UncompressedSize = DecodeInt32(Src + 4);
  h.Crc32 = DecodeFixed32(Src + 8);
  h.OffsetToNextHeader = DecodeInt64(Src + 12);
  return h;
}

// ---------------------------------------------------------------------------
// TABSCompressedStreamBlockHeadersArray

void TABSCompressedStreamBlockHeadersArray::SetSize(int64_t NewSize) {
  // Zero or negative sizes release all memory, but the grown AllocBy and DeAllocBy steps are kept.
  if (NewSize <= 0) {
    Items.clear();
    Items.shrink_to_fit();
    Positions.clear();
    Positions.shrink_to_fit();
    ItemCount = 0;
    AllocItemCount = 0;
    return;
  }
  const size_t n = static_cast<size_t>(NewSize);
  // Growth doubles the step up to MaxAllocBy; from empty with AllocBy 10, size 1 gives step 20 and
  // capacity max(1, 0+20) = 20, and size 21 then gives step 40 and capacity 60.
  if (NewSize > AllocItemCount) {
    AllocBy = std::min(AllocBy * 2, MaxAllocBy);
    AllocItemCount = std::max(NewSize, AllocItemCount + AllocBy);
    Items.reserve(static_cast<size_t>(AllocItemCount));
    Positions.reserve(static_cast<size_t>(AllocItemCount));
  } else if (NewSize < ItemCount && AllocItemCount - NewSize > DeAllocBy) {
    DeAllocBy = std::min(DeAllocBy * 2, MaxAllocBy);
    AllocItemCount = NewSize;
    Items.resize(n);
    Items.shrink_to_fit();
    Positions.resize(n);
    Positions.shrink_to_fit();
  }
  // Existing entries keep their values; only new slots get a zero header and position 0.
  Items.resize(n, TABSCompressedStreamBlockHeader{});
  Positions.resize(n, 0);
  ItemCount = NewSize;
}

// Grows by one and overwrites the new last slot, so Positions[k] always belongs to Items[k].
void TABSCompressedStreamBlockHeadersArray::AppendItem(const TABSCompressedStreamBlockHeader& Value,
                                                       int64_t Pos) {
  SetSize(ItemCount + 1);
  Items.back() = Value;
  Positions.back() = Pos;
}

// ---------------------------------------------------------------------------
// TABSCompressedBLOBStream

TABSCompressedBLOBStream::TABSCompressedBLOBStream(TABSStream* Stream,
                                                   const TABSBLOBDescriptor& BLOBDescriptor,
                                                   bool ToCreate, bool ToRepair)
    : FCompressedStream(Stream), FBLOBDescriptor(BLOBDescriptor) {
  if (Stream == nullptr) throw EABSException(10112, msg::NilPointer);
  FCompressionAlgorithm = static_cast<TABSCompressionAlgorithm>(BLOBDescriptor.CompressionAlgorithm);
  FCompressionMode = BLOBDescriptor.CompressionMode;
  FRepair = ToRepair;

  const int64_t start = BLOBDescriptor.StartPosition;
  int64_t landed = start < 0 ? Stream->GetPosition() : Stream->Seek(start, soBeginning);
  if (landed != start)
    throw EABSException(10103, msg::CannotSetStreamPosition, start, landed, Stream->GetSize());
  // The raw block size is copied first; the compressed branch may replace it with a default.
  FBlockSize = BLOBDescriptor.BlockSize;
  FStartPosition = start;

  if (Compressed()) {
    // A new value gets a block size by compression mode and zero blocks, so LoadHeaders below
    // reads nothing and sizes start at 0.
    if (ToCreate) {
      if (FBLOBDescriptor.BlockSize == 0)
        FBLOBDescriptor.BlockSize = DefaultCompressedBlockSize(FCompressionMode);
      FBLOBDescriptor.NumBlocks = 0;
    }
    FBlockSize = FBLOBDescriptor.BlockSize;
    // Block arithmetic divides by it.
    if (FBlockSize <= 0) throw EABSException(10117, msg::StreamBlockSizeZero);
    // LoadHeaders requires the underlying stream to sit at FStartPosition, which the seek above
    // guarantees.
    LoadHeaders();
    // The blocks must add up to the size stored with the value: an image
    // that decodes to another length (a damaged definition reading raw
    // bytes as blocks, a lost block) would otherwise hand out a wrong value
    // without a word.
    if (!ToCreate && !ToRepair && FUncompressedSize != BLOBDescriptor.UncompressedSize)
      throw EABSException(10088, msg::DecompressSizeMismatch, FUncompressedSize, BLOBDescriptor.UncompressedSize);
    FCurrentHeader = 0;
    FPosition = 0;
  } else {
    FBLOBDescriptor.NumBlocks = 0;
    if (ToCreate) {
      FUncompressedSize = 0;
    } else {
      // A raw value must fit between its start and the stream end; with stream size 1000, start
      // 900 and a stored size of 300, available is 100, which throws unless repairing, when the
      // size is clamped to 100.
      const int64_t available = Stream->GetSize() - start;
      FUncompressedSize = BLOBDescriptor.UncompressedSize;
      if (FUncompressedSize < 0 || FUncompressedSize > available) {
        if (!ToRepair)
          throw EABSException(10081, msg::StreamSizeTooSmall, Stream->GetSize(),
                              start + FUncompressedSize);
        FUncompressedSize = std::clamp<int64_t>(FUncompressedSize, 0, std::max<int64_t>(available, 0));
      }
    }
    FPosition = 0;
  }
  // Brings FCompressedSize, NumBlocks, the descriptor's size and the rate in line with what was
  // loaded.
  UpdateSizes();
}

// Positions the underlying stream absolutely and reports a missed landing under the caller's own
// error code.
void TABSCompressedBLOBStream::SeekUnderlying(int64_t target, int32_t errorCode) {
  int64_t landed = FCompressedStream->Seek(target, soBeginning);
  if (landed != target)
    throw EABSException(errorCode, msg::CannotSetStreamPosition, target, landed,
                        FCompressedStream->GetSize());
}

// Compressed size counts block payloads only; a raw value's compressed size equals its length.
void TABSCompressedBLOBStream::UpdateSizes() {
  if (Compressed()) {
    int64_t sum = 0;
    for (int64_t i = 0; i < FHeaders.ItemCount; ++i) sum += FHeaders.Items[i].CompressedSize;
    FCompressedSize = sum;
    FBLOBDescriptor.NumBlocks = FHeaders.ItemCount;
  } else {
    FCompressedSize = FUncompressedSize;
    FBLOBDescriptor.NumBlocks = 0;
  }
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  GetCompressionRate();
}

// Saved percentage: 1000 bytes stored as 250 compressed bytes gives (1 - 0.25) * 100 = 75; raw or
// empty values give 0.
double TABSCompressedBLOBStream::GetCompressionRate() {
  if (!Compressed() || FUncompressedSize <= 0)
    FCompressionRate = 0;
  else
    FCompressionRate =
        (1.0 - static_cast<double>(FCompressedSize) / static_cast<double>(FUncompressedSize)) * 100.0;
  return FCompressionRate;
}

int64_t TABSCompressedBLOBStream::GetCompressedSize() { return FCompressedStream->GetSize(); }

// Each check either throws with its own code or, in repair mode, returns false so LoadHeaders
// drops this block and all later ones; the last block is judged against the descriptor's
// NumBlocks.
bool TABSCompressedBLOBStream::CheckHeader(int64_t i, int64_t position,
                                           const TABSCompressedStreamBlockHeader& header) {
  const int64_t size = FCompressedStream->GetSize();
  const bool last = i == FBLOBDescriptor.NumBlocks - 1;
  // The compressed bytes must lie inside the stream.
  if (header.CompressedSize <= 0 ||
      position + kCompressedStreamBlockHeaderSize + header.CompressedSize > size) {
    if (FRepair) return false;
    throw EABSException(10082, msg::StreamSizeTooSmall, size,
                        position + kCompressedStreamBlockHeaderSize +
                            std::max<int64_t>(header.CompressedSize, 0));
  }
  // The next header may not overlap this block (this also keeps the walk moving forward).
  if (header.OffsetToNextHeader < kCompressedStreamBlockHeaderSize + header.CompressedSize) {
    if (FRepair) return false;
    throw EABSException(10109, msg::InvalidStreamSize, header.OffsetToNextHeader,
                        kCompressedStreamBlockHeaderSize + header.CompressedSize);
  }
  // Reads find a byte by position / BlockSize: every block but the last is full.
  if (header.UncompressedSize <= 0 || header.UncompressedSize > FBlockSize ||
      (!last && header.UncompressedSize != FBlockSize)) {
    if (FRepair) return false;
    throw EABSException(10084, msg::DecompressSizeMismatch, FBlockSize, header.UncompressedSize);
  }
  return true;
}

void TABSCompressedBLOBStream::LoadHeaders() {
  // Sizes and the list are rebuilt from scratch, so a reload never adds to stale totals.
  FUncompressedSize = 0;
  FCompressedSize = 0;
  FHeaders.SetSize(0);
  TABSStream& s = *FCompressedStream;
  int64_t position = s.GetPosition();
  if (position != FStartPosition)
    throw EABSException(10080, msg::CannotSetStreamPosition, FStartPosition, position, s.GetSize());
  // A negative block count throws, or in repair mode reads no blocks at all.
  if (FBLOBDescriptor.NumBlocks < 0) {
    if (!FRepair)
      throw EABSException(10109, msg::InvalidStreamSize, FBLOBDescriptor.NumBlocks, int64_t(0));
    FBLOBDescriptor.NumBlocks = 0;
  }
  const int64_t size = s.GetSize();
  for (int64_t i = 0; i < FBLOBDescriptor.NumBlocks; ++i) {
    position = s.GetPosition();
    // A header cut off by the stream end is treated like a failed check: fatal normally, the end
    // of the walk in repair mode.
    bool whole = size - position >= kCompressedStreamBlockHeaderSize;
    if (!whole && !FRepair)
      throw EABSException(10082, msg::StreamSizeTooSmall, size,
                          position + kCompressedStreamBlockHeaderSize);
    TABSCompressedStreamBlockHeader header;
    if (whole) {
      uint8_t raw[kCompressedStreamBlockHeaderSize];
      int32_t got = s.Read(raw, kCompressedStreamBlockHeaderSize);
      if (got != kCompressedStreamBlockHeaderSize)
        throw EABSException(10086, msg::CannotReadFromStream, position, size,
                            kCompressedStreamBlockHeaderSize, got);
      header = DecodeBlockHeader(raw);
      whole = CheckHeader(i, position, header);
    }
    // Here the loop stops at block i, so blocks 0 to i-1 stay loaded.
    if (!whole) {
      // Repair: keep the blocks that are whole.
      FBLOBDescriptor.NumBlocks = i;
      FHeaders.SetSize(i);
      break;
    }
    FUncompressedSize += header.UncompressedSize;
    FCompressedSize += header.CompressedSize;
    FHeaders.AppendItem(header, position);
    // CheckHeader has ensured OffsetToNextHeader is at least 20 plus the payload, so each next
    // header lies past this block and the walk always moves forward.
    int64_t next = position + header.OffsetToNextHeader;
    int64_t landed = s.Seek(next, soBeginning);
    if (landed != next) throw EABSException(10083, msg::CannotSetStreamPosition, next, landed, size);
  }
  // Leaves NumBlocks equal to the blocks really loaded, whether or not repair cut the chain.
  FBLOBDescriptor.NumBlocks = FHeaders.ItemCount;
}

// Reads the payload after block i's header, decompresses it to exactly the header's
// UncompressedSize and checks the CRC; any mismatch throws with out cleared, so callers never see
// bad bytes.
void TABSCompressedBLOBStream::DecompressBlock(int64_t i, std::vector<uint8_t>& out) {
  const TABSCompressedStreamBlockHeader& h = FHeaders.Items[static_cast<size_t>(i)];
  const int64_t position = FHeaders.Positions[static_cast<size_t>(i)] + kCompressedStreamBlockHeaderSize;
  std::vector<uint8_t> packed(static_cast<size_t>(std::max(h.CompressedSize, 0)));
  int32_t got = 0;
  // If the seek misses, got stays 0 and the size check below throws.
  if (FCompressedStream->Seek(position, soBeginning) == position)
    got = FCompressedStream->Read(packed.data(), h.CompressedSize);
  if (got != h.CompressedSize)
    throw EABSException(10086, msg::CannotReadFromStream, position, FCompressedStream->GetSize(),
                        h.CompressedSize, got);
  int64_t outSize = h.UncompressedSize;
  if (!DecompressBuffer(FCompressionAlgorithm, packed.data(), h.CompressedSize, outSize, out))
    throw EABSException(10087, msg::DecompressBufferFailed, static_cast<int>(FCompressionAlgorithm),
                        h.CompressedSize, h.UncompressedSize);
  if (outSize != h.UncompressedSize) {
    out.clear();
    throw EABSException(10088, msg::DecompressSizeMismatch, outSize, h.UncompressedSize);
  }
  uint32_t crc = CalcCRC32(0, out.data(), out.size());
  if (crc != h.Crc32) {
    out.clear();
    throw EABSException(10089, msg::DecompressCrcMismatch, crc, h.Crc32);
  }
}

// Builds the header for n uncompressed bytes: CRC over the uncompressed data, and the next header
// placed right after the payload.
void TABSCompressedBLOBStream::CompressBlock(const uint8_t* data, int32_t n,
                                             TABSCompressedStreamBlockHeader& header,
                                             std::vector<uint8_t>& packed) {
  header = {};
  header.UncompressedSize = n;
  header.Crc32 = CalcCRC32(0, data, static_cast<size_t>(n));
  // The size limit keeps 20 plus CompressedSize within int32 range for OffsetToNextHeader and the
  // later write counts.
  if (!CompressBuffer(FCompressionAlgorithm, FCompressionMode, data, n, packed) ||
      packed.size() > static_cast<size_t>(INT32_MAX - kCompressedStreamBlockHeaderSize))
    throw EABSException(10085, msg::CompressBufferFailed, static_cast<int>(FCompressionAlgorithm),
                        static_cast<int>(FCompressionMode), n, static_cast<int64_t>(packed.size()));
  header.CompressedSize = static_cast<int32_t>(packed.size());
  header.OffsetToNextHeader = kCompressedStreamBlockHeaderSize + header.CompressedSize;
}

// Header and payload are written one after the other at Positions[k]; only after both succeed is
// Items[k] replaced.
void TABSCompressedBLOBStream::WriteBlock(int64_t k, const uint8_t* data, int32_t n) {
  TABSCompressedStreamBlockHeader header;
  std::vector<uint8_t> packed;
  CompressBlock(data, n, header, packed);
  const int64_t position = FHeaders.Positions[static_cast<size_t>(k)];
  SeekUnderlying(position, 10099);
  uint8_t raw[kCompressedStreamBlockHeaderSize];
  EncodeBlockHeader(header, raw);
  int32_t put = FCompressedStream->Write(raw, kCompressedStreamBlockHeaderSize);
  if (put != kCompressedStreamBlockHeaderSize)
    throw EABSException(10100, msg::CannotWriteToStream, position, FCompressedStream->GetSize(),
                        kCompressedStreamBlockHeaderSize, put);
  put = FCompressedStream->Write(packed.data(), header.CompressedSize);
  if (put != header.CompressedSize)
    throw EABSException(10101, msg::CannotWriteToStream, position + kCompressedStreamBlockHeaderSize,
                        FCompressedStream->GetSize(), header.CompressedSize, put);
  FHeaders.Items[static_cast<size_t>(k)] = header;
}

int32_t TABSCompressedBLOBStream::Read(void* Buffer, int32_t Count) {
  // Reads at or past the end, or from a negative position, deliver nothing.
  if (Count <= 0 || FPosition < 0 || FPosition >= FUncompressedSize) return 0;
  if (!Compressed()) {
    SeekUnderlying(FStartPosition + FPosition, 10079);
    // Bytes after the value's end are not part of it.
    int32_t want = static_cast<int32_t>(std::min<int64_t>(Count, FUncompressedSize - FPosition));
    int32_t got = FCompressedStream->Read(Buffer, want);
    // The position follows what the underlying stream actually moved, so a short read leaves it
    // right.
    FPosition = FCompressedStream->GetPosition() - FStartPosition;
    return got;
  }
  auto* dst = static_cast<uint8_t*>(Buffer);
  int32_t delivered = 0;
  // Block and offset come from the position; with BlockSize 100 and position 250 this is block 2,
  // offset 50.
  FCurrentHeader = FPosition / FBlockSize;
  std::vector<uint8_t> block;
  while (FPosition < FUncompressedSize && delivered < Count) {
    if (FCurrentHeader >= FHeaders.ItemCount)
      throw EABSException(10090, msg::CannotReadFromStreamSize, Count - delivered);
    DecompressBlock(FCurrentHeader, block);
    const int64_t o = FPosition % FBlockSize;
    // n is limited by the rest of the block, the rest of the request and the rest of the value;
    // reading 120 bytes at 250 of 400 takes 50 from block 2, then 70 from block 3.
    int64_t n = std::min<int64_t>({FBlockSize - o, Count - delivered, FUncompressedSize - FPosition});
    if (n <= 0 || o + n > static_cast<int64_t>(block.size()))
      throw EABSException(10090, msg::CannotReadFromStreamSize, n);
    std::memcpy(dst + delivered, block.data() + o, static_cast<size_t>(n));
    delivered += static_cast<int32_t>(n);
    // The index advances only when more bytes are still wanted, so after the loop it points at the
    // block last read.
    if (delivered < Count) ++FCurrentHeader;
    FPosition += n;
  }
  return delivered;
}

int32_t TABSCompressedBLOBStream::Write(const void* Buffer, int32_t Count) {
  // An empty or negative count writes nothing and leaves the sizes untouched.
  if (Count <= 0) return 0;
  int32_t result;
  try {
    result = Compressed() ? WriteCompressed(static_cast<const uint8_t*>(Buffer), Count)
                          : WriteUncompressed(Buffer, Count);
  } catch (...) {
    // Sizes are synced on failure too, because blocks may already have been written.
    UpdateSizes();
    throw;
  }
  UpdateSizes();
  return result;
}

int32_t TABSCompressedBLOBStream::WriteUncompressed(const void* Buffer, int32_t Count) {
  SeekUnderlying(FStartPosition + FPosition, 10079);
  int32_t put = FCompressedStream->Write(Buffer, Count);
  FPosition = FCompressedStream->GetPosition() - FStartPosition;
  // The value's length is taken from the underlying stream's end, so a raw value grows as the
  // stream does.
  FUncompressedSize = FCompressedStream->GetSize() - FStartPosition;
  return put;
}

int32_t TABSCompressedBLOBStream::WriteCompressed(const uint8_t* Buffer, int32_t Count) {
  // A compressed value can only be appended to.
  if (FPosition < FUncompressedSize) return 0;
  // A position past the end is filled with zeros first through SetSize, so the new bytes follow
  // directly after them.
  if (FPosition > FUncompressedSize) {
    const int64_t target = FPosition;
    SetSize(target);
    if (FPosition != target)
      throw EABSException(10091, msg::CannotSetStreamPosition, target, FPosition, FUncompressedSize);
    if (FUncompressedSize != target)
      throw EABSException(10092, msg::InvalidStreamSize, FUncompressedSize, target);
  }
  int32_t delivered = 0;
  FCurrentHeader = FHeaders.ItemCount > 0 ? FHeaders.ItemCount - 1 : 0;
  // o is how full the last block is; with BlockSize 100, size 250 and 120 bytes to write, o is 50,
  // so 50 bytes complete block 2 and 70 start block 3.
  const int64_t o = FPosition % FBlockSize;
  if (o > 0) {
    // Fill up the last, partly filled block and rewrite it in place.
    std::vector<uint8_t> block;
    DecompressBlock(FCurrentHeader, block);
    // The last block must hold exactly o bytes, or the refill would misplace data.
    if (static_cast<int64_t>(block.size()) != o)
      throw EABSException(10088, msg::DecompressSizeMismatch, static_cast<int64_t>(block.size()), o);
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, FBlockSize - o));
    block.resize(static_cast<size_t>(o + n));
    std::memcpy(block.data() + o, Buffer, static_cast<size_t>(n));
    WriteBlock(FCurrentHeader, block.data(), static_cast<int32_t>(o + n));
    delivered = n;
    FUncompressedSize += n;
    FPosition += n;
  }
  if (delivered < Count) {
    // New blocks start after the last block's chain link, or at the value's start when there are
    // none.
    int64_t next = FStartPosition;
    if (FHeaders.ItemCount > 0) {
      const size_t last = static_cast<size_t>(FHeaders.ItemCount - 1);
      next = FHeaders.Positions[last] + FHeaders.Items[last].OffsetToNextHeader;
    }
    FCurrentHeader = FHeaders.ItemCount;
    SeekUnderlying(next, 10102);
    while (delivered < Count) {
      const int32_t n = std::min(Count - delivered, FBlockSize);
      // A placeholder entry records the header position before WriteBlock, which reads
      // Positions[k] to know where to write.
      FHeaders.AppendItem(TABSCompressedStreamBlockHeader{}, FCompressedStream->GetPosition());
      try {
        WriteBlock(FCurrentHeader, Buffer + delivered, n);
      } catch (...) {
        // The list keeps describing only the blocks that were completed.
        FHeaders.SetSize(FHeaders.ItemCount - 1);
        throw;
      }
      delivered += n;
      FUncompressedSize += n;
      FPosition += n;
      ++FCurrentHeader;
    }
  }
  return delivered;
}

void TABSCompressedBLOBStream::SetSize(int64_t NewSize) {
  // Negative sizes are rejected before anything changes.
  if (NewSize < 0)
    throw EABSException(10098, msg::InvalidExtensionSize, NewSize, FUncompressedSize,
                        NewSize - FUncompressedSize);
  try {
    if (!Compressed()) {
      // A raw value is resized directly in the underlying stream, relative to its start.
      FCompressedStream->SetSize(FStartPosition + NewSize);
      FUncompressedSize = NewSize;
    } else if (NewSize > FUncompressedSize) {
      GrowCompressed(NewSize);
    } else if (NewSize < FUncompressedSize) {
      ShrinkCompressed(NewSize);
    }
  } catch (...) {
    // Sizes are synced even on failure, since growing or shrinking may have partly completed.
    UpdateSizes();
    throw;
  }
  // A position past the new end is pulled back to it.
  if (FPosition > FUncompressedSize) FPosition = FUncompressedSize;
  UpdateSizes();
}

// Grows by appending zeros through Write; extension must be positive.
void TABSCompressedBLOBStream::GrowCompressed(int64_t NewSize) {
  const int64_t extension = NewSize - FUncompressedSize;
  if (extension <= 0)
    throw EABSException(10098, msg::InvalidExtensionSize, NewSize, FUncompressedSize, extension);
  // Moves to the end so each Write below appends instead of returning 0.
  Seek(0, soEnd);
  // One zero buffer of at most one block is reused for every chunk.
  std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(extension, FBlockSize)), 0);
  int64_t added = 0;
  while (added < extension) {
    // Chunks end on block boundaries so that each block is compressed once.
    int32_t chunk = static_cast<int32_t>(
        std::min<int64_t>(FBlockSize - FPosition % FBlockSize, extension - added));
    int64_t position = FPosition;
    int32_t put = Write(zeros.data(), chunk);
    if (put != chunk)
      throw EABSException(10097, msg::CannotWriteToStream, position, FUncompressedSize, chunk, put);
    added += put;
  }
}

// Cuts the value to NewSize; NewSize is below the current size. With BlockSize 100 and 250 shrunk
// to 130, c is 1 and r is 30: block 1 is recompressed with its first 30 bytes and written back
// where its header was.
void TABSCompressedBLOBStream::ShrinkCompressed(int64_t NewSize) {
  const int64_t c = NewSize / FBlockSize;
  const int64_t r = NewSize % FBlockSize;
  if (r == 0) {
    // The stream keeps its length; later blocks are simply no longer counted.
    FHeaders.SetSize(c);
    FUncompressedSize = NewSize;
    // The current block index is kept inside the c remaining blocks.
    FCurrentHeader = std::min(FCurrentHeader, std::max<int64_t>(c - 1, 0));
    return;
  }
  std::vector<uint8_t> block;
  // Block c exists because NewSize is below the current size and r is above 0.
  DecompressBlock(c, block);
  TABSCompressedStreamBlockHeader header;
  std::vector<uint8_t> packed;
  // Compressing before truncating means a compression failure leaves the stream unchanged.
  CompressBlock(block.data(), static_cast<int32_t>(r), header, packed);
  const int64_t position = FHeaders.Positions[static_cast<size_t>(c)];
  // From here on the stream holds only the c whole blocks until block c is back.
  FHeaders.SetSize(c);
  FUncompressedSize = c * FBlockSize;
  TABSStream& s = *FCompressedStream;
  // Truncating at block c's header removes it and every later block from the stream.
  s.SetSize(position);
  if (s.GetSize() != position) throw EABSException(10093, msg::InvalidStreamSize, s.GetSize(), position);
  // Writing resumes exactly where the truncated stream now ends, which must be block c's old
  // position.
  int64_t landed = s.Seek(0, soEnd);
  if (landed != position)
    throw EABSException(10094, msg::CannotSetStreamPosition, position, landed, s.GetSize());
  uint8_t raw[kCompressedStreamBlockHeaderSize];
  EncodeBlockHeader(header, raw);
  if (s.Write(raw, kCompressedStreamBlockHeaderSize) != kCompressedStreamBlockHeaderSize)
    throw EABSException(10095, msg::ErrorWritingToStream);
  if (s.Write(packed.data(), header.CompressedSize) != header.CompressedSize)
    throw EABSException(10096, msg::ErrorWritingToStream);
  // The rebuilt block is registered at its own header position, restoring c+1 blocks.
  FHeaders.AppendItem(header, landed);
  FUncompressedSize = NewSize;
  FCurrentHeader = c;
}

// Any origin other than soCurrent or soEnd is taken as absolute.
int64_t TABSCompressedBLOBStream::Seek(int64_t Offset, TABSSeekOrigin Origin) {
  int64_t target = Offset;
  if (Origin == soCurrent) target = FPosition + Offset;
  if (Origin == soEnd) target = FUncompressedSize + Offset;
  // Targets below zero become 0; targets past the end are kept, and a later write pads the gap
  // with zeros.
  if (target <= 0) {
    target = 0;
    FCurrentHeader = 0;
  }
  FPosition = target;
  // Only raw values mirror the position onto the underlying stream; compressed reads and writes
  // seek their blocks themselves.
  if (!Compressed()) FCompressedStream->Seek(FStartPosition + target, soBeginning);
  return FPosition;
}

}  // namespace kestrel::engine
