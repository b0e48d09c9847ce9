// A value the target cannot take stops the run; the failure names the table,
// the record (its place and key) and the field, and gives the value in
// digits as a user would write it.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/android/test_database.h"
#include "tests/app/windows/engine_run.h"

namespace kestrel::app {
namespace {

TEST(StoppingValue, TheFailureNamesTableRecordFieldAndValue) {
  struct Case {
    const char* Rows;  // inserted after a sound first game
    const char* Expected;
  };
  const Case cases[] = {
      {"INSERT INTO BParty VALUES (99999999999999999999999, 1, 2, 3, 4, x'01', 'c', 5, 20240101, 1, 3, 0)",
       "Table BParty, record 2 (nomer 100000000000000000000000), field nomer: '100000000000000000000000' is not a "
       "valid integer value"},
      {"INSERT INTO BParty VALUES (4294967296, 1, 2, 3, 4, x'01', 'c', 5, 20240101, 1, 3, 0)",
       "Table BParty, record 2 (nomer 4294967296), field nomer: 4294967296 is not a valid value for field 'nomer'"},
      {"INSERT INTO BParty VALUES (7, 70000, 2, 3, 4, x'01', 'c', 5, 20240101, 1, 3, 0)",
       "Table BParty, record 2 (nomer 7), field w_name: 70000 is not a valid value for field 'w_name'"},
      {"INSERT INTO BParty VALUES (7, 1, 2, 3, 4, x'01', 'c', -99999999999999999999999, 20240101, 1, 3, 0)",
       "Table BParty, record 2 (nomer 7), field rasmer: '-100000000000000000000000' is not a valid integer value"},
      {"INSERT INTO BParty VALUES (7, 'x', 2, 3, 4, x'01', 'c', 5, 20240101, 1, 3, 0)",
       "Table BParty, record 2 (nomer 7), field w_name: Field 'w_name' of 'query' (Word) holds a value of storage "
       "class TEXT (x) in row 2, which it cannot read"},
      {"INSERT INTO Event VALUES (1, 'a'), (70000, 'b')",
       "Table Event, record 2 (code 70000), field code: 70000 is not a valid value for field 'code'"},
      {"INSERT INTO Site VALUES (5, 'a'), (6, 1e300)", ""},  // a name in digits is a name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rows);
    testing::ScratchDir dir;
    const std::string source = dir.File("values.rbpn");
    testing::MakeEmptyGameDatabase(source);
    {
      testing::RawDb db(source);
      db.Exec("INSERT INTO BParty VALUES (1, 1, 2, 3, 4, x'01', 'c', 5, 20240101, 1, 3, 0)");
      db.Exec(c.Rows);
    }
    testing::QuietWindow window;
    window.Source = source;
    window.ToAndroid = false;
    EXPECT_EQ(testing::RunFailure(window), c.Expected);
  }
}

}  // namespace
}  // namespace kestrel::app
