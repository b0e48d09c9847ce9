/*
 * Wraps a TABSStream with checked reads and writes of raw bytes, single bytes, 32- and 64-bit
 * integers and length-prefixed short strings. Every helper goes through WriteBytes or ReadBytes.
 * These raise an EABSException carrying the caller's code, the stream position and size, and the
 * requested and actual byte counts. ReadBytes and CheckCount both compare against Remaining before
 * the stream is read, so a bad stored length fails before any buffer is filled.
 */
#include "engine/records/def_stream.h"

#include <algorithm>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/io/abs_stream.h"
#include "engine/platform/coding.h"

namespace kestrel::engine::defstream {

// Clamped at zero, so a position past the end reads as nothing left rather than as a negative
// count.
int64_t Remaining(TABSStream& Stream) {
  return std::max<int64_t>(Stream.GetSize() - Stream.GetPosition(), 0);
}

void WriteBytes(TABSStream& Stream, const void* Data, int32_t Count, int32_t Code) {
  if (Count == 0) return;
  const int32_t written = Stream.Write(Data, Count);
  if (written != Count) {
    throw EABSException(Code, msg::CannotWriteToStream, Stream.GetPosition(), Stream.GetSize(),
                        Count, written);
  }
}

void ReadBytes(TABSStream& Stream, void* Data, int32_t Count, int32_t Code) {
  if (Count == 0) return;
  const int64_t left = Remaining(Stream);
  // Checked before Read, so a negative or oversized count never reaches the stream. The figure
  // reported is what could have been read: asking for 10 with 4 left reports 4, and a negative
  // count reports 0.
  if (Count < 0 || Count > left) {
    throw EABSException(Code, msg::CannotReadFromStream, Stream.GetPosition(), Stream.GetSize(),
                        Count, std::min<int64_t>(left, std::max(Count, 0)));
  }
  const int32_t read = Stream.Read(Data, Count);
  if (read != Count) {
    throw EABSException(Code, msg::CannotReadFromStream, Stream.GetPosition(), Stream.GetSize(),
                        Count, read);
  }
}

void WriteUInt8(TABSStream& Stream, uint8_t Value, int32_t Code) {
  WriteBytes(Stream, &Value, 1, Code);
}

void WriteInt32(TABSStream& Stream, int32_t Value, int32_t Code) {
  uint8_t b[4];
  EncodeInt32(b, Value);
  WriteBytes(Stream, b, 4, Code);
}

void WriteInt64(TABSStream& Stream, int64_t Value, int32_t Code) {
  uint8_t b[8];
  EncodeInt64(b, Value);
  WriteBytes(Stream, b, 8, Code);
}

uint8_t ReadUInt8(TABSStream& Stream, int32_t Code) {
  uint8_t v = 0;
  ReadBytes(Stream, &v, 1, Code);
  return v;
}

int32_t ReadInt32(TABSStream& Stream, int32_t Code) {
  uint8_t b[4];
  ReadBytes(Stream, b, 4, Code);
  return DecodeInt32(b);
}

int64_t ReadInt64(TABSStream& Stream, int32_t Code) {
  uint8_t b[8];
  ReadBytes(Stream, b, 8, Code);
  return DecodeInt64(b);
}

void WriteShortString(TABSStream& Stream, const std::string& Value, int32_t LengthCode,
                      int32_t TextCode) {
  // Cut to 255 so that the length byte and the number of bytes written always agree.
  const uint8_t n = static_cast<uint8_t>(std::min<size_t>(Value.size(), 255));
  WriteUInt8(Stream, n, LengthCode);
  WriteBytes(Stream, Value.data(), n, TextCode);
}

std::string ReadShortString(TABSStream& Stream, int32_t LengthCode, int32_t TextCode) {
  const uint8_t n = ReadUInt8(Stream, LengthCode);
  // At most 255 bytes are allocated, whatever the stream holds.
  std::string s(n, '\0');
  ReadBytes(Stream, s.data(), n, TextCode);
  return s;
}

void CheckCount(TABSStream& Stream, int32_t Count, int32_t MinItemSize, int32_t Code) {
  const int64_t left = Remaining(Stream);
  // Computed in 64 bits so a large count times the item size cannot wrap; for example, 1000 items
  // of at least 46 bytes need 46000 bytes left.
  const int64_t needed = static_cast<int64_t>(Count) * MinItemSize;
  if (Count < 0 || needed > left) {
    throw EABSException(Code, msg::CannotReadFromStream, Stream.GetPosition(), Stream.GetSize(),
                        needed, left);
  }
}

}  // namespace kestrel::engine::defstream
