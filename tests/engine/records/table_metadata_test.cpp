/*
 * Tests the stored form of a table's definitions: field, index and constraint collections are
 * written to bytes by TableMetadataToBytes and read back by TableMetadataFromBytes, along with the
 * record and blob page-index root pages. Most tests build definitions with the fixtures, save
 * them, load them into fresh collections and save again, expecting identical bytes. Others check
 * the computed record layout, index search, collection rules and the separate most-updated stream.
 * They also check that damaged, cut or random input ends in an EABSException whose native code is
 * compared through NativeCode. The last test carries the bytes through a compressed file of a disk
 * page manager.
 */
#include "engine/records/table_metadata_stream.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/io/compression.h"
#include "engine/io/memory_stream.h"
#include "engine/platform/coding.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/internal_file.h"
#include "engine/records/most_updated.h"
#include "tests/engine/records/table_fixtures.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using test::BuildBParty;
using test::BuildNameTable;
using test::NativeCode;
using test::TTableDefs;

// Passes the three collections by address together with the two root page numbers; the returned
// vector is the whole stored image.
std::vector<uint8_t> Save(TTableDefs& t, int32_t recordRoot, int32_t blobRoot) {
  return TableMetadataToBytes({&t.Fields, &t.Indexes, &t.Constraints, recordRoot, blobRoot});
}

// The metadata struct points at the caller's collections, so loading fills t in place. The
// returned copy only adds the root page numbers read from the stream.
TABSTableMetadata Load(const std::vector<uint8_t>& bytes, TTableDefs& t) {
  TABSTableMetadata m{&t.Fields, &t.Indexes, &t.Constraints};
  TableMetadataFromBytes(bytes, m);
  return m;
}

TEST(TableMetadata, GamesTableStreamMatchesTheTemplate) {
  TTableDefs t;
  BuildBParty(t);
  // Only the size and the first and last bytes are compared against fixed images. The rest is
  // covered by saving the loaded copy again below.
  const std::vector<uint8_t> bytes = Save(t, 8, 9);
  ASSERT_EQ(bytes.size(), 895u);
  const std::vector<uint8_t> head = {0x0C, 0x00, 0x00, 0x00, 0x05, 0x6E, 0x6F, 0x6D,
                                     0x65, 0x72, 0x02, 0x00, 0x00, 0x00, 0x0B, 0x0B,
                                     0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
  const std::vector<uint8_t> tail = {0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                                     0x00, 0x00, 0x09, 0x00, 0x00, 0x00};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - tail.size()));

  TTableDefs loaded;
  const TABSTableMetadata m = Load(bytes, loaded);
  EXPECT_EQ(m.RecordPageIndexRootPageNo, 8);
  EXPECT_EQ(m.BlobPageIndexRootPageNo, 9);
  // Saving what was loaded must give the same bytes, which shows that no stored property is lost
  // or changed by a load.
  EXPECT_EQ(Save(loaded, 8, 9), bytes);

  ASSERT_EQ(loaded.Fields.Count(), 12);
  // The stored name is "Pos_mas", so field lookup by name ignores case.
  const TABSFieldDef* posMas = loaded.Fields.GetFieldDefByName("POS_MAS");
  ASSERT_NE(posMas, nullptr);
  // Pos_mas is the sixth field, so its id is 2 + 5 = 7.
  EXPECT_EQ(posMas->ObjectID(), 7);
  EXPECT_EQ(posMas->BaseFieldType(), bftBlob);
  EXPECT_EQ(posMas->BLOBBlockSize(), 102400);
  EXPECT_EQ(posMas->MemoryDataSize(), 10);
  EXPECT_EQ(posMas->DiskDataSize(), 6);
  // A field that never set an autoinc limit loads with INT64_MAX as its maximum.
  EXPECT_EQ(loaded.Fields.Items(0)->AutoincMaxValue(), INT64_MAX);
  // Item 7 is rasmer, declared aftLargeint. Its default value is null but still carries a signed
  // 64-bit type.
  EXPECT_TRUE(loaded.Fields.Items(7)->DefaultValue().IsNull());
  EXPECT_EQ(loaded.Fields.Items(7)->DefaultValue().GetDataType(), bftSignedInt64);
  // Twelve fields: two bitmap bytes; two blob slots are 4 bytes smaller on disk.
  EXPECT_EQ(loaded.Fields.Items(0)->MemoryOffset(), 2);
  // The disk and memory sizes differ by 8, matching the two blob slots that are each 4 bytes
  // smaller on disk. The last field, info, starts at 41 and 49 and ends the buffers of 42 and 50,
  // so it takes one byte.
  EXPECT_EQ(loaded.Fields.GetDiskRecordBufferSize(), 42);
  EXPECT_EQ(loaded.Fields.GetMemoryRecordBufferSize(), 50);
  EXPECT_EQ(loaded.Fields.Items(11)->DiskOffset(), 41);
  EXPECT_EQ(loaded.Fields.Items(11)->MemoryOffset(), 49);

  ASSERT_EQ(loaded.Indexes.Count(), 6);
  // Index lookup by name also ignores case.
  const TABSIndexDef* nomer = loaded.Indexes.GetIndexDefByName("indexnomer");
  ASSERT_NE(nomer, nullptr);
  // IndexNomer is the sixth index, so ids 14..19 give it 19 and roots 10..15 give it 15.
  EXPECT_EQ(nomer->ObjectID(), 19);
  EXPECT_EQ(nomer->RootPageNo(), 15);
  EXPECT_EQ(nomer->GetIndexColumn(0).FFieldName, "nomer");
  EXPECT_EQ(nomer->GetIndexColumn(0).FMaxIndexedSize, 20);
  EXPECT_EQ(loaded.Constraints.Count(), 0);
}

