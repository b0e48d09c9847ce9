// Repair of damaged files as `kestrel-cli repair` does it: a file left in
// the middle of a commit, damaged index pages and damaged free-space maps
// all come back as files the check passes, holding every record that was
// intact; the file as it was stays next to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <variant>

#include "app/inspect/engine_file.h"
#include "app/inspect/file_check.h"
#include "app/repair_command.h"
#include "engine/components/database.h"
#include "engine/platform/abs_exception.h"
#include "engine/storage/cipher.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/tables/cursor.h"
#include "engine/records/index_defs.h"
#include "tests/app/fake_terminal.h"
#include "tests/app/inspect/inspect_fixture.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::app::inspect {
namespace {

using kestrel::test::ReadFileBytes;
using kestrel::test::TemplateDatabase;
using kestrel::test::WriteFileBytes;

constexpr int kPageHeaderBytes = 40;
constexpr size_t kWriteChangesStateAt = 42;
constexpr int32_t kIncorrectPassword = 30445;

int64_t AsInteger(const engine::TVariantValue& v) {
  return std::visit(
      [](const auto& x) -> int64_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_integral_v<T>) {
          return static_cast<int64_t>(x);
        } else {
          return -1;
        }
      },
      v);
}

struct StoredGame {
  std::vector<uint8_t> PosMas;
  std::string Comment;
  friend bool operator==(const StoredGame&, const StoredGame&) = default;
};

// Every game by number, read in IndexNomer order; the order is checked too.
std::map<int64_t, StoredGame> ReadGames(const std::string& path) {
  InspectedDatabase db(path);
  auto t = db.OpenTable("BParty");
  t->SetIndexName("IndexNomer");
  std::map<int64_t, StoredGame> games;
  int64_t last = -1;
  for (t->First(); !t->Eof(); t->Next()) {
    const int64_t nomer = AsInteger(t->FieldByName("nomer")->GetValue());
    EXPECT_GT(nomer, last);
    last = nomer;
    StoredGame g;
    g.PosMas = t->FieldByName("Pos_mas")->GetBlob();
    const engine::TVariantValue c = t->FieldByName("kom_name")->GetValue();
    if (const auto* s = std::get_if<std::string>(&c)) g.Comment = *s;
    games[nomer] = g;
  }
  return games;
}

