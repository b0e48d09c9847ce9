// A reader of a shared database while another connection changes it. Two
// connections under different session names have their own database data,
// file and page cache, and meet only through the file's locks, as two
// processes do. A deleted record's slot goes to the next record added on its
// page, so the record identifier a cursor holds may name another record by
// the time it moves on or reads a blob.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/components/session.h"
#include "engine/records/constraint_defs.h"
#include "engine/records/field_defs.h"
#include "engine/records/index_defs.h"
#include "engine/tables/cursor.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using kestrel::test::NativeCode;
using kestrel::test::TempDir;

std::vector<uint8_t> BlobFor(uint32_t v) { return std::vector<uint8_t>(1 + v % 700, static_cast<uint8_t>(v)); }

// Table T: K (unique index ByK), V and its blob B; keys 10, 20, ... 50 in
// one record page, slots in key order.
void CreateShared(const std::string& path) {
  TABSDatabase db;
  db.SetDatabaseName("mur_setup");
  db.SetDatabaseFileName(path);
  db.MaxConnections = 4;
  db.CreateDatabase();
  db.Open();
  TABSFieldDefs fields;
  TABSFieldDef* k = fields.AddCreated();
  k->SetName("K");
  k->SetFieldDefDataType(aftInteger, 0);
  TABSFieldDef* v = fields.AddCreated();
  v->SetName("V");
  v->SetFieldDefDataType(aftCardinal, 0);
  TABSFieldDef* b = fields.AddCreated();
  b->SetName("B");
  b->SetFieldDefDataType(aftBlob, 0);
  TABSIndexDefs indexes;
  TABSIndexDef* byK = indexes.AddCreated();
  byK->SetName("ByK");
  byK->AssignByNames({"K"}, {"ASC"}, {"CASE"});
  byK->SetUnique(true);
  TABSLocalCursor c(db.Handle(), "T");
  c.CreateTable(fields, indexes, TABSConstraintDefs());
  TABSTable t;
  t.SetDatabaseName("mur_setup");
  t.SetTableName("T");
  t.Open();
  for (int32_t key = 10; key <= 50; key += 10) {
    t.Append();
    t.FieldByName("K")->SetValue(key);
    t.FieldByName("V")->SetValue(static_cast<uint32_t>(key));
    t.FieldByName("B")->SetBlob(BlobFor(static_cast<uint32_t>(key)));
    t.Post();
  }
  t.Close();
  db.Close();
}

// One multi-user connection with T open on ByK.
struct Peer {
  Peer(const std::string& path, const std::string& name) {
    TABSSessionList::Instance().OpenSession(name);
    db.SetSessionName(name);
    db.SetDatabaseName(name);
    db.SetDatabaseFileName(path);
    db.MultiUser = true;
    db.Open();
    t.SetSessionName(name);
    t.SetDatabaseName(name);
    t.SetTableName("T");
    t.SetIndexName("ByK");
    t.Open();
  }
  int32_t Key() { return std::get<int32_t>(t.FieldByName("K")->GetValue()); }
  uint32_t Value() { return std::get<uint32_t>(t.FieldByName("V")->GetValue()); }
  void Seek(int32_t k) {
    for (t.First(); !t.Eof(); t.Next()) {
      if (Key() == k) return;
    }
    FAIL() << "no key " << k;
  }
  void Delete(int32_t k) {
    Seek(k);
    t.Delete();
  }
  void Insert(int32_t k, uint32_t v) {
    t.Append();
    t.FieldByName("K")->SetValue(k);
    t.FieldByName("V")->SetValue(v);
    t.FieldByName("B")->SetBlob(BlobFor(v));
    t.Post();
  }
  void Update(int32_t k, uint32_t v) {
    Seek(k);
    t.Edit();
    t.FieldByName("V")->SetValue(v);
    t.FieldByName("B")->SetBlob(BlobFor(v));
    t.Post();
  }
  TABSDatabase db;
  TABSTable t;
};

class MultiUserReader : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("shared.rbp");
    CreateShared(path);
    reader = std::make_unique<Peer>(path, "mur_reader");
    writer = std::make_unique<Peer>(path, "mur_writer");
  }
  TempDir dir;
  std::string path;
  std::unique_ptr<Peer> reader;
  std::unique_ptr<Peer> writer;
};

// The record the reader stands on is deleted and its slot taken by a record
// of another key: the walk goes on from where its record was, both ways,
// and a record added again under the key it stood on (in another slot) is
// not met a second time.
TEST_F(MultiUserReader, AWalkByKeyGoesOnFromItsRecordWhenItsSlotIsReused) {
  struct Step {
    char op;  // 'D' delete, 'I' insert
    int32_t key;
  };
  struct Case {
    int32_t standOn;
    std::vector<Step> steps;
    bool forward;
    int32_t expected;
  } cases[] = {
      {30, {{'D', 30}, {'I', 5}}, true, 40},  // the stranger sorts before: no step back
      {30, {{'D', 30}, {'I', 45}}, true, 40},  // the stranger sorts after: nothing skipped
      {40, {{'D', 40}, {'I', 1}}, false, 30},
      {20, {{'D', 20}, {'I', 60}}, false, 10},
      // 30 comes back in a later slot, a stranger takes its old one.
      {30, {{'D', 30}, {'I', 5}, {'I', 30}}, true, 40},
      // 30 comes back in an earlier slot.
      {30, {{'D', 30}, {'D', 10}, {'I', 30}, {'I', 5}}, false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stand on " + std::to_string(c.standOn) + (c.forward ? ", forward" : ", backward"));
    // Keys 10..50 in slots 0..4 of a fresh page.
    while (writer->t.First(), !writer->t.Eof()) writer->t.Delete();
    for (int32_t key = 10; key <= 50; key += 10) writer->Insert(key, static_cast<uint32_t>(key));
    reader->Seek(c.standOn);
    for (const Step& step : c.steps) {
      if (step.op == 'D') {
        writer->Delete(step.key);
      } else {
        writer->Insert(step.key, 7);
      }
    }
    if (c.forward) {
      reader->t.Next();
    } else {
      reader->t.Prior();
    }
    ASSERT_FALSE(reader->t.Eof() || reader->t.Bof());
    EXPECT_EQ(reader->Key(), c.expected);
  }
}

// A blob is read from the record as committed now, together with the
// record's other values, and only while the record is the one the cursor
// stands on.
TEST_F(MultiUserReader, ABlobComesWithTheValuesOfTheRecordTheCursorStandsOn) {
  reader->Seek(20);
  writer->Update(20, 777);
  EXPECT_EQ(reader->t.FieldByName("B")->GetBlob(), BlobFor(777));
  EXPECT_EQ(reader->Key(), 20);
  EXPECT_EQ(reader->Value(), 777u);

  reader->Seek(30);
  writer->Delete(30);
  writer->Insert(5, 555);
  EXPECT_EQ(NativeCode([&] { reader->t.FieldByName("B")->GetBlob(); }), 20162);
  EXPECT_EQ(reader->Key(), 30);
  reader->t.Next();
  EXPECT_EQ(reader->Key(), 40);
}

}  // namespace
}  // namespace kestrel::engine
