// A deterministic generator of realistic game databases for samples and
// benchmarks: players (Cyrillic and Latin names), tournaments and places in
// proportion to the number of games, and games with game data of a few
// hundred bytes (some annotated games far larger), dates, rounds, results
// and now and then a comment in Russian. The same seed gives the same bytes
// on every platform: the generator uses its own random numbers, not the
// standard library's distributions, whose results differ between libraries.
//
// WriteSampleAndroidDatabase fills an Android database made from the BASE_A
// template, in one transaction, storing values as the Android program does
// (numbers as integers, names and comments as text, game data as blobs).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <numeric>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel::tools {

// splitmix64: small, fast and the same everywhere.
class SampleRandom {
 public:
  explicit SampleRandom(uint64_t seed) : FState(seed) {}
  uint64_t Next() {
    uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n) for n > 0 (the bias is far below what matters here).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 32) * n >> 32); }
  int32_t Between(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo + 1))); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }

 private:
  uint64_t FState;
};

struct SampleCounts {
  uint32_t Games = 10000;
  uint32_t Players = 0;
  uint32_t Events = 0;
  uint32_t Sites = 0;
};

// Players, tournaments and places in proportion to the games (about 15
// games per player, 70 per tournament, 200 per place), within the 16-bit
// codes and the names the generator can make distinct.
inline SampleCounts SampleCountsFor(uint32_t games) {
  SampleCounts c;
  c.Games = games;
  c.Players = std::clamp<uint32_t>(games / 15, 40, 46000);
  c.Events = std::clamp<uint32_t>(games / 70, 10, 28000);
  c.Sites = std::clamp<uint32_t>(games / 200, 5, 20000);
  return c;
}

