/*
 * Implements the dataset, its fields and the table dataset on top of an engine cursor handle. Open
 * resolves the named session and database, registers the dataset, creates the handle through
 * CreateHandle, opens it, lets AfterOpenCursor apply settings and builds one TABSField per visible
 * field, then reads the first record. Navigation and editing keep FBof and FEof for the ends,
 * FOnRecord for whether the handle's buffer holds a record, and FState for browse, edit or insert,
 * all in step with the handle. Fields read and write through the owning dataset's handle by field
 * number, and engine errors reported by code are turned into exceptions. TABSTable adds table
 * names, indexes, and creating, emptying or dropping tables through a separate cursor.
 */
#include "engine/components/dataset.h"

#include <algorithm>
#include <sstream>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/platform/collation.h"
#include "engine/records/abs_variant.h"
#include "engine/tables/cursor.h"
#include "engine/platform/ascii_case.h"

namespace kestrel::engine {

namespace {

// True when every byte is below 0x80; an empty string counts as ASCII.
bool IsAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Field names are looked up for every value an application copies, and they
// are nearly always ASCII: such names compare letter by letter, which gives
// what the locale's upper-casing gives for ASCII, without the round trip
// through UTF-16 and the case mapping for every lookup.
bool SameName(const std::string& a, const std::string& b) {
  if (IsAscii(a) && IsAscii(b)) {
    return platform::SameTextIgnoringAsciiCase(a, b);
  }
  // A non-ASCII byte in either name sends both through the locale upper-casing before they are
  // compared.
  return platform::AnsiUpperCase(a) == platform::AnsiUpperCase(b);
}

// Strips spaces, tabs, CR and LF from both ends; input that is all blank gives an empty string.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Splits on semicolons, trims each item and drops empty ones: "A; ;B;" gives A and B.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> parts;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ';')) {
    item = Trim(item);
    if (!item.empty()) parts.push_back(item);
  }
  return parts;
}

// Membership is case-insensitive, by the same rule as field lookups.
bool InList(const std::vector<std::string>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& x) { return SameName(x, name); });
}

}  // namespace

// ---- fields ------------------------------------------------------------------------------

TABSField::TABSField(TABSDataSet* DataSet, int32_t FieldNo, const TABSFieldDef& Def)
    : FDataSet(DataSet),
      FFieldNo(FieldNo),
      FFieldName(Def.Name()),
      FDataType(AdvancedToFieldType(Def.AdvancedFieldType())),
      FAdvancedFieldType(Def.AdvancedFieldType()),
      FSize(Def.FieldSize()),
      FIsBlob(IsBlobBaseType(Def.BaseFieldType())) {}

bool TABSField::IsNull() const {
  FDataSet->CheckActive();
  return FDataSet->FHandle->IsFieldNull(FFieldNo);
}

// Blobs come back as text: wide memo bytes are read as little-endian UTF-16 units, other blobs as
// a byte string. Other values go through the engine variant, and a null maps to TVariantNull.
TVariantValue TABSField::GetValue() const {
  FDataSet->CheckActive();
  if (FIsBlob) {
    if (IsNull()) return TVariantNull{};
    const std::vector<uint8_t> bytes = GetBlob();
    if (FAdvancedFieldType == aftWideMemo) {
      // The length is bytes / 2, so an odd trailing byte is dropped; for example, 5 bytes give 2
      // characters.
      std::u16string text(bytes.size() / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      return text;
    }
    return std::string(bytes.begin(), bytes.end());
  }
  TABSVariant value;
  FDataSet->FHandle->GetFieldValue(value, FFieldNo);
  if (value.IsNull()) return TVariantNull{};
  return value.GetAsVariant();
}

void TABSField::SetValue(const TVariantValue& Value) {
  FDataSet->CheckActive();
  // Writing needs Edit or Append first; browse state throws.
  if (FDataSet->FState != dsEdit && FDataSet->FState != dsInsert) {
    throw EABSException(10007, msg::DatasetNotInEditOrInsert);
  }
  if (FIsBlob) {
    // A null or empty value writes an empty blob, not a null.
    if (VarIsNullOrEmpty(Value)) {
      SetBlob({});
    } else if (const auto* wide = std::get_if<std::u16string>(&Value)) {
      // Stores each UTF-16 unit low byte first, the order GetValue reads wide memos in.
      std::vector<uint8_t> bytes;
      for (char16_t c : *wide) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
      }
      SetBlob(bytes);
    } else {
      TABSVariant v;
      v.SetAsVariant(Value);
      // Any other value is converted to its ANSI text and stored as those bytes.
      const std::string text = v.GetAsAnsiString();
      SetBlob(std::vector<uint8_t>(text.begin(), text.end()));
    }
    return;
  }
  TABSVariant v;
  // A null or empty value leaves the variant as default-constructed before it is handed to the
  // handle.
  if (!VarIsNullOrEmpty(Value)) v.SetAsVariant(Value);
  FDataSet->FHandle->SetFieldValue(v, FFieldNo);
}

