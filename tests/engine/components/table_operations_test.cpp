// Table-level operations through cursors on a fresh database: creation,
// autoincrement counters, emptying, deleting, renaming, indexes.
#include <gtest/gtest.h>

#include "engine/platform/abs_exception.h"
#include "engine/components/database.h"
#include "engine/platform/coding.h"
#include "engine/tables/cursor.h"
#include "engine/tables/database_data.h"
#include "engine/tables/table_data.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using kestrel::test::NativeCode;

// Each test gets a fresh file ops.rbp in a temporary directory, created and opened as ops_db;
// tables are then made and reached through TABSLocalCursor on db.Handle().
class TableOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("ops.rbp");
    db.SetDatabaseName("ops_db");
    db.SetDatabaseFileName(path);
    db.CreateDatabase();
    db.Open();
  }

  // Items: ID (autoincrement), Title (text 20), Qty (integer).
  void CreateItems(int64_t autoincMax = 0, bool cycled = false) {
    TABSFieldDefs fields;
    TABSFieldDef* id = fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftAutoIncInteger, 0);
    // The counter starts at 100 and steps by 5, so the first generated ID is 105; the default
    // maximum of 0 does not stop values up to 205 in the counter test.
    id->SetAutoincInitialValue(100);
    id->SetAutoincIncrement(5);
    id->SetAutoincMaxValue(autoincMax);
    id->SetAutoincMinValue(1);
    id->SetAutoincCycled(cycled);
    TABSFieldDef* title = fields.AddCreated();
    title->SetName("Title");
    title->SetFieldDefDataType(aftString, 20);
    TABSFieldDef* qty = fields.AddCreated();
    qty->SetName("Qty");
    qty->SetFieldDefDataType(aftInteger, 0);
    TABSIndexDefs indexes;
    TABSIndexDef* byId = indexes.AddCreated();
    byId->SetName("ByID");
    byId->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
    byId->SetUnique(true);
    TABSLocalCursor c(db.Handle(), "Items");
    c.CreateTable(fields, indexes, TABSConstraintDefs{});
  }

  std::unique_ptr<TABSLocalCursor> Open(const std::string& table = "Items") {
    auto c = std::make_unique<TABSLocalCursor>(db.Handle(), table);
    c->OpenTable();
    return c;
  }

  // Appends a record; a null id leaves the autoincrement to the table.
  int32_t Insert(TABSLocalCursor& c, const std::string& title, std::optional<int32_t> id = {}) {
    // The current record buffer is initialised before the fields are set; field 1 is Title and
    // field 0 is ID, by their position in CreateItems.
    c.InternalInitRecord(c.CurrentRecordBuffer(), true);
    TABSVariant v;
    v.SetAsAnsiString(title);
    c.SetFieldValue(v, 1);
    if (id) {
      TABSVariant i(bftSignedInt32);
      i.SetAsInteger(*id);
      c.SetFieldValue(i, 0);
    }
    // The cursor's error code is returned instead of a throw, so a refused post shows as a nonzero
    // result such as -8.
    c.InternalPost(true);
    return c.ErrorCode();
  }

  std::vector<int32_t> Ids(TABSLocalCursor& c) {
    std::vector<int32_t> ids;
    // Steps with grmNext from InternalFirst until the result is no longer grrOK; the first call
    // already yields the first record, which is 105 in these tests.
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      TABSVariant v;
      c.GetFieldValue(v, 0);
      ids.push_back(v.GetAsInteger());
    }
    return ids;
  }

  test::TempDir dir;
  std::string path;
  TABSDatabase db;
};

TEST_F(TableOperations, CreatingWithoutFieldsChangesNothing) {
  const std::string before = test::ReadFileBytes(path);
  TABSLocalCursor c(db.Handle(), "Empty");
  // A create with no fields fails with a native code, and it leaves the file untouched and no
  // table named Empty.
  EXPECT_EQ(NativeCode([&] { c.CreateTable(TABSFieldDefs{}, TABSIndexDefs{}, TABSConstraintDefs{}); }), 20128);
  EXPECT_TRUE(test::ReadFileBytes(path) == before);
  EXPECT_FALSE(db.TableExists("Empty"));
}

