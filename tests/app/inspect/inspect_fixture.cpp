/*
 * Fills BParty and p_name through the engine's table components, appending and posting one record
 * per entry in the given order; an empty blob, comment or name is left unset, so that field stays
 * null.
 */
#include "tests/app/inspect/inspect_fixture.h"

namespace kestrel::app::inspect::test {

void AddGames(kestrel::test::TemplateDatabase& db, const std::vector<Game>& games) {
  auto t = db.OpenTable("BParty", "IndexNomer");
  for (const Game& g : games) {
    t->Append();
    t->FieldByName("nomer")->SetValue(g.Nomer);
    // w_name is the game number mod 7: game 300 gets 6, game 7 gets 0.
    t->FieldByName("w_name")->SetValue(static_cast<uint16_t>(g.Nomer % 7));
    t->FieldByName("rasmer")->SetValue(static_cast<int64_t>(g.PosMas.size()));
    if (!g.PosMas.empty()) t->FieldByName("Pos_mas")->SetBlob(g.PosMas);
    if (!g.Comment.empty()) t->FieldByName("kom_name")->SetValue(g.Comment);
    t->Post();
  }
}

void AddPlayers(kestrel::test::TemplateDatabase& db, const std::vector<std::pair<uint16_t, std::u16string>>& players) {
  auto t = db.OpenTable("p_name", "IndexCode");
  for (const auto& [code, name] : players) {
    t->Append();
    t->FieldByName("code")->SetValue(code);
    if (!name.empty()) t->FieldByName("name")->SetValue(name);
    t->Post();
  }
}

}  // namespace kestrel::app::inspect::test