namespace sample_data {

inline const std::vector<std::string>& CyrillicSurnames() {
  static const std::vector<std::string> v{
      "Алехин", "Ботвинник", "Смыслов", "Таль", "Петросян", "Спасский", "Карпов", "Каспаров", "Крамник", "Корчной",
      "Бронштейн", "Керес", "Геллер", "Полугаевский", "Тайманов", "Штейн", "Ларсен", "Белявский", "Юсупов", "Долматов",
      "Свидлер", "Грищук", "Морозевич", "Непомнящий", "Карякин", "Яковенко", "Томашевский", "Витюгов", "Андреикин",
      "Есипенко", "Дубов", "Федосеев", "Артемьев", "Гончаренко", "Костенко", "Лагно", "Гунина", "Шувалова", "Ткаченко",
      "Иванов", "Петров", "Сидоров", "Кузнецов", "Смирнов", "Попов", "Васильев", "Соколов", "Михайлов", "Новиков",
      "Фёдоров", "Морозов", "Волков", "Алексеев", "Лебедев", "Семёнов", "Егоров", "Павлов", "Козлов", "Степанов"};
  return v;
}

inline const std::vector<std::string>& LatinSurnames() {
  static const std::vector<std::string> v{
      "Carlsen", "Anand", "Caruana", "Nakamura", "So", "Giri", "Aronian", "Topalov", "Ivanchuk", "Gelfand",
      "Adams", "Short", "Kasimdzhanov", "Ponomariov", "Radjabov", "Mamedyarov", "Vachier-Lagrave", "Rapport", "Duda",
      "Firouzja", "Ding", "Wei", "Yu", "Harikrishna", "Gukesh", "Praggnanandhaa", "Erigaisi", "Abdusattorov", "Keymer",
      "Polgar", "Hou", "Ju", "Kosteniuk", "Muzychuk", "Fischer", "Capablanca", "Lasker", "Steinitz", "Morphy",
      "Nimzowitsch", "Reti", "Rubinstein", "Tarrasch", "Euwe", "Fine", "Reshevsky", "Najdorf", "Larsen", "Timman",
      "Hübner", "Andersson", "Ljubojević", "Portisch", "Sax", "Ribli", "Seirawan", "Kamsky", "Shirov", "Leko",
      "Svidler"};
  return v;
}

inline const std::vector<std::string>& CyrillicInitials() {
  static const std::vector<std::string> v{"А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "К", "Л", "М",
                                          "Н", "О", "П", "Р", "С", "Т", "У", "Ф", "Х", "Ч", "Ш", "Э"};
  return v;
}

inline const std::vector<std::string>& LatinInitials() {
  static const std::vector<std::string> v{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L",
                                          "M", "N", "O", "P", "R", "S", "T", "U", "V", "W", "Y", "Z"};
  return v;
}

inline const std::vector<std::string>& Cities() {
  static const std::vector<std::string> v{
      "Москва", "Санкт-Петербург", "Новосибирск", "Екатеринбург", "Казань", "Нижний Новгород", "Челябинск", "Самара",
      "Омск", "Ростов-на-Дону", "Уфа", "Красноярск", "Пермь", "Воронеж", "Волгоград", "Сочи", "Ханты-Мансийск",
      "Элиста", "Тюмень", "Калининград", "Ярославль", "Владивосток", "Wijk aan Zee", "Linares", "Dortmund",
      "Stavanger", "Saint Louis", "London", "Hastings", "Biel", "Reykjavik", "Amsterdam", "Zürich", "Gibraltar",
      "Tbilisi", "Baku", "Yerevan", "Minsk", "Kyiv", "Lviv", "Budapest", "Prague", "Warsaw", "Madrid", "Paris",
      "Berlin", "Wien", "Belgrade", "Novi Sad", "Bled", "New York", "Chennai", "Shanghai", "Tashkent", "Almaty"};
  return v;
}

inline const std::vector<std::string>& EventKinds() {
  static const std::vector<std::string> v{
      "Чемпионат России", "Мемориал Таля", "Кубок России", "Чемпионат города", "Высшая лига", "Первая лига",
      "Командный чемпионат", "Блиц-турнир", "Открытый турнир", "Open", "Memorial", "Chess Classic", "Masters",
      "Olympiad", "World Cup", "Candidates", "Grand Prix", "Rapid"};
  return v;
}

inline const std::vector<std::string>& CommentSentences() {
  static const std::vector<std::string> v{
      "Белые получили небольшой перевес после дебюта.", "Чёрные пожертвовали пешку за инициативу.",
      "Решающая ошибка — 34...Лd8?, после чего позиция проиграна.", "Интересный эндшпиль: ладья против слона.",
      "Партия отложена, доиграна на следующий день.", "Цейтнот обеих сторон.", "Новинка в варианте Найдорфа.",
      "Сильнейший ход 23.Кf5!! с комбинацией.", "Ничья повторением ходов.", "Белые сдались.",
      "Комментарии гроссмейстера, журнал «64».", "Лучшая партия тура.", "White missed 27.Qh5! winning at once.",
      "Черные могли уравнять игру ходом 18...c5."};
  return v;
}

// The k-th of n distinct items built as a mixed-radix number from lists,
// visited in a scrambled but fixed order so that neighbours differ.
inline uint32_t Scramble(uint32_t k, uint32_t n) {
  if (n <= 1) return 0;
  // A step coprime with n walks every residue once.
  uint64_t step = 7919;
  while (std::gcd<uint64_t>(step, n) != 1) ++step;
  return static_cast<uint32_t>((static_cast<uint64_t>(k) * step + 13) % n);
}

}  // namespace sample_data

