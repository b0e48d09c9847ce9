/*
 * Maps a column's declared type name to the field kind that decides how its values are read and
 * written, and maps a kind to the name used in error messages.
 */
#include "app/android/android_field_kind.h"
#include "engine/platform/ascii_case.h"

#include <string>

namespace kestrel::app {

AndroidFieldKind FieldKindFromDeclaredType(const char* declaredType) {
  if (!declaredType) return AndroidFieldKind::fkString;
  std::string_view t(declaredType);
  // For example, " byte (1) " is cut to " byte ", trimmed to "byte", upper-cased to "BYTE" and
  // gives fkByte; without "(" the whole name is kept.
  t = t.substr(0, t.find('('));
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= ' ') t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.remove_suffix(1);
  const std::string name = engine::platform::AsciiUpperCase(t);
  if (name == "BYTE") return AndroidFieldKind::fkByte;
  if (name == "WORD") return AndroidFieldKind::fkWord;
  if (name == "MEMO") return AndroidFieldKind::fkAnsiMemo;
  if (name == "BLOB") return AndroidFieldKind::fkBlob;
  return AndroidFieldKind::fkString;
}

const char* FieldKindName(AndroidFieldKind kind) {
  switch (kind) {
    case AndroidFieldKind::fkByte: return "Byte";
    case AndroidFieldKind::fkWord: return "Word";
    case AndroidFieldKind::fkString: return "WideString";
    case AndroidFieldKind::fkAnsiMemo: return "Memo";
    case AndroidFieldKind::fkBlob: return "Blob";
  }
  // Only a value outside the enumerators reaches this.
  return "?";
}

}  // namespace kestrel::app
