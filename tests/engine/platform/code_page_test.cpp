#include "engine/platform/code_page.h"

#include <gtest/gtest.h>

namespace kestrel::engine::platform {
namespace {

TEST(CodePage, Windows1251IsTheDefault) {
  EXPECT_EQ(GetSystemAnsiCodePage(), "windows-1251");
  // "Шахматы" in Windows-1251.
  const std::string ansi = "\xD8\xE0\xF5\xEC\xE0\xF2\xFB";
  EXPECT_EQ(AnsiToWide(ansi), u"Шахматы");
  EXPECT_EQ(WideToAnsi(u"Шахматы"), ansi);
  EXPECT_EQ(AnsiStringToUtf8(ansi), "Шахматы");
  EXPECT_EQ(Utf8ToAnsiString("Шахматы"), ansi);
  EXPECT_EQ(AnsiToWide("\xA8\xB8"), u"Ёё");
  EXPECT_EQ(AnsiToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  EXPECT_EQ(WideToAnsi(u"a\u4E2Dz"), "a?z");
  EXPECT_EQ(WideToAnsi(std::u16string(u"x\xD800y", 3)), "x?y");  // unpaired surrogate
  EXPECT_EQ(Utf8ToAnsiString("a\xFF" "b"), "a?b");                // malformed UTF-8
  EXPECT_EQ(Utf8ToAnsiString("\xF0\x9F\x98\x80"), "?");           // outside the BMP
}

TEST(CodePage, EngineMessagesKeepFileNamesAndConvertTheirOwnText) {
  struct Case {
    std::string Message;
    std::string Utf8;
  };
  const Case cases[] = {
      {"Table not found", "Table not found"},
      // A name from the file, in the code page.
      {"Table '\xCF\xE0\xF0\xF2\xE8\xE8' not found", "Table 'Партии' not found"},
      {"\xCF\xB8\xF2\xF0 \xD1\xE5\xEC\xB8\xED", "Пётр Семён"},
      {"\xCF\xC5\xD2\xD0", "ПЕТР"},
      // A path as the system spells it, with a code-page name beside it.
      {"Cannot open file:'/tmp/Партии.rbp' table \xC8\xE3\xF0\xEE\xEA", "Cannot open file:'/tmp/Партии.rbp' table Игрок"},
      {"/tmp/\xE4\xB8\xAD.rbp", "/tmp/中.rbp"},
      // Overlong forms and surrogates are no UTF-8: read in the code page.
      {"\xC0\xAF", "АЇ"},
      {"\xED\xA0\x80", "н Ђ"},
      {"\xD0", "Р"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageTextToUtf8(c.Message), c.Utf8) << c.Utf8;
}

TEST(CodePage, SettingFollowsOnEveryThreadAndRejectsUnknownNames) {
  EXPECT_FALSE(SetSystemAnsiCodePage("no-such-code-page"));
  EXPECT_EQ(GetSystemAnsiCodePage(), "windows-1251");
  ASSERT_TRUE(SetSystemAnsiCodePage("windows-1252"));
  EXPECT_EQ(AnsiToWide("\xE9"), u"é");
  EXPECT_EQ(WideToAnsi(u"Ш"), "?");
  ASSERT_TRUE(SetSystemAnsiCodePage(kDefaultAnsiCodePage));
  EXPECT_EQ(AnsiToWide("\xD8"), u"Ш");
}

TEST(CodePage, Utf8AndUtf16) {
  EXPECT_EQ(WideToUtf8(u"Ход e2-e4 ♔"), "Ход e2-e4 ♔");
  EXPECT_EQ(Utf8ToWide("Ход e2-e4 ♔"), u"Ход e2-e4 ♔");
  EXPECT_EQ(Utf8ToWide(""), u"");
}

}  // namespace
}  // namespace kestrel::engine::platform
