/*
 * Walks one SELECT forward through a prepared SQLite statement, turning each column of the current
 * row into an AndroidRowValue according to the kind its field declares, and appends rows through a
 * separately supplied insert statement. Open prepares the statement, makes one field per column
 * and calls First, which resets and steps; Next steps until the end, and Last counts the rows and
 * reads the final one directly. A field reads the cursor's current row, or its pending values
 * while a row is being appended. SetValue converts to the field's kind before storing, and Post
 * binds the pending values in field order to parameters 1..n.
 */
#include "app/android/android_cursor.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "app/android/android_connection.h"
#include "app/android/android_text.h"
#include "engine/platform/code_page.h"
#include "engine/platform/ascii_case.h"

namespace kestrel::app {

using engine::EDatabaseError;
namespace platform = engine::platform;

namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return engine::platform::SameTextIgnoringAsciiCase(a, b);
}

// Used only in error text; any code besides these four, SQLITE_NULL included, reads as "NULL".
const char* StorageClassName(int storageClass) {
  switch (storageClass) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// Text as SQLite gives it in UTF-16 (numbers as their decimal text), back to
// UTF-8, trailing control characters removed.
std::string ColumnText(sqlite3* db, sqlite3_stmt* stmt, int column) {
  // The UTF-16 pointer is fetched before the byte count so that the count measures the UTF-16
  // form.
  const void* p = sqlite3_column_text16(stmt, column);
  int bytes = sqlite3_column_bytes16(stmt, column);
  // A null pointer means either a NULL column or an allocation failure; only the latter, told
  // apart by the connection's error code, raises.
  if (!p) {
    if (sqlite3_errcode(db) == SQLITE_NOMEM) RaiseSQLite(db, SQLITE_NOMEM, "Cannot read column");
    return {};
  }
  // Bytes halved give char16_t units.
  std::string text = platform::WideToUtf8(
      std::u16string_view(static_cast<const char16_t*>(p), static_cast<size_t>(bytes) / 2));
  TrimTrailingControls(text);
  return text;
}

// A whole number too large for a 64-bit integer is stored as REAL, and SQLite
// gives it in exponent form ("1.0e+23"); it is given in digits instead, as
// many as tell the stored number apart ("100000000000000000000000").
void WholeNumberDigits(double value, std::string& text) {
  constexpr double kSmallest = 9223372036854775808.0;  // 2^63
  constexpr double kLargest = 1e36;
  const double magnitude = std::fabs(value);
  // NaN, infinities and magnitudes outside [2^63, 1e36) keep SQLite's own text.
  if (!std::isfinite(value) || magnitude < kSmallest || magnitude >= kLargest) return;
  char buffer[64];
  // Scientific format without a precision yields the shortest text that reads back to the same
  // double.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return;
  const std::string_view shortest(buffer, static_cast<size_t>(end - buffer));  // "-9.99e+22"
  const size_t e = shortest.find('e');
  if (e == std::string_view::npos) return;
  std::string digits;
  // Keeps only the mantissa's digits, dropping its sign and decimal point.
  for (char c : shortest.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const int exponent = std::stoi(std::string(shortest.substr(e + 1)));
  // More significant digits than exponent + 1 would need a fraction, so the text stays as it is.
  if (exponent + 1 < static_cast<int>(digits.size())) return;
  // Tracing 1e23: shortest "1e+23", digits "1", exponent 23, so 23 zeros are appended, giving 24
  // digits; -9.99e+22 gives "999" plus 20 zeros, with a minus sign in front.
  digits.append(static_cast<size_t>(exponent + 1) - digits.size(), '0');
  text = (value < 0 ? "-" : "") + digits;
}

}  // namespace

// ---- AndroidField ----------------------------------------------------------

AndroidField::AndroidField(AndroidCursor& owner, size_t index, std::string name,
                           AndroidFieldKind kind)
    : FOwner(owner), FIndex(index), FName(std::move(name)), FKind(kind) {}

Variant AndroidField::GetValue() const {
  FOwner.CheckActive();
  // During an append the pending value, already converted by Convert, is returned instead of the
  // row's.
  if (FOwner.GetState() == AndroidCursor::dsInsert) return FOwner.PendingValue(FIndex);
  const AndroidRowValue& v = FOwner.RowValue(FIndex);
  switch (v.Type) {
    case AndroidRowValue::rvNull: return Variant{};
    case AndroidRowValue::rvInteger: return v.Integer;
    case AndroidRowValue::rvText:
      // MEMO text is held as UTF-8 and handed out converted to the ANSI code page.
      if (FKind == AndroidFieldKind::fkAnsiMemo) return AnsiText{platform::Utf8ToAnsiString(v.Text)};
      return v.Text;
    case AndroidRowValue::rvBlob: return v.Blob;
    case AndroidRowValue::rvUnexpected: break;
  }
  // Reached only for rvUnexpected; the message carries the storage class and, where ReadRow kept
  // one, the value's text (a REAL in a BYTE column shows its digits).
  throw EDatabaseError("Field '" + FName + "' of '" + FOwner.DisplayName() + "' (" +
                       FieldKindName(FKind) + ") holds a value of storage class " +
                       StorageClassName(v.StorageClass) + (v.Text.empty() ? "" : " (" + v.Text + ")") + " in row " +
                       std::to_string(FOwner.RecNo()) + ", which it cannot read");
}

Variant AndroidField::Convert(const Variant& value) const {
  // Null passes unchanged for every kind.
  if (VarIsNull(value)) return value;
  auto refuse = [&] {
    throw EDatabaseError(std::string("Cannot assign a value of type ") + VarTypeName(value) +
                         " to field '" + FName + "' (" + FieldKindName(FKind) + ")");
  };
  switch (FKind) {
    case AndroidFieldKind::fkByte:
    case AndroidFieldKind::fkWord: {
      if (std::holds_alternative<Bytes>(value)) refuse();
      int64_t n = VarToInt64(value);
      // For example, 300 assigned to a BYTE field raises "300 is not a valid value ... 0 to 255".
      int64_t max = FKind == AndroidFieldKind::fkByte ? std::numeric_limits<uint8_t>::max()
                                                      : std::numeric_limits<uint16_t>::max();
      if (n < 0 || n > max) {
        throw EDatabaseError(std::to_string(n) + " is not a valid value for field '" + FName +
                             "'. The allowed range is 0 to " + std::to_string(max));
      }
      return n;
    }
    case AndroidFieldKind::fkString:
      if (std::holds_alternative<Bytes>(value)) refuse();
      return VarToUnicode(value);
    case AndroidFieldKind::fkAnsiMemo:
      if (std::holds_alternative<Bytes>(value)) refuse();
      return AnsiText{VarToAnsi(value)};
    case AndroidFieldKind::fkBlob:
      // A blob field takes only bytes; every other kind refuses them.
      if (!std::holds_alternative<Bytes>(value)) refuse();
      return value;
  }
  // Reached only for a kind outside the enumerators.
  refuse();
  return {};
}

// Conversion runs first, so a refused value raises before the state check and leaves the pending
// row untouched.
void AndroidField::SetValue(const Variant& value) { FOwner.SetPendingValue(FIndex, Convert(value)); }

std::string AndroidField::DisplayText() const { return VarToDisplayText(GetValue()); }

Bytes AndroidField::GetBlob() const {
  if (!IsBlob()) throw EDatabaseError("Field '" + FName + "' is not a blob field");
  Variant v = GetValue();
  // A null blob, or a pending value that is not bytes, gives empty bytes.
  if (auto* b = std::get_if<Bytes>(&v)) return *b;
  return {};
}

void AndroidField::SetBlob(const Bytes& bytes) {
  if (!IsBlob()) throw EDatabaseError("Field '" + FName + "' is not a blob field");
  // Bytes are stored without going through Convert.
  FOwner.SetPendingValue(FIndex, bytes);
}

// ---- AndroidCursor ---------------------------------------------------------

AndroidCursor::AndroidCursor(AndroidConnection& connection, std::string displayName)
    : FConnection(&connection), FDisplayName(std::move(displayName)) {
  // Registration lets the connection close this cursor at Disconnect and clear FConnection when it
  // is destroyed first.
  FConnection->Attach(this);
}

AndroidCursor::~AndroidCursor() {
  Close();
  // FConnection is null when the connection went first; then there is nothing to detach from.
  if (FConnection) FConnection->Detach(this);
}

AndroidConnection& AndroidCursor::Connection() const {
  if (!FConnection) throw EDatabaseError(FDisplayName + ": the connection no longer exists");
  return *FConnection;
}

void AndroidCursor::CheckActive() const {
  if (FState == dsInactive) {
    throw EDatabaseError(FDisplayName + ": Cannot perform this operation on a closed dataset");
  }
}

void AndroidCursor::CheckBrowse() const {
  CheckActive();
  if (FState == dsInsert) {
    throw EDatabaseError(FDisplayName + ": a new row is pending; post or cancel it first");
  }
}

void AndroidCursor::Open(std::string_view sql) {
  // An active cursor ignores the call even when sql differs; Close first to run another statement.
  if (Active()) return;
  sqlite3* db = Connection().Handle();
  Statement stmt = PrepareOne(db, sql);
  int count = sqlite3_column_count(stmt.get());
  // A statement with no result columns, such as an INSERT, is refused before any state changes.
  if (count == 0) {
    throw ESQLiteError(SQLITE_MISUSE, FDisplayName + ": the statement returns no rows");
  }
  // Fields are built locally and moved in only once every column succeeded, so a failure leaves
  // the cursor as it was.
  std::vector<std::unique_ptr<AndroidField>> fields;
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt.get(), i);
    if (!name) RaiseSQLite(db, SQLITE_NOMEM, "Cannot read column name");
    fields.push_back(std::make_unique<AndroidField>(
        *this, static_cast<size_t>(i), name,
        FieldKindFromDeclaredType(sqlite3_column_decltype(stmt.get(), i))));
  }
  FStatement = std::move(stmt);
  FSQL = std::string(sql);
  FFields = std::move(fields);
  FFieldsByName.clear();
  FRow.assign(FFields.size(), AndroidRowValue{});
  FPending.assign(FFields.size(), Variant{});
  FState = dsBrowse;
  try {
    // A failing first step closes the cursor rather than leaving it half open.
    First();
  } catch (...) {
    Close();
    throw;
  }
}

