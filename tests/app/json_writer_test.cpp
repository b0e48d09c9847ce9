/*
 * Checks JsonWriter's whole output for one nested document. Each level is indented two spaces and
 * every element but the last ends with a comma. Empty containers close on the same line. Quotes,
 * backslashes and control characters are escaped, while Cyrillic text passes through unchanged.
 */
#include "app/json_writer.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrel::app {
namespace {

TEST(JsonWriterTest, NestsAndEscapes) {
  JsonWriter json;
  json.BeginObject();
  json.Field("name", "Петров \"П\"\\\n\t\x01\x7f");
  json.Field("count", int64_t{-5});
  json.Key("empty").BeginArray().EndArray();
  // An infinite double has no JSON form, and the expected text shows it written as null.
  json.Key("list").BeginArray().Int(1).Null().Bool(false).Number(0.5).Number(std::numeric_limits<double>::infinity());
  json.BeginObject().EndObject().EndArray();
  json.EndObject();
  EXPECT_EQ(json.Text(),
            "{\n"
            "  \"name\": \"Петров \\\"П\\\"\\\\\\n\\t\\u0001\\u007f\",\n"
            "  \"count\": -5,\n"
            "  \"empty\": [],\n"
            "  \"list\": [\n"
            "    1,\n"
            "    null,\n"
            "    false,\n"
            "    0.5,\n"
            "    null,\n"
            "    {}\n"
            "  ]\n"
            "}\n");
}

}  // namespace
}  // namespace kestrel::app
