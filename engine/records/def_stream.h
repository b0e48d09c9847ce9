// Reading and writing the items of stored table definitions. Every item
// carries the native code of its own raise site; a short read or write fails
// with the stream texts. Stored definitions are untrusted: a count or length
// that cannot fit in what is left of the stream is refused before anything
// is allocated or looped over.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::engine {

class TABSStream;

namespace defstream {

void WriteBytes(TABSStream& Stream, const void* Data, int32_t Count, int32_t Code);
void ReadBytes(TABSStream& Stream, void* Data, int32_t Count, int32_t Code);

void WriteUInt8(TABSStream& Stream, uint8_t Value, int32_t Code);
void WriteInt32(TABSStream& Stream, int32_t Value, int32_t Code);
void WriteInt64(TABSStream& Stream, int64_t Value, int32_t Code);
uint8_t ReadUInt8(TABSStream& Stream, int32_t Code);
int32_t ReadInt32(TABSStream& Stream, int32_t Code);
int64_t ReadInt64(TABSStream& Stream, int32_t Code);

// A short string: one length byte and the characters. Longer texts are cut
// to 255 characters, the most a length byte can count.
void WriteShortString(TABSStream& Stream, const std::string& Value, int32_t LengthCode,
                      int32_t TextCode);
std::string ReadShortString(TABSStream& Stream, int32_t LengthCode, int32_t TextCode);

// Bytes left between the position and the end.
int64_t Remaining(TABSStream& Stream);

// Refuses a stored count that is negative or whose items, at least
// MinItemSize bytes each, cannot all be in the rest of the stream.
void CheckCount(TABSStream& Stream, int32_t Count, int32_t MinItemSize, int32_t Code);

}  // namespace defstream
}  // namespace kestrel::engine
