/*
 * Tests the check command on a closed database. SetUp fills 300 games and two players, then
 * reopens the file to record the first page's offset, the page size, the page count and the root
 * page of IndexNomer. Most tests damage the file in a single step, such as flipping a bit in the
 * first free-space map page or overwriting index page bytes, then run RunCheck through Capture and
 * read its exit status and its error and warning lines. A forked process holds the file open, and
 * every inspection command must then report it in use rather than damaged.
 */
#include "app/inspect/file_check.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "app/inspect/engine_file.h"
#include "app/inspect/inspect_commands.h"
#include "engine/platform/code_page.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/tables/cursor.h"
#include "engine/records/index_defs.h"
#include "tests/app/inspect/inspect_fixture.h"
#include "tests/support/temp_dir.h"

namespace kestrel::app::inspect {
namespace {

using kestrel::test::TemplateDatabase;
using test::Capture;

// Header bytes that DataOffset skips before a page's data area; SetPfsBit relies on it to find the
// map bits inside page 0.
constexpr int kPageHeaderBytes = 40;

// A database with shared blobs, blobs on pages of their own, comments and
// players, closed, plus where its pages lie in the file.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<test::Game> games;
    for (uint32_t i = 1; i <= 300; ++i) {
      // Every fiftieth game gets a blob of 9000 plus its number (game 50: 9050 bytes), the rest
      // 100 plus the number (game 7: 107 bytes, as i % 400 is i up to 300); every byte is the game
      // number cut to 8 bits.
      std::vector<uint8_t> blob(i % 50 == 0 ? 9000 + i : 100 + i % 400, static_cast<uint8_t>(i));
      // Multiples of 3 get an empty comment, which AddGames leaves unset, so 200 of the 300 games
      // carry one.
      games.push_back({i, blob, i % 3 ? engine::platform::Utf8ToAnsiString("комментарий " + std::to_string(i)) : ""});
    }
    test::AddGames(FDb, games);
    test::AddPlayers(FDb, {{1, u"Ivanov"}, {2, u"Петров"}});
    // Closed before it is reopened as an InspectedDatabase, so the layout read below is the one on
    // disk.
    FDb.Database().Close();
    InspectedDatabase db(Path());
    FFirstPage = db.PageManager().OffsetToFirstPage();
    FPageSize = db.PageManager().DBHeader().PageSize;
    FTotalPages = db.PageManager().DBHeader().TotalPageCount;
    auto games_table = db.OpenTable("BParty");
    // Root page number that the damage tests unmark or overwrite.
    FNomerRoot = games_table->Handle()->IndexDefs().GetIndexDefByName("IndexNomer")->RootPageNo();
  }
  const std::string& Path() const { return FDb.Path(); }

  test::CommandResult Check() { return Capture([&](auto& out, auto& err) { return RunCheck(Path(), out, err); }); }

  // Byte offset of a page's data byte in the file.
  int64_t DataOffset(int32_t pageNo, int32_t byte) const {
    // Example: page 3, byte 14 lies at the first-page offset plus three page sizes plus 54.
    return FFirstPage + static_cast<int64_t>(pageNo) * FPageSize + kPageHeaderBytes + byte;
  }
  void Patch(int64_t offset, const std::string& bytes) {
    std::string file = kestrel::test::ReadFileBytes(Path());
    // replace swaps exactly bytes.size() bytes at offset, so the file length does not change.
    file.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    kestrel::test::WriteFileBytes(Path(), file);
  }
  uint8_t ByteAt(int64_t offset) const {
    return static_cast<uint8_t>(kestrel::test::ReadFileBytes(Path()).at(static_cast<size_t>(offset)));
  }
  // Sets or clears a page's bit in the first PFS page.
  void SetPfsBit(int32_t pageNo, bool used) {
    // Page 0's data holds one bit per page, lowest bit first: page 19 is bit 3 (mask 0x08) of byte
    // 2.
    const int64_t at = DataOffset(0, pageNo / 8);
    uint8_t b = ByteAt(at);
    // Only this page's bit changes; the other seven pages sharing the byte keep theirs.
    b = used ? (b | (1u << (pageNo % 8))) : (b & ~(1u << (pageNo % 8)));
    Patch(at, std::string(1, static_cast<char>(b)));
  }
  bool PfsBit(int32_t pageNo) const { return (ByteAt(DataOffset(0, pageNo / 8)) >> (pageNo % 8)) & 1; }

  TemplateDatabase FDb;
  int64_t FFirstPage = 0;
  int32_t FPageSize = 0;
  int32_t FTotalPages = 0;
  int32_t FNomerRoot = -1;
};

