// Bulk inserts: indexes left out of step during a long run of posts and
// built once at its end must come out as sound and complete as indexes
// kept at every post, whatever happened in between (transactions committed
// or rolled back, an index used meanwhile, a disk that failed during the
// build), and the file must say it needs repair for as long as they are not.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <type_traits>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/platform/file_fault.h"
#include "engine/storage/disk_page_manager.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/native_code.h"

namespace kestrel::engine {
namespace {

using test::TemplateDatabase;

const char* const kIndexedFields[] = {"w_name", "b_name", "Event_name", "Site_name", "data", "nomer"};
const char* const kIndexes[] = {"IndexWName", "IndexBName", "IndexEName", "IndexSName", "IndexData", "IndexNomer"};

int64_t AsInt(const TVariantValue& v) {
  return std::visit(
      [](const auto& x) -> int64_t {
        if constexpr (std::is_integral_v<std::decay_t<decltype(x)>>) {
          return static_cast<int64_t>(x);
        } else {
          ADD_FAILURE() << "not an integer";
          return 0;
        }
      },
      v);
}

// The header's marker as another opener of the file sees it.
bool AsksForRepair(const std::string& path) {
  TABSDiskPageManager pm;
  bool readOnly = true, repairNeeded = false, multiUser = false;
  pm.OpenDatabase(path, {}, readOnly, repairNeeded, false, multiUser);
  pm.CloseDatabase();
  return repairNeeded;
}

// The games posted, by nomer: the values of the indexed fields.
using Model = std::map<int64_t, std::array<int64_t, 6>>;

void PostGames(TABSTable& games, Model& model, int64_t first, int count, std::mt19937& rng) {
  for (int64_t nomer = first; nomer < first + count; ++nomer) {
    std::array<int64_t, 6> values{rng() % 300, rng() % 300, rng() % 40, rng() % 40, 20200000 + rng() % 900, nomer};
    games.Append();
    for (int f = 0; f < 4; ++f) games.FieldByName(kIndexedFields[f])->SetValue(static_cast<uint16_t>(values[f]));
    games.FieldByName("data")->SetValue(static_cast<uint32_t>(values[4]));
    games.FieldByName("nomer")->SetValue(static_cast<uint32_t>(nomer));
    games.Post();
    model[nomer] = values;
  }
}

// Every index walks every game once, in key order, and the trees check
// sound.
void ExpectIndexesMatch(TemplateDatabase& db, const Model& model) {
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kIndexes[i]);
    auto games = db.OpenTable("BParty", kIndexes[i]);
    games->CheckIntegrity();
    std::vector<int64_t> keys, nomers;
    for (games->First(); !games->Eof(); games->Next()) {
      keys.push_back(AsInt(games->FieldByName(kIndexedFields[i])->GetValue()));
      nomers.push_back(AsInt(games->FieldByName("nomer")->GetValue()));
    }
    std::vector<int64_t> expectedKeys;
    for (const auto& [nomer, values] : model) expectedKeys.push_back(values[static_cast<size_t>(i)]);
    std::sort(expectedKeys.begin(), expectedKeys.end());
    EXPECT_EQ(keys, expectedKeys);
    std::sort(nomers.begin(), nomers.end());
    std::vector<int64_t> expectedNomers;
    for (const auto& entry : model) expectedNomers.push_back(entry.first);
    EXPECT_EQ(nomers, expectedNomers);
    EXPECT_EQ(games->RecordCount(), static_cast<int64_t>(model.size()));
  }
}

