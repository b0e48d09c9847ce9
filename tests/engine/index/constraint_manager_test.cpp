// Constraints: the unique constraints of the game database's name tables,
// primary keys, not-null and check constraints, links, generated names and
// the constraints that come with indexes.
#include <gtest/gtest.h>

#include "engine/index/constraint_manager.h"
#include "tests/engine/index/index_test_table.h"
#include "tests/engine/records/table_fixtures.h"

namespace kestrel::engine::test_index {
namespace {

// The exact text raised when the name constraint refuses a record. Several tests compare whole
// messages against it.
const char* const kDuplicateName =
    "Constraint unique 'C_Unique$name' violated. Duplicate found. - Native error: 30320";

// p_name as the Windows template holds it: code WORD, name WIDECHAR(150),
// unique indexes IndexCode and IndexName, constraints C_Unique$code and
// C_Unique$name.
class NameTable : public ::testing::Test {
 protected:
  NameTable() : t({{"code", bftUnsignedInt16}, {"name", bftWideChar, 150}}, "p_name") {
    // The index definitions and indexes are created before the constraints, because a unique
    // constraint is linked to its index by name, and creating one that names a missing index
    // fails.
    test::TTableDefs defs;
    test::BuildNameTable(defs, 67, "p_name");
    t.Indexes().CreateIndexDefs(defs.Indexes);
    t.Indexes().CreateIndexesByIndexDefs(kSession);
    t.Constraints().CreateConstraintDefs(defs.Constraints);
    indexName = t.Indexes().IndexDefs().GetIndexDefByName("IndexName")->ObjectID();
  }
  Record Player(int code, const std::u16string& name) {
    Record r = t.NewRecord();
    t.SetInt(r, "code", code);
    // An empty name leaves the field unset, which the null-name test relies on.
    if (!name.empty()) t.SetWide(r, "name", name);
    return r;
  }

