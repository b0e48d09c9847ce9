// One JSON document built piece by piece, for the --json output of
// kestrel-cli: objects and arrays nest, commas and keys are kept in order,
// strings are escaped (UTF-8 kept as it is, control characters as \u00XX).
// Pretty-printed with two-blank indents so that people can read it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::app {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The key of the next value inside an object.
  JsonWriter& Key(std::string_view name);

  JsonWriter& String(std::string_view utf8);
  JsonWriter& Int(int64_t value);
  JsonWriter& Number(double value);  // not finite: null
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // Key and value in one.
  JsonWriter& Field(std::string_view name, std::string_view utf8) { return Key(name).String(utf8); }
  JsonWriter& Field(std::string_view name, const char* utf8) { return Key(name).String(utf8); }
  JsonWriter& Field(std::string_view name, int64_t value) { return Key(name).Int(value); }
  JsonWriter& Field(std::string_view name, int32_t value) { return Key(name).Int(value); }
  JsonWriter& Field(std::string_view name, bool value) { return Key(name).Bool(value); }

  // The document with a final line end; every object and array closed.
  std::string Text() const { return FText + "\n"; }

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);

  std::string FText;
  // Per open object or array: whether it holds a value yet.
  std::vector<bool> FHasItems;
  bool FAfterKey = false;
};

// A UTF-8 text as a quoted JSON string.
std::string JsonQuoted(std::string_view utf8);

}  // namespace kestrel::app