TEST(TableMetadata, MostUpdatedStreamOfTheGamesTable) {
  TABSMostUpdatedData data;
  // One last autoinc value per field of the twelve-field games table.
  data.LastAutoIncValues.assign(12, 0);
  const std::vector<uint8_t> bytes = SaveMostUpdatedStream(data, 12);
  // The image is 108 bytes: a 4-byte count of 12 at the front, then 104 bytes that are all zero
  // for all-zero data.
  ASSERT_EQ(bytes.size(), 108u);
  EXPECT_EQ(DecodeInt32(bytes.data()), 12);
  EXPECT_TRUE(std::all_of(bytes.begin() + 4, bytes.end(), [](uint8_t b) { return b == 0; }));

  data.LastAutoIncValues[3] = -5;
  data.TableState = 7;
  // 0x1'0000'0003 loses its high word when stored, so it loads as 3.
  data.RecordCount = 0x1'0000'0003LL;  // only the low 32 bits are stored
  const std::vector<uint8_t> changed = SaveMostUpdatedStream(data, 12);
  const TABSMostUpdatedData back = LoadMostUpdatedStream(changed.data(), 108);
  EXPECT_EQ(back.LastAutoIncValues, data.LastAutoIncValues);
  EXPECT_EQ(back.TableState, 7);
  EXPECT_EQ(back.RecordCount, 3);

  // An image that does not fit the reservation for the table's fields.
  EXPECT_EQ(NativeCode([&] { SaveMostUpdatedStream(data, 0); }), 20164);
}

TEST(TableMetadata, DamagedMostUpdatedStreamsAreRefused) {
  TABSMostUpdatedData data;
  data.LastAutoIncValues.assign(3, 9);
  // Three values make a shorter image. Every size from 0 up to one below its length must be
  // refused.
  std::vector<uint8_t> bytes = SaveMostUpdatedStream(data, 3);
  for (int32_t size = 0; size < static_cast<int32_t>(bytes.size()); ++size) {
    EXPECT_EQ(NativeCode([&] { LoadMostUpdatedStream(bytes.data(), size); }), 20164) << size;
  }
  // The count at the front is overwritten with a negative number, one more than the three written,
  // and the largest int. Each must be refused rather than read.
  for (int32_t count : {-1, 4, INT32_MAX}) {
    EncodeInt32(bytes.data(), count);
    EXPECT_EQ(NativeCode([&] { LoadMostUpdatedStream(bytes.data(), 36); }), 20164) << count;
  }
}