TEST(BulkInsert, IndexesBuiltAtTheEndMatchThePostsThroughCommitsAndRollbacks) {
  TemplateDatabase db;
  Model model;
  std::mt19937 rng(11);
  {
    auto games = db.OpenTable("BParty");
    PostGames(*games, model, 1, 50, rng);  // already in the trees before
    games->BeginBulkInsert();
    EXPECT_TRUE(AsksForRepair(db.Path()));
    PostGames(*games, model, 100, 700, rng);  // one commit each
    for (int batch = 0; batch < 6; ++batch) {
      db.Database().StartTransaction();
      Model undone;
      PostGames(*games, batch % 3 == 2 ? undone : model, 1000 + batch * 1000, 900, rng);
      if (batch % 3 == 2) {
        db.Database().Rollback();
      } else {
        db.Database().Commit();
      }
      EXPECT_TRUE(AsksForRepair(db.Path()));
    }
    // Only outside a transaction: the build commits as it goes.
    db.Database().StartTransaction();
    EXPECT_EQ(kestrel::test::NativeCode([&] { games->FinishBulkInsert(); }), 20304);
    db.Database().Commit();
    games->FinishBulkInsert();
    EXPECT_FALSE(AsksForRepair(db.Path()));
  }
  ExpectIndexesMatch(db, model);
  // Posts after the build keep the built trees in step as usual.
  {
    auto games = db.OpenTable("BParty");
    PostGames(*games, model, 20000, 300, rng);
  }
  db.Reconnect();
  EXPECT_FALSE(AsksForRepair(db.Path()));
  ExpectIndexesMatch(db, model);
}

TEST(BulkInsert, AnIndexUsedMeanwhileIsBuiltFirst) {
  TemplateDatabase db;
  Model model;
  std::mt19937 rng(5);
  auto games = db.OpenTable("BParty");
  games->BeginBulkInsert();
  PostGames(*games, model, 1, 800, rng);
  {
    auto byWhite = db.OpenTable("BParty", "IndexWName");
    int64_t last = -1, n = 0;
    for (byWhite->First(); !byWhite->Eof(); byWhite->Next(), ++n) {
      const int64_t key = AsInt(byWhite->FieldByName("w_name")->GetValue());
      EXPECT_LE(last, key);
      last = key;
    }
    EXPECT_EQ(n, 800);
  }
  PostGames(*games, model, 1000, 800, rng);
  EXPECT_TRUE(AsksForRepair(db.Path()));
  games->FinishBulkInsert();
  EXPECT_FALSE(AsksForRepair(db.Path()));
  games.reset();
  ExpectIndexesMatch(db, model);
}

// Name tables refuse duplicates through their unique indexes: those stay
// in step at every post, and the file never says it needs repair.
TEST(BulkInsert, UniqueIndexesStayInStep) {
  TemplateDatabase db;
  auto players = db.OpenTable("p_name", "IndexName");
  players->BeginBulkInsert();
  EXPECT_FALSE(AsksForRepair(db.Path()));
  auto append = [&](uint16_t code) {
    players->Append();
    players->FieldByName("code")->SetValue(code);
    players->FieldByName("name")->SetValue(std::u16string(u"Tal"));
  };
  append(1);
  players->Post();
  append(2);
  EXPECT_THROW(players->Post(), EABSEngineError);
  players->Cancel();
  players->FinishBulkInsert();
  EXPECT_EQ(players->RecordCount(), 1);
}

// A disk that fails during the build: the run of posts is committed, the
// file keeps asking for repair, and a second try on a sound disk builds
// whole indexes. A database closed without the build also asks for repair.
TEST(BulkInsert, ABuildThatFailsLeavesTheFileAskingForRepair) {
  TemplateDatabase db;
  Model model;
  std::mt19937 rng(3);
  {
    auto games = db.OpenTable("BParty");
    games->BeginBulkInsert();
    db.Database().StartTransaction();
    PostGames(*games, model, 1, 3000, rng);
    db.Database().Commit();
    // Early, midway and at the last commit of the build (about 50 writes).
    for (uint64_t k : {1, 9, 30, 45}) {
      platform::ArmFileFaults({k, ENOSPC, true, nullptr, platform::kFileWriteOperations});
      const int code = kestrel::test::NativeCode([&] { games->FinishBulkInsert(); });
      const bool fired = platform::FileFaultFired();
      platform::DisarmFileFaults();
      ASSERT_TRUE(fired) << k;
      EXPECT_NE(code, 0) << k;
      EXPECT_TRUE(AsksForRepair(db.Path())) << k;
    }
    games->FinishBulkInsert();
    EXPECT_FALSE(AsksForRepair(db.Path()));
  }
  ExpectIndexesMatch(db, model);

  auto games = db.OpenTable("BParty");
  games->BeginBulkInsert();
  PostGames(*games, model, 5000, 10, rng);
  games.reset();
  db.Database().Close();
  EXPECT_TRUE(AsksForRepair(db.Path()));
}

}  // namespace
}  // namespace kestrel::engine