std::vector<uint8_t> TABSField::GetBlob() const {
  FDataSet->CheckActive();
  if (!FIsBlob) throw EDatabaseError("Field '" + FFieldName + "' is not a blob field");
  // A null blob reads as no bytes, so callers of GetBlob cannot tell null from empty.
  if (FDataSet->FHandle->IsFieldNull(FFieldNo)) return {};
  return FDataSet->FHandle->ReadBlob(FFieldNo);
}

void TABSField::SetBlob(const std::vector<uint8_t>& Bytes) {
  FDataSet->CheckActive();
  if (!FIsBlob) throw EDatabaseError("Field '" + FFieldName + "' is not a blob field");
  // Unlike SetValue, this checks the dataset's ReadOnly flag before the state.
  if (FDataSet->ReadOnly) throw EABSException(10106, msg::DatasetReadOnly);
  if (FDataSet->FState != dsEdit && FDataSet->FState != dsInsert) {
    throw EABSException(10007, msg::DatasetNotInEditOrInsert);
  }
  FDataSet->FHandle->WriteBlob(FFieldNo, Bytes.data(), Bytes.size());
}

// Copies through a byte vector; the source must also be a blob field, or its GetBlob throws.
void TABSField::AssignBlob(const TABSField& Source) { SetBlob(Source.GetBlob()); }

// ---- dataset -------------------------------------------------------------------------------

TABSDataSet::TABSDataSet() = default;

TABSDataSet::~TABSDataSet() = default;

// Changing the database or session closes an open dataset first, so the handle never refers to the
// old one.
void TABSDataSet::SetDatabaseName(const std::string& Name) {
  if (Active()) Close();
  FDatabaseName = Name;
}

void TABSDataSet::SetSessionName(const std::string& Name) {
  if (Active()) Close();
  FSessionName = Name;
}

std::string TABSDataSet::CurrentVersion() const { return kEngineVersionText; }

void TABSDataSet::CheckActive() const {
  if (!Active()) throw EABSException(10029, msg::DatasetNotOpened);
}

void TABSDataSet::Open() {
  // Opening an active dataset does nothing.
  if (Active()) return;
  if (Trim(FDatabaseName).empty()) throw EDatabaseError("DatabaseName property is blank");
  TABSSession* session = TABSSessionList::Instance().GetSessionByName(FSessionName);
  FDatabase = session->OpenDatabase(FDatabaseName);
  // Paired with RemoveDataSet and CloseDatabase in ReleaseDatabase.
  FDatabase->AddDataSet(this);
  try {
    FHandle = CreateHandle();
    if (!FHandle) throw EABSException(20001, msg::ErrorCreatingTableHandle);
    // The handle stays read-only if it already was, and becomes so if the dataset or its database
    // is.
    FHandle->ReadOnly = FHandle->ReadOnly || ReadOnly || FDatabase->ReadOnly;
    FHandle->OpenTable();
    AfterOpenCursor();
    BuildFields();
  } catch (...) {
    // Any failure after the database was taken drops the handle and fields and releases the
    // database, so a failed Open leaves nothing registered and the state stays inactive.
    FHandle.reset();
    FFields.clear();
    ReleaseDatabase();
    throw;
  }
  FState = dsBrowse;
  // Starts before the first record; an empty table leaves both FBof and FEof set and FOnRecord
  // false.
  FHandle->InternalFirst();
  FBof = true;
  FEof = FHandle->GetRecordCount() == 0;
  FOnRecord = false;
  if (!FEof) Fetch(true, true);
}