TEST(TableMetadata, NameTableRoundTripsAndFindsIndexesWithoutCase) {
  TTableDefs t;
  // With firstId 67, the ids checked at the end follow: the name column is 69 and IndexName is 71.
  BuildNameTable(t, 67, "p_name");
  // A blob root of -1 is stored and loads back as -1.
  const std::vector<uint8_t> bytes = Save(t, 170, -1);
  TTableDefs loaded;
  const TABSTableMetadata m = Load(bytes, loaded);
  EXPECT_EQ(m.BlobPageIndexRootPageNo, -1);
  EXPECT_EQ(Save(loaded, 170, -1), bytes);

  // Lookup by name returns the position and ignores case. It returns -1 when no name matches
  // whole, so the prefix "IndexCod" finds nothing.
  EXPECT_EQ(loaded.Indexes.GetDefNumberByName("indexcode"), 0);
  EXPECT_EQ(loaded.Indexes.GetDefNumberByName("INDEXNAME"), 1);
  EXPECT_EQ(loaded.Indexes.GetDefNumberByName("IndexCod"), -1);
  EXPECT_TRUE(loaded.Indexes.Items(0)->Unique());
  EXPECT_FALSE(loaded.Indexes.Items(0)->Primary());
  EXPECT_EQ(loaded.Fields.GetDiskRecordBufferSize(), 305);

  ASSERT_EQ(loaded.Constraints.Count(), 2);
  // Items gives the base pointer; the cast checks that the loaded constraint was rebuilt as the
  // unique class.
  const auto* c = dynamic_cast<TABSConstraintDefUnique*>(loaded.Constraints.Items(1));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ConstraintType(), ctUnique);
  EXPECT_EQ(c->Name(), "C_Unique$name");
  EXPECT_EQ(c->TableName(), "p_name");
  EXPECT_EQ(c->TableSchemaName(), "");
  EXPECT_EQ(c->IndexName(), "IndexName");
  EXPECT_EQ(c->IndexObjectID(), 71);
  ASSERT_EQ(c->Columns.size(), 1u);
  EXPECT_EQ(c->Columns[0].ColumnName, "name");
  EXPECT_EQ(c->Columns[0].ColumnObjectID, 69);
}