std::set<int64_t> ReadPlayerCodes(const std::string& path) {
  InspectedDatabase db(path);
  auto t = db.OpenTable("p_name");
  t->SetIndexName("IndexCode");
  std::set<int64_t> codes;
  for (t->First(); !t->Eof(); t->Next()) codes.insert(AsInteger(t->FieldByName("code")->GetValue()));
  return codes;
}

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<test::Game> games;
    for (uint32_t i = 1; i <= 300; ++i) {
      std::vector<uint8_t> blob(i % 50 == 0 ? 9000 + i : 100 + i % 400, static_cast<uint8_t>(i));
      games.push_back({i, blob, i % 3 ? "comment " + std::to_string(i) : ""});
    }
    test::AddGames(FDb, games);
    test::AddPlayers(FDb, {{1, u"Ivanov"}, {2, u"Petrov"}, {3, u"Sidorov"}});
    FDb.Database().Close();
    {
      InspectedDatabase db(Path());
      FFirstPage = db.PageManager().OffsetToFirstPage();
      FPageSize = db.PageManager().DBHeader().PageSize;
      auto t = db.OpenTable("BParty");
      FNomerRoot = t->Handle()->IndexDefs().GetIndexDefByName("IndexNomer")->RootPageNo();
    }
    FGames = ReadGames(Path());
    ASSERT_EQ(FGames.size(), 300u);
  }

  const std::string& Path() const { return FDb.Path(); }
  int64_t PageOffset(int32_t pageNo) const { return FFirstPage + static_cast<int64_t>(pageNo) * FPageSize; }
  int32_t PageCount(const std::string& bytes) const {
    return static_cast<int32_t>((static_cast<int64_t>(bytes.size()) - FFirstPage) / FPageSize);
  }
  void Patch(int64_t offset, const std::string& bytes) {
    std::string file = ReadFileBytes(Path());
    file.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    WriteFileBytes(Path(), file);
  }

  // Runs `kestrel-cli repair` on the file; the status, with the output in
  // FTerminal.
  int Repair(bool noBackup = false, bool onATerminal = false) {
    FTerminal = {};
    FTerminal.ErrTty = onATerminal;
    return RunRepairCommand({Path(), noBackup, {}}, FTerminal);
  }

  // The repaired file passes the check and holds every game in `intact`
  // as it was, besides at most the games in `extra`.
  void ExpectSound(const std::set<int64_t>& extra = {}) {
    const FileCheckResult check = CheckDatabaseFile(Path());
    std::ostringstream report;
    PrintCheck(check, Path(), report);
    EXPECT_TRUE(check.Ok()) << report.str();
    const std::map<int64_t, StoredGame> games = ReadGames(Path());
    for (const auto& [nomer, game] : FGames) {
      auto it = games.find(nomer);
      ASSERT_NE(it, games.end()) << "game " << nomer << " lost";
      EXPECT_EQ(it->second, game) << "game " << nomer;
    }
    for (const auto& [nomer, game] : games) {
      EXPECT_TRUE(FGames.count(nomer) || extra.count(nomer)) << "game " << nomer << " came from nowhere";
    }
    EXPECT_EQ(ReadPlayerCodes(Path()), (std::set<int64_t>{1, 2, 3}));
    // An encrypted file refuses the empty password once its header was read
    // and found sound.
    bool needsRepair = true;
    try {
      needsRepair = DatabaseNeedsRepair(Path());
    } catch (const engine::EABSException& e) {
      EXPECT_EQ(e.NativeError(), kIncorrectPassword);
      needsRepair = false;
    }
    EXPECT_FALSE(needsRepair);
  }

  TemplateDatabase FDb;
  testing::FakeTerminal FTerminal;
  std::map<int64_t, StoredGame> FGames;
  int64_t FFirstPage = 0;
  int32_t FPageSize = 0;
  int32_t FNomerRoot = -1;
};

// A commit of twenty games that wrote only the first half of its pages: the
// maps and the header's page counts changed when the pages were allocated,
// the marker says the commit did not finish.
TEST_F(RepairTest, FileLeftInTheMiddleOfACommit) {
  const std::string before = ReadFileBytes(Path());
  FDb.Reconnect();
  FDb.Database().StartTransaction();
  {
    auto t = FDb.OpenTable("BParty", "IndexNomer");
    for (uint32_t i = 301; i <= 320; ++i) {
      t->Append();
      t->FieldByName("nomer")->SetValue(i);
      t->FieldByName("Pos_mas")->SetBlob(std::vector<uint8_t>(200 + i, static_cast<uint8_t>(i)));
      t->Post();
    }
  }
  FDb.Database().Commit(false);
  FDb.Database().Close();
  const std::string after = ReadFileBytes(Path());

  std::string torn = after;
  std::vector<int32_t> changed;
  for (int32_t p = 2; p < PageCount(after); ++p) {
    const auto at = static_cast<size_t>(PageOffset(p));
    if (after.compare(at, static_cast<size_t>(FPageSize), before, std::min(at, before.size()),
                      static_cast<size_t>(FPageSize)) != 0) {
      changed.push_back(p);
    }
  }
  ASSERT_GE(changed.size(), 4u);
  for (size_t i = changed.size() / 2; i < changed.size(); ++i) {
    const auto at = static_cast<size_t>(PageOffset(changed[i]));
    const std::string old = at + FPageSize <= before.size() ? before.substr(at, static_cast<size_t>(FPageSize))
                                                            : std::string(static_cast<size_t>(FPageSize), '\0');
    torn.replace(at, static_cast<size_t>(FPageSize), old);
  }
  torn[kWriteChangesStateAt] = 1;
  WriteFileBytes(Path(), torn);
  ASSERT_TRUE(DatabaseNeedsRepair(Path()));
  ASSERT_FALSE(CheckDatabaseFile(Path()).Ok());

  ASSERT_EQ(Repair(), 0) << FTerminal.Stderr;
  std::set<int64_t> extra;
  for (int64_t i = 301; i <= 320; ++i) extra.insert(i);
  ExpectSound(extra);

  // The file as it was is kept beside it, byte for byte.
  EXPECT_NE(FTerminal.Stdout.find(Path() + ".bak"), std::string::npos) << FTerminal.Stdout;
  EXPECT_EQ(ReadFileBytes(Path() + ".bak"), torn);
}

