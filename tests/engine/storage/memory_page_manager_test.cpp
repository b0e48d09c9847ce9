/*
 * Tests the page managers that keep pages outside a database file. The in-memory manager gives
 * pages no header, reuses the numbers of removed pages, and round-trips its pages through a
 * stream. The temporary manager keeps a set number of pages in memory and writes the rest to a
 * temp file unless it is built with temp files disabled. Each page is added through the helper
 * below, so every page is committed before the next step.
 */
#include "engine/storage/memory_page_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/platform/abs_exception.h"
#include "engine/io/memory_stream.h"
#include "tests/support/native_code.h"

namespace kestrel::engine {
namespace {

using kestrel::test::NativeCode;

// Writes a recognisable page, commits it and returns its number.
int32_t AddPage(TABSPageManager& pm, uint8_t fill) {
  TABSPage* p = pm.AddPage(0, ptTableIndex);
  // The whole 4,096-byte data area takes the fill, so checks at byte 0 and byte 4095 show whether
  // the page came back intact.
  std::memset(p->PageData(), fill, kMemoryPageSize);
  const int32_t no = p->PageNo();
  pm.PutPage(p);
  pm.ApplyChanges(0);
  return no;
}

TEST(MemoryPageManager, PagesHaveNoHeaderAndNumbersAreReused) {
  TABSMemoryPageManager pm;
  EXPECT_EQ(pm.PageHeaderSize(), 0);
  EXPECT_EQ(pm.PageDataSize(), 4096);
  EXPECT_EQ(AddPage(pm, 1), 0);
  EXPECT_EQ(AddPage(pm, 2), 1);
  EXPECT_EQ(AddPage(pm, 3), 2);
  pm.RemovePage(0, 1);
  pm.ApplyChanges(0);
  EXPECT_EQ(pm.GetPageCount(), 2);
  // The removed number 1 is given out again before any new number.
  EXPECT_EQ(AddPage(pm, 4), 1);
  TABSPage* p = pm.GetPage(0, 2, kAnyPageType);
  EXPECT_EQ(p->PageData()[4095], 3);
  pm.PutPage(p);
  EXPECT_EQ(NativeCode([&] { pm.GetPage(0, 60, kAnyPageType); }), 10392);

  TABSMemoryStream saved;
  pm.SaveToStream(saved);
  saved.Seek(0, soBeginning);
  TABSMemoryPageManager copy;
  copy.LoadFromStream(saved);
  TABSPage* q = copy.GetPage(0, 1, kAnyPageType);
  EXPECT_EQ(q->PageData()[0], 4);
  copy.PutPage(q);
}

TEST(TemporaryPageManager, SpillsPagesBeyondTheMemoryShareToAFile) {
  TABSTemporaryPageManager pm;
  pm.SetMaxMemoryPageCount(2);
  pm.SetCacheCapacity(1);
  // With two pages allowed in memory, six pages make the manager open a temp file.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(AddPage(pm, static_cast<uint8_t>(10 + i)), i);
  EXPECT_TRUE(pm.HasTempFile());
  for (int i = 5; i >= 0; --i) {
    TABSPage* p = pm.GetPage(0, i, kAnyPageType);
    EXPECT_EQ(p->PageData()[0], 10 + i) << i;
    EXPECT_EQ(p->PageData()[4095], 10 + i) << i;
    pm.PutPage(p);
  }
  // File page numbers are not reused; memory ones are.
  pm.RemovePage(0, 4);
  pm.RemovePage(0, 1);
  pm.ApplyChanges(0);
  EXPECT_EQ(NativeCode([&] { pm.GetPage(0, 4, kAnyPageType); }), 10396);
  // Neither 4 nor 1 comes back: the new page takes the next number, 6.
  EXPECT_EQ(AddPage(pm, 99), 6);
}

TEST(TemporaryPageManager, DisabledTempFilesKeepEverythingInMemory) {
  // Here `true` disables temp files, so all four pages stay in memory even with a limit of one.
  TABSTemporaryPageManager pm(true);
  pm.SetMaxMemoryPageCount(1);
  for (int i = 0; i < 4; ++i) AddPage(pm, static_cast<uint8_t>(i));
  EXPECT_FALSE(pm.HasTempFile());
  pm.RemovePage(0, 2);
  pm.ApplyChanges(0);
  EXPECT_EQ(AddPage(pm, 7), 2);
}

}  // namespace
}  // namespace kestrel::engine
