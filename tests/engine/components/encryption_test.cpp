// Encrypted databases through the database component: every algorithm with
// tables, indexes and blobs; what is stored plain; the password questions.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/platform/os_file.h"
#include "engine/storage/cipher.h"
#include "engine/storage/page.h"
#include "engine/tables/cursor.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine {
namespace {

using kestrel::test::NativeCode;
using test::ReadFileBytes;
using test::TempDir;

constexpr const char* kPassword = "пароль 7";  // Cyrillic: goes through code page 1251

// One expected record of the Games table, used both to fill it and to compare against after
// reopening.
struct Row {
  int32_t score;
  std::string name;
  std::vector<uint8_t> blob;
};

// Builds the same 30 rows on every call, so a later call can check a database written by an
// earlier one.
std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (int i = 0; i < 30; ++i) {
    // Every fourth row has an empty blob; the others grow as 97*i*i bytes, e.g. 97 bytes for i=1
    // and 81577 for i=29, so both small and large blobs are stored.
    std::vector<uint8_t> blob(static_cast<size_t>(i % 4 == 0 ? 0 : 97 * i * i));
    for (size_t j = 0; j < blob.size(); ++j) blob[j] = static_cast<uint8_t>(j * 13 + i);
    // Scores run from -40 to 47. Since 7 and 30 share no factor, (i*7)%30 visits each of 0..29
    // once, so every name is distinct.
    rows.push_back({i * 3 - 40, "player " + std::to_string((i * 7) % 30), blob});
  }
  return rows;
}

// The unique ByID index follows the autoincrement field. ByName sorts Name ascending and Score
// descending, which makes a second tree to encrypt and check.
void CreateGames(TABSDatabase& db) {
  TABSFieldDefs fields;
  TABSFieldDef* id = fields.AddCreated();
  id->SetName("ID");
  id->SetFieldDefDataType(aftAutoIncInteger, 0);
  TABSFieldDef* name = fields.AddCreated();
  name->SetName("Name");
  name->SetFieldDefDataType(aftString, 30);
  TABSFieldDef* score = fields.AddCreated();
  score->SetName("Score");
  score->SetFieldDefDataType(aftInteger, 0);
  TABSFieldDef* data = fields.AddCreated();
  data->SetName("Data");
  data->SetFieldDefDataType(aftBlob, 0);
  TABSIndexDefs indexes;
  TABSIndexDef* byId = indexes.AddCreated();
  byId->SetName("ByID");
  byId->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
  byId->SetUnique(true);
  TABSIndexDef* byName = indexes.AddCreated();
  byName->SetName("ByName");
  byName->AssignByNames({"Name", "Score"}, {"ASC", "DESC"}, {"CASE", "CASE"});
  // The table is created through a cursor on db.Handle(), so db must already be open.
  TABSLocalCursor c(db.Handle(), "Games");
  c.CreateTable(fields, indexes, TABSConstraintDefs{});
}

// The table finds its database by the name given to SetDatabaseName, and the index is chosen
// before Open.
std::unique_ptr<TABSTable> OpenGames(const std::string& databaseName, const std::string& index) {
  auto t = std::make_unique<TABSTable>();
  t->SetDatabaseName(databaseName);
  t->SetTableName("Games");
  t->SetIndexName(index);
  t->Open();
  return t;
}