  TIndexTestTable t;
  int32_t indexName = -1;
};

TEST_F(NameTable, ConstraintsAreLinkedToTheTablesIndexesAndFields) {
  const TABSConstraintDefs& defs = t.Constraints().ConstraintDefs();
  ASSERT_EQ(defs.Count(), 2);
  const auto* name = static_cast<const TABSConstraintDefUnique*>(defs.Items(1));
  EXPECT_EQ(name->Name(), "C_Unique$name");
  EXPECT_EQ(name->IndexObjectID(), indexName);
  EXPECT_EQ(name->Columns.at(0).ColumnObjectID, t.GetFieldDefs().GetFieldDefByName("name")->ObjectID());
  EXPECT_EQ(name->TableName(), "p_name");
}

TEST_F(NameTable, ADuplicateNameIsRefusedWithTheConstraintsMessage) {
  // `Post` with `true` inserts a new record.
  t.Post(Player(1, u"Карпов Анатолий"), true);
  t.Post(Player(2, u"Каспаров Гарри"), true);
  const Ids before = t.Walk(indexName, true);

  std::string message;
  try {
    t.Post(Player(3, u"Карпов Анатолий"), true);
  } catch (const EABSException& e) {
    // The refusal carries native error 30320, and its message names the violated constraint.
    EXPECT_EQ(e.NativeError(), 30320);
    message = e.what();
  }
  EXPECT_EQ(message, kDuplicateName);
  // What the cursor hands up to the dataset.
  const EABSEngineError handedUp(ABS_ERR_CONSTRAINT_VIOLATED, message);
  // Wrapped as `ABS_ERR_CONSTRAINT_VIOLATED`, the error code is -8, and the message gains a prefix
  // that includes that code.
  EXPECT_EQ(handedUp.ErrorCode(), -8);
  EXPECT_EQ(std::string(handedUp.what()), std::string("Roduzize Daduzo Error # -8 ") + kDuplicateName);

  // The refused record leaves no trace: the count stays at 2, and the name index yields the same
  // records in the same order.
  EXPECT_EQ(t.Records().RecordCount(), 2);
  EXPECT_EQ(t.Walk(indexName, true), before);
  // Corrected, the same record goes in.
  t.Post(Player(3, u"Карпов Анатолий Евгеньевич"), true);
  // A name that only starts like an existing one is accepted. The next check reuses name 1 with
  // code 1, and the code's constraint, first in the definitions, reports it before the name's
  // constraint does.
  EXPECT_EQ(t.Records().RecordCount(), 3);

  // A duplicate code is found first: its constraint comes first.
  EXPECT_EQ(Message([&] { t.Post(Player(1, u"Карпов Анатолий"), true); }),
            "Constraint unique 'C_Unique$code' violated. Duplicate found. - Native error: 30320");
}

TEST_F(NameTable, NamesAgreeingOnTheStoredPrefixAreDifferentNames) {
  t.Post(Player(1, u"Петросян Тигран"), true);
  t.Post(Player(2, u"Петросян Тигран Вартанович"), true);
  t.Post(Player(3, u"Петросян А"), true);
  // Names sharing a leading part all went in, and only an exact repeat of the second one is
  // refused.
  EXPECT_EQ(NativeCode([&] { t.Post(Player(4, u"Петросян Тигран Вартанович"), true); }), 30320);
  EXPECT_EQ(t.Records().RecordCount(), 3);
}

TEST_F(NameTable, AnUpdateConflictsOnlyWithOtherRecords) {
  const TABSPageItemID karpov = t.Insert(Player(1, u"Карпов"));
  t.Insert(Player(2, u"Каспаров"));
  // With `false` and a record ID, `Post` updates that record. Writing its own unchanged code and
  // name finds no duplicate, because the record itself is not counted.
  t.Post(Player(1, u"Карпов"), false, karpov);  // unchanged name and code
  // Taking another record's name is still refused.
  EXPECT_EQ(Message([&] { t.Post(Player(1, u"Каспаров"), false, karpov); }), kDuplicateName);
  t.Post(Player(7, u"Карпов А."), false, karpov);
  EXPECT_EQ(t.GetInt(t.Read(karpov), "code"), 7);
}

TEST_F(NameTable, AnEmptyTableNeverLooksAtItsIndexes) {
  // Without the index any search would fail; an empty table needs none.
  t.Indexes().DropIndex(kSession, indexName);
  // With the name index dropped, a check still passes while the table holds no records.
  const Record r = Player(1, u"Таль");
  // The third argument turns on unique checks. The fourth set to `true` lets a violation throw,
  // and set to `false` makes it return `false`, as the later calls show.
  EXPECT_TRUE(t.Constraints().CheckConstraints(kSession, r.data(), true, true, {}, true, nullptr));
  t.Insert(r);
  const Record other = Player(2, u"Ботвинник");
  // Once the table holds a record, the unique check needs the dropped index and fails with 20018.
  EXPECT_EQ(
      NativeCode([&] { t.Constraints().CheckConstraints(kSession, other.data(), true, true, {}, true, nullptr); }),
      20018);
}

TEST_F(NameTable, ASecondNullNameIsADuplicate) {
  t.Post(Player(1, u""), true);
  // Two unset names count as equal, so the second null name is refused as a duplicate.
  EXPECT_EQ(Message([&] { t.Post(Player(2, u""), true); }), kDuplicateName);
  const Record r = Player(2, u"");
  // With the fourth argument `false`, the duplicate is reported as `false` instead of an
  // exception.
  EXPECT_FALSE(t.Constraints().CheckConstraints(kSession, r.data(), true, false, {}, true, nullptr));
  // Unique constraints are checked only when asked for.
  EXPECT_TRUE(t.Constraints().CheckConstraints(kSession, r.data(), false, true, {}, true, nullptr));
}

// ---- primary keys, not-null and check constraints ---------------------------------------

TEST(Constraints, APrimaryKeyRefusesAllNullColumnsAndDuplicates) {
  TIndexTestTable t({{"a", bftSignedInt32}, {"b", bftSignedInt32}});
  // A non-unique primary-key index over a and b. `AddConstraintFromIndex` makes one `ctPK`
  // constraint named after its columns.
  const int32_t pk = t.AddIndex("pk", {{"a"}, {"b"}}, false, true);
  t.Constraints().AddConstraintFromIndex(*static_cast<TABSIndexDef*>(t.Indexes().IndexDefs().GetDefByObjectId(pk)));
  ASSERT_EQ(t.Constraints().ConstraintDefs().Count(), 1);
  EXPECT_EQ(t.Constraints().ConstraintDefs().Items(0)->ConstraintType(), ctPK);
  EXPECT_EQ(t.Constraints().ConstraintDefs().Items(0)->Name(), "C_PK$a$b");

  Record r = t.NewRecord();
  // Both columns are null, so the null test refuses the record with 30330.
  EXPECT_EQ(Message([&] { t.Post(r, true); }),
            "Constraint 'C_PK$a$b' violated. Value in field 'a,b' cannot be null - Native error: 30330");
  t.SetInt(r, "a", 1);
  // The same record is posted again below, with a still null, so the key (1, null) is refused as a
  // duplicate with 30319.
  t.Post(r, true);  // one null column passes the null test
  EXPECT_EQ(Message([&] { t.Post(r, true); }),
            "Primary Key constraint 'C_PK$a$b' violated. Duplicate found. - Native error: 30319");
  // (1, 1) differs from (1, null) and goes in.
  t.SetInt(r, "b", 1);
  t.Post(r, true);
}

TEST(Constraints, NotNullAndCheckBounds) {
  TIndexTestTable t({{"n", bftSignedInt32}, {"m", bftSignedInt32}}, "t");
  TABSConstraintDefs defs;
  TABSConstraintDefNotNull* notNull = defs.AddNotNull();
  notNull->SetNames("m", "t", "");
  TABSConstraintDefCheck* check = defs.AddCheck();
  check->SetName("chk");
  check->SetNames("n", "t", "");
  TABSVariant min;
  min.SetAsInteger(10);
  check->SetMinValue(min);
  t.Constraints().CreateConstraintDefs(defs);
  // An unnamed not-null constraint gets the name `$C_NotNull$`, the table name, `$` and the column
  // name.
  EXPECT_EQ(t.Constraints().ConstraintDefs().Items(0)->Name(), "$C_NotNull$t$m");

  Record r = t.NewRecord();
  EXPECT_EQ(Message([&] { t.Post(r, true); }),
            "Constraint '$C_NotNull$t$m' violated. Value in field 'm' cannot be null - Native error: 30026");
  t.SetInt(r, "m", 0);
  // n is still null here, and a null value passes the minimum.
  t.Post(r, true);  // a null value meets any bound
  struct Case {
    int n;
    int code;
  };
  // The minimum is inclusive: 10 passes, while 9 and -5 fail with 30029, and a large value passes
  // because no maximum is set yet.
  for (const Case c : {Case{9, 30029}, Case{10, 0}, Case{1000000, 0}, Case{-5, 30029}}) {
    t.SetInt(r, "n", c.n);
    EXPECT_EQ(NativeCode([&] { t.Post(r, true); }), c.code) << c.n;
  }
  t.SetInt(r, "n", 9);
  EXPECT_EQ(Message([&] { t.Post(r, true); }),
            "Constraint 'chk' violated. Value in field 'n' cannot be lower than '10' - Native error: 30029");
  // Checking directly with the fourth argument `false` reports the same violation as `false`.
  EXPECT_FALSE(t.Constraints().CheckConstraints(kSession, r.data(), true, false, {}, true, nullptr));

  auto* stored = static_cast<TABSConstraintDefCheck*>(t.Constraints().ConstraintDefs().Items(1));
  TABSVariant max;
  max.SetAsInteger(20);
  // A maximum set on the stored definition takes effect on the next post without relinking. 21
  // fails with 30030, and 20, the bound itself, passes.
  stored->SetMaxValue(max);
  t.SetInt(r, "n", 21);
  EXPECT_EQ(Message([&] { t.Post(r, true); }),
            "Constraint 'chk' violated. Value in field 'n' cannot be greater than '20' - Native error: 30030");
  t.SetInt(r, "n", 20);
  t.Post(r, true);
}

// ---- links and names ------------------------------------------------------------------

TEST(Constraints, UnnamedConstraintsGetGeneratedNamesThatStayApart) {
  // A 200-character table name and a 100-character column name push generated names past 255
  // characters.
  const std::string longTable(200, 'T'), longColumn(100, 'c');
  TIndexTestTable t({{"n", bftSignedInt32}, {longColumn, bftSignedInt32}}, longTable);
  TABSConstraintDefs defs;
  defs.AddNotNull()->SetNames("n", longTable, "");
  defs.AddNotNull()->SetNames("n", longTable, "");
  defs.AddCheck()->SetNames("n", longTable, "");
  // Names too long for the number to fit after them.
  defs.AddNotNull()->SetNames(longColumn, longTable, "");
  defs.AddNotNull()->SetNames(longColumn, longTable, "");
  t.Constraints().CreateConstraintDefs(defs);
  const TABSConstraintDefs& got = t.Constraints().ConstraintDefs();
  const std::string base = "$C_NotNull$" + longTable + "$n";
  EXPECT_EQ(got.Items(0)->Name(), base);
  const std::string second = got.Items(1)->Name();
  // The repeated not-null constraint keeps the base name plus a numeric suffix between 0 and
  // 65534.
  ASSERT_GT(second.size(), base.size());
  EXPECT_EQ(second.substr(0, base.size()), base);
  const int suffix = std::stoi(second.substr(base.size()));
  EXPECT_GE(suffix, 0);
  EXPECT_LE(suffix, 65534);
  EXPECT_EQ(got.Items(2)->Name(), "$C_Check$" + longTable + "$n");
  // Names longer than 255 characters are cut to 255. The second long name must still differ from
  // the first after cutting.
  EXPECT_EQ(got.Items(3)->Name().size(), 255u);
  EXPECT_LE(got.Items(4)->Name().size(), 255u);
  EXPECT_NE(DefNameKey(got.Items(3)->Name()), DefNameKey(got.Items(4)->Name()));
  TABSConstraintDefs copy;
  // `Assign` succeeds only when every name is distinct, so it checks the generated names as a set.
  copy.Assign(got);  // every name is distinct

  t.Constraints().ConstraintDefs().AddUnique();  // only not-null and check names are made
  // Only not-null and check constraints get generated names. An unnamed unique constraint makes
  // `FillConstraintAutoNames` raise 30038.
  EXPECT_EQ(NativeCode([&] { t.Constraints().FillConstraintAutoNames(); }), 30038);
}

TEST(Constraints, BrokenLinksAndForeignKeysAreRefused) {
  TIndexTestTable t({{"n", bftSignedInt32}});
  t.AddIndex("ix", {{"n"}}, true);
  struct Case {
    std::function<void(TABSConstraintDefs&)> add;
    int code;
  };
  const Case cases[] = {
      {[](TABSConstraintDefs& d) {
         auto* c = d.AddUnique();
         c->SetName("u");
         c->SetIndexName("nosuch");
       },
       30326},
      {[](TABSConstraintDefs& d) {
         auto* c = d.AddPK();
         c->SetName("p");
         c->SetIndexName("nosuch");
       },
       30325},
      {[](TABSConstraintDefs& d) {
         auto* c = d.AddUnique();
         c->SetName("u");
         c->SetIndexName("IX");
         c->Columns.push_back({"nosuch", -1});
       },
       30332},
      {[](TABSConstraintDefs& d) {
         auto* c = d.AddPK();
         c->SetName("p");
         c->SetIndexName("ix");
         c->Columns.push_back({"nosuch", -1});
       },
       30331},
      {[](TABSConstraintDefs& d) { d.AddNotNull()->SetNames("nosuch", "t", ""); }, 30027},
  };
  for (const Case& c : cases) {
    TABSConstraintDefs defs;
    c.add(defs);
    // Each definition set names a missing index, a missing column or a missing field, and each one
    // is refused with its own code. Unique constraints and primary keys use different codes.
    EXPECT_EQ(NativeCode([&] { t.Constraints().CreateConstraintDefs(defs); }), c.code);
  }
  // A foreign key held in a definition fails when linked.
  auto fk = std::make_unique<TABSConstraintDef>(ctFK);
  fk->SetName("fk");
  t.Constraints().ConstraintDefs().Clear();
  t.Constraints().ConstraintDefs().Add(std::move(fk));
  // Linking a foreign-key definition is refused with 30037.
  EXPECT_EQ(NativeCode([&] { t.Constraints().LinkConstraintDefs(); }), 30037);
}

TEST(Constraints, UniqueIndexesBringTheirConstraintAndTakeItAway) {
  TIndexTestTable t({{"name", bftVarchar, 30}, {"n", bftSignedInt32}});
  auto defOf = [&](int32_t id) -> const TABSIndexDef& {
    return *static_cast<TABSIndexDef*>(t.Indexes().IndexDefs().GetDefByObjectId(id));
  };
  const int32_t plain = t.AddIndex("plain", {{"n"}});
  t.Constraints().AddConstraintFromIndex(defOf(plain));
  // A non-unique index brings no constraint.
  EXPECT_EQ(t.Constraints().ConstraintDefs().Count(), 0);

  const int32_t byName = t.AddIndex("IndexName", {{"name"}}, true);
  t.Constraints().AddConstraintFromIndex(defOf(byName));
  ASSERT_EQ(t.Constraints().ConstraintDefs().Count(), 1);
  const auto* c = static_cast<const TABSConstraintDefUnique*>(t.Constraints().ConstraintDefs().Items(0));
  EXPECT_EQ(c->Name(), "C_Unique$name");
  EXPECT_EQ(c->ConstraintType(), ctUnique);
  EXPECT_EQ(c->IndexName(), "IndexName");
  EXPECT_EQ(c->IndexObjectID(), byName);
  EXPECT_EQ(c->Columns.at(0).ColumnObjectID, t.GetFieldDefs().GetFieldDefByName("name")->ObjectID());
  EXPECT_GT(c->ObjectID(), 0);

  // A second unique index on the same column: its constraint needs a name
  // of its own, or no copy of the definitions could be made.
  const int32_t again = t.AddIndex("IndexNameDesc", {{"name", true}}, true);
  // The descending unique index over name would produce the same generated name, so it must get a
  // name of its own.
  t.Constraints().AddConstraintFromIndex(defOf(again));
  ASSERT_EQ(t.Constraints().ConstraintDefs().Count(), 2);
  EXPECT_NE(t.Constraints().ConstraintDefs().Items(1)->Name(), "C_Unique$name");
  TABSConstraintDefs copy;
  // `Assign` fails on duplicate names, so copying both definitions proves the names differ.
  copy.Assign(t.Constraints().ConstraintDefs());

  // Deleting the constraint for one index leaves the other index's constraint in place.
  t.Constraints().DeleteConstraintForIndexID(byName);
  ASSERT_EQ(t.Constraints().ConstraintDefs().Count(), 1);
  EXPECT_EQ(static_cast<const TABSConstraintDefUnique*>(t.Constraints().ConstraintDefs().Items(0))->IndexObjectID(),
            again);
}

}  // namespace
}  // namespace kestrel::engine::test_index
