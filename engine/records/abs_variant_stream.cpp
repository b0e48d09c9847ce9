// The stream form of TABSVariant, embedded in stored field and constraint
// definitions: type byte, null byte, then for a value its size (signed
// 32-bit little-endian) and data. Stored definitions are untrusted: the type
// must be a known code and the size must fit in what is left of the input
// before anything is allocated.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/io/abs_stream.h"
#include "engine/platform/coding.h"
#include "engine/records/abs_variant.h"

namespace kestrel::engine {
namespace {

// Native codes of the four items, on write and on read.
constexpr int32_t kWriteCodes[] = {10179, 10180, 10181, 10182};
constexpr int32_t kReadCodes[] = {10183, 10184, 10185, 10186};

void WriteItem(TABSStream& stream, const void* data, int32_t count, int32_t code) {
  int32_t written = stream.Write(data, count);
  if (written != count) {
    throw EABSException(code, msg::CannotWriteToStream, stream.GetPosition(), stream.GetSize(),
                        count, written);
  }
}

void ReadItem(TABSStream& stream, void* data, int32_t count, int32_t code) {
  int32_t read = stream.Read(data, count);
  if (read != count) {
    throw EABSException(code, msg::CannotReadFromStream, stream.GetPosition(), stream.GetSize(),
                        count, read);
  }
}

// Input over a byte buffer with the same failures as a stream.
struct TBufferReader {
  const uint8_t* Data;
  size_t Size;
  size_t& Pos;

  void Read(void* out, int32_t count, int32_t code) {
    size_t left = Pos <= Size ? Size - Pos : 0;
    if (count < 0 || static_cast<size_t>(count) > left) {
      throw EABSException(code, msg::CannotReadFromStream, static_cast<int64_t>(Pos),
                          static_cast<int64_t>(Size), count, static_cast<int64_t>(left));
    }
    if (count > 0) std::memcpy(out, Data + Pos, static_cast<size_t>(count));
    Pos += static_cast<size_t>(count);
  }
  int64_t Left() const { return Pos <= Size ? static_cast<int64_t>(Size - Pos) : 0; }
  int64_t Position() const { return static_cast<int64_t>(Pos); }
  int64_t TotalSize() const { return static_cast<int64_t>(Size); }
};

struct TStreamReader {
  TABSStream& Stream;

  void Read(void* out, int32_t count, int32_t code) { ReadItem(Stream, out, count, code); }
  int64_t Left() { return Stream.GetSize() - Stream.GetPosition(); }
  int64_t Position() { return Stream.GetPosition(); }
  int64_t TotalSize() { return Stream.GetSize(); }
};

void CheckStoredType(uint8_t code) {
  if (code > kLastBaseFieldType) {
    throw EABSException(30050, msg::UnknownDataType, std::to_string(code));
  }
}

template <typename Reader>
void LoadVariant(TABSVariant& variant, Reader& reader) {
  uint8_t type = 0, nullByte = 0;
  reader.Read(&type, 1, kReadCodes[0]);
  CheckStoredType(type);
  reader.Read(&nullByte, 1, kReadCodes[1]);
  if (nullByte != 0) {
    variant.Clear(static_cast<TABSBaseFieldType>(type));
    return;
  }
  uint8_t sizeBytes[4];
  reader.Read(sizeBytes, 4, kReadCodes[2]);
  int32_t size = DecodeInt32(sizeBytes);
  if (size < 0) {
    throw EABSException(kReadCodes[2], msg::InvalidDataSize, size,
                        GetBaseFieldTypeName(static_cast<TABSBaseFieldType>(type)));
  }
  int64_t left = reader.Left();
  if (size > left) {
    // Report the short read without allocating what is not there.
    throw EABSException(kReadCodes[3], msg::CannotReadFromStream, reader.Position(),
                        reader.TotalSize(), size, std::max<int64_t>(left, 0));
  }
  std::vector<uint8_t> data(static_cast<size_t>(size));
  reader.Read(data.data(), size, kReadCodes[3]);
  variant.SetData(data.data(), size, static_cast<TABSBaseFieldType>(type), true);
}

}  // namespace

void TABSVariant::SaveToStream(TABSStream& stream) const {
  uint8_t type = FDataType;
  uint8_t nullByte = GetIsNull() ? 0xFF : 0x00;
  WriteItem(stream, &type, 1, kWriteCodes[0]);
  WriteItem(stream, &nullByte, 1, kWriteCodes[1]);
  if (nullByte != 0) return;
  uint8_t sizeBytes[4];
  EncodeInt32(sizeBytes, FDataSize);
  WriteItem(stream, sizeBytes, 4, kWriteCodes[2]);
  WriteItem(stream, FPData, FDataSize, kWriteCodes[3]);
}

void TABSVariant::LoadFromStream(TABSStream& stream) {
  TStreamReader reader{stream};
  TABSVariant loaded;
  LoadVariant(loaded, reader);
  *this = std::move(loaded);
}

void TABSVariant::SaveToBuffer(std::vector<uint8_t>& buffer) const {
  buffer.push_back(FDataType);
  bool isNull = GetIsNull();
  buffer.push_back(isNull ? 0xFF : 0x00);
  if (isNull) return;
  uint8_t sizeBytes[4];
  EncodeInt32(sizeBytes, FDataSize);
  buffer.insert(buffer.end(), sizeBytes, sizeBytes + 4);
  buffer.insert(buffer.end(), FPData, FPData + FDataSize);
}

void TABSVariant::LoadFromBuffer(const uint8_t* data, size_t size, size_t& pos) {
  size_t cursor = pos;
  TBufferReader reader{data, size, cursor};
  TABSVariant loaded;
  LoadVariant(loaded, reader);
  *this = std::move(loaded);
  pos = cursor;
}

}  // namespace kestrel::engine
