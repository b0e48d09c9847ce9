/*
 * Adapts the table engine's fields, tables and database to the record-set contract, and builds the
 * Windows side's connection with four tables on one database name. EngineField converts each value
 * on read and write according to the engine field's advanced type; null passes through both ways,
 * and out-of-range integers raise EDatabaseError. EngineTable wraps each engine field once per
 * Open and answers lookups from a cache keyed by the name as asked. Both the wrappers and the
 * cache are emptied before the engine table closes, because the wrappers hold the engine's field
 * pointers.
 */
#include "app/windows/engine_record_set.h"

#include <limits>

#include "engine/platform/abs_exception.h"
#include "engine/components/session.h"
#include "engine/platform/code_page.h"
#include "engine/records/field_types.h"

namespace kestrel::app {

namespace {

using engine::TABSField;
using engine::TVariantValue;

constexpr const char* kBasaDatabaseName = "basa_data";

bool IsMemo(const TABSField& f) {
  return f.AdvancedFieldType() == engine::aftMemo || f.AdvancedFieldType() == engine::aftFormattedMemo;
}

bool IsWideText(const TABSField& f) {
  return f.AdvancedFieldType() == engine::aftWideChar || f.AdvancedFieldType() == engine::aftWideString ||
         f.AdvancedFieldType() == engine::aftWideMemo;
}

// Any integer alternative of an engine value, widened.
bool EngineInteger(const TVariantValue& v, int64_t& out) {
  // Takes any integral alternative except bool, widened to 64 bits; bool is left to the caller,
  // where it reads as 0 or 1.
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
          out = static_cast<int64_t>(x);
          return true;
        } else {
          return false;
        }
      },
      v);
}

[[noreturn]] void RangeError(const TABSField& f, int64_t value) {
  throw engine::EDatabaseError(std::to_string(value) + " is not a valid value for field '" + f.FieldName() + "'");
}

}  // namespace

// ---- field ------------------------------------------------------------------------------

std::string EngineField::FieldName() const { return FField->FieldName(); }

bool EngineField::IsBlob() const { return FField->IsBlob(); }

Variant EngineField::GetValue() const {
  // Null comes back as the empty Variant before any kind is examined, so a null blob or memo is
  // never read.
  if (FField->IsNull()) return {};
  if (FField->IsBlob()) {
    Bytes bytes = FField->GetBlob();
    // Memo blobs read as ANSI text; other blobs stay raw bytes.
    if (IsMemo(*FField)) return AnsiText{std::string(bytes.begin(), bytes.end())};
    return bytes;
  }
  const TVariantValue v = FField->GetValue();
  if (const auto* wide = std::get_if<std::u16string>(&v)) return engine::platform::WideToUtf8(*wide);
  if (const auto* ansi = std::get_if<std::string>(&v)) return AnsiText{*ansi};
  int64_t i = 0;
  if (EngineInteger(v, i)) return i;
  // Checked after the integers, which exclude bool, so true and false become 1 and 0.
  if (const auto* b = std::get_if<bool>(&v)) return int64_t{*b ? 1 : 0};
  throw engine::EDatabaseError("Field '" + FField->FieldName() + "' holds a value of an unsupported kind");
}