// Pages whose stored header says they are plain must be exactly the map
// pages, the active sessions file and the table locks files.
void ExpectPlainAndEncryptedPages(const std::string& path, uint8_t algo) {
  const std::string bytes = ReadFileBytes(path);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  // The file's page size is read from offset 26 of its header.
  const int32_t pageSize = DecodeFixed16(b + 26);
  std::map<uint16_t, int> seen;
  // Pages are taken from offset 380 in steps of the page size; a partial page at the end is not
  // read.
  for (size_t at = 380; at + static_cast<size_t>(pageSize) <= bytes.size(); at += static_cast<size_t>(pageSize)) {
    const uint8_t* h = b + at;
    // Removed pages and pages of unknown type are neither counted nor checked.
    if (DecodeInt32(h + 4) == kRemovedPageState || DecodeFixed16(h + 8) == ptUnknown) continue;
    const uint16_t type = DecodeFixed16(h + 8);
    ++seen[type];
    // These four types must be stored plain. Every other type is expected to carry the algorithm
    // in byte 20 and a nonzero value in the four bytes at offset 14. For algorithm 0 the byte
    // matches plain pages, so only the four-byte field tells them apart.
    const bool plain = type == ptPFS || type == ptEAM || type == ptActiveSessionList || type == ptTableLocks;
    if (plain) {
      EXPECT_EQ(h[20], 0) << "type " << type;
      EXPECT_EQ(DecodeFixed32(h + 14), 0u) << "type " << type;
    } else {
      EXPECT_EQ(h[20], algo) << "type " << type;
      EXPECT_NE(DecodeFixed32(h + 14), 0u) << "type " << type;
    }
  }
  // Each listed type must appear at least once, so the data written must have produced map,
  // directory, metadata, record, blob and index pages.
  for (uint16_t type : {ptPFS, ptEAM, ptFileSystemDirectory, ptActiveSessionList, ptTableList, ptTableLocks,
                        ptTableMetaData, ptTableMostUpdated, ptTableRecord, ptTableBlob, ptTableIndex}) {
    EXPECT_GT(seen[type], 0) << "no page of type " << type;
  }
}

class EncryptedDatabase : public ::testing::Test {
 protected:
  // Password and algorithm are set before CreateDatabase. The database is closed at the end, so
  // later steps work on a closed file.
  void Create(uint8_t algo, const std::string& name) {
    path = dir.File(name + ".rbp");
    db.SetDatabaseName(name);
    db.SetDatabaseFileName(path);
    db.Password = kPassword;
    db.CryptoAlgorithm = algo;
    db.CreateDatabase();
    db.Open();
    CreateGames(db);
    auto games = OpenGames(name, "ByID");
    // Rows are posted through ByID with no ID set, so the autoincrement gives them IDs 1 to 30 in
    // Rows() order.
    for (const Row& r : Rows()) {
      games->Append();
      games->FieldByName("Name")->SetValue(r.name);
      games->FieldByName("Score")->SetValue(r.score);
      games->FieldByName("Data")->SetBlob(r.blob);
      games->Post();
    }
    games->Close();
    db.Close();
  }

  TempDir dir;
  std::string path;
  TABSDatabase db;
};

TEST_F(EncryptedDatabase, EveryAlgorithmKeepsRecordsIndexesAndBlobs) {
  // Each algorithm from 0 up to kCryptoAlgorithmCount-1 gets its own file name.
  for (uint8_t algo = 0; algo < kCryptoAlgorithmCount; ++algo) {
    SCOPED_TRACE(CryptoAlgorithmName(algo));
    const std::string name = "enc_" + std::to_string(algo);
    Create(algo, name);
    ExpectPlainAndEncryptedPages(path, algo);

    TABSDatabase reopened;
    reopened.SetDatabaseName(name + "_r");
    reopened.SetDatabaseFileName(path);
    reopened.Password = kPassword;
    // A different algorithm is asked for on purpose; after Open the component must report the one
    // stored in the file.
    reopened.CryptoAlgorithm = algo == 0 ? 1 : 0;  // the file's own choice wins
    reopened.Open();
    EXPECT_EQ(reopened.CryptoAlgorithm, algo);
    auto games = OpenGames(name + "_r", "ByID");
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(games->RecordCount(), static_cast<int64_t>(rows.size()));
    size_t i = 0;
    // ByID order equals the order of posting, because IDs were given in that order.
    for (games->First(); !games->Eof(); games->Next(), ++i) {
      EXPECT_EQ(std::get<std::string>(games->FieldByName("Name")->GetValue()), rows[i].name);
      EXPECT_EQ(std::get<int32_t>(games->FieldByName("Score")->GetValue()), rows[i].score);
      EXPECT_EQ(games->FieldByName("Data")->GetBlob(), rows[i].blob) << i;
    }
    games->SetIndexName("ByName");
    std::string last;
    for (games->First(); !games->Eof(); games->Next()) {
      const std::string n = std::get<std::string>(games->FieldByName("Name")->GetValue());
      // last starts empty, so the first name always passes; after that, names must not decrease.
      EXPECT_LE(last, n);
      last = n;
    }
    games->CheckIntegrity();
    games->Close();
    reopened.Close();
  }
}

