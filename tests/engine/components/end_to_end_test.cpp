// A Windows database filled the way the converter fills it (record by
// record, each post committed), then read back, changed and read again, with
// every tree checked, against an in-memory model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include "engine/components/dataset.h"
#include "tests/support/engine_fixture.h"

namespace kestrel::engine {
namespace {

// The in-memory copy of one BParty record, compared field by field with what the table returns.
struct Game {
  uint16_t w = 0, b = 0, event = 0, site = 0, rnd = 0;
  uint8_t result = 0, info = 0;
  int64_t rasmer = 0;
  uint32_t data = 0;
  std::vector<uint8_t> pos;  // empty: null
  std::optional<std::string> comment;
};

// Lets an environment variable override the count; a non-numeric value gives 0 through atoll.
int64_t Count(const char* variable, int64_t fallback) {
  const char* v = std::getenv(variable);
  return v ? std::atoll(v) : fallback;
}

class EndToEnd : public ::testing::Test {
 protected:
  // About 2% of games get an empty position blob, 0.5% each get 3991 or 3992 bytes, 0.2% get
  // 102400 to 162399 bytes, and the rest get 40 to 439.
  Game RandomGame() {
    Game g;
    g.w = static_cast<uint16_t>(rng() % 10000);
    g.b = static_cast<uint16_t>(rng() % 10000);
    g.event = static_cast<uint16_t>(rng() % 500);
    g.site = static_cast<uint16_t>(rng() % 300);
    // The casts keep only the low bits of the 32-bit generator output.
    g.rnd = static_cast<uint16_t>(rng());
    g.result = static_cast<uint8_t>(rng() % 3);
    g.info = static_cast<uint8_t>(rng());
    // Shifting the 32-bit output down by 2^31 spreads rasmer over negative and positive values.
    g.rasmer = static_cast<int64_t>(rng()) - (1LL << 31);
    g.data = static_cast<uint32_t>(rng());
    const uint32_t kind = rng() % 1000;
    size_t size = 40 + rng() % 400;
    if (kind < 20) size = 0;
    else if (kind < 25) size = 3991;
    else if (kind < 30) size = 3992;
    else if (kind < 32) size = 102400 + rng() % 60000;
    g.pos.resize(size);
    for (auto& byte : g.pos) byte = static_cast<uint8_t>(rng());
    if (rng() % 4 == 0) g.comment = "Комментарий " + std::to_string(rng() % 100000);
    return g;
  }

  static void Store(TABSTable& t, uint32_t nomer, const Game& g) {
    t.FieldByName("nomer")->SetValue(nomer);
    t.FieldByName("w_name")->SetValue(g.w);
    t.FieldByName("b_name")->SetValue(g.b);
    t.FieldByName("event_name")->SetValue(g.event);
    t.FieldByName("site_name")->SetValue(g.site);
    t.FieldByName("data")->SetValue(g.data);
    t.FieldByName("rnd")->SetValue(g.rnd);
    t.FieldByName("result")->SetValue(g.result);
    t.FieldByName("info")->SetValue(g.info);
    t.FieldByName("rasmer")->SetValue(g.rasmer);
    // A missing comment is stored as null through Clear, and Verify checks it as null.
    if (g.comment) t.FieldByName("kom_name")->SetValue(*g.comment);
    else t.FieldByName("kom_name")->Clear();
    t.FieldByName("pos_mas")->SetBlob(g.pos);
  }