TEST_F(RepairTest, DamagedIndexPages) {
  // The root of IndexNomer claims far more entries than a page holds, and
  // its other bytes are noise.
  Patch(PageOffset(FNomerRoot) + kPageHeaderBytes + 14, std::string("\xff\x7f", 2));
  Patch(PageOffset(FNomerRoot) + kPageHeaderBytes + 40, std::string(200, '\x5a'));
  ASSERT_FALSE(CheckDatabaseFile(Path()).Ok());

  // On a terminal the progress is a bar that ends with a clean line.
  ASSERT_EQ(Repair(false, true), 0) << FTerminal.Stderr;
  EXPECT_EQ(FTerminal.Stderr.rfind("\rRepairing Database... [", 0), 0u) << FTerminal.Stderr;
  EXPECT_NE(FTerminal.Stderr.find("100%"), std::string::npos) << FTerminal.Stderr;
  EXPECT_TRUE(FTerminal.Stderr.ends_with("\r\x1b[K")) << FTerminal.Stderr;
  ExpectSound();
}

TEST_F(RepairTest, TheRepairedFileKeepsItsPermissions) {
  namespace fs = std::filesystem;
  fs::permissions(Path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(Repair(), 0) << FTerminal.Stderr;
  EXPECT_EQ(fs::status(Path()).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(RepairTest, DamagedFreeSpaceMaps) {
  // Every other page in use is marked free, and every free page in use.
  std::string file = ReadFileBytes(Path());
  const int32_t pages = PageCount(file);
  int cleared = 0;
  for (int32_t p = 2; p < pages; ++p) {
    const auto at = static_cast<size_t>(PageOffset(0) + kPageHeaderBytes + p / 8);
    const uint8_t mask = static_cast<uint8_t>(1u << (p % 8));
    const bool used = static_cast<uint8_t>(file[at]) & mask;
    if (used && p % 2 == 0) {
      file[at] = static_cast<char>(static_cast<uint8_t>(file[at]) & ~mask);
      ++cleared;
    } else if (!used) {
      file[at] = static_cast<char>(static_cast<uint8_t>(file[at]) | mask);
    }
  }
  ASSERT_GT(cleared, 10);
  WriteFileBytes(Path(), file);
  ASSERT_FALSE(CheckDatabaseFile(Path()).Ok());

  ASSERT_EQ(Repair(), 0) << FTerminal.Stderr;
  ExpectSound();
}

// Pages given back when their records were deleted still hold those
// records; the repair must not bring them back.
TEST_F(RepairTest, DeletedRecordsStayDeleted) {
  FDb.Reconnect();
  {
    auto t = FDb.OpenTable("BParty", "IndexNomer");
    t->First();
    for (int64_t nomer = 1; nomer <= 150; ++nomer) {
      ASSERT_EQ(AsInteger(t->FieldByName("nomer")->GetValue()), nomer);
      t->Delete();
      FGames.erase(nomer);
    }
  }
  FDb.Database().Close();
  std::string file = ReadFileBytes(Path());
  file[kWriteChangesStateAt] = 1;
  WriteFileBytes(Path(), file);

  ASSERT_EQ(Repair(), 0) << FTerminal.Stderr;
  ExpectSound();
  EXPECT_EQ(ReadGames(Path()).size(), 150u);
}

TEST_F(RepairTest, BackupTakesAFreeNameOrNone) {
  WriteFileBytes(Path() + ".bak", "someone else's file");
  const std::string original = ReadFileBytes(Path());
  ASSERT_EQ(Repair(), 0) << FTerminal.Stderr;
  EXPECT_EQ(ReadFileBytes(Path() + ".bak"), "someone else's file");
  EXPECT_EQ(ReadFileBytes(Path() + ".bak.1"), original);
  EXPECT_NE(FTerminal.Stdout.find(Path() + ".bak.1"), std::string::npos) << FTerminal.Stdout;

  ASSERT_EQ(Repair(/*noBackup=*/true), 0) << FTerminal.Stderr;
  EXPECT_FALSE(std::filesystem::exists(Path() + ".bak.2"));
  ExpectSound();
  // Nothing of the repair's own is left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(std::filesystem::path(Path()).parent_path()))
    ++files;
  EXPECT_EQ(files, 3u);
}

// An encrypted file is repaired once its password is given; the repaired
// file keeps the password and the algorithm, and no answer leaves it as it
// was.
TEST_F(RepairTest, EncryptedFileKeepsItsPasswordAndAlgorithm) {
  const std::string secret = "ключ 7";
  {
    engine::TABSDatabase db;
    db.SetDatabaseName("repair_test_encrypt");
    db.SetDatabaseFileName(Path());
    db.ChangePassword(secret, engine::craTwofish_256);
  }
  std::string file = ReadFileBytes(Path());
  file[kWriteChangesStateAt] = 1;
  WriteFileBytes(Path(), file);
  ASSERT_TRUE(DatabaseNeedsRepair(Path()));

  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> answers;
    int status;
  };
  const Case cases[] = {
      {"no one to ask", {}, 1},
      {"a wrong password, then none", {"wrong", std::nullopt}, 1},
      {"a wrong password, then the right one", {"wrong", secret}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t asked = 0;
    RepairOptions options{Path(), false, {}};
    if (!c.answers.empty()) {
      options.Password = [&]() -> std::optional<std::string> {
        return asked < c.answers.size() ? c.answers[asked++] : std::nullopt;
      };
    }
    FTerminal = {};
    ASSERT_EQ(RunRepairCommand(options, FTerminal), c.status) << FTerminal.Stderr;
    EXPECT_EQ(asked, c.answers.size());
    EXPECT_EQ((FTerminal.Stdout + FTerminal.Stderr).find(secret), std::string::npos);
    if (c.status != 0) {
      EXPECT_NE(FTerminal.Stderr.find("incorrect password"), std::string::npos) << FTerminal.Stderr;
      EXPECT_EQ(ReadFileBytes(Path()), file);
      EXPECT_FALSE(std::filesystem::exists(Path() + ".bak"));
    }
  }
  EXPECT_EQ(ReadFileBytes(Path() + ".bak"), file);

  SetInspectPasswordPrompt([&](const std::string&) { return std::optional<std::string>(secret); });
  ExpectSound();
  SetInspectPasswordPrompt({});
  engine::TABSDatabase reopened;
  reopened.SetDatabaseName("repair_test_reopen");
  reopened.SetDatabaseFileName(Path());
  reopened.SilentMode = true;
  EXPECT_EQ(kestrel::test::NativeCode([&] { reopened.Open(); }), kIncorrectPassword);
  reopened.Password = secret;
  reopened.Open();
  EXPECT_EQ(reopened.CryptoAlgorithm, engine::craTwofish_256);
  reopened.Close();
}

// A file that is no database at all fails to repair and stays as it was.
TEST_F(RepairTest, FailedRepairLeavesTheFileAsItWas) {
  std::string file = ReadFileBytes(Path());
  file.replace(0, 16, "NOT A DATABASE!!");
  WriteFileBytes(Path(), file);
  EXPECT_EQ(Repair(), 1);
  EXPECT_NE(FTerminal.Stderr.find("is unchanged"), std::string::npos) << FTerminal.Stderr;
  EXPECT_EQ(ReadFileBytes(Path()), file);
  EXPECT_FALSE(std::filesystem::exists(Path() + ".bak"));
}

}  // namespace
}  // namespace kestrel::app::inspect
