// Small builders and a printer of value images for the value tests, so that
// case tables can say "this image of that type" and "expect this".
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/code_page.h"
#include "engine/platform/coding.h"
#include "engine/records/value_image.h"

namespace kestrel::engine::testing {

struct TImage {
  TABSBaseFieldType Type;
  std::vector<uint8_t> Bytes;
};

// ANSI text given in UTF-8, stored in the system code page.
inline TImage Ansi(const std::string& utf8, TABSBaseFieldType type = bftVarchar) {
  return {type, AnsiTextImage(platform::Utf8ToAnsiString(utf8))};
}
inline TImage Wide(const std::u16string& text, TABSBaseFieldType type = bftWideVarchar) {
  return {type, WideTextImage(text)};
}
// A blob-typed image: the bytes and one trailing zero.
inline TImage BlobOf(const std::string& bytes, TABSBaseFieldType type = bftBlob) {
  std::vector<uint8_t> b(bytes.begin(), bytes.end());
  b.push_back(0);
  return {type, b};
}
inline TImage Int(TABSBaseFieldType type, int64_t v) {
  TImage i{type, FixedImage(type)};
  EncodeIntegerImage(i.Bytes.data(), type, v);
  return i;
}
inline TImage Float(TABSBaseFieldType type, long double v) {
  TImage i{type, FixedImage(type)};
  EncodeFloatImage(i.Bytes.data(), type, v);
  return i;
}
inline TImage Date(int32_t d) {
  TImage i{bftDate, FixedImage(bftDate)};
  EncodeInt32(i.Bytes.data(), d);
  return i;
}
inline TImage Time(int32_t t) {
  TImage i{bftTime, FixedImage(bftTime)};
  EncodeInt32(i.Bytes.data(), t);
  return i;
}
inline TImage DateTime(int32_t d, int32_t t) {
  TImage i{bftDateTime, FixedImage(bftDateTime)};
  EncodeDateTimeImage(i.Bytes.data(), {d, t});
  return i;
}
inline TImage Logical(bool b) {
  TImage i{bftLogical, FixedImage(bftLogical)};
  EncodeFixed16(i.Bytes.data(), b ? 0xFFFF : 0);
  return i;
}

// A readable rendering of an image: "A:text" / "W:text" (as UTF-8),
// integers in decimal, floats in shortest form, "D:n", "T:n", "DT:d,t",
// "true"/"false", "B:bytes".
inline std::string Render(TABSBaseFieldType type, const std::vector<uint8_t>& image) {
  const uint8_t* p = image.data();
  const int32_t n = static_cast<int32_t>(image.size());
  switch (type) {
    case bftChar:
    case bftVarchar:
      return "A:" + platform::AnsiStringToUtf8(AnsiTextOfImage(p, n, type));
    case bftWideChar:
    case bftWideVarchar:
      return "W:" + platform::WideToUtf8(WideTextOfImage(p, n, type));
    case bftBlob:
    case bftClob:
      return "B:" + AnsiTextOfImage(p, n, type);
    case bftWideClob:
      return "B:" + platform::WideToUtf8(WideTextOfImage(p, n, type));
    case bftDate: return fmt::format("D:{}", DecodeInt32(p));
    case bftTime: return fmt::format("T:{}", DecodeInt32(p));
    case bftDateTime: return fmt::format("DT:{},{}", DecodeInt32(p), DecodeInt32(p + 4));
    case bftLogical: return DecodeFixed16(p) != 0 ? "true" : "false";
    default:
      if (IsIntegerBaseType(type)) return fmt::format("{}", DecodeIntegerImage(p, type));
      if (IsFloatBaseType(type) || type == bftCurrency) {
        return fmt::format("{}", static_cast<double>(DecodeFloatImage(p, type)));
      }
      return "?";
  }
}

}  // namespace kestrel::engine::testing