void EngineField::SetValue(const Variant& value) {
  // An empty Variant clears the field, whatever its type.
  if (VarIsNull(value)) {
    FField->Clear();
    return;
  }
  if (FField->IsBlob()) {
    if (IsMemo(*FField)) {
      const std::string ansi = VarToAnsi(value);
      FField->SetBlob(Bytes(ansi.begin(), ansi.end()));
      return;
    }
    // A non-memo blob takes only a Bytes value; text or numbers raise an error that names the
    // value's kind.
    if (const auto* bytes = std::get_if<Bytes>(&value)) {
      FField->SetBlob(*bytes);
      return;
    }
    throw engine::EDatabaseError("Field '" + FField->FieldName() + "' takes bytes, not " + VarTypeName(value));
  }
  if (IsWideText(*FField)) {
    FField->SetValue(engine::platform::Utf8ToWide(VarToUnicode(value)));
    return;
  }
  // Any other string-based type takes the value as ANSI text.
  if (engine::IsStringBaseType(engine::AdvancedToBaseFieldType(FField->AdvancedFieldType()))) {
    FField->SetValue(VarToAnsi(value));
    return;
  }
  // Every remaining type is integral. Unsigned engine types are range-checked before narrowing, so
  // 300 into a byte raises instead of wrapping to 44.
  const int64_t i = VarToInt64(value);
  switch (FField->AdvancedFieldType()) {
    case engine::aftByte:
      if (i < 0 || i > 255) RangeError(*FField, i);
      FField->SetValue(static_cast<uint8_t>(i));
      return;
    case engine::aftWord:
      if (i < 0 || i > 65535) RangeError(*FField, i);
      FField->SetValue(static_cast<uint16_t>(i));
      return;
    case engine::aftCardinal:
      if (i < 0 || i > std::numeric_limits<uint32_t>::max()) RangeError(*FField, i);
      FField->SetValue(static_cast<uint32_t>(i));
      return;
    default:
      // Other integer types take the full 64-bit value, unchecked here.
      FField->SetValue(i);
      return;
  }
}

std::string EngineField::DisplayText() const { return VarToDisplayText(GetValue()); }

Bytes EngineField::GetBlob() const { return FField->GetBlob(); }

void EngineField::SetBlob(const Bytes& bytes) { FField->SetBlob(bytes); }

// ---- table ------------------------------------------------------------------------------

EngineTable::EngineTable(const std::string& databaseName, const std::string& tableName,
                         const std::string& indexName) {
  FTable.SetDatabaseName(databaseName);
  FTable.SetTableName(tableName);
  FTable.SetIndexName(indexName);
}

void EngineTable::Open() {
  // Wrappers are built only after Open, when the engine table has its fields.
  FTable.Open();
  BuildFields();
}

void EngineTable::Close() {
  // The cache and the wrappers go before the engine closes, because they point at its fields.
  FFieldsByName.clear();
  FFields.clear();
  FTable.Close();
}

void EngineTable::BuildFields() {
  FFieldsByName.clear();
  FFields.clear();
  for (int32_t i = 0; i < FTable.FieldCount(); ++i) FFields.push_back(std::make_unique<EngineField>(FTable.Fields(i)));
}

int64_t EngineTable::RecNo() const { return FTable.RecNo(); }

IField* EngineTable::FindField(std::string_view name) {
  // A cache miss asks the engine, then finds the wrapper whose name matches the engine field's own
  // and caches it under the caller's spelling.
  if (auto known = FFieldsByName.find(name); known != FFieldsByName.end()) return known->second;
  engine::TABSField* f = FTable.FindField(std::string(name));
  if (!f) return nullptr;
  for (auto& field : FFields) {
    if (field->FieldName() == f->FieldName()) {
      FFieldsByName.emplace(std::string(name), field.get());
      return field.get();
    }
  }
  return nullptr;
}

IField& EngineTable::FieldByName(std::string_view name) {
  if (IField* f = FindField(name)) return *f;
  FTable.FieldByName(std::string(name));  // raises the data layer's error
  // Reached only if the engine's lookup returns without raising.
  throw engine::EDatabaseError("Field '" + std::string(name) + "' not found");
}

// ---- connection and the window's objects -------------------------------------------------

EngineConnection::EngineConnection(const std::string& databaseName) {
  FDatabase.SetDatabaseName(databaseName);
  FDatabase.SetSessionName(engine::kDefaultSessionName);
  FDatabase.Exclusive = false;
  FDatabase.MultiUser = false;
  FDatabase.MaxConnections = 1;
}

EngineWindowsSide::EngineWindowsSide()
    : FConnection(kBasaDatabaseName),
      FGames(kBasaDatabaseName, "BParty", "IndexNomer"),
      FPlayers(kBasaDatabaseName, "p_name", "IndexCode"),
      FTournaments(kBasaDatabaseName, "event", "IndexCode"),
      FPlaces(kBasaDatabaseName, "site", "IndexCode") {}

// The returned references point at this object's members, so it must outlive their use.
WindowsObjects EngineWindowsSide::Objects() { return WindowsObjects{FConnection, FGames, FPlayers, FTournaments, FPlaces}; }

}  // namespace kestrel::app
