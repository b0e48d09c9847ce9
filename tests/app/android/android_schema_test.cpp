/*
 * Checks the embedded Android template: that CreateAndroidTemplate rebuilds it byte for byte apart
 * from the library version stamp, that its schema rows match kAndroidSchema in rowid order with a
 * clean integrity check, that its header marks the rollback-journal format, and that the unique
 * index on player names refuses a second equal name.
 */
#include "app/android/android_schema.h"

#include <gtest/gtest.h>

#include "tests/app/android/test_database.h"

namespace kestrel::app {
namespace {

using testing::BaseATemplate;
using testing::RawDb;
using testing::ScratchDir;

TEST(AndroidTemplate, EmbeddedImageIsTheRegeneratedOne) {
  ScratchDir dir;
  const std::string path = dir.File("base_a.rbpn");
  CreateAndroidTemplate(path);
  std::vector<uint8_t> made = testing::ReadFileBytes(path);
  std::vector<uint8_t> embedded = BaseATemplate();
  // 69632 bytes is 17 pages of 4096, the page_count checked below.
  ASSERT_EQ(embedded.size(), 69632u);
  ASSERT_EQ(made.size(), embedded.size());
  // Bytes 96..99 record the version of the SQLite library that wrote the
  // file; everything else must match.
  for (size_t i = 96; i < 100; ++i) made[i] = embedded[i];
  EXPECT_EQ(made, embedded);
}

TEST(AndroidTemplate, HoldsExactlyTheSchemaAndPassesTheIntegrityCheck) {
  ScratchDir dir;
  const std::string path = dir.File("base_a.rbpn");
  testing::WriteFileBytes(path, BaseATemplate());
  RawDb raw(path);
  EXPECT_EQ(raw.Rows("PRAGMA integrity_check"), (std::vector<std::string>{"text:ok"}));
  EXPECT_EQ(raw.Rows("PRAGMA page_size"), (std::vector<std::string>{"int:4096"}));
  EXPECT_EQ(raw.Rows("PRAGMA page_count"), (std::vector<std::string>{"int:17"}));
  // No free pages: every page of the file is in use.
  EXPECT_EQ(raw.Rows("PRAGMA freelist_count"), (std::vector<std::string>{"int:0"}));
  EXPECT_EQ(raw.Rows("PRAGMA encoding"), (std::vector<std::string>{"text:UTF-8"}));
  std::vector<std::string> expected;
  for (const char* sql : kAndroidSchema) expected.push_back(std::string("text:") + sql);
  EXPECT_EQ(raw.Rows("SELECT sql FROM sqlite_master ORDER BY rowid"), expected);
  EXPECT_EQ(kAndroidSchema[3],
            std::string("CREATE TABLE [P_name](\r\n  [Code] WORD, \r\n  [Name] STRING(150))"));
  // Legacy (rollback journal) file format, schema format 4.
  std::vector<uint8_t> image = BaseATemplate();
  // Header bytes 18 and 19 are the write and read format versions; byte 47 is the low byte of the
  // big-endian schema format number at offset 44.
  EXPECT_EQ(image[18], 1);
  EXPECT_EQ(image[19], 1);
  EXPECT_EQ(image[47], 4);
}

TEST(AndroidTemplate, UniqueIndexesRefuseDuplicatePlayers) {
  ScratchDir dir;
  const std::string path = dir.File("base_a.rbpn");
  testing::WriteFileBytes(path, BaseATemplate());
  RawDb raw(path);
  raw.Exec("INSERT INTO P_name VALUES (1, 'Ivanov')");
  try {
    raw.Exec("INSERT INTO P_name VALUES (2, 'Ivanov')");
    FAIL();
  } catch (const std::runtime_error& e) {
    // RawDb::Exec raises std::runtime_error carrying SQLite's message.
    EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed: P_name.Name"), std::string::npos);
  }
}

}  // namespace
}  // namespace kestrel::app