// A definition that exercises every optional part of the stored form.
void BuildEverything(TTableDefs& t) {
  TABSFieldDef* id = t.Fields.AddCreated();
  id->SetName("ID");
  id->SetObjectID(2);
  id->SetFieldDefDataType(aftAutoIncInteger, 0);
  id->SetAutoincIncrement(5);
  id->SetAutoincInitialValue(-100);
  id->SetAutoincMinValue(-1000);
  id->SetAutoincMaxValue(1000);
  id->SetAutoincCycled(true);
  TABSFieldDef* title = t.Fields.AddCreated();
  // The 255-character name is reused as an index column and a constraint column, so those stored
  // names also carry the longest length tested here.
  title->SetName(std::string(255, 'T'));
  title->SetObjectID(3);
  title->SetFieldDefDataType(bftVarchar, 40);
  TABSVariant def(bftVarchar);
  def.SetAsAnsiString("none yet");
  title->SetDefaultValue(def);
  TABSFieldDef* notes = t.Fields.AddCreated();
  notes->SetName("Notes");
  notes->SetObjectID(4);
  notes->SetFieldDefDataType(aftWideMemo, 0);
  notes->SetBLOBCompressionAlgorithm(acaBZIP);
  notes->SetBLOBCompressionMode(9);
  notes->SetBLOBBlockSize(4096);
  t.Fields.RecalcFieldOffsets();

  TABSIndexDef* ix = t.Indexes.AddCreated();
  ix->SetName("ByTitleId");
  ix->SetObjectID(5);
  ix->AssignByNames({std::string(255, 'T'), "ID"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"});
  ix->SetUnique(true);
  ix->SetPrimary(true);
  ix->SetRootPageNo(44);
  TABSIndexDef* temp = t.Indexes.AddCreated();
  temp->SetName("Temp");
  // The temporary index belongs to session 3. The round-trip test below shows it is not written,
  // and the index search test shows it is found only for that session.
  temp->SetTemporary(true);
  temp->SetSessionID(3);
  temp->AssignByNames({"ID"}, {"ASC"}, {"CASE"});

  TABSConstraintDefPrimary* pk = t.Constraints.AddPK();
  pk->SetName("PK");
  pk->SetObjectID(6);
  pk->SetTableSchemaName("main");
  pk->SetTableSchemaObjectID(8);
  pk->SetTableName("Things");
  pk->SetTableObjectID(1);
  pk->SetIndexName("ByTitleId");
  pk->SetIndexObjectID(5);
  pk->Columns = {{std::string(255, 'T'), 3}, {"ID", 2}};
  TABSConstraintDefNotNull* nn = t.Constraints.AddNotNull();
  nn->SetName("NN");
  nn->SetObjectID(7);
  nn->SetNames("ID", "Things", "");
  nn->SetColumnObjectID(2);
  TABSConstraintDefCheck* check = t.Constraints.AddCheck();
  check->SetName("CHK");
  check->SetObjectID(8);
  check->SetNames("ID", "Things", "main");
  TABSVariant low(bftSignedInt32);
  low.SetAsInteger(-7);
  check->SetMinValue(low);  // no upper bound
}

TEST(TableMetadata, EveryKindOfDefinitionRoundTripsByteForByte) {
  TTableDefs t;
  BuildEverything(t);
  const std::vector<uint8_t> bytes = Save(t, 12, 13);
  TTableDefs loaded;
  Load(bytes, loaded);
  // A byte-for-byte match after reload covers every optional part set by BuildEverything.
  EXPECT_EQ(Save(loaded, 12, 13), bytes);

  // The temporary index is not stored, and the count counts only the other.
  EXPECT_EQ(loaded.Indexes.Count(), 1);
  EXPECT_EQ(loaded.Indexes.LoadedItemCount(), 1);
  const TABSIndexDef* ix = loaded.Indexes.Items(0);
  EXPECT_FALSE(ix->Temporary());
  // ByTitleId keeps both flags, and its first column keeps DESC and NO_CASE as FDescending and
  // FCaseInsensitive.
  EXPECT_TRUE(ix->Unique() && ix->Primary());
  EXPECT_TRUE(ix->GetIndexColumn(0).FDescending);
  EXPECT_TRUE(ix->GetIndexColumn(0).FCaseInsensitive);
  EXPECT_FALSE(ix->GetIndexColumn(1).FDescending);

  const TABSFieldDef* id = loaded.Fields.Items(0);
  EXPECT_EQ(id->AdvancedFieldType(), aftAutoIncInteger);
  // A field declared aftAutoIncInteger is stored on a signed 32-bit base type.
  EXPECT_EQ(id->BaseFieldType(), bftSignedInt32);
  EXPECT_EQ(id->AutoincIncrement(), 5);
  EXPECT_EQ(id->AutoincInitialValue(), -100);
  EXPECT_TRUE(id->AutoincCycled());
  EXPECT_EQ(loaded.Fields.Items(1)->Name().size(), 255u);
  EXPECT_EQ(loaded.Fields.Items(1)->DefaultValue().GetAsAnsiString(), "none yet");
  EXPECT_EQ(loaded.Fields.Items(2)->BLOBCompressionAlgorithm(), acaBZIP);
  EXPECT_EQ(loaded.Fields.Items(2)->BLOBCompressionMode(), 9);
  EXPECT_EQ(loaded.Fields.Items(2)->BLOBBlockSize(), 4096);

  ASSERT_EQ(loaded.Constraints.Count(), 3);
  const auto* pk = dynamic_cast<TABSConstraintDefPrimary*>(loaded.Constraints.Items(0));
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(pk->ConstraintType(), ctPK);
  EXPECT_EQ(pk->TableSchemaName(), "main");
  EXPECT_EQ(pk->Columns.size(), 2u);
  EXPECT_EQ(pk->Columns[0].ColumnName.size(), 255u);
  const auto* check = dynamic_cast<TABSConstraintDefCheck*>(loaded.Constraints.Items(2));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->ColumnName(), "ID");
  EXPECT_EQ(check->MinValue().GetAsInteger(), -7);
  EXPECT_TRUE(check->MaxValue().IsNull());

  // Copies of the collections store the same bytes.
  TTableDefs copy;
  // Assign copies each collection. Saving the copies must give the same bytes, so every stored
  // property is carried over by Assign.
  copy.Fields.Assign(loaded.Fields);
  copy.Indexes.Assign(loaded.Indexes);
  copy.Constraints.Assign(loaded.Constraints);
  EXPECT_EQ(Save(copy, 12, 13), bytes);
}

TEST(TableMetadata, SchemaOfDefinitionsIsNotStored) {
  TTableDefs t;
  BuildBParty(t);
  const std::vector<uint8_t> before = Save(t, 8, 9);
  // The schema name and id change, yet the saved bytes stay the same, so neither is part of the
  // stored form.
  t.Fields.Items(0)->SetSchemaName("other");
  t.Fields.Items(0)->SetSchemaID(77);
  EXPECT_EQ(Save(t, 8, 9), before);
}

TEST(TableMetadata, EmptyIndexAndConstraintListsLoadEmpty) {
  TTableDefs t;
  // A single unnamed integer field with no indexes or constraints. Both empty lists must load as
  // empty, not fail.
  t.Fields.AddCreated()->SetFieldDefDataType(aftInteger, 0);
  TTableDefs loaded;
  const TABSTableMetadata m = Load(Save(t, 3, -1), loaded);
  EXPECT_EQ(loaded.Fields.Count(), 1);
  EXPECT_EQ(loaded.Indexes.Count(), 0);
  EXPECT_EQ(loaded.Constraints.Count(), 0);
  EXPECT_EQ(m.BlobPageIndexRootPageNo, -1);
}

TEST(TableMetadata, NamesLongerThanAOneByteSizeCanCountAreCutToFit) {
  // Not-null and check constraints store their names behind a one-byte
  // size that includes the length byte, so 254 characters is the most.
  TTableDefs t;
  t.Fields.AddCreated()->SetFieldDefDataType(aftInteger, 0);
  TABSConstraintDefNotNull* nn = t.Constraints.AddNotNull();
  nn->SetNames("C", std::string(255, 'x'), "");
  TTableDefs loaded;
  Load(Save(t, 3, -1), loaded);
  const auto* back = dynamic_cast<TABSConstraintDefNotNull*>(loaded.Constraints.Items(0));
  ASSERT_NE(back, nullptr);
  // The 255-character table name comes back cut to 254 characters, while the short column name is
  // unchanged.
  EXPECT_EQ(back->TableName(), std::string(254, 'x'));
  EXPECT_EQ(back->ColumnName(), "C");
}

TEST(TableMetadata, RecordLayoutFollowsTheFieldCount) {
  // 8 and 16 fill whole bitmap bytes, while 9 and 17 need one more. For example, 9 fields give (9
  // + 7) / 8 = 2 bitmap bytes, the first field at 2, the last at 2 + 2 * 8 = 18, and a buffer of 2
  // + 18 = 20.
  for (int fields : {1, 8, 9, 16, 17}) {
    SCOPED_TRACE(fields);
    TABSFieldDefs defs;
    // Every field is a 2-byte signed integer, so offsets step by 2 both on disk and in memory.
    for (int i = 0; i < fields; ++i) defs.AddCreated()->SetFieldDefDataType(bftSignedInt16, 0);
    defs.RecalcFieldOffsets();
    const int32_t bitmap = (fields + 7) / 8;
    EXPECT_EQ(defs.Items(0)->MemoryOffset(), bitmap);
    EXPECT_EQ(defs.Items(0)->DiskOffset(), bitmap);
    EXPECT_EQ(defs.Items(fields - 1)->DiskOffset(), bitmap + 2 * (fields - 1));
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), bitmap + 2 * fields);
  }
}

