// Damaged files, one table of cases: each damage made in a sound game
// database and what `check` must report about it (an error, or a warning
// where the engine opens the file unharmed), and for damage that loses
// records, what export must do.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "app/android/android_side.h"
#include "app/app_error.h"
#include "app/conversion_run.h"
#include "app/inspect/engine_file.h"
#include "app/windows/engine_record_set.h"
#include "app/inspect/file_check.h"
#include "app/inspect/inspect_commands.h"
#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/platform/code_page.h"
#include "engine/platform/coding.h"
#include "engine/platform/os_file.h"
#include "engine/records/field_defs.h"
#include "engine/records/index_defs.h"
#include "engine/index/record_page.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/system_files.h"
#include "engine/tables/cursor.h"
#include "tests/app/inspect/inspect_fixture.h"
#include "tests/app/windows/quiet_window.h"
#include "tests/support/temp_dir.h"

namespace kestrel::app::inspect {
namespace {

using kestrel::test::TemplateDatabase;
using test::Capture;

// Each page starts with this many header bytes; Data() adds them to reach a page's data area, and
// the export test uses them to find a record page's first data byte.
constexpr int kPageHeaderBytes = 40;

// Where things lie in the sound file the cases damage.
struct Layout {
  // FirstPage is the file offset of page 0, and the rest are page numbers or sizes read from the
  // sound file; a -1 default stays if SetUpTestSuite never finds that item.
  int64_t FirstPage = 0;
  int32_t PageSize = 0;
  int32_t TotalPages = 0;
  int32_t LastUsedPageNo = 0;
  int32_t NomerRoot = -1;
  int32_t TableListPage = -1;
  int32_t GamesMetaDataPage = -1;
  int32_t GamesRecordPage = -1;  // the first record page of BParty
  int32_t RecordSize = 0;
  int32_t RecordsPerPage = 0;
  // Byte offset of the Pos_mas field inside one record on disk, used to copy one record's value
  // over another's.
  int32_t PosMasOffset = 0;
};

// Holds a copy of the file's bytes for one case to change in memory; nothing reaches the disk
// until the destructor writes the whole buffer back, so damage must be made in a scope that ends
// before check runs.
class DamagedFile {
 public:
  DamagedFile(const std::string& path, const Layout& layout) : FPath(path), L(layout) {
    FBytes = kestrel::test::ReadFileBytes(path);
  }
  ~DamagedFile() { kestrel::test::WriteFileBytes(FPath, FBytes); }
  // With a 100-byte prefix and 4096-byte pages, page 3 starts at 100 + 3 * 4096 = 12388; the cast
  // keeps large page numbers from overflowing int32.
  int64_t Page(int32_t pageNo) const { return L.FirstPage + static_cast<int64_t>(pageNo) * L.PageSize; }
  int64_t Data(int32_t pageNo, int32_t byte) const { return Page(pageNo) + kPageHeaderBytes + byte; }
  // Overwrites bytes.size() bytes starting at at; inside the buffer the length stays the same, so
  // the offsets of later pages do not move.
  void Put(int64_t at, const std::string& bytes) { FBytes.replace(static_cast<size_t>(at), bytes.size(), bytes); }
  // Uses the engine's own 4-byte encoding, so the damaged field reads back exactly as the engine
  // would store it.
  void Put32(int64_t at, int32_t v) {
    uint8_t b[4];
    engine::EncodeInt32(b, v);
    Put(at, std::string(reinterpret_cast<char*>(b), 4));
  }
  // at() throws std::out_of_range for an offset past the end instead of writing outside the
  // buffer.
  uint8_t& Byte(int64_t at) { return reinterpret_cast<uint8_t&>(FBytes.at(static_cast<size_t>(at))); }
  std::string& Bytes() { return FBytes; }
  const Layout& L;

