/*
 * Tests the lookup of embedded resources and SaveTemplateToFile, which writes a found resource's
 * bytes to a path. Lookup ignores the case of both type and name. The program's registry must hold
 * BASE_A with 69632 bytes but nothing under another name or type.
 */
#include "app/template_file.h"

#include <gtest/gtest.h>

#include "tests/app/android/test_database.h"

namespace kestrel::app {
namespace {

using testing::ReadFileBytes;
using testing::ScratchDir;

TEST(ResourceRegistry, FindsByTypeAndNameWithoutRegardToCase) {
  const ResourceRegistry& program = ResourceRegistry::Program();
  for (auto [type, name] : {std::pair{"BASA", "BASE_A"}, {"Basa", "Base_A"}, {"basa", "base_a"}}) {
    auto found = program.Find(type, name);
    ASSERT_TRUE(found) << type << "/" << name;
    EXPECT_EQ(found->size(), 69632u);
  }
  EXPECT_FALSE(program.Find("BASA", "BASE_B"));
  EXPECT_FALSE(program.Find("VCLSTYLE", "BASE_A"));

  static const uint8_t first[] = {1}, second[] = {2, 2};
  ResourceRegistry r;
  // The second Add differs only in case, so both keys name the same entry and lookup has to pick
  // one by the order they were added.
  r.Add("T", "X", first);
  r.Add("t", "x", second);
  ASSERT_TRUE(r.Find("t", "X"));
  EXPECT_EQ(r.Find("t", "X")->size(), 1u);  // the first match
}

TEST(SaveTemplateToFile, WritesTheBytesUnchangedOverAnyOldFile) {
  ScratchDir dir;
  const std::string path = dir.File("game.rbpn");
  // The old file is 200000 bytes and the template 69632, so the result can only equal the template
  // if the save truncates instead of overwriting in place.
  testing::WriteFileBytes(path, std::vector<uint8_t>(200000, 0xAB));
  SaveTemplateToFile(ResourceRegistry::Program(), "Basa", "Base_A", path);
  EXPECT_EQ(ReadFileBytes(path), testing::BaseATemplate());
}

TEST(SaveTemplateToFile, MissingResourceOrUnwritablePathRaises) {
  ScratchDir dir;
  ResourceRegistry empty;
  const std::string path = dir.File("game.rbp");
  try {
    SaveTemplateToFile(empty, "Basa", "Base_W", path);
    FAIL();
  } catch (const EResNotFound& e) {
    EXPECT_STREQ(e.what(), "Resource Base_W not found");
  }
  // The missing resource is reported before anything is opened, so no target file is left behind.
  EXPECT_FALSE(std::filesystem::exists(path));

  EXPECT_THROW(SaveTemplateToFile(ResourceRegistry::Program(), "Basa", "Base_A",
                                  dir.File("missing-folder/game.rbpn")),
               EFCreateError);
  // An empty file name resolves to the scratch folder itself, which cannot be created as a file.
  EXPECT_THROW(SaveTemplateToFile(ResourceRegistry::Program(), "Basa", "Base_A", dir.File("")),
               EFCreateError);
}

}  // namespace
}  // namespace kestrel::app