TEST(TableMetadata, TypesWithoutARowInTheTypeTableAreRefused) {
  TABSFieldDef def;
  // Base types without a row fail with one code, and declared types without a row or out of range
  // fail with another.
  EXPECT_EQ(NativeCode([&] { def.SetFieldDefDataType(bftBFile, 0); }), 30008);
  EXPECT_EQ(NativeCode([&] { def.SetFieldDefDataType(bftUnknown, 0); }), 30008);
  EXPECT_EQ(NativeCode([&] { def.SetFieldDefDataType(aftUnknown, 0); }), 30007);
  EXPECT_EQ(NativeCode([&] { def.SetFieldDefDataType(static_cast<TABSAdvancedFieldType>(200), 0); }),
            30007);
  // The storage type found for a declared type (first row of the table).
  def.SetFieldDefDataType(aftGuid, 38);
  EXPECT_EQ(def.BaseFieldType(), bftChar);
  // A guid declared with 38 characters takes 39 bytes in memory, one more than declared.
  EXPECT_EQ(def.MemoryDataSize(), 39);
  def.SetFieldDefDataType(bftClob, 0);
  // Given a base type, the declared type comes from that type's row, so bftClob yields aftMemo.
  EXPECT_EQ(def.AdvancedFieldType(), aftMemo);
}

