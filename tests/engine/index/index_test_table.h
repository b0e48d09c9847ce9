// A small table for index tests: fields, a record manager on a fresh
// database file, a temporary page manager, and the index and constraint
// managers over them. Record changes follow the table data's order: record
// manager first on insert, index manager around the rewrite on update, index
// manager before the record manager on delete.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/abs_exception.h"
#include "engine/index/constraint_manager.h"
#include "engine/index/index_manager.h"
#include "engine/index/indexed_table.h"
#include "engine/io/memory_stream.h"
#include "engine/platform/coding.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/memory_page_manager.h"
#include "engine/records/field_defs.h"
#include "engine/records/index_defs.h"
#include "engine/index/record_manager.h"
#include "tests/support/native_code.h"
#include "tests/support/temp_dir.h"

namespace kestrel::engine::test_index {

using kestrel::test::NativeCode;

// Runs `fn` and returns the `what()` of an `EABSException` it throws, or an empty string when it
// throws nothing. Other exceptions pass through.
inline std::string Message(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EABSException& e) {
    return e.what();
  }
  return {};
}

struct TFieldSpec {
  std::string Name;
  TABSBaseFieldType Type;
  // Size for sized types such as varchar and wide char; left 0 otherwise.
  int32_t Size = 0;
};

struct TColumnSpec {
  std::string Field;
  bool Descending = false;
  bool CaseInsensitive = false;
  // Bytes of the value kept in the key; longer values are cut there.
  int32_t MaxIndexedSize = kDefaultMaxIndexedSize;
};

using Record = std::vector<uint8_t>;
using Ids = std::vector<TABSPageItemID>;

// The one session used for every call and for apply and cancel.
constexpr int32_t kSession = 0;

class TIndexTestTable : public TABSIndexedTable {
 public:
  // Field object ids start at 2 from `FNextId`, the same counter `GetNewObjectId` uses, so index
  // and field ids never clash. `RecalcFieldOffsets` must run before `OpenManagers`, because the
  // record manager is initialised with the buffer sizes.
  explicit TIndexTestTable(const std::vector<TFieldSpec>& fields, const std::string& tableName = "t")
      : FTableName(tableName) {
    FPath = FDir.File("index.rbp");
    FPageManager = std::make_unique<TABSDiskPageManager>();
    FPageManager->CreateAndOpenDatabase(FPath, {}, 4056, 8);
    for (const TFieldSpec& f : fields) {
      TABSFieldDef* def = FFieldDefs.AddCreated();
      def->SetName(f.Name);
      def->SetObjectID(FNextId++);
      def->SetFieldDefDataType(f.Type, f.Size);
    }
    FFieldDefs.RecalcFieldOffsets();
    FTemporaryPageManager = std::make_unique<TABSTemporaryPageManager>(true);
    OpenManagers();
    FRecords->CreateRecordPageIndex(kSession);
    FPageManager->ApplyChanges(kSession);
  }

  // Managers are released before the page manager cancels uncommitted changes for the test session
  // and the system session. Members are then destroyed in reverse order, so the file closes before
  // the temporary directory goes.
  ~TIndexTestTable() override {
    FConstraints.reset();
    FIndexes.reset();
    FRecords.reset();
    FPageManager->CancelChanges(kSession);
    FPageManager->CancelChanges(kSystemSessionID);
  }

  // These overrides are what the index and constraint managers see of the table, since `this` is
  // passed to them in `OpenManagers`.
  const TABSFieldDefs& GetFieldDefs() const override { return FFieldDefs; }
  TABSBaseRecordManager& GetRecordManager() override { return *FRecords; }
  int32_t GetNewObjectId() override { return FNextId++; }
  std::string GetTableName() const override { return FTableName; }

  TABSBaseIndexManager& Indexes() { return *FIndexes; }
  TABSConstraintManager& Constraints() { return *FConstraints; }
  TABSDiskRecordManager& Records() { return *FRecords; }
  TABSDiskPageManager& PageManager() { return *FPageManager; }
  TABSTemporaryPageManager& TemporaryPageManager() { return *FTemporaryPageManager; }
  int32_t FieldNo(const std::string& name) const { return FFieldDefs.GetDefNumberByName(name); }