void TABSDataSet::ReleaseDatabase() {
  if (!FDatabase) return;
  TABSDatabase* db = FDatabase;
  // Cleared first, so a second call returns at once even if the removal below throws.
  FDatabase = nullptr;
  db->RemoveDataSet(this);
  // Closing goes through the session only when the database still has one.
  if (db->Session()) db->Session()->CloseDatabase(db);
}

void TABSDataSet::Close() {
  if (!Active()) return;
  if (FState == dsInsert || FState == dsEdit) {
    // Unposted changes are cancelled and any cancel error is ignored, so a failing cancel does not
    // stop the close.
    try {
      Cancel();
    } catch (...) {
    }
  }
  FState = dsInactive;
  FFields.clear();
  try {
    // If closing the table throws, the handle and database are still released before the exception
    // goes on.
    if (FHandle) FHandle->CloseTable();
  } catch (...) {
    FHandle.reset();
    ReleaseDatabase();
    throw;
  }
  FHandle.reset();
  ReleaseDatabase();
  FEof = FBof = true;
  FOnRecord = false;
}

void TABSDataSet::BuildFields() {
  FFields.clear();
  const TABSFieldDefs& defs = FHandle->VisibleFieldDefs();
  // Field numbers are positions in the visible field list, which is what each TABSField passes to
  // the handle.
  for (int32_t i = 0; i < defs.Count(); ++i) FFields.push_back(std::make_unique<TABSField>(this, i, *defs.Items(i)));
}

TABSField* TABSDataSet::FindField(const std::string& Name) const {
  for (const auto& f : FFields) {
    if (SameName(f->FieldName(), Name)) return f.get();
  }
  return nullptr;
}

TABSField* TABSDataSet::FieldByName(const std::string& Name) const {
  TABSField* f = FindField(Name);
  if (!f) throw EDatabaseError("Field '" + Name + "' not found");
  return f;
}

int64_t TABSDataSet::RecordCount() {
  // An inactive dataset reports 0 instead of throwing.
  if (!Active()) return 0;
  return FHandle->GetRecordCount();
}

bool TABSDataSet::IsEmpty() { return RecordCount() == 0; }

void TABSDataSet::CheckBrowseMode() {
  CheckActive();
  // Moving or repositioning posts pending edits first; a refused post throws and the move does not
  // happen.
  if (FState == dsEdit || FState == dsInsert) Post();
}

// Reads the next (or previous) record; fromEdge starts at the first (last).
void TABSDataSet::Fetch(bool forward, bool fromEdge) {
  // Example: on the last record, Next gets no record, sets FEof and steps the handle back with
  // grmPrior so its buffer still holds that record.
  if (fromEdge) forward ? FHandle->InternalFirst() : FHandle->InternalLast();
  const TABSGetRecordResult r = FHandle->GetRecordBuffer(forward ? grmNext : grmPrior);
  if (r == grrOK) {
    FOnRecord = true;
    FEof = false;
    FBof = false;
    return;
  }
  // grrError throws; any other result that is not grrOK is taken as running off that end.
  if (r == grrError) throw EABSException(10026, msg::CannotRetrieveRecord);
  if (forward) {
    FEof = true;
    // Finding nothing from an edge means the table is empty, so both ends are set.
    if (fromEdge) FBof = true;
  } else {
    FBof = true;
    if (fromEdge) FEof = true;
  }
  // Stay on the record we had: step back onto it.
  if (FOnRecord && !fromEdge) {
    FHandle->GetRecordBuffer(forward ? grmPrior : grmNext);
  } else {
    FOnRecord = false;
  }
}