TEST(TableMetadata, FindIndexMatchesLeadingColumnsDirectionAndCase) {
  TTableDefs t;
  BuildEverything(t);  // ByTitleId: TTT.. DESC NO_CASE, ID ASC; Temp (session 3): ID
  TABSIndexDef* text = t.Indexes.AddCreated();
  text->SetName("TitleCase");
  text->SetObjectID(50);
  text->AssignByNames({std::string(255, 'T')}, {"ASC"}, {"CASE"});
  const std::string title(255, 't');  // names match without regard to case
  struct Case {
    std::vector<std::string> names, dirs, cases;
    int32_t session;
    int32_t expected;
  };
  // Each case gives the asked column names, directions and case options, the session, and the
  // expected object id, with -1 for no match. An empty direction or case option accepts either
  // value. A request for fewer columns matches an index's leading columns, so title alone finds
  // ByTitleId (5), and ASC picks TitleCase (50) instead.
  const Case cases[] = {
      {{title}, {"DESC"}, {"NO_CASE"}, 0, 5},
      {{title}, {""}, {""}, 0, 5},
      {{title}, {"ASC"}, {""}, 0, 50},
      {{title}, {"DESC"}, {"CASE"}, 0, -1},
      {{title, "id"}, {"DESC", "ASC"}, {"", ""}, 0, 5},
      {{title, "id"}, {"DESC", "DESC"}, {"", ""}, 0, -1},
      {{"ID"}, {"ASC"}, {"CASE"}, 0, -1},  // the temporary index is session 3's
      {{"ID"}, {"ASC"}, {"CASE"}, 3, 60},
      {{"ID"}, {"ASC"}, {"NO_CASE"}, 3, -1},
      {{"Notes"}, {""}, {""}, 0, -1},
  };
  // BuildEverything gave Temp no object id, so one is set here for the expected 60.
  t.Indexes.GetIndexDefByName("Temp")->SetObjectID(60);
  for (const Case& c : cases) {
    EXPECT_EQ(t.Indexes.FindIndex(&c.names, &c.dirs, &c.cases, c.session, &t.Fields), c.expected)
        << c.names[0].substr(0, 5) << " " << c.dirs[0] << " " << c.cases[0] << " " << c.session;
  }
  // "CASE" constrains only text fields; "NO_CASE" every field.
  TABSIndexDefs ints;
  ints.AddCreated()->AssignByNames({"ID"}, {"ASC"}, {"NO_CASE"});
  ints.Items(0)->SetObjectID(9);
  const std::vector<std::string> id = {"ID"}, asc = {"ASC"}, cs = {"CASE"}, ncs = {"NO_CASE"};
  // ID is an integer field, so asking for "CASE" does not rule out this NO_CASE index.
  EXPECT_EQ(ints.FindIndex(&id, &asc, &cs, 0, &t.Fields), 9);
  ints.Items(0)->GetIndexColumn(0).FCaseInsensitive = false;
  // Once the column is no longer case-insensitive, a "NO_CASE" request fails even on an integer
  // field.
  EXPECT_EQ(ints.FindIndex(&id, &asc, &ncs, 0, &t.Fields), -1);

  const std::vector<std::string> two = {"a", "b"};
  // Each missing list has its own code. So do names whose count differs from the directions or
  // from the case options.
  EXPECT_EQ(NativeCode([&] { t.Indexes.FindIndex(nullptr, &asc, &cs, 0, nullptr); }), 10389);
  EXPECT_EQ(NativeCode([&] { t.Indexes.FindIndex(&id, nullptr, &cs, 0, nullptr); }), 10390);
  EXPECT_EQ(NativeCode([&] { t.Indexes.FindIndex(&id, &asc, nullptr, 0, nullptr); }), 10391);
  EXPECT_EQ(NativeCode([&] { t.Indexes.FindIndex(&two, &asc, &cs, 0, nullptr); }), 10276);
  EXPECT_EQ(NativeCode([&] { t.Indexes.FindIndex(&id, &asc, &two, 0, nullptr); }), 10277);
  TABSIndexDef def;
  // AssignByNames checks the same lengths and fails with codes of its own.
  EXPECT_EQ(NativeCode([&] { def.AssignByNames(two, asc, two); }), 10278);
  EXPECT_EQ(NativeCode([&] { def.AssignByNames(two, two, asc); }), 10279);
}

