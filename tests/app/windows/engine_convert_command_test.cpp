// `kestrel-cli convert` with this build's own Windows side, the table engine:
// an engine failure that names a Cyrillic file reaches the terminal in UTF-8.
#include <gtest/gtest.h>

#include "app/android/android_side.h"
#include "app/convert_command.h"
#include "tests/app/android/test_database.h"
#include "tests/app/fake_terminal.h"
#include "tests/app/locked_source.h"

namespace kestrel::app {
namespace {

TEST(EngineConvertCommandTest, AFailureNamingACyrillicFileIsPrintedInUtf8) {
  testing::ScratchDir dir;
  testing::LockedCyrillicSource locked(dir);
  const std::string& source = locked.Path();

  testing::FakeTerminal terminal;
  AndroidSide android;
  const int status = RunConvertCommand({source, "", true}, terminal, android.Objects(), ProgramWindowsSideFactory());

  EXPECT_EQ(status, kExitConversionError);
  EXPECT_TRUE(terminal.Stderr.starts_with("kestrel-cli: ")) << terminal.Stderr;
  EXPECT_NE(terminal.Stderr.find("'" + source + "'"), std::string::npos) << terminal.Stderr;
  EXPECT_NE(terminal.Stderr.find("Native error: 30364"), std::string::npos) << terminal.Stderr;
  EXPECT_EQ(terminal.Stdout, "");
}

}  // namespace
}  // namespace kestrel::app
