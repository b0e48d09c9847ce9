/*
 * Checks the text that engine exceptions build. EABSException fills a message template with its
 * arguments and appends " - Native error: " and the native code. When the arguments do not fit, it
 * keeps the template unformatted and adds a note that the arguments are invalid.
 * RaiseEngineErrorIfAny does nothing for code zero and otherwise throws an EABSEngineError whose
 * text comes from a code table. For the table codes tested here the caller's text does not appear,
 * but a constraint violation appends it.
 */
#include "engine/platform/abs_exception.h"

#include <gtest/gtest.h>

#include "engine/platform/abs_const.h"

namespace kestrel::engine {
namespace {

TEST(EABSException, MessageEndsInFiveDigitNativeCode) {
  EABSException e(10029, msg::DatasetNotOpened);
  // The native code follows the formatted message after a fixed " - Native error: " separator.
  EXPECT_STREQ(e.what(), "Dataset is not opened - Native error: 10029");
  EXPECT_EQ(e.NativeError(), 10029);
}

TEST(EABSException, FormatsArguments) {
  // The two integers fill the template's placeholders in order.
  EABSException e(20153, msg::InvalidPageTypeCorruption, 12, 10);
  EXPECT_STREQ(e.what(),
               "Invalid page type. Possible data corruption. Expecting type 12, but found 10"
               " - Native error: 20153");
  // A std::string argument fills the quoted name placeholder.
  EABSException s(30396, msg::TableDoesNotExist, std::string("BParty"));
  EXPECT_STREQ(s.what(), "Table 'BParty' does not exist. - Native error: 30396");
}

TEST(EABSException, BadArgumentsKeepTheTextAndTheCode) {
  // Too few arguments, and a type that does not fit its placeholder.
  EABSException few(10470, msg::InvalidFileFormat, std::string("x"));
  // With one argument for two placeholders, nothing is substituted: the template keeps both
  // placeholders, gets the note, and still ends with the code.
  EXPECT_STREQ(few.what(),
               "Invalid file format. Found signature: '%s', expected: '%s' Arguments are invalid!"
               " - Native error: 10470");
  // A string for a %d placeholder is refused in the same way.
  EABSException wrong(10471, msg::InvalidPageNo, std::string("seven"));
  EXPECT_STREQ(wrong.what(), "Invalid PageNo = %d Arguments are invalid! - Native error: 10471");
}

TEST(EABSEngineError, BuildsMessageFromCodeTable) {
  struct Case { int32_t code; const char* text; };
  // -99 has no table entry: its text is empty, so what() ends in the code and one trailing space.
  const Case cases[] = {
      {-1, "Error adding record"},
      {-4, "Error updating record - record was modified by another process"},
      {-7, "Error deleting record - record was deleted by another process"},
      {-11, "Cannot cancel operation in temporary mode"},
      {-13, "Table is locked"},
      {-99, ""},
  };
  for (const auto& c : cases) {
    try {
      RaiseEngineErrorIfAny(c.code, "ignored");
      // Reached only when nothing was thrown; streaming the code names the case that failed.
      FAIL() << c.code;
    } catch (const EABSEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_EQ(e.ErrorMessage(), c.text);
      EXPECT_EQ(std::string(e.what()),
                "Roduzize Daduzo Error # " + std::to_string(c.code) + " " + c.text);
    }
  }
  // Zero means no error, so nothing is thrown.
  EXPECT_NO_THROW(RaiseEngineErrorIfAny(0, "x"));
}

TEST(EABSEngineError, ConstraintViolationCarriesInnerMessage) {
  EABSException inner(30320, msg::UniqueViolated, std::string("C_Unique$name"));
  try {
    // For this code, the text passed in is the inner exception's whole what(), including its own
    // native error suffix, and it is appended after the table entry.
    RaiseEngineErrorIfAny(ABS_ERR_CONSTRAINT_VIOLATED, inner.what());
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "Roduzize Daduzo Error # -8 Constraint unique 'C_Unique$name' violated. "
                 "Duplicate found. - Native error: 30320");
  }
}

}  // namespace
}  // namespace kestrel::engine