TEST_F(TableOperations, AutoincrementCountersAndTheMostUpdatedFile) {
  CreateItems();
  auto c = Open();
  EXPECT_EQ(Insert(*c, "a"), 0);
  EXPECT_EQ(Insert(*c, "b"), 0);
  // An explicit 200 moves the counter on, so the next generated value is 205, not 115.
  EXPECT_EQ(Insert(*c, "c", 200), 0);
  EXPECT_EQ(Insert(*c, "d"), 0);
  c->SetIndexName("ByID");
  EXPECT_EQ(Ids(*c), (std::vector<int32_t>{105, 110, 200, 205}));
  EXPECT_EQ(c->LastAutoincValue(0), 205);
  // Most-updated content: autoinc count, 3 values, table state, record count.
  c->CloseTable();
  int32_t id = 0, meta = 0, mostUpdated = 0, locks = 0;
  // OpenTable fills the four out values; only the mostUpdated page number is used, to find its
  // content in the raw file at 380 + page * 4096 + 50.
  db.Handle()->DatabaseData()->OpenTable("Items", id, meta, mostUpdated, locks);
  const std::string bytes = test::ReadFileBytes(path);
  const auto* content = reinterpret_cast<const uint8_t*>(bytes.data()) + 380 + mostUpdated * 4096 + 50;
  EXPECT_EQ(DecodeInt32(content), 3);
  EXPECT_EQ(DecodeInt64(content + 4), 205);
  EXPECT_EQ(DecodeInt32(content + 28), 4);  // table state: four changes
  EXPECT_EQ(DecodeInt32(content + 32), 4);  // records
}

TEST_F(TableOperations, AutoincrementMaximum) {
  CreateItems(110);
  auto c = Open();
  // With a maximum of 110, 105 and 110 fit, but the third insert would need 115, so it fails with
  // -8 and the count stays 2.
  EXPECT_EQ(Insert(*c, "a"), 0);
  EXPECT_EQ(Insert(*c, "b"), 0);
  EXPECT_EQ(Insert(*c, "c"), -8);
  EXPECT_NE(c->ErrorMessage().find("Autoinc max value exceeded for field 'ID'"), std::string::npos);
  EXPECT_EQ(c->GetRecordCount(), 2);
}

TEST_F(TableOperations, AutoincrementCycles) {
  // With cycling, a maximum of 110 and a minimum of 1, the counter wraps to 1 after 105 and 110,
  // so the third ID is 1 and sorts first.
  CreateItems(110, true);
  auto c = Open();
  for (const char* t : {"a", "b", "c"}) EXPECT_EQ(Insert(*c, t), 0);
  c->SetIndexName("ByID");
  EXPECT_EQ(Ids(*c), (std::vector<int32_t>{1, 105, 110}));
}

TEST_F(TableOperations, EmptyDeleteAndRename) {
  CreateItems();
  {
    auto c = Open();
    for (int i = 0; i < 300; ++i) Insert(*c, "item " + std::to_string(i));
    c->EmptyTable();
    EXPECT_EQ(c->GetRecordCount(), 0);
    EXPECT_EQ(Insert(*c, "again"), 0);
    c->SetIndexName("ByID");
    EXPECT_EQ(Ids(*c), std::vector<int32_t>{105});  // counters restarted
    c->CheckIntegrity();
  }
  TABSLocalCursor r(db.Handle(), "Items");
  // Renaming a table to its own name is refused with a native code.
  EXPECT_EQ(NativeCode([&] { r.RenameTable("Items"); }), 30452);
  r.RenameTable("Goods");
  // TableExists matches names without regard to case, as "goods" finds Goods.
  EXPECT_TRUE(db.TableExists("goods"));
  EXPECT_FALSE(db.TableExists("Items"));
  EXPECT_EQ(Open("Goods")->GetRecordCount(), 1);

  // Reads the int32 at file offset 34 before the delete, to compare with the value after it.
  const int32_t lastUsedBefore = DecodeInt32(reinterpret_cast<const uint8_t*>(test::ReadFileBytes(path).data()) + 34);
  TABSLocalCursor d(db.Handle(), "Goods");
  d.DeleteTable();
  EXPECT_FALSE(db.TableExists("Goods"));
  const int32_t lastUsedAfter = DecodeInt32(reinterpret_cast<const uint8_t*>(test::ReadFileBytes(path).data()) + 34);
  EXPECT_LT(lastUsedAfter, lastUsedBefore);  // its pages went back to the free space
  // Deleting the same table a second time fails.
  EXPECT_EQ(NativeCode([&] { d.DeleteTable(); }), 20132);
}