TEST_F(CheckTest, SoundFileReachesEveryUsedPage) {
  const auto r = Check();
  EXPECT_EQ(r.Status, kExitOk) << r.Out << r.Err;
  EXPECT_EQ(r.Out.find("error:"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("warning:"), std::string::npos) << r.Out;
  // The padding between the table name and its count is part of the expected text.
  EXPECT_NE(r.Out.find("BParty                          300 records  ok"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("\nOK: 0 error(s), 0 warning(s)\n"), std::string::npos) << r.Out;

  const FileCheckResult result = CheckDatabaseFile(Path());
  // Read from the result struct rather than from the printed report.
  EXPECT_EQ(result.Tables.size(), 8u);
  // Every page but the free ones at the end is reached or a map page.
  EXPECT_EQ(result.Maps.Reached + result.Maps.MapPages, result.Maps.MarkedUsed);
  EXPECT_GT(result.Maps.Reached, 63);
}

TEST_F(CheckTest, UsedPageMarkedFreeFails) {
  // The root must lie at page 2 or later and its bit must start set, so the error below can only
  // come from the patch.
  ASSERT_GE(FNomerRoot, 2);
  ASSERT_TRUE(PfsBit(FNomerRoot));
  SetPfsBit(FNomerRoot, false);
  const auto r = Check();
  EXPECT_EQ(r.Status, kExitFailure) << r.Out;
  EXPECT_NE(r.Out.find("error: page " + std::to_string(FNomerRoot) +
                       " (table BParty index IndexNomer) is in use but the free-space map marks it free"),
            std::string::npos)
      << r.Out;
}

TEST_F(CheckTest, BrokenIndexPageFails) {
  // The root claims far more entries than a page holds.
  Patch(DataOffset(FNomerRoot, 14), std::string("\xff\x7f", 2));
  const auto r = Check();
  EXPECT_EQ(r.Status, kExitFailure) << r.Out;
  // The damaged table is flagged DAMAGED and an error line names it.
  EXPECT_NE(r.Out.find("DAMAGED"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("error: table BParty"), std::string::npos) << r.Out;
}

TEST_F(CheckTest, IndexPageOfAnotherTypeFails) {
  // The page type in the header (offset 8) says record page.
  Patch(FFirstPage + static_cast<int64_t>(FNomerRoot) * FPageSize + 8, std::string("\x0a\x00", 2));
  const auto r = Check();
  EXPECT_EQ(r.Status, kExitFailure) << r.Out;
}

TEST_F(CheckTest, UsedButUnreachedPageIsOnlyAWarning) {
  int32_t freePage = -1;
  // Scans down from the last page to page 3 for the highest page whose map bit is clear.
  for (int32_t p = FTotalPages - 1; p > 2 && freePage < 0; --p) {
    if (!PfsBit(p)) freePage = p;
  }
  // A file with every page in use has nothing to mark, so the test is skipped rather than failed.
  if (freePage < 0) GTEST_SKIP() << "no free page in this file";
  SetPfsBit(freePage, true);
  const auto r = Check();
  // An unreferenced page marked used only warns; the exit status stays ok.
  EXPECT_EQ(r.Status, kExitOk) << r.Out;
  EXPECT_NE(r.Out.find("warning: page " + std::to_string(freePage) + " is marked in use but nothing refers to it"),
            std::string::npos)
      << r.Out;
}

// A file another process holds (it is converting into it) may be half a
// commit: every inspection command says it is in use instead of calling it
// damaged.
TEST(Check, FileHeldByAnotherProcessIsInUse) {
  TemplateDatabase fixture;
  fixture.Database().Close();
  int ready[2], done[2];
  // ready lets the child say it has the file open; done tells it when to let go.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Child: opens the database and holds it until the parent writes to done; a failure before the
  // ready byte is written leaves rc at 1.
  if (child == 0) {
    int rc = 1;
    try {
      engine::TABSDatabase db;
      db.SetDatabaseName("holder");
      db.SetDatabaseFileName(fixture.Path());
      db.Open();
      rc = write(ready[1], "x", 1) == 1 ? 0 : 1;
      char c;
      if (read(done[0], &c, 1) != 1) rc = 1;
      db.Close();
    } catch (...) {
    }
    // _exit skips the atexit handlers and static destructors the child inherited from the test
    // process.
    _exit(rc);
  }
  char c;
  // Blocks until the child has the file open, so every command below runs while it is held.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const std::function<int(std::ostream&, std::ostream&)> commands[] = {
      [&](auto& out, auto& err) { return RunCheck(fixture.Path(), out, err); },
      [&](auto& out, auto& err) { return RunTables(fixture.Path(), out, err); },
      [&](auto& out, auto& err) { return RunCount(fixture.Path(), "BParty", out, err); },
  };
  for (const auto& command : commands) {
    const auto r = Capture(command);
    EXPECT_EQ(r.Status, kExitFailure);
    EXPECT_NE(r.Err.find("in use by another program"), std::string::npos) << r.Err << r.Out;
    // Being in use is reported on the error stream, never as a damage line on standard output.
    EXPECT_EQ(r.Out.find("error:"), std::string::npos) << r.Out;
  }
  // Releases the child, then waits for it to exit 0 before the file is checked again.
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Once it has let go, the file checks sound.
  const auto after = Capture([&](auto& out, auto& err) { return RunCheck(fixture.Path(), out, err); });
  EXPECT_EQ(after.Status, kExitOk) << after.Out << after.Err;
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST(Check, NotADatabase) {
  kestrel::test::TempDir dir;
  // 5000 bytes of 'x' with no database header.
  kestrel::test::WriteFileBytes(dir.File("x.rbp"), std::string(5000, 'x'));
  const auto r = Capture([&](auto& out, auto& err) { return RunCheck(dir.File("x.rbp"), out, err); });
  EXPECT_EQ(r.Status, kExitFailure);
  // Only that some complaint reaches standard error is required, not its wording.
  EXPECT_FALSE(r.Err.empty());
}

}  // namespace
}  // namespace kestrel::app::inspect