 private:
  std::string FPath;
  std::string FBytes;
};

struct Case {
  const char* Name;
  std::function<void(DamagedFile&)> Damage;
  bool Error;            // an error (check fails), else a warning only
  const char* Expected;  // in the report
  // In the failure of a conversion to Android, for damage that loses
  // records; nullptr where the case does not try one.
  const char* Convert = nullptr;
};

class CheckDamageTest : public ::testing::TestWithParam<Case> {
 protected:
  // Runs once for all cases: adds 300 games, keeps the sound bytes for TearDown to restore, and
  // reads the Layout through the engine's own structures.
  static void SetUpTestSuite() {
    FDb = new TemplateDatabase();
    std::vector<test::Game> games;
    for (uint32_t i = 1; i <= 300; ++i) {
      // Game 50 gets 9050 bytes of value 50 and game 7 gets 107 bytes of value 7, so every 50th
      // game has a far larger blob; games divisible by 3 get no comment.
      std::vector<uint8_t> blob(i % 50 == 0 ? 9000 + i : 100 + i % 400, static_cast<uint8_t>(i));
      games.push_back({i, blob, i % 3 ? "comment" : ""});
    }
    test::AddGames(*FDb, games);
    test::AddPlayers(*FDb, {{1, u"Ivanov"}, {2, u"Petrov"}});
    FDb->Database().Close();
    FSound = kestrel::test::ReadFileBytes(FDb->Path());

    InspectedDatabase db(FDb->Path());
    engine::TABSDiskPageManager& pm = db.PageManager();
    FLayout.FirstPage = pm.OffsetToFirstPage();
    FLayout.PageSize = pm.DBHeader().PageSize;
    FLayout.TotalPages = pm.DBHeader().TotalPageCount;
    FLayout.LastUsedPageNo = pm.DBHeader().LastUsedPageNo;
    auto games_table = db.OpenTable("BParty");
    const engine::TABSLocalCursor& cursor = *games_table->Handle();
    FLayout.NomerRoot = cursor.IndexDefs().GetIndexDefByName("IndexNomer")->RootPageNo();
    FLayout.RecordSize = cursor.FieldDefs().GetDiskRecordBufferSize();
    FLayout.RecordsPerPage = engine::CalcMaxRecordsOnPage(pm.PageDataSize(), FLayout.RecordSize);
    for (int32_t i = 0; i < cursor.FieldDefs().Count(); ++i) {
      if (cursor.FieldDefs().Items(i)->Name() == "Pos_mas") FLayout.PosMasOffset = cursor.FieldDefs().Items(i)->DiskOffset();
    }
    engine::TABSSystemDirectory directory(&pm);
    directory.LoadDirectory();
    FLayout.TableListPage = directory.GetFileFirstPageNo(engine::dbftTablesList);
    engine::TABSTableListFile list(&pm);
    list.OpenFile(FLayout.TableListPage);
    list.Load();
    for (const auto& item : list.Items()) {
      if (item.TableName == "BParty") FLayout.GamesMetaDataPage = item.MetaDataFilePageNo;
    }
    // Takes the first page whose 16-bit field at header byte 8 is 10 and whose 32-bit field at
    // byte 22 is 1; the loop stops as soon as one is found.
    for (int32_t p = 0; p < FLayout.TotalPages && FLayout.GamesRecordPage < 0; ++p) {
      const auto* h = reinterpret_cast<const uint8_t*>(FSound.data() + FLayout.FirstPage +
                                                       static_cast<int64_t>(p) * FLayout.PageSize);
      if (engine::DecodeFixed16(h + 8) == 10 && engine::DecodeInt32(h + 22) == 1) FLayout.GamesRecordPage = p;
    }
  }
  static void TearDownTestSuite() {
    delete FDb;
    FDb = nullptr;
  }
  // Writes the sound bytes back after each test, so one case's damage does not reach the next.
  void TearDown() override { kestrel::test::WriteFileBytes(FDb->Path(), FSound); }