void TABSDataSet::First() {
  CheckBrowseMode();
  FBof = FEof = false;
  Fetch(true, true);
  // First leaves FBof set even when a record was found; Last does the same with FEof.
  FBof = true;
}

void TABSDataSet::Last() {
  CheckBrowseMode();
  FBof = FEof = false;
  Fetch(false, true);
  FEof = true;
}

void TABSDataSet::Next() {
  CheckBrowseMode();
  // Already at the end: the handle is not called.
  if (FEof) return;
  FBof = false;
  Fetch(true, false);
}

void TABSDataSet::Prior() {
  CheckBrowseMode();
  if (FBof) return;
  FEof = false;
  Fetch(false, false);
}

int64_t TABSDataSet::RecNo() {
  CheckActive();
  // An unsaved insert has no record number, so -1.
  if (FState == dsInsert) return -1;
  return FHandle->GetRecNo();
}

void TABSDataSet::SetRecNo(int64_t Value) {
  CheckBrowseMode();
  FHandle->SetRecNo(Value);
  // The handle's first and last position flags count as being off any record.
  FOnRecord = !FHandle->FirstPosition && !FHandle->LastPosition;
  FEof = FBof = false;
}

void TABSDataSet::Append() {
  CheckBrowseMode();
  if (ReadOnly || FHandle->ReadOnly) throw EABSException(10032, msg::DatasetReadOnly);
  // The current buffer is freed and initialised as a new record, and the edit buffer is cleared.
  FHandle->FreeRecordBuffer(FHandle->CurrentRecordBuffer());
  FHandle->InternalInitRecord(FHandle->CurrentRecordBuffer(), true);
  FHandle->SetEditRecordBuffer(nullptr);
  FState = dsInsert;
  FEof = FBof = false;
}

void TABSDataSet::Edit() {
  CheckActive();
  if (FState == dsEdit || FState == dsInsert) return;
  if (ReadOnly || FHandle->ReadOnly) throw EABSException(10032, msg::DatasetReadOnly);
  // With no current record, Edit starts an insert instead.
  if (!FOnRecord) {
    Append();
    return;
  }
  FHandle->InternalEdit();
  // The engine reports failures through its error code; this raises them before the dataset enters
  // edit state.
  RaiseEngineErrorIfAny(FHandle->ErrorCode(), FHandle->ErrorMessage());
  FHandle->SetEditRecordBuffer(FHandle->CurrentRecordBuffer());
  FState = dsEdit;
}

void TABSDataSet::Post() {
  if (!Active()) throw EABSException(10029, msg::DatasetNotOpened);
  if (FState != dsEdit && FState != dsInsert) throw EABSException(10030, msg::DatasetNotInInsertOrEdit);
  if (ReadOnly || FHandle->ReadOnly) throw EABSException(10032, msg::DatasetReadOnly);
  // Taken before posting, since FState changes afterwards.
  const bool toInsert = FState == dsInsert;
  FHandle->InternalPost(toInsert);
  // A refused record throws here, leaving the dataset in edit or insert state with its buffer, so
  // the caller can correct or cancel it.
  RaiseEngineErrorIfAny(FHandle->ErrorCode(), FHandle->ErrorMessage());
  FState = dsBrowse;
  FHandle->SetEditRecordBuffer(nullptr);
  // Back in browse state on the stored record, re-read as the table has it.
  if (FHandle->GetRecordBuffer(grmCurrent) == grrOK) FOnRecord = true;
}