void AndroidCursor::Close() {
  // The insert statement is finalized too, so it must be set again after reopening.
  FInsert.reset();
  FStatement.reset();
  FFieldsByName.clear();
  FFields.clear();
  FRow.clear();
  FPending.clear();
  FState = dsInactive;
  FEof = true;
  FModified = false;
  FRecNo = 0;
}

void AndroidCursor::Step() {
  sqlite3_stmt* stmt = FStatement.get();
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    ReadRow(stmt);
    // FRecNo counts rows read, so the first row is 1.
    ++FRecNo;
    FEof = false;
    return;
  }
  // At the end the row values stay those of the last row, and FRecNo keeps its number.
  FEof = true;
  // Resetting at the end releases the statement's read lock at once.
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    // The error raised carries the step's code, not the one the reset returns.
    RaiseSQLite(sqlite3_db_handle(stmt), rc, "Cannot read " + FDisplayName);
  }
}

void AndroidCursor::ReadRow(sqlite3_stmt* stmt) {
  sqlite3* db = sqlite3_db_handle(stmt);
  for (size_t i = 0; i < FFields.size(); ++i) {
    int column = static_cast<int>(i);
    AndroidRowValue& v = FRow[i];
    // Every value is cleared before it is read, so nothing from the previous row survives.
    v.StorageClass = sqlite3_column_type(stmt, column);
    v.Text.clear();
    v.Blob.clear();
    v.Integer = 0;
    if (v.StorageClass == SQLITE_NULL) {
      v.Type = AndroidRowValue::rvNull;
      continue;
    }
    switch (FFields[i]->Kind()) {
      case AndroidFieldKind::fkByte:
      case AndroidFieldKind::fkWord:
        // Byte and Word fields accept only INTEGER; anything else is kept as text solely for
        // GetValue's error message.
        if (v.StorageClass == SQLITE_INTEGER) {
          v.Type = AndroidRowValue::rvInteger;
          v.Integer = sqlite3_column_int64(stmt, column);
        } else {
          v.Type = AndroidRowValue::rvUnexpected;
          v.Text = ColumnText(db, stmt, column);
          if (v.StorageClass == SQLITE_FLOAT) WholeNumberDigits(sqlite3_column_double(stmt, column), v.Text);
        }
        break;
      case AndroidFieldKind::fkString:
      case AndroidFieldKind::fkAnsiMemo:
        // Text fields take INTEGER, REAL and TEXT alike as their decimal or literal text; only a
        // BLOB is unexpected.
        if (v.StorageClass == SQLITE_BLOB) {
          v.Type = AndroidRowValue::rvUnexpected;
        } else {
          v.Type = AndroidRowValue::rvText;
          v.Text = ColumnText(db, stmt, column);
          if (v.StorageClass == SQLITE_FLOAT) WholeNumberDigits(sqlite3_column_double(stmt, column), v.Text);
        }
        break;
      case AndroidFieldKind::fkBlob:
        if (v.StorageClass == SQLITE_BLOB) {
          v.Type = AndroidRowValue::rvBlob;
          const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
          int n = sqlite3_column_bytes(stmt, column);
          // A zero-length blob leaves Blob empty.
          if (p && n > 0) v.Blob.assign(p, p + n);
        } else {
          v.Type = AndroidRowValue::rvUnexpected;
        }
        break;
    }
  }
}