// Player k (0-based) of count: "Фамилия И.О." or "Surname, I.O.", distinct.
inline std::string SamplePlayerName(uint32_t k, uint32_t count) {
  using namespace sample_data;
  const uint32_t perScript = 40u * 24u * 24u;
  const uint32_t i = Scramble(k, std::max(count, 2u));
  const bool latin = i % 2 == 1;
  // Spread over surnames and both initials, still one name per number.
  uint32_t n = static_cast<uint32_t>((static_cast<uint64_t>(i / 2 % perScript) * 7919 + 13) % perScript);
  const auto& surnames = latin ? LatinSurnames() : CyrillicSurnames();
  const auto& initials = latin ? LatinInitials() : CyrillicInitials();
  const std::string& surname = surnames[n % 40];
  n /= 40;
  const std::string& first = initials[n % 24];
  const std::string& second = initials[n / 24 % 24];
  return latin ? surname + ", " + first + "." + second + "." : surname + " " + first + "." + second + ".";
}

inline std::string SampleEventName(uint32_t k, uint32_t count) {
  using namespace sample_data;
  const uint32_t i = Scramble(k, std::max(count, 2u));
  const auto& kinds = EventKinds();
  const auto& cities = Cities();
  const uint64_t combos = kinds.size() * cities.size() * 65;
  const uint64_t j = (static_cast<uint64_t>(i) * 7919 + 13) % combos;
  const uint32_t kind = static_cast<uint32_t>(j % kinds.size());
  const uint32_t city = static_cast<uint32_t>(j / kinds.size() % cities.size());
  const uint32_t year = static_cast<uint32_t>(1960 + j / (kinds.size() * cities.size()));
  return kinds[kind] + " " + cities[city] + " " + std::to_string(year);
}

inline std::string SampleSiteName(uint32_t k) {
  const auto& cities = sample_data::Cities();
  const std::string& city = cities[k % cities.size()];
  const uint32_t hall = static_cast<uint32_t>(k / cities.size());
  return hall == 0 ? city : city + ", зал " + std::to_string(hall + 1);
}

struct SampleGame {
  uint32_t Nomer = 0;
  uint16_t WName = 0, BName = 0, EventName = 0, SiteName = 0;
  std::vector<uint8_t> PosMas;  // empty: none
  std::string Comment;          // UTF-8; empty: none
  int64_t Rasmer = 0;
  uint32_t Data = 0;  // date as YYYYMMDD
  uint8_t Result = 0;
  uint16_t Rnd = 0;
  uint8_t Info = 0;
};

// Games one after another; game k's values depend only on the seed and k's
// predecessors.
class SampleGameSource {
 public:
  SampleGameSource(const SampleCounts& counts, uint64_t seed) : FCounts(counts), FRandom(seed) {}

  void Next(SampleGame& g) {
    ++FNomer;
    g.Nomer = FNomer;
    // Some players play far more than others: the lower codes more often.
    auto player = [&] {
      const uint32_t a = FRandom.Below(FCounts.Players), b = FRandom.Below(FCounts.Players);
      return static_cast<uint16_t>(std::min(a, b) + 1);
    };
    g.WName = player();
    do g.BName = player(); while (g.BName == g.WName && FCounts.Players > 1);
    g.EventName = static_cast<uint16_t>(FRandom.Below(FCounts.Events) + 1);
    g.SiteName = static_cast<uint16_t>(FRandom.Below(FCounts.Sites) + 1);
    // Game data: a small header, then two bytes a half-move; now and then an
    // annotated game with variations, many kilobytes long.
    uint32_t plies = static_cast<uint32_t>(FRandom.Between(20, 80) + FRandom.Between(0, 80) + FRandom.Between(0, 40));
    uint32_t size = 16 + 2 * plies;
    if (FRandom.Chance(3)) size += static_cast<uint32_t>(FRandom.Between(2000, 24000));
    if (FRandom.Below(1000) == 0) size = 0;  // a game without moves
    g.PosMas.resize(size);
    for (uint32_t i = 0; i < size; i += 8) {
      const uint64_t r = FRandom.Next();
      for (uint32_t j = 0; j < 8 && i + j < size; ++j) g.PosMas[i + j] = static_cast<uint8_t>((r >> (8 * j)) & 0x3F);
    }
    g.Rasmer = static_cast<int64_t>(size);
    g.Comment.clear();
    if (FRandom.Chance(12)) {
      const auto& sentences = sample_data::CommentSentences();
      const int count = FRandom.Between(1, 4);
      for (int i = 0; i < count; ++i) {
        if (i) g.Comment += FRandom.Chance(30) ? "\r\n" : " ";
        g.Comment += sentences[FRandom.Below(static_cast<uint32_t>(sentences.size()))];
      }
    }
    const uint32_t year = static_cast<uint32_t>(FRandom.Between(1960, 2024));
    g.Data = year * 10000 + static_cast<uint32_t>(FRandom.Between(1, 12)) * 100 + static_cast<uint32_t>(FRandom.Between(1, 28));
    const uint32_t r = FRandom.Below(100);
    g.Result = static_cast<uint8_t>(r < 37 ? 1 : r < 65 ? 2 : 3);
    g.Rnd = static_cast<uint16_t>(FRandom.Between(1, 13));
    g.Info = static_cast<uint8_t>(FRandom.Below(4));
  }