void TABSDataSet::Cancel() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert) return;
  const bool toInsert = FState == dsInsert;
  FHandle->InternalCancel(toInsert);
  FHandle->SetEditRecordBuffer(nullptr);
  FState = dsBrowse;
  // Re-reads the record it was on; at a first or last position, or when re-reading fails, no
  // record is current.
  if (FOnRecord && !FHandle->FirstPosition && !FHandle->LastPosition) {
    if (FHandle->GetRecordBuffer(grmCurrent) != grrOK) FOnRecord = false;
  } else {
    FOnRecord = false;
  }
  // Engine errors from the cancel are raised only after the dataset is back in browse state.
  RaiseEngineErrorIfAny(FHandle->ErrorCode(), FHandle->ErrorMessage());
}

void TABSDataSet::Delete() {
  CheckActive();
  // Deleting an unsaved insert only cancels it.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (!FOnRecord) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  if (ReadOnly || FHandle->ReadOnly) throw EABSException(10032, msg::DatasetReadOnly);
  FState = dsBrowse;
  FHandle->InternalDelete();
  RaiseEngineErrorIfAny(FHandle->ErrorCode(), FHandle->ErrorMessage());
  // After deleting at a first or last position, the dataset moves to the first remaining record,
  // or keeps both ends set when none remain.
  if (FHandle->FirstPosition || FHandle->LastPosition) {
    FOnRecord = false;
    FEof = true;
    FBof = true;
    if (FHandle->GetRecordCount() > 0) Fetch(true, true);
    return;
  }
  FOnRecord = FHandle->GetRecordBuffer(grmCurrent) == grrOK;
}

void TABSDataSet::CheckIntegrity() {
  CheckActive();
  FHandle->CheckIntegrity();
}

void TABSDataSet::BeginBulkInsert() {
  CheckActive();
  FHandle->BeginBulkInsert();
}

void TABSDataSet::FinishBulkInsert() {
  CheckActive();
  FHandle->FinishBulkInsert();
}

// ---- table -------------------------------------------------------------------------------------

TABSTable::TABSTable() = default;

TABSTable::~TABSTable() {
  try {
    // Errors while closing are swallowed so destruction never throws.
    Close();
  } catch (...) {
  }
}

void TABSTable::SetTableName(const std::string& Name) {
  if (Active()) Close();
  FTableName = Name;
}

std::unique_ptr<TABSLocalCursor> TABSTable::CreateHandle() {
  // The trimmed table name is used; the cursor takes the exclusive, temp-file and read-only
  // settings, and the database's own flags also apply.
  if (Trim(FTableName).empty()) throw EDatabaseError("Missing TableName property");
  auto cursor = std::make_unique<TABSLocalCursor>(Database()->Handle(), Trim(FTableName));
  cursor->Exclusive = Exclusive;
  cursor->DisableTempFiles = DisableTempFiles || Database()->DisableTempFiles;
  cursor->ReadOnly = ReadOnly || Database()->ReadOnly;
  return cursor;
}

// Called by Open after the cursor opens; an index name the table lacks fails the open.
void TABSTable::AfterOpenCursor() {
  if (FIndexName.empty()) return;
  Handle()->SetIndexName(FIndexName);
  if (!Handle()->IsIndexApplied()) throw EABSException(10325, msg::CannotFindIndex, FIndexName);
}

void TABSTable::SetIndexName(const std::string& Name) {
  if (!Active()) {
    // While inactive the name is only stored and checked on the next Open.
    FIndexName = Name;
    return;
  }
  CheckBrowseMode();
  Handle()->SetIndexName(Name);
  if (!Name.empty() && !Handle()->IsIndexApplied()) {
    // An unknown index puts the previous one back on the cursor before throwing, so the order
    // stays as it was; an empty name clears the index without a check.
    Handle()->SetIndexName(FIndexName);
    throw EABSException(10325, msg::CannotFindIndex, Name);
  }
  FIndexName = Name;
  // A new order moves to its first record.
  First();
}