void AndroidCursor::First() {
  CheckBrowse();
  // Runs the statement again from its start; cleared row values make fields of an empty result
  // read null.
  sqlite3_reset(FStatement.get());
  for (AndroidRowValue& v : FRow) v = AndroidRowValue{};
  FRecNo = 0;
  Step();
}

void AndroidCursor::Next() {
  CheckBrowse();
  // At the end Next does nothing, so Eof stays true.
  if (!FEof) Step();
}

void AndroidCursor::Last() {
  CheckBrowse();
  if (FEof) return;
  // Counting and then reading the last row alone spares reading every row
  // in between (a games query would otherwise copy every blob once more).
  std::string text = FSQL;
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == ';')) text.pop_back();
  sqlite3* db = sqlite3_db_handle(FStatement.get());
  Statement count, last;
  try {
    count = PrepareOne(db, "SELECT COUNT(*) FROM (" + text + "\n)");
    last = PrepareOne(db, "SELECT * FROM (" + text + "\n) LIMIT 1 OFFSET ?1");
  } catch (const ESQLiteError&) {
    // Not a statement that can be wrapped: walk it.
    while (!FEof) Step();
    return;
  }
  int rc = sqlite3_step(count.get());
  if (rc != SQLITE_ROW) RaiseSQLite(db, rc, "Cannot count the rows of " + FDisplayName);
  const int64_t rows = sqlite3_column_int64(count.get(), 0);
  // For example, FRecNo 3 and a count of 10 bind offset 9, read row 10 and set FRecNo to 10; a
  // count not above FRecNo leaves the current row in place.
  if (rows > FRecNo) {
    CheckSQLite(db, sqlite3_bind_int64(last.get(), 1, rows - 1), "Cannot read " + FDisplayName);
    rc = sqlite3_step(last.get());
    if (rc != SQLITE_ROW) RaiseSQLite(db, rc, "Cannot read the last row of " + FDisplayName);
    ReadRow(last.get());
    FRecNo = rows;
  }
  FEof = true;
  // As at the end of a walk: the statement lets go of its read lock.
  sqlite3_reset(FStatement.get());
}