TEST(TableMetadata, CollectionRulesAndTheirFailures) {
  TTableDefs t;
  BuildNameTable(t, 1, "Site");
  // Assigning a collection with a repeated name (without regard to case).
  t.Fields.Items(1)->SetName("CODE");
  TABSFieldDefs copy;
  EXPECT_EQ(NativeCode([&] { copy.Assign(t.Fields); }), 10424);

  // The base collection has no factory.
  TABSMetaObjectDefs base;
  try {
    base.InternalAddCreated();
    FAIL();
  } catch (const EABSException& e) {
    EXPECT_EQ(e.NativeError(), 30339);
    // The message names both the method and the class that did not supply it.
    EXPECT_NE(std::string(e.what()).find("'InternalAddCreated' is not overrided in class "
                                         "'TABSMetaObjectDefs'"),
              std::string::npos);
  }

  // Insert, Move, Delete and lookups by object id keep the order asked for.
  TABSIndexDefs& ix = t.Indexes;
  auto extra = std::make_unique<TABSIndexDef>();
  extra->SetName("Extra");
  extra->SetObjectID(99);
  // Insert at 0 shifts the two built indexes up. Move(0, 2) then puts Extra at position 2, and
  // lookup by object id follows it there.
  ix.Insert(0, std::move(extra));
  EXPECT_EQ(ix.GetDefNumberByObjectId(99), 0);
  ix.Move(0, 2);
  EXPECT_EQ(ix.Items(2)->Name(), "Extra");
  EXPECT_EQ(ix.GetDefByObjectId(99), ix.Items(2));
  ix.Delete(2);
  EXPECT_EQ(ix.GetDefNumberByName("extra"), -1);
  // After the delete two indexes remain, so position 5 is out of range.
  EXPECT_EQ(NativeCode([&] { ix.Items(5); }), 10272);
}

TEST(TableMetadata, ConstraintTypesWithoutAClassAreRefused) {
  TTableDefs t;
  BuildNameTable(t, 1, "Site");
  std::vector<uint8_t> bytes = Save(t, 3, -1);
  // The first constraint's type byte follows the constraint count, which
  // follows the fields and indexes.
  TTableDefs probe;
  // probe has the same fields and indexes but no constraints, so its stream differs only in the
  // constraint part.
  probe.Fields.Assign(t.Fields);
  probe.Indexes.Assign(t.Indexes);
  // probe's stream ends with its constraint count and then the two 4-byte roots. Taking off 8 + 4
  // gives the offset of the count, which is also where the full stream's count of 2 sits. The
  // first type byte follows it.
  const size_t prefix = Save(probe, 3, -1).size() - 8 - 4;  // without constraints
  ASSERT_EQ(DecodeInt32(bytes.data() + prefix), 2);
  // ctFK has no class to load into, nor do the values 5 and 255.
  for (uint8_t type : {uint8_t{ctFK}, uint8_t{5}, uint8_t{255}}) {
    std::vector<uint8_t> damaged = bytes;
    damaged[prefix + 4] = type;
    TTableDefs loaded;
    EXPECT_EQ(NativeCode([&] { Load(damaged, loaded); }), 30316) << int(type);
  }
  // Assign of a definition whose type names no class.
  class TForeign : public TABSConstraintDef {
   public:
    TForeign() : TABSConstraintDef(ctFK) {}
  };
  TABSConstraintDefs foreign;
  foreign.Add(std::make_unique<TForeign>());
  TABSConstraintDefs copy;
  EXPECT_EQ(NativeCode([&] { copy.Assign(foreign); }), 30035);
}