TEST_F(EncryptedDatabase, PasswordQuestionsAndSecondSession) {
  Create(craTwofish_128, "pw");
  TABSDatabase other;
  other.SetDatabaseName("pw_other");
  other.SetDatabaseFileName(path);

  // In silent mode a wrong password fails with 30445 and the handler is never called.
  other.SilentMode = true;
  other.Password = "wrong";
  int asked = 0;
  // The comma expression counts the call and returns false, which declines the question.
  other.OnPassword = [&](TABSDatabase&) { return ++asked, false; };
  EXPECT_EQ(NativeCode([&] { other.Open(); }), 30445);
  EXPECT_EQ(asked, 0);  // silent mode asks nobody

  other.SilentMode = false;
  EXPECT_EQ(NativeCode([&] { other.Open(); }), 30445);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(other.Password, "wrong");  // a declined question changes nothing

  // A wrong answer asks again; the right one opens.
  asked = 0;
  // Returning true asks for another try with the new password: the first answer is wrong, the
  // second right, so the handler runs twice.
  other.OnPassword = [&](TABSDatabase& d) {
    d.Password = ++asked == 1 ? "still wrong" : kPassword;
    return true;
  };
  other.Open();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(other.CryptoAlgorithm, craTwofish_128);

  // The file is open; a second component with another password is refused.
  TABSDatabase third;
  third.SetDatabaseName("pw_third");
  third.SetDatabaseFileName(path);
  third.Password = "not it";
  third.SilentMode = true;
  // While other holds the file open, a component with a different password fails with 20298 and
  // stays disconnected; with the right password it opens alongside.
  EXPECT_EQ(NativeCode([&] { third.Open(); }), 20298);
  EXPECT_FALSE(third.Connected());
  third.Password = kPassword;
  third.Open();
  third.Close();
  other.Close();
}

TEST_F(EncryptedDatabase, PasswordOutsideTheCodePageIsRefusedWithoutQuotingIt) {
  path = dir.File("cp.rbp");
  db.SetDatabaseName("cp");
  db.SetDatabaseFileName(path);
  // The Chinese characters cannot be written in the code page.
  db.Password = "密码secret";
  try {
    db.CreateDatabase();
    ADD_FAILURE() << "password accepted";
  } catch (const std::exception& e) {
    // The error must not quote the password, but must name the code page as the cause.
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("code page"), std::string::npos);
  }
  // A refused password leaves no file behind.
  EXPECT_FALSE(platform::FileExists(path));
}

void ExpectRows(const std::string& databaseName) {
  auto games = OpenGames(databaseName, "ByID");
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(games->RecordCount(), static_cast<int64_t>(rows.size()));
  size_t i = 0;
  for (games->First(); !games->Eof(); games->Next(), ++i) {
    // IDs 1 to 30 in ByID order prove the autoincrement values survived the rewrite.
    EXPECT_EQ(std::get<int32_t>(games->FieldByName("ID")->GetValue()), static_cast<int32_t>(i + 1));
    EXPECT_EQ(std::get<std::string>(games->FieldByName("Name")->GetValue()), rows[i].name);
    EXPECT_EQ(std::get<int32_t>(games->FieldByName("Score")->GetValue()), rows[i].score);
    EXPECT_EQ(games->FieldByName("Data")->GetBlob(), rows[i].blob) << i;
  }
  games->CheckIntegrity();
  games->SetIndexName("ByName");
  games->CheckIntegrity();
  // The counter came along: the next record continues the numbering.
  games->Append();
  games->FieldByName("Name")->SetValue(std::string("next"));
  games->Post();
  // The new record must get ID 31. Deleting it keeps RecordCount at 30 for the next call.
  EXPECT_EQ(std::get<int32_t>(games->FieldByName("ID")->GetValue()), static_cast<int32_t>(rows.size() + 1));
  games->Delete();
}