 private:
  SampleCounts FCounts;
  SampleRandom FRandom;
  uint32_t FNomer = 0;
};

namespace sample_sqlite {

inline void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

class Insert {
 public:
  Insert(sqlite3* db, const char* sql) : FDb(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Insert() { sqlite3_finalize(FStmt); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;
  void Int(int i, int64_t v) { sqlite3_bind_int64(FStmt, i, v); }
  void Text(int i, const std::string& v) {
    if (v.empty()) sqlite3_bind_null(FStmt, i);
    else sqlite3_bind_text(FStmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void Blob(int i, const std::vector<uint8_t>& v) {
    if (v.empty()) sqlite3_bind_null(FStmt, i);
    else sqlite3_bind_blob(FStmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void Run() {
    if (sqlite3_step(FStmt) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
    sqlite3_reset(FStmt);
  }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

}  // namespace sample_sqlite

// Fills an open Android database (made from BASE_A) with the sample.
inline void WriteSampleAndroidDatabase(sqlite3* db, const SampleCounts& counts, uint64_t seed) {
  using namespace sample_sqlite;
  Exec(db, "BEGIN");
  {
    Insert player(db, "INSERT INTO P_name (Code, Name) VALUES (?, ?)");
    for (uint32_t k = 0; k < counts.Players; ++k) {
      player.Int(1, k + 1);
      player.Text(2, SamplePlayerName(k, counts.Players));
      player.Run();
    }
    Insert event(db, "INSERT INTO Event (Code, Name) VALUES (?, ?)");
    for (uint32_t k = 0; k < counts.Events; ++k) {
      event.Int(1, k + 1);
      event.Text(2, SampleEventName(k, counts.Events));
      event.Run();
    }
    Insert site(db, "INSERT INTO Site (Code, Name) VALUES (?, ?)");
    for (uint32_t k = 0; k < counts.Sites; ++k) {
      site.Int(1, k + 1);
      site.Text(2, SampleSiteName(k));
      site.Run();
    }
    Insert game(db,
                "INSERT INTO BParty (nomer, w_name, b_name, Event_name, Site_name, Pos_mas, Kom_name, rasmer, data, "
                "result, rnd, info) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    SampleGameSource source(counts, seed);
    SampleGame g;
    for (uint32_t k = 0; k < counts.Games; ++k) {
      source.Next(g);
      game.Int(1, g.Nomer);
      game.Int(2, g.WName);
      game.Int(3, g.BName);
      game.Int(4, g.EventName);
      game.Int(5, g.SiteName);
      game.Blob(6, g.PosMas);
      game.Text(7, g.Comment);
      game.Int(8, g.Rasmer);
      game.Int(9, g.Data);
      game.Int(10, g.Result);
      game.Int(11, g.Rnd);
      game.Int(12, g.Info);
      game.Run();
    }
  }
  Exec(db, "COMMIT");
}

}  // namespace kestrel::tools