TEST(TableMetadata, DamagedStreamsFailWithEngineErrors) {
  TTableDefs t;
  BuildEverything(t);
  const std::vector<uint8_t> bytes = Save(t, 12, 13);
  // Every cut-off stream is refused.
  for (size_t size = 0; size < bytes.size(); ++size) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + size);
    TTableDefs loaded;
    const int code = NativeCode([&] { Load(cut, loaded); });
    EXPECT_NE(code, 0) << size;
  }
  // Huge or negative counts are refused before anything is allocated.
  for (int32_t count : {-1, INT32_MAX, 1 << 24}) {
    std::vector<uint8_t> damaged = bytes;
    EncodeInt32(damaged.data(), count);
    TTableDefs loaded;
    EXPECT_EQ(NativeCode([&] { Load(damaged, loaded); }), 30309) << count;
  }
  // Unknown storage and declared type codes of the first field.
  const size_t typeAt = 4 + 1 + 2 + 4;  // count, name "ID", object id
  for (auto [offset, value, code] : {std::tuple{typeAt, 0, 30008}, std::tuple{typeAt, 25, 30008},
                                     std::tuple{typeAt, 26, 30008}, std::tuple{typeAt + 1, 0, 30007},
                                     std::tuple{typeAt + 1, 37, 30007}}) {
    std::vector<uint8_t> damaged = bytes;
    damaged[offset] = static_cast<uint8_t>(value);
    TTableDefs loaded;
    EXPECT_EQ(NativeCode([&] { Load(damaged, loaded); }), code) << offset << " " << value;
  }
}

TEST(TableMetadata, RandomlyDamagedStreamsNeverEscapeAsAnythingElse) {
  TTableDefs t;
  BuildEverything(t);
  const std::vector<uint8_t> bytes = Save(t, 12, 13);
  std::mt19937 rng(12345);
  // The fixed seed makes any failure repeat. Each round overwrites 1 to 4 bytes at random
  // positions.
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> damaged = bytes;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
    TTableDefs loaded;
    // An exception other than EABSException escapes the loop and fails the test.
    try {
      Load(damaged, loaded);
      // Whatever loads must store again and load to the same definition.
      const std::vector<uint8_t> again = Save(loaded, 12, 13);
      TTableDefs reloaded;
      Load(again, reloaded);
      EXPECT_EQ(Save(reloaded, 12, 13), again);
    } catch (const EABSException&) {
    }
  }
}

TEST(TableMetadata, StoredInAMetadataFileCompressedWithZlib) {
  kestrel::test::TempDir dir;
  TABSDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir.File("m.rbp"), {}, 4056, 8);
  TTableDefs t;
  BuildBParty(t);
  const std::vector<uint8_t> bytes = Save(t, 8, 9);
  TABSInternalDBTransactedAccessFile file(&pm, ptTableMetaData);
  file.CreateFile(kSystemSessionID);
  // The bytes are written compressed with zlib. ApplyChanges commits them so that a second file
  // object can read them.
  file.WriteFile(kSystemSessionID, bytes.data(), 1, acaZLIB, static_cast<int32_t>(bytes.size()));
  pm.ApplyChanges(kSystemSessionID);

  TABSInternalDBTransactedAccessFile reopened(&pm, ptTableMetaData);
  reopened.OpenFile(file.StartPageNo());
  // The file reopened at the first file's start page must give back the uncompressed bytes
  // unchanged.
  const std::vector<uint8_t> back = reopened.ReadAll(0);
  EXPECT_EQ(back, bytes);
  TTableDefs loaded;
  Load(back, loaded);
  // IndexNomer is still the sixth index after the full trip through the file.
  EXPECT_EQ(loaded.Indexes.Items(5)->Name(), "IndexNomer");
}

}  // namespace
}  // namespace kestrel::engine