IField& AndroidCursor::FieldByName(std::string_view name) {
  if (AndroidField* f = FindField(name)) return *f;
  throw EDatabaseError(FDisplayName + ": Field '" + std::string(name) + "' not found");
}

AndroidField* AndroidCursor::FindField(std::string_view name) {
  CheckActive();
  // The cache is keyed by the exact spelling asked for, while the scan ignores ASCII case and
  // takes the first match.
  if (auto known = FFieldsByName.find(name); known != FFieldsByName.end()) return known->second;
  for (auto& f : FFields) {
    if (SameNameIgnoringCase(f->FieldName(), name)) {
      FFieldsByName.emplace(std::string(name), f.get());
      return f.get();
    }
  }
  // Unknown names are not cached, so each miss scans again; FieldByName turns the null into an
  // error.
  return nullptr;
}

// at() throws std::out_of_range for an index outside the row.
const AndroidRowValue& AndroidCursor::RowValue(size_t index) const { return FRow.at(index); }

void AndroidCursor::SetPendingValue(size_t index, Variant value) {
  CheckActive();
  if (FState != dsInsert) {
    throw EDatabaseError(FDisplayName + ": Dataset not in edit or insert mode");
  }
  FPending.at(index) = std::move(value);
  // Any set, even to null, marks the pending row modified.
  FModified = true;
}

