/*
 * Builds pretty-printed JSON text by appending to FText as calls arrive. Each value call first
 * runs BeforeValue, which writes the comma, line break and indent for the innermost open
 * container, unless the value follows a Key. FHasItems is a stack with one flag per open object or
 * array: Open pushes false, the first value sets it, and Close pops it. The caller must balance
 * each Begin with its End and put keys only inside objects.
 */
#include "app/json_writer.h"

#include <fmt/format.h>

#include <cmath>

namespace kestrel::app {

std::string JsonQuoted(std::string_view utf8) {
  std::string out = "\"";
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

void JsonWriter::BeforeValue() {
  // A value right after Key stays on the key's line with no comma, and the flag is used up here.
  if (FAfterKey) {
    FAfterKey = false;
    return;
  }
  if (!FHasItems.empty()) {
    if (FHasItems.back()) FText += ',';
    FHasItems.back() = true;
    FText += '\n';
    // Two blanks per open level, e.g. a value in an object inside an array gets four.
    FText.append(2 * FHasItems.size(), ' ');
  }
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  FText += bracket;
  FHasItems.push_back(false);
}

void JsonWriter::Close(char bracket) {
  // An empty container closes on the same line, giving {} or [].
  const bool hadItems = !FHasItems.empty() && FHasItems.back();
  if (!FHasItems.empty()) FHasItems.pop_back();
  if (hadItems) {
    FText += '\n';
    FText.append(2 * FHasItems.size(), ' ');
  }
  FText += bracket;
}

JsonWriter& JsonWriter::BeginObject() {
  Open('{');
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  Close('}');
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Open('[');
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  Close(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  BeforeValue();
  FText += JsonQuoted(name);
  FText += ": ";
  FAfterKey = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view utf8) {
  BeforeValue();
  FText += JsonQuoted(utf8);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
  BeforeValue();
  FText += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Number(double value) {
  BeforeValue();
  // NaN and infinities have no JSON form.
  FText += std::isfinite(value) ? fmt::format("{}", value) : "null";
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  FText += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  FText += "null";
  return *this;
}

}  // namespace kestrel::app