TEST_F(TableOperations, IndexesAndFieldNames) {
  CreateItems();
  auto c = Open();
  for (const char* t : {"pear", "apple", "fig"}) Insert(*c, t);
  TABSIndexDef byTitle;
  byTitle.SetName("ByTitle");
  // The DESC order makes the walk run pear, fig, apple.
  byTitle.AssignByNames({"Title"}, {"DESC"}, {"CASE"});
  c->AddIndex(byTitle);
  // Adding an index under a name that already exists fails.
  EXPECT_EQ(NativeCode([&] { c->AddIndex(byTitle); }), 20022);
  // Index names also match without regard to case.
  c->SetIndexName("bytitle");
  std::vector<std::string> titles;
  c->InternalFirst();
  while (c->GetRecordBuffer(grmNext) == grrOK) {
    TABSVariant v;
    c->GetFieldValue(v, 1);
    titles.push_back(v.GetAsAnsiString());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"pear", "fig", "apple"}));

  c->RenameField("Title", "Name");
  // Renaming a missing field, and renaming onto the name of an existing field, each fail with
  // their own code.
  EXPECT_EQ(NativeCode([&] { c->RenameField("Nope", "X"); }), 30345);
  EXPECT_EQ(NativeCode([&] { c->RenameField("Name", "Qty"); }), 30346);
  c->CloseTable();
  c = Open();
  EXPECT_NE(c->FieldDefs().GetFieldDefByName("name"), nullptr);
  // The field rename carries into the index definition, which names the column Name after the
  // reopen.
  EXPECT_EQ(c->IndexDefs().GetIndexDefByName("ByTitle")->GetIndexColumn(0).FFieldName, "Name");
  c->DeleteIndex("ByTitle");
  // Deleting an index that is already gone fails.
  EXPECT_EQ(NativeCode([&] { c->DeleteIndex("ByTitle"); }), 20021);
  c->CheckIntegrity();
}

TEST_F(TableOperations, ExclusiveOpenWhileOpenElsewhere) {
  CreateItems();
  auto first = Open();
  TABSLocalCursor second(db.Handle(), "Items");
  // An exclusive open fails while another cursor on the same handle keeps the table open.
  second.Exclusive = true;
  EXPECT_EQ(NativeCode([&] { second.OpenTable(); }), 20242);
}

TEST_F(TableOperations, BatchUpdateAppliesOnceAtTheEnd) {
  CreateItems();
  auto c = Open();
  const int32_t stateBefore = DecodeInt32(reinterpret_cast<const uint8_t*>(test::ReadFileBytes(path).data()) + 38);
  c->BeginBatchUpdate();
  for (int i = 0; i < 50; ++i) Insert(*c, "b" + std::to_string(i));
  // The value at offset 38 holds still through 50 inserts in the batch and moves by exactly one at
  // EndBatchUpdate.
  EXPECT_EQ(DecodeInt32(reinterpret_cast<const uint8_t*>(test::ReadFileBytes(path).data()) + 38), stateBefore);
  c->EndBatchUpdate();
  EXPECT_EQ(DecodeInt32(reinterpret_cast<const uint8_t*>(test::ReadFileBytes(path).data()) + 38), stateBefore + 1);
  c->BeginBatchUpdate();
  Insert(*c, "dropped");
  // CancelBatchUpdate drops the insert made since BeginBatchUpdate, so the count stays 50.
  c->CancelBatchUpdate();
  EXPECT_EQ(c->GetRecordCount(), 50);
  c->CheckIntegrity();
}

}  // namespace
}  // namespace kestrel::engine