void AndroidCursor::Append() {
  // A second Append while one row is pending is refused by CheckBrowse.
  CheckBrowse();
  for (Variant& v : FPending) v = Variant{};
  FModified = false;
  FState = dsInsert;
}

void AndroidCursor::Cancel() {
  CheckActive();
  // Outside an append, Cancel does nothing.
  if (FState != dsInsert) return;
  for (Variant& v : FPending) v = Variant{};
  FModified = false;
  FState = dsBrowse;
}

void AndroidCursor::Post() {
  CheckActive();
  if (FState != dsInsert) {
    throw EDatabaseError(FDisplayName + ": Dataset not in edit or insert mode");
  }
  if (!FInsert) throw EDatabaseError(FDisplayName + ": rows cannot be added here");
  sqlite3_stmt* insertStmt = FInsert.get();
  sqlite3* db = sqlite3_db_handle(insertStmt);
  // The guard's destructor runs on every exit, success or throw, so the statement is reset and no
  // bound value carries into the next Post.
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  } reset{insertStmt};

  for (size_t i = 0; i < FPending.size(); ++i) {
    const Variant& v = FPending[i];
    int param = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    if (auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(insertStmt, param, *n);
    } else if (std::holds_alternative<std::string>(v) || std::holds_alternative<AnsiText>(v)) {
      // ANSI text goes to UTF-8 first, so both kinds are trimmed and bound the same way.
      std::string text = std::holds_alternative<std::string>(v)
                             ? std::get<std::string>(v)
                             : platform::AnsiStringToUtf8(std::get<AnsiText>(v).Text);
      TrimTrailingControls(text);
      std::u16string wide = platform::Utf8ToWide(text);
      // The UTF-16 buffer is local, hence SQLITE_TRANSIENT; the length is code units times two
      // bytes.
      rc = sqlite3_bind_text64(insertStmt, param, reinterpret_cast<const char*>(wide.data()),
                               wide.size() * sizeof(char16_t), SQLITE_TRANSIENT,
                               SQLITE_UTF16);
    } else if (auto* b = std::get_if<Bytes>(&v); b && !b->empty()) {
      rc = sqlite3_bind_blob64(insertStmt, param, b->data(), b->size(), SQLITE_TRANSIENT);
    } else {
      // Null, and an empty byte string.
      rc = sqlite3_bind_null(insertStmt, param);
    }
    CheckSQLite(db, rc, "Cannot bind field '" + FFields[i]->FieldName() + "' of " + FDisplayName);
  }
  int rc = sqlite3_step(insertStmt);
  if (rc != SQLITE_DONE) RaiseSQLite(db, rc, "Cannot insert into " + FDisplayName);
  // The browse position is not moved; only the pending row is cleared.
  for (Variant& v : FPending) v = Variant{};
  FModified = false;
  FState = dsBrowse;
}

}  // namespace kestrel::app