  // Adds an index (built from the records already there) and returns its id.
  int32_t AddIndex(const std::string& name, const std::vector<TColumnSpec>& columns, bool unique = false,
                   bool primary = false) {
    // `CreateIndex` builds the index over the records already stored and returns the new index's
    // id.
    TABSIndexDef def;
    def.SetName(name);
    def.SetUnique(unique);
    def.SetPrimary(primary);
    def.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
      TABSIndexColumn& c = def.GetIndexColumn(static_cast<int32_t>(i));
      c.FFieldName = columns[i].Field;
      c.FDescending = columns[i].Descending;
      c.FCaseInsensitive = columns[i].CaseInsensitive;
      c.FMaxIndexedSize = columns[i].MaxIndexedSize;
    }
    return FIndexes->CreateIndex(kSession, def);
  }

  // ---- records --------------------------------------------------------------------------

  Record NewRecord() const {
    // A zeroed memory buffer with every field marked null, so a field left unset reads as null.
    Record r(static_cast<size_t>(FFieldDefs.GetMemoryRecordBufferSize()), 0);
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) SetFieldNull(r.data(), i, true);
    return r;
  }
  uint8_t* Slot(Record& r, const std::string& field) const {
    return r.data() + FFieldDefs.GetFieldDefByName(field)->MemoryOffset();
  }
  // Also zeroes the bytes, so an earlier value is not left behind a null flag.
  void SetNull(Record& r, const std::string& field) const {
    const int32_t n = FieldNo(field);
    std::memset(Slot(r, field), 0, static_cast<size_t>(FFieldDefs.Items(n)->MemoryDataSize()));
    SetFieldNull(r.data(), n, true);
  }
  // Writes only as many bytes as the field holds, so wider values are truncated. For example, a
  // 2-byte `num` keeps only the low 16 bits.
  void SetInt(Record& r, const std::string& field, int64_t v) const {
    const TABSFieldDef* def = FFieldDefs.GetFieldDefByName(field);
    uint8_t* p = Slot(r, field);
    switch (def->MemoryDataSize()) {
      case 1: p[0] = static_cast<uint8_t>(v); break;
      case 2: EncodeFixed16(p, static_cast<uint16_t>(v)); break;
      case 4: EncodeFixed32(p, static_cast<uint32_t>(v)); break;
      default: EncodeFixed64(p, static_cast<uint64_t>(v)); break;
    }
    SetFieldNull(r.data(), FieldNo(field), false);
  }
  void SetStr(Record& r, const std::string& field, const std::string& v) const {
    const TABSFieldDef* def = FFieldDefs.GetFieldDefByName(field);
    uint8_t* p = Slot(r, field);
    // Zero-fills, then copies at most size-1 bytes, so a terminating zero always remains and
    // longer strings are cut.
    std::memset(p, 0, static_cast<size_t>(def->MemoryDataSize()));
    std::memcpy(p, v.data(), std::min(v.size(), static_cast<size_t>(def->MemoryDataSize() - 1)));
    SetFieldNull(r.data(), FieldNo(field), false);
  }
  void SetWide(Record& r, const std::string& field, const std::u16string& v) const {
    const TABSFieldDef* def = FFieldDefs.GetFieldDefByName(field);
    uint8_t* p = Slot(r, field);
    std::memset(p, 0, static_cast<size_t>(def->MemoryDataSize()));
    // Two bytes per character. The bound `i*2+2 < size` stops early enough that the last two bytes
    // stay zero.
    for (size_t i = 0; i < v.size() && static_cast<int32_t>(i * 2 + 2) < def->MemoryDataSize(); ++i) {
      EncodeFixed16(p + i * 2, static_cast<uint16_t>(v[i]));
    }
    SetFieldNull(r.data(), FieldNo(field), false);
  }
  std::string GetStr(const Record& r, const std::string& field) const {
    const TABSFieldDef* def = FFieldDefs.GetFieldDefByName(field);
    const char* p = reinterpret_cast<const char*>(r.data() + def->MemoryOffset());
    // `strnlen` is bounded by the field size, so a field without a zero does not read past it.
    return std::string(p, strnlen(p, static_cast<size_t>(def->MemoryDataSize())));
  }
  int64_t GetInt(const Record& r, const std::string& field) const {
    const TABSFieldDef* def = FFieldDefs.GetFieldDefByName(field);
    const uint8_t* p = r.data() + def->MemoryOffset();
    // The 2-byte case uses `DecodeFixed16`; the 4- and 8-byte cases use the signed decoders.
    switch (def->MemoryDataSize()) {
      case 1: return p[0];
      case 2: return DecodeFixed16(p);
      case 4: return DecodeInt32(p);
      default: return DecodeInt64(p);
    }
  }

  // The table data's insert, update and delete, without blobs and counters.
  TABSPageItemID Insert(const Record& r) {
    TABSPageItemID id;
    // The record manager goes first because it assigns the id that the index entries need.
    EXPECT_TRUE(FRecords->AddRecord(kSession, r.data(), id));
    FIndexes->InsertRecord(kSession, r.data(), id);
    return id;
  }
  void Update(const TABSPageItemID& id, const Record& r) {
    // The old image is read before anything changes. The index manager is called with true before
    // the record is rewritten and with false after it.
    const Record old = Read(id);
    FIndexes->UpdateRecord(kSession, old.data(), r.data(), id, true);
    EXPECT_TRUE(FRecords->UpdateRecord(kSession, r.data(), id));
    FIndexes->UpdateRecord(kSession, old.data(), r.data(), id, false);
  }
  void Delete(const TABSPageItemID& id) {
    // Index entries are removed before the record itself is deleted.
    FIndexes->DeleteRecord(kSession, id);
    EXPECT_TRUE(FRecords->DeleteRecord(kSession, id));
  }
  // A cursor's post: the constraint check, then the insert or update.
  void Post(const Record& r, bool toInsert, const TABSPageItemID& id = {}) {
    // Only an update has an old image. The constraint check runs before any insert or update.
    const Record old = toInsert ? Record{} : Read(id);
    FConstraints->CheckConstraints(kSession, r.data(), true, true, id, toInsert, toInsert ? nullptr : old.data());
    if (toInsert) {
      Insert(r);
    } else {
      Update(id, r);
    }
  }
  Record Read(const TABSPageItemID& id) {
    Record r;
    EXPECT_TRUE(FIndexes->ReadRecord(kSession, id, r));
    return r;
  }

  // Every record in index order, by navigation from either end.
  Ids Walk(int32_t indexId, bool forward, TABSIndexPositionCache* cache = nullptr) {
    Ids out;
    Record buffer = NewRecord();
    TABSNavigationInfo nav;
    nav.IndexID = indexId;
    // The first and last position flags start the walk at the chosen end, and each further call
    // steps one record on.
    nav.GetRecordMode = forward ? grmNext : grmPrior;
    nav.FirstPosition = forward;
    nav.LastPosition = !forward;
    nav.RecordBuffer = buffer.data();
    while (true) {
      FIndexes->GetRecordBuffer(kSession, nav, cache, FRecords->TableState());
      if (nav.GetRecordResult != grrOK) break;
      if (forward) {
        out.push_back(nav.RecordID);
      } else {
        // A backward walk prepends, so both directions return forward order and compare with the
        // same expected list.
        out.insert(out.begin(), nav.RecordID);
      }
      // A cap so that a broken chain of entries cannot loop forever.
      if (out.size() > 100000) break;
    }
    // The walk must end on EOF going forward and BOF going backward, not on some other result.
    EXPECT_EQ(nav.GetRecordResult, forward ? grrEOF : grrBOF);
    return out;
  }
  // One step from a record (its id and the values the cursor holds).
  TABSNavigationInfo Step(int32_t indexId, const TABSPageItemID& from, Record& buffer, TABSGetRecordMode mode,
                          TABSIndexPositionCache* cache = nullptr) {
    TABSNavigationInfo nav;
    nav.IndexID = indexId;
    nav.GetRecordMode = mode;
    nav.RecordID = from;
    nav.RecordBuffer = buffer.data();
    FIndexes->GetRecordBuffer(kSession, nav, cache, FRecords->TableState());
    return nav;
  }

  void Commit() { FPageManager->ApplyChanges(kSession); }

  // Closes the file and opens it again the way a table is opened: the
  // record page index root and the index definitions from the stored
  // definition, the counters from their image.
  void Reopen() {
    // Commits first so that the file holds everything. Metadata goes into one stream, records then
    // indexes, and is loaded back in the same order after rewinding. The counters use their own
    // buffer and offset. The temporary page manager is kept.
    Commit();
    TABSMemoryStream meta;
    FRecords->SaveMetadata(meta);
    FIndexes->SaveMetadata(meta);
    std::vector<uint8_t> counters;
    int32_t offset = 0;
    FRecords->SaveMostUpdated(counters, offset);
    FConstraints.reset();
    FIndexes.reset();
    FRecords.reset();
    FPageManager->CloseDatabase();
    FPageManager = std::make_unique<TABSDiskPageManager>();
    bool readOnly = false, repair = false, multiUser = false;
    FPageManager->OpenDatabase(FPath, {}, readOnly, repair, false, multiUser);
    OpenManagers();
    meta.SetPosition(0);
    FRecords->LoadMetadata(meta);
    FIndexes->LoadMetadata(meta);
    offset = 0;
    FRecords->LoadMostUpdated(counters.data(), static_cast<int32_t>(counters.size()), offset);
  }

 private:
  // The order matters: the index manager needs the table and both page managers, and the
  // constraint manager needs the index manager.
  void OpenManagers() {
    FRecords = std::make_unique<TABSDiskRecordManager>(FPageManager.get(), &FFieldDefs, nullptr, 1);
    FRecords->Init(FFieldDefs.GetMemoryRecordBufferSize(), FFieldDefs.GetDiskRecordBufferSize(), FFieldDefs.Count());
    FIndexes = std::make_unique<TABSBaseIndexManager>(this, FPageManager.get(), FTemporaryPageManager.get());
    FConstraints = std::make_unique<TABSConstraintManager>(this, FIndexes.get());
  }

  // Declared first so it is destroyed last, after the database file is closed.
  kestrel::test::TempDir FDir;
  std::string FPath;
  std::string FTableName;
  int32_t FNextId = 2;
  TABSFieldDefs FFieldDefs;
  std::unique_ptr<TABSDiskPageManager> FPageManager;
  std::unique_ptr<TABSTemporaryPageManager> FTemporaryPageManager;
  std::unique_ptr<TABSDiskRecordManager> FRecords;
  std::unique_ptr<TABSBaseIndexManager> FIndexes;
  std::unique_ptr<TABSConstraintManager> FConstraints;
};

// A strict ordering of record ids for sorting `Ids` lists.
inline bool IdLess(const TABSPageItemID& a, const TABSPageItemID& b) { return CompareRecordID(a, b) < 0; }

}  // namespace kestrel::engine::test_index