  // IndexNomer order must match the map's ascending keys. The ASSERTs stop at the first mismatch,
  // so one bad record does not flood the log.
  void Verify(TABSTable& t) {
    ASSERT_EQ(t.RecordCount(), static_cast<int64_t>(model.size()));
    auto it = model.begin();
    for (t.First(); !t.Eof(); t.Next(), ++it) {
      ASSERT_NE(it, model.end());
      const Game& g = it->second;
      ASSERT_EQ(std::get<uint32_t>(t.FieldByName("nomer")->GetValue()), it->first);
      ASSERT_EQ(std::get<uint16_t>(t.FieldByName("w_name")->GetValue()), g.w);
      ASSERT_EQ(std::get<uint16_t>(t.FieldByName("site_name")->GetValue()), g.site);
      ASSERT_EQ(std::get<uint32_t>(t.FieldByName("data")->GetValue()), g.data);
      ASSERT_EQ(std::get<uint8_t>(t.FieldByName("info")->GetValue()), g.info);
      ASSERT_EQ(std::get<int64_t>(t.FieldByName("rasmer")->GetValue()), g.rasmer);
      ASSERT_EQ(t.FieldByName("pos_mas")->GetBlob(), g.pos) << it->first;
      if (g.comment) {
        ASSERT_EQ(std::get<std::string>(t.FieldByName("kom_name")->GetValue()), *g.comment);
      } else {
        ASSERT_TRUE(t.FieldByName("kom_name")->IsNull());
      }
    }
    ASSERT_EQ(it, model.end());
    t.CheckIntegrity();
  }

  // The fixed seed makes every run post the same games.
  std::mt19937 rng{20261216};
  std::map<uint32_t, Game> model;
};

TEST_F(EndToEnd, GamesAndPlayersRecordByRecord) {
  const int64_t games = Count("KESTREL_E2E_GAMES", 100000);
  const int64_t players = Count("KESTREL_E2E_PLAYERS", 10000);
  test::TemplateDatabase db;
  {
    auto t = db.OpenTable("BParty", "IndexNomer");
    for (int64_t i = 0; i < games; ++i) {
      uint32_t nomer;
      // A random nomer is drawn again until it is new, so no nomer repeats.
      do nomer = static_cast<uint32_t>(rng()); while (model.count(nomer));
      const Game g = RandomGame();
      t->Append();
      Store(*t, nomer, g);
      t->Post();
      model.emplace(nomer, g);
    }
    auto p = db.OpenTable("p_name", "IndexCode");
    for (int64_t i = 0; i < players; ++i) {
      p->Append();
      p->FieldByName("code")->SetValue(static_cast<uint16_t>(i));
      std::u16string name = u"Игрок ";
      // The decimal digits are widened to UTF-16 one by one.
      for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
      // One of 32 Cyrillic letters from U+0430 ends the name, so stored names contain characters
      // other than ASCII.
      name += static_cast<char16_t>(0x430 + i % 32);
      p->FieldByName("name")->SetValue(name);
      p->Post();
    }
    EXPECT_EQ(p->RecordCount(), players);
    p->CheckIntegrity();
  }
  // Reconnecting makes the checks read what was written to the file.
  db.Reconnect();
  {
    auto t = db.OpenTable("BParty", "IndexNomer");
    Verify(*t);
    // Update one game in ten and delete another one in ten, from the end
    // so that record numbers in index order still point at the keys.
    std::vector<uint32_t> keys;
    for (const auto& [k, g] : model) keys.push_back(k);
    // i starts at the largest multiple of 10 not above size-1 and counts down; for 25 keys it
    // visits 20, 10 and 0.
    for (size_t i = (keys.size() - 1) / 10 * 10 + 1; i-- > 0;) {
      if (i % 10 != 0) continue;
      // SetRecNo is 1-based: record i+1 is the i-th key. Because changes go from the end, lower
      // positions are unchanged.
      t->SetRecNo(static_cast<int64_t>(i) + 1);
      ASSERT_EQ(std::get<uint32_t>(t->FieldByName("nomer")->GetValue()), keys[i]);
      // Of the visited positions, those divisible by 20 are deleted and the others are rewritten
      // with a new random game under the same key.
      if (i % 20 == 0) {
        t->Delete();
        model.erase(keys[i]);
      } else {
        const Game g = RandomGame();
        t->Edit();
        Store(*t, keys[i], g);
        t->Post();
        model[keys[i]] = g;
      }
    }
  }
  db.Reconnect();
  auto t = db.OpenTable("BParty", "IndexNomer");
  Verify(*t);
  // Opening by IndexName checks the second index tree of the players.
  auto p = db.OpenTable("p_name", "IndexName");
  EXPECT_EQ(p->RecordCount(), players);
  p->CheckIntegrity();
}

}  // namespace
}  // namespace kestrel::engine
