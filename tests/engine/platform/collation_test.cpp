/*
 * Checks the engine's string collation: Russian alphabetical order with ё beside е, case
 * sensitivity chosen by a flag, punctuation counted as real characters, ANSI text compared through
 * its Unicode form, and locale upper and lower casing. Wide strings go through CollateWide and
 * code-page strings through CollateAnsi, each giving a kCollate result, and sorting uses only the
 * kCollateLess outcome.
 */
#include "engine/platform/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/platform/code_page.h"

namespace kestrel::engine::platform {
namespace {

TEST(Collation, RussianAlphabetOrderWithCaseInsensitivity) {
  std::vector<std::u16string> names = {u"Яковлев", u"алехин", u"Ботвинник", u"Алехин",
                                       u"ёлкин",   u"Жуков",  u"Ельцов",    u"Smyslov",
                                       u"Carlsen", u"Таль",   u"бронштейн"};
  // std::sort needs a strict weak ordering, so only kCollateLess counts as less.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return CollateWide(a, b, false) == kCollateLess;
  });
  // Latin names come before Cyrillic ones, and in case-sensitive mode the lowercase form precedes
  // the uppercase one: алехин before Алехин.
  const std::vector<std::u16string> expected = {u"Carlsen", u"Smyslov", u"алехин",
                                                u"Алехин",  u"Ботвинник", u"бронштейн",
                                                u"ёлкин",   u"Ельцов",  u"Жуков",
                                                u"Таль",    u"Яковлев"};
  EXPECT_EQ(names, expected);  // ё sorts with е, told apart only by its accent

  EXPECT_EQ(CollateWide(u"алехин", u"АЛЕХИН", true), kCollateEqual);
  EXPECT_EQ(CollateWide(u"алехин", u"АЛЕХИН", false), kCollateLess);
  // Case-sensitive comparison puts the uppercase Т after the lowercase т.
  EXPECT_EQ(CollateWide(u"Таль", u"таль", false), kCollateGreater);
  // Case-insensitive still tells accents apart.
  EXPECT_NE(CollateWide(u"ёж", u"еж", true), kCollateEqual);
}

TEST(Collation, PunctuationTakesPart) {
  // String-sort mode: a hyphen or an apostrophe is a character, not noise.
  EXPECT_NE(CollateWide(u"co-op", u"coop", false), kCollateEqual);
  EXPECT_NE(CollateWide(u"O'Kelly", u"OKelly", true), kCollateEqual);
  EXPECT_EQ(CollateWide(u"-", u"a", false), kCollateLess);
  // The empty string sorts before any non-empty one and equals itself.
  EXPECT_EQ(CollateWide(u"", u"a", false), kCollateLess);
  EXPECT_EQ(CollateWide(u"", u"", false), kCollateEqual);
}

TEST(Collation, AnsiTextComparesAsItsUnicodeText) {
  // The strings are converted through the current code page, so CollateAnsi sees the same text the
  // wide comparison would see.
  std::string a = WideToAnsi(u"Петросян"), b = WideToAnsi(u"ПЕТРОСЯН"), c = WideToAnsi(u"Спасский");
  EXPECT_EQ(CollateAnsi(a, b, true), kCollateEqual);
  EXPECT_EQ(CollateAnsi(a, c, false), kCollateLess);
  EXPECT_EQ(CollateAnsi(c, a, true), kCollateGreater);
}

TEST(Collation, LocaleCasing) {
  EXPECT_EQ(WideUpperCase(u"ёлка tree"), u"ЁЛКА TREE");
  EXPECT_EQ(WideLowerCase(u"ЁЛКА TREE"), u"ёлка tree");
  EXPECT_EQ(AnsiUpperCase(WideToAnsi(u"таль")), WideToAnsi(u"ТАЛЬ"));
  EXPECT_EQ(AnsiLowerCase("TRUE"), "true");
}

}  // namespace
}  // namespace kestrel::engine::platform
