#include "app/windows/windows_template.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/resource_registry.h"
#include "engine/platform/coding.h"
#include "tests/support/temp_dir.h"

namespace kestrel::app {
namespace {

using engine::DecodeFixed16;
using engine::DecodeInt32;

constexpr size_t kPageSize = 4056;
constexpr size_t kFirstPage = 380;

// The bytes that differ between two runs of the engine: the header's format
// version and the random state every ordinary page starts with.
std::string WithoutRandomFields(std::string bytes) {
  std::memset(bytes.data() + 18, 0, 8);
  for (size_t page = 0; kFirstPage + (page + 1) * kPageSize <= bytes.size(); ++page) {
    const size_t at = kFirstPage + page * kPageSize;
    const uint16_t type = DecodeFixed16(reinterpret_cast<const uint8_t*>(bytes.data()) + at + 8);
    if (type == 2 || type == 3) continue;  // map pages count their writes from 0
    std::memset(bytes.data() + at + 4, 0, 4);
  }
  return bytes;
}

TEST(WindowsTemplate, RegeneratesTheEmbeddedTemplate) {
  const auto resource = ResourceRegistry::Program().Find("basa", "base_w");
  ASSERT_TRUE(resource.has_value());
  const std::string embedded(reinterpret_cast<const char*>(resource->data()), resource->size());
  ASSERT_EQ(embedded.size(), 255908u);

  test::TempDir dir;
  const std::string path = dir.File("base_w.rbp");
  CreateWindowsTemplate(path);
  const std::string made = test::ReadFileBytes(path);
  ASSERT_EQ(made.size(), embedded.size());
  EXPECT_TRUE(WithoutRandomFields(made) == WithoutRandomFields(embedded));
}

TEST(WindowsTemplate, HoldsTheKnownLayout) {
  test::TempDir dir;
  const std::string path = dir.File("base_w.rbp");
  CreateWindowsTemplate(path);
  const std::string bytes = test::ReadFileBytes(path);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  auto page = [&](size_t n) { return b + kFirstPage + n * kPageSize; };
  EXPECT_EQ(DecodeInt32(b + 30), 63);   // pages
  EXPECT_EQ(DecodeInt32(b + 34), 62);   // last used page
  EXPECT_EQ(DecodeInt32(b + 376), 80);  // last object id
  const uint8_t pfs[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00};
  EXPECT_EQ(std::memcmp(page(0) + 40, pfs, sizeof pfs), 0);
  const uint8_t eam[] = {0xFF, 0x7F, 0x00};
  EXPECT_EQ(std::memcmp(page(1) + 40, eam, sizeof eam), 0);
  EXPECT_EQ(DecodeInt32(page(0) + 4), 63);  // PFS writes
  EXPECT_EQ(DecodeInt32(page(1) + 4), 15);  // EAM writes
  // Page types: maps, directory, sessions, table list, then per table.
  const uint16_t expected[] = {3, 2, 4, 5, 6, 7, 8, 9, 12, 12, 12, 12, 12, 12, 12, 12};
  for (size_t n = 0; n < std::size(expected); ++n) EXPECT_EQ(DecodeFixed16(page(n) + 8), expected[n]) << n;
  // Sessions file of one slot; table list of eight 272-byte entries.
  EXPECT_EQ(DecodeInt32(page(3) + 41), 1);
  EXPECT_EQ(DecodeInt32(page(4) + 41), 2176);
  const char* names[] = {"BParty", "Dubl", "Event", "me_name", "mp_name", "ms_name", "p_name", "Site"};
  const int32_t ids[] = {1, 20, 39, 46, 53, 60, 67, 74};
  for (size_t i = 0; i < 8; ++i) {
    const uint8_t* entry = page(4) + 50 + i * 272;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry + 1), entry[0]), names[i]);
    EXPECT_EQ(DecodeInt32(entry + 256), ids[i]);
    const int32_t locks = DecodeInt32(entry + 268);
    EXPECT_EQ(DecodeInt32(page(static_cast<size_t>(locks)) + 41), 12) << names[i];
    const int32_t meta = DecodeInt32(entry + 260);
    EXPECT_EQ(page(static_cast<size_t>(meta))[49], 1) << "metadata compressed with zlib";
  }
  // BParty's stored definition: 895 bytes.
  EXPECT_EQ(DecodeInt32(page(6) + 45), 895);
  EXPECT_EQ(DecodeInt32(page(7) + 41), 108);
}

}  // namespace
}  // namespace kestrel::app