TEST_F(EncryptedDatabase, PasswordChangesAndCompactionKeepEveryRecordAndIndex) {
  Create(craRijndael_128, "rw");
  std::vector<std::string> events;
  int lastPercent = -1;
  db.OnLongOperationBefore = [&](TABSDatabase&, TABSLongOperation op) { events.push_back("before " + std::to_string(int(op))); };
  db.OnLongOperationAfter = [&](TABSDatabase&, TABSLongOperation op) { events.push_back("after " + std::to_string(int(op))); };
  // Within one operation the percentages must strictly rise; lastPercent is reset before each
  // step.
  db.OnLongOperationProgress = [&](TABSDatabase&, TABSLongOperation, int percent) {
    EXPECT_GT(percent, lastPercent);
    lastPercent = percent;
    return true;
  };
  struct Step {
    std::function<void()> run;
    std::string password;
    uint8_t algo;
    bool encrypted;
  };
  // The steps change the algorithm, compact, remove encryption with an empty password and
  // algorithm 0, change the settings to 8192-byte pages, and encrypt again.
  const Step steps[] = {
      {[&] { db.ChangePassword("новый", craSquare); }, "новый", craSquare, true},
      {[&] { db.CompactDatabase(); }, "новый", craSquare, true},
      {[&] { db.ChangePassword("", 0); }, "", 0, false},
      {[&] { db.ChangeDatabaseSettings(8192, 16, 100); }, "", 0, false},
      {[&] { db.ChangePassword(kPassword, craDES_Triple); }, kPassword, craDES_Triple, true},
  };
  for (const Step& step : steps) {
    lastPercent = -1;
    step.run();
    // Every operation must end by reporting 100.
    EXPECT_EQ(lastPercent, 100);
    EXPECT_EQ(db.Password, step.password);
    const std::string bytes = ReadFileBytes(path);
    // Header byte 43 must be 0xFF for an encrypted file and 0 for a plain one; byte 78 must hold
    // the algorithm.
    EXPECT_EQ(static_cast<uint8_t>(bytes[43]), step.encrypted ? 0xFF : 0);
    if (step.encrypted) {
      EXPECT_EQ(static_cast<uint8_t>(bytes[78]), step.algo);
      ExpectPlainAndEncryptedPages(path, step.algo);
    }
    // The operations work on the closed file, so each step reopens it to check the rows and then
    // closes it again.
    db.Open();
    ExpectRows(db.DatabaseName());
    db.Close();
  }
  // The page size set in the fourth step must survive the final password change.
  EXPECT_EQ(DecodeFixed16(reinterpret_cast<const uint8_t*>(ReadFileBytes(path).data()) + 26), 8192);
  // Each step must report exactly one before and one after.
  EXPECT_EQ(events.size(), 2 * std::size(steps));
  EXPECT_EQ(events.front(), "before 1");
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator{}), 1);
}

TEST_F(EncryptedDatabase, FailureMidwayLeavesTheOldFileByteForByte) {
  Create(craBlowfish, "fail");
  const std::string before = ReadFileBytes(path);
  int after = 0;
  db.OnLongOperationAfter = [&](TABSDatabase&, TABSLongOperation) { ++after; };
  // A stop answered by the user, and a failure thrown from inside the copy.
  const std::function<bool(TABSDatabase&, TABSLongOperation, int)> failures[] = {
      [](TABSDatabase&, TABSLongOperation, int percent) { return percent < 50; },
      [](TABSDatabase&, TABSLongOperation, int percent) -> bool {
        if (percent >= 60) throw EABSException(30361, "Injected write failure");
        return true;
      },
  };
  for (const auto& failure : failures) {
    db.OnLongOperationProgress = failure;
    // Both operations must fail under each failure. The file must stay byte for byte as it was,
    // the password unchanged, and no extra file may be left.
    EXPECT_ANY_THROW(db.ChangePassword("other", craRijndael_256));
    EXPECT_ANY_THROW(db.CompactDatabase());
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(db.Password, kPassword);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator{}), 1);
  }
  // Two failures times two operations: the after event fires even when an operation fails.
  EXPECT_EQ(after, 4);
  // The handler is cleared so the final open and the row checks are not stopped by it.
  db.OnLongOperationProgress = nullptr;
  db.Open();
  ExpectRows(db.DatabaseName());
  db.Close();
}

}  // namespace
}  // namespace kestrel::engine
