// The value kind of an Android column, taken from its declared type name as
// the schema spells it (the game program's own names, not SQLite's).
#pragma once

#include <string_view>

namespace kestrel::app {

enum class AndroidFieldKind {
  fkByte,      // BYTE: unsigned 8-bit integer
  fkWord,      // WORD: unsigned 16-bit integer
  fkString,    // STRING(n), and every name the layer does not know
               // (CARDINAL, LARGEINT, none): Unicode text
  fkAnsiMemo,  // MEMO: 8-bit text in the system's ANSI code page
  fkBlob,      // BLOB: bytes
};

// The part of the declared type before any parenthesis, upper-cased and
// trimmed, decides; nullptr (an expression column) is a string.
AndroidFieldKind FieldKindFromDeclaredType(const char* declaredType);

const char* FieldKindName(AndroidFieldKind kind);

}  // namespace kestrel::app