  static TemplateDatabase* FDb;
  static std::string FSound;
  static Layout FLayout;
};

TemplateDatabase* CheckDamageTest::FDb = nullptr;
std::string CheckDamageTest::FSound;
Layout CheckDamageTest::FLayout;

TEST_P(CheckDamageTest, IsReported) {
  const Case& c = GetParam();
  {
    DamagedFile file(FDb->Path(), FLayout);
    c.Damage(file);
  }
  const auto r = Capture([&](auto& out, auto& err) { return RunCheck(FDb->Path(), out, err); });
  const std::string report = r.Out + r.Err;
  EXPECT_EQ(r.Status, c.Error ? kExitFailure : kExitOk) << report;
  const std::string kind = c.Error ? "error: " : "warning: ";
  const size_t at = report.find(c.Expected);
  ASSERT_NE(at, std::string::npos) << report;
  // A message found in standard output must sit on a line that starts with the error or warning
  // prefix; one found only in standard error is accepted as it is.
  if (r.Out.find(c.Expected) != std::string::npos) {
    // When no newline precedes the message, rfind returns npos and npos + 1 wraps to 0, the start
    // of the report.
    const size_t line = report.rfind('\n', at) + 1;
    EXPECT_EQ(report.compare(line, kind.size(), kind), 0) << report;
  }
}

// Header fields by their offsets in the database header.
constexpr int64_t kTotalPageCountAt = 30, kLastUsedPageNoAt = 34, kWriteChangesStateAt = 42, kReservedAt = 44;
constexpr int64_t kCryptoHeaderAt = 76, kLockedBytesAt = 356, kLastObjectIDAt = 376;

// Two cases can share one damage: RecordSlotBitCleared and IndexEntryForRemovedRecord clear the
// same bit and look for different fragments of the same report.
const Case kCases[] = {
    {"UnfinishedCommit", [](DamagedFile& f) { f.Byte(kWriteChangesStateAt) = 1; }, true,
     "database header field WriteChangesState found 1, expected 2"},
    {"LastUsedPageNoBelowMaps", [](DamagedFile& f) { f.Put32(kLastUsedPageNoAt, f.L.LastUsedPageNo - 3); }, true,
     "field LastUsedPageNo found"},
    {"TotalPageCountBeyondFile", [](DamagedFile& f) { f.Put32(kTotalPageCountAt, f.L.TotalPages + 2); }, true,
     "field TotalPageCount found"},
    {"BytesAfterLastPage", [](DamagedFile& f) { f.Bytes().append(100, '\0'); }, false, "bytes after the last page"},
    {"ReservedHeaderBytes", [](DamagedFile& f) { f.Byte(kReservedAt + 3) = 7; }, false,
     "database header field Reserved found byte 3 = 7, expected 0"},
    {"CryptoHeaderInPlainFile", [](DamagedFile& f) { f.Byte(kCryptoHeaderAt + 10) = 1; }, false,
     "crypto header byte 10 found 1, expected 0 in a plain file"},
    {"LockedByteSet", [](DamagedFile& f) { f.Byte(kLockedBytesAt + 2) = 1; }, false,
     "locked bytes field FSMByte found 1, expected 0"},
    {"LastObjectIDBelowTables", [](DamagedFile& f) { f.Put32(kLastObjectIDAt, 5); }, true,
     "last object ID found 5, expected at least"},
    {"MapPageSignature", [](DamagedFile& f) { f.Byte(f.Page(1)) = 'X'; }, true,
     "free-space map page 1 field Signature found \"XBSP\""},
    {"ExtentMapDisagreesWithPfs", [](DamagedFile& f) { f.Byte(f.Data(1, 0)) ^= 2; }, false, "extent 0 (pages 0 to"},
    {"ReachedPageRemoved", [](DamagedFile& f) { f.Put32(f.Page(f.L.NomerRoot) + 4, 0x7FFFFFFF); }, true,
     "(a removed page)"},
    {"ChecksumInPlainFile", [](DamagedFile& f) { f.Put32(f.Page(f.L.NomerRoot) + 14, 5); }, false,
     "field CRC32 found 5, expected 0 in a plain file"},
    {"TableNameWithNul", [](DamagedFile& f) { f.Byte(f.Data(f.L.TableListPage, 10 + 1 + 2)) = 0; }, true,
     "holds a NUL byte at 2"},
    // The list's Size and DecompressedSize both cut, as a short write leaves them.
    {"TableListCut",
     [](DamagedFile& f) {
       // Both fields get a size 100 bytes past seven entries of 272, so the size is no whole
       // number of entries.
       f.Put32(f.Data(f.L.TableListPage, 1), 272 * 7 + 100);
       f.Put32(f.Data(f.L.TableListPage, 5), 272 * 7 + 100);
     },
     true, "expected a multiple of 272"},
    {"TableListEmptied",
     [](DamagedFile& f) {
       // With both sizes zero, the list names no table, which check reports as a lost table.
       f.Put32(f.Data(f.L.TableListPage, 1), 0);
       f.Put32(f.Data(f.L.TableListPage, 5), 0);
     },
     true, "the table list lost a table"},
    {"DefinitionFileLongerThanChain", [](DamagedFile& f) { f.Put32(f.Data(f.L.GamesMetaDataPage, 1), 50000); },
     true, "field Size found 50000 bytes"},
    {"RecordSlotBitCleared",
     [](DamagedFile& f) { f.Byte(f.Data(f.L.GamesRecordPage, 0)) &= static_cast<uint8_t>(~1u); }, true,
     "299 records found on its record pages, the table's stored count (field RecordCount) is 300",
     "Table BParty, opening it and reading its first record: Cannot retrieve record - Native error: 10026"},
    {"RecordSlotBitClearedMidTable",
     [](DamagedFile& f) { f.Byte(f.Data(f.L.GamesRecordPage, 0)) &= static_cast<uint8_t>(~(1u << 5)); }, true,
     "299 records found on its record pages, the table's stored count (field RecordCount) is 300",
     "Table BParty, reading record 6: Cannot retrieve record - Native error: 10026"},
    {"IndexEntryForRemovedRecord",
     [](DamagedFile& f) { f.Byte(f.Data(f.L.GamesRecordPage, 0)) &= static_cast<uint8_t>(~1u); }, true,
     "which is not a live record"},
    // The root of the small IndexNomer is its only leaf; one entry's key
    // changed so that it no longer matches its record.
    {"IndexKeyDisagreesWithRecord",
     [](DamagedFile& f) {
       // Reads the leaf's layout from its data area: byte 1 must be 1 for a leaf, bytes 12 and 13
       // give the key size low byte first, and byte 11 decides whether each entry carries 6 more
       // bytes.
       const int64_t data = f.Data(f.L.NomerRoot, 0);
       ASSERT_EQ(f.Byte(data + 1), 1) << "the root is not a leaf";
       const int32_t keySize = f.Byte(data + 12) | (f.Byte(data + 13) << 8);
       const int32_t entry = keySize + 6 + (f.Byte(data + 11) ? 6 : 0);
       // Flips one bit in the last key byte of the entry at index 10, with entries starting 18
       // bytes into the data; for a key size of 4 and byte 11 clear, each entry is 10 bytes and
       // the byte changed is at 18 + 100 + 3 = 121.
       f.Byte(data + 18 + 10 * entry + keySize - 1) ^= 0x40;
     },
     true, "is not found by its key in index IndexNomer"},
    {"BlobNamedByTwoRecords",
     [](DamagedFile& f) {
       // Skips the slot bitmap at the start of the record page's data, one bit per record rounded
       // up to whole bytes: 30 records per page need (30 + 7) / 8 = 4 bytes.
       const int64_t slots = f.Data(f.L.GamesRecordPage, (f.L.RecordsPerPage + 7) / 8);
       // Copies 6 bytes from the second record's Pos_mas over the first record's, so two records
       // name the same blob.
       f.Put(slots + f.L.PosMasOffset,
             f.Bytes().substr(static_cast<size_t>(slots + f.L.RecordSize + f.L.PosMasOffset), 6));
     },
     true, "is named by record"},
};

// A conversion of the damaged file stops naming the table and the record
// where its walk failed, and says so instead of leaving a short copy.
TEST_P(CheckDamageTest, ConversionNamesTheTable) {
  const Case& c = GetParam();
  if (c.Convert == nullptr) GTEST_SKIP() << "no conversion for this damage";
  {
    DamagedFile file(FDb->Path(), FLayout);
    c.Damage(file);
  }
  // Converts the damaged file to Android through the engine-backed Windows side; a failure is
  // expected, and its text is taken from CurrentError rather than from the exception.
  app::testing::QuietWindow window;
  window.Source = FDb->Path();
  window.ToAndroid = true;
  AndroidSide android;
  EngineWindowsSide windows;
  std::string failure;
  try {
    ConversionRun(window, android.Objects(), windows.Objects()).Run();
  } catch (const std::exception& e) {
    failure = CurrentError().Message;
  }
  // A run that did not throw leaves failure empty, which fails this check.
  EXPECT_NE(failure.find(c.Convert), std::string::npos) << failure;
  int error = 0;
  // Deletes the converted copy, named as the source plus n, so the next case starts without it;
  // the error code is not checked.
  engine::platform::DeleteFileAt(FDb->Path() + "n", error);
}

// Each case's Name becomes the test name, so names must be unique and made of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, CheckDamageTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Records the walk does not find are lost to every copy: export says so and
// fails instead of writing a short table.
TEST(CheckDamage, ExportFailsWhenRecordsAreLost) {
  // Uses its own 50-game database, so this test never touches the suite's shared file.
  TemplateDatabase fixture;
  std::vector<test::Game> games;
  for (uint32_t i = 1; i <= 50; ++i) games.push_back({i, std::vector<uint8_t>(100, 1), ""});
  test::AddGames(fixture, games);
  fixture.Database().Close();
  int64_t firstPage = 0;
  int32_t pageSize = 0, total = 0;
  {
    InspectedDatabase db(fixture.Path());
    firstPage = db.PageManager().OffsetToFirstPage();
    pageSize = db.PageManager().DBHeader().PageSize;
    total = db.PageManager().DBHeader().TotalPageCount;
  }
  std::string bytes = kestrel::test::ReadFileBytes(fixture.Path());
  // Clears the lowest slot bit of the first record page found by the same header test as
  // SetUpTestSuite, which removes one record while the stored count stays 50.
  for (int32_t p = 0; p < total; ++p) {
    const auto* h = reinterpret_cast<const uint8_t*>(bytes.data() + firstPage + static_cast<int64_t>(p) * pageSize);
    if (engine::DecodeFixed16(h + 8) == 10 && engine::DecodeInt32(h + 22) == 1) {
      bytes[static_cast<size_t>(firstPage + static_cast<int64_t>(p) * pageSize + kPageHeaderBytes)] &= ~1;
      break;
    }
  }
  kestrel::test::WriteFileBytes(fixture.Path(), bytes);
  // Both text formats must fail with the same count message: 49 records found against a stored 50.
  for (const char* format : {"csv", "json"}) {
    ExportOptions options{fixture.Path(), "BParty", format, ""};
    const auto r = Capture([&](auto& out, auto& err) { return RunExport(options, out, err); });
    EXPECT_EQ(r.Status, kExitFailure) << format;
    EXPECT_NE(r.Err.find("table BParty: 49 records read, but the table's stored count is 50"), std::string::npos)
        << r.Err;
  }
  kestrel::test::TempDir dir;
  ExportOptions options{fixture.Path(), "BParty", "sqlite", dir.File("out.sqlite")};
  const auto r = Capture([&](auto& out, auto& err) { return RunExport(options, out, err); });
  EXPECT_EQ(r.Status, kExitFailure);
  // No out.sqlite may remain after the failure, so no short table is left to be taken as complete.
  EXPECT_FALSE(engine::platform::FileExists(dir.File("out.sqlite")));
}

}  // namespace
}  // namespace kestrel::app::inspect