// Builds a cursor on the table without opening this dataset. The database must already be known to
// the session, and it is opened if needed.
std::unique_ptr<TABSLocalCursor> TABSTable::TableCursor() {
  if (Trim(DatabaseName()).empty()) throw EDatabaseError("DatabaseName property is blank");
  if (Trim(FTableName).empty()) throw EDatabaseError("Missing TableName property");
  TABSSession* session = TABSSessionList::Instance().GetSessionByName(SessionName());
  TABSDatabase* db = session->FindDatabase(DatabaseName());
  if (!db) throw EDatabaseError("Database '" + DatabaseName() + "' not found");
  db->Open();
  auto cursor = std::make_unique<TABSLocalCursor>(db->Handle(), Trim(FTableName));
  cursor->DisableTempFiles = DisableTempFiles;
  return cursor;
}

void TABSTable::CreateTable() {
  if (Active()) Close();
  TABSFieldDefs fields;
  for (const TABSAdvFieldDef& f : FieldDefs) {
    TABSFieldDef* def = fields.AddCreated();
    def->SetName(f.Name);
    def->SetFieldDefDataType(f.DataType, f.Size);
    def->SetBLOBCompressionAlgorithm(f.BLOBCompressionAlgorithm);
    def->SetBLOBCompressionMode(f.BLOBCompressionMode);
    // A mode outside 1 to 9 is refused only when an algorithm is set; with acaNone the mode is not
    // checked. An error here ends CreateTable before anything is created.
    if (f.BLOBCompressionAlgorithm != acaNone && (f.BLOBCompressionMode < 1 || f.BLOBCompressionMode > 9)) {
      throw EABSException(20257, msg::InvalidBlobCompressionMode, f.Name, FTableName);
    }
  }
  TABSIndexDefs indexes;
  for (const TABSAdvIndexDef& ix : IndexDefs) {
    const std::vector<std::string> names = SplitList(ix.Fields);
    const std::vector<std::string> desc = SplitList(ix.DescFields);
    const std::vector<std::string> caseIns = SplitList(ix.CaseInsFields);
    const std::vector<std::string> sizes = SplitList(ix.MaxIndexedSizes);
    std::vector<std::string> ascDesc, caseList;
    // A column is descending or case-insensitive when its name appears in the matching list; for
    // example Fields "A;B" with DescFields "b" gives ASC, DESC.
    for (const std::string& n : names) {
      ascDesc.push_back(InList(desc, n) ? "DESC" : "ASC");
      caseList.push_back(InList(caseIns, n) ? "NO_CASE" : "CASE");
    }
    TABSIndexDef* def = indexes.AddCreated();
    def->SetName(ix.Name);
    def->AssignByNames(names, ascDesc, caseList);
    // Sizes pair with columns by position; sizes beyond the column count are ignored, and
    // std::stoi throws on text that is not a number.
    for (size_t i = 0; i < sizes.size() && i < names.size(); ++i) {
      def->GetIndexColumn(static_cast<int32_t>(i)).FMaxIndexedSize = std::stoi(sizes[i]);
    }
    // A primary index is always made unique.
    def->SetUnique(ix.Unique || ix.Primary);
    def->SetPrimary(ix.Primary);
  }
  TABSConstraintDefs constraints;
  for (const UniqueConstraint& u : UniqueConstraints) {
    TABSConstraintDefUnique* c = constraints.AddUnique();
    c->SetName(u.Name);
    c->SetIndexName(u.IndexName);
    // Each unique constraint is built with a single column.
    c->Columns.push_back({u.ColumnName, -1});
  }
  TableCursor()->CreateTable(fields, indexes, constraints);
}

void TABSTable::DeleteTable() {
  if (Active()) Close();
  TableCursor()->DeleteTable();
}

void TABSTable::EmptyTable() {
  if (Active()) {
    // On an open table, pending edits are posted first and the dataset moves to the start after
    // emptying.
    CheckBrowseMode();
    Handle()->EmptyTable();
    First();
    return;
  }
  TableCursor()->EmptyTable();
}

bool TABSTable::Exists() {
  auto cursor = TableCursor();
  // False when the cursor has no session.
  return cursor->Session() && cursor->Session()->TableExists(Trim(FTableName));
}

}  // namespace kestrel::engine
