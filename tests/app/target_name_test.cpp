/*
 * Tests how a target path is derived from a source path and how the direction is read from the
 * extension. Going to Android appends "n". Going the other way drops the last UTF-8 character, or
 * an empty string stays empty. The overwrite question must match its fixed text exactly.
 */
#include "app/target_name.h"

#include <gtest/gtest.h>

namespace kestrel::app {
namespace {

TEST(TargetPath, FollowsTheDirection) {
  struct Case {
    const char* Source;
    bool ToAndroid;
    const char* Target;
  } cases[] = {
      {"/home/u/game.rbp", true, "/home/u/game.rbpn"},
      {"/home/u/game.rbpn", false, "/home/u/game.rbp"},
      {"/home/u/base.xyz", false, "/home/u/base.xy"},   // the last character, whatever it is
      {"/home/u/base.rbp", true, "/home/u/base.rbpn"},
      {"/home/u/notes", true, "/home/u/notesn"},
      {"/home/u/партия.rbpж", false, "/home/u/партия.rbp"},  // a whole character, not a byte
      {"/home/u/ход♞", false, "/home/u/ход"},
      {"a", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TargetPath(c.Source, c.ToAndroid), c.Target) << c.Source;
  }
}

TEST(TargetPath, AMalformedTailLosesOneByte) {
  // The tail here is a lone lead byte, so only that one byte is removed.
  EXPECT_EQ(TargetPath(std::string("ab\xD0"), false), "ab");
  // Of two continuation bytes, only the last is removed rather than both.
  EXPECT_EQ(TargetPath(std::string("ab\x80\x80"), false), std::string("ab\x80"));
}

TEST(DirectionFromName, TheExtensionTellsCaseIgnored) {
  struct Case {
    const char* Path;
    std::optional<bool> ToAndroid;
  } cases[] = {
      {"/home/u/game.rbp", true},      {"/home/u/game.RBP", true},  {"/home/u/game.rbpn", false},
      {"/home/u/партия.RbPn", false}, {"/home/u/game.rbpx", {}},   {"/home/u/rbp", {}},
      {"/home/u/game.db", {}},         {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DirectionFromName(c.Path), c.ToAndroid) << c.Path;
}

TEST(OverwriteQuestion, HasTheExactText) {
  EXPECT_EQ(OverwriteQuestionText("/data/game.rbpn"),
            "Файл \"/data/game.rbpn\" существует. \n\rХотите очистить его и поместить туда данные?");
  EXPECT_STREQ(kOverwriteQuestionCaption, "Запрос на замену данных в файле");
}

}  // namespace
}  // namespace kestrel::app