namespace kestrel::app::inspect {
namespace {

// A compressed blob whose stored size no longer matches its blocks (the
// value would come out short or empty): check names the record and field,
// and export fails instead of writing a wrong value.
TEST(CheckDamage, BlobOfAnotherSizeThanStoredIsAnError) {
  using namespace kestrel::engine;
  kestrel::test::TempDir dir;
  const std::string path = dir.File("blobs.rbp");
  {
    TABSDatabase db;
    db.SetDatabaseName("check_damage_blobs");
    db.SetDatabaseFileName(path);
    db.CreateDatabase();
    db.Open();
    TABSTable t;
    t.SetDatabaseName("check_damage_blobs");
    t.SetTableName("T");
    // The blob field uses ZLIB compression, so check must decompress each value to read it.
    t.FieldDefs = {{"n", aftInteger}, {"b", aftBlob, 0, false, acaZLIB, 5}};
    t.CreateTable();
    t.Open();
    for (int32_t n = 1; n <= 3; ++n) {
      t.Append();
      t.FieldByName("n")->SetValue(n);
      std::vector<uint8_t> value(3001);
      // Each value is 3001 bytes of a repeating 8-character pattern, with every third byte raised
      // by n so that the three records' values differ.
      for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>("e2e4e7e5"[i % 8] + n * (i % 3 == 0));
      t.FieldByName("b")->SetBlob(value);
      t.Post();
    }
    t.Close();
    db.Close();
  }
  // The file is sound before the damage, so the failure below can come only from the changed size.
  ASSERT_EQ(Capture([&](auto& out, auto& err) { return RunCheck(path, out, err); }).Status, kExitOk);

  // The stored entry: NumBlocks 1, DataSize, UncompressedSize 3001.
  std::string bytes = kestrel::test::ReadFileBytes(path);
  const std::string size(reinterpret_cast<const char*>("\xb9\x0b\0\0\0\0\0\0"), 8);
  const std::string one("\x01\0\0\0", 4);
  // Looks for the 8-byte size field whose entry holds NumBlocks 1 twelve bytes before it, skipping
  // matches in the first 12 bytes and matches without that value.
  size_t at = bytes.find(size);
  while (at != std::string::npos && (at < 12 || bytes.compare(at - 12, 4, one) != 0)) at = bytes.find(size, at + 1);
  ASSERT_NE(at, std::string::npos);
  // Only the two low bytes change; the rest of the 8-byte field stays zero.
  bytes[at] = static_cast<char>(0xac);  // 3500
  bytes[at + 1] = 0x0d;
  kestrel::test::WriteFileBytes(path, bytes);

  const auto r = Capture([&](auto& out, auto& err) { return RunCheck(path, out, err); });
  EXPECT_EQ(r.Status, kExitFailure) << r.Out;
  EXPECT_NE(r.Out.find("field b: the value cannot be read: Decompress buffer failed. UncompSize = 3001, "
                       "Header.UncompSize = 3500"),
            std::string::npos)
      << r.Out;
  ExportOptions options{path, "T", "csv", ""};
  const auto e = Capture([&](auto& out, auto& err) { return RunExport(options, out, err); });
  EXPECT_EQ(e.Status, kExitFailure);
  // Export fails with the engine's native error for the same damage instead of writing a short
  // value.
  EXPECT_NE(e.Err.find("Native error: 10088"), std::string::npos) << e.Err;
}

}  // namespace
}  // namespace kestrel::app::inspect
