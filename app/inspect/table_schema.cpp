/*
 * Reads an open table's field, index and constraint definitions through its local cursor and turns
 * them into either a readable listing or SQLite DDL. Every public function that needs definitions
 * goes through Cursor, which throws std::logic_error when the table has no open handle. Names are
 * converted with FromFileText before they are printed or quoted. Both the listing and the CREATE
 * TABLE statement mark a column NOT NULL by scanning the constraints rather than the field
 * definition.
 */
#include "app/inspect/table_schema.h"

#include <fmt/format.h>

#include <cctype>
#include <stdexcept>

#include "app/inspect/engine_file.h"
#include "engine/components/dataset.h"
#include "engine/io/compression.h"
#include "engine/records/constraint_defs.h"
#include "engine/tables/cursor.h"
#include "engine/records/field_defs.h"
#include "engine/records/index_defs.h"
#include "engine/platform/ascii_case.h"

namespace kestrel::app::inspect {

namespace {

using namespace kestrel::engine;

// Shorthand for FromFileText, applied to every stored name and value before it is printed or
// quoted.
std::string U(const std::string& ansi) { return FromFileText(ansi); }

// Names are matched ignoring ASCII case only.
bool SameName(const std::string& a, const std::string& b) { return platform::SameTextIgnoringAsciiCase(a, b); }

// True when any not-null constraint names the column; other constraint kinds are skipped by the
// cast and the type check.
bool HasNotNullConstraint(const TABSConstraintDefs& constraints, const std::string& column) {
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    const auto* c = dynamic_cast<const TABSConstraintDefNotNull*>(constraints.Items(i));
    if (c && c->ConstraintType() == ctNotNull && SameName(c->ColumnName(), column)) return true;
  }
  return false;
}

const char* CompressionName(TABSCompressionAlgorithm a) {
  switch (a) {
    case acaNone: return "none";
    case acaZLIB: return "zlib";
    case acaBZIP: return "bzip2";
    case acaPPM: return "ppm";
  }
  // Reached for a value outside the four cases, so the listing still gets a word instead of
  // falling off the switch.
  return "unknown";
}

bool HasSizeInType(TABSAdvancedFieldType t) {
  // Text and byte types carry a size that is shown after the type name, as in a size 40 text field
  // printed with (40).
  return IsStringAdvancedType(t) || t == aftBytes || t == aftVarBytes;
}

std::string ConstraintKind(TABSConstraintType t) {
  switch (t) {
    case ctPK: return "PRIMARY KEY";
    case ctFK: return "FOREIGN KEY";
    case ctUnique: return "UNIQUE";
    case ctNotNull: return "NOT NULL";
    case ctCheck: return "CHECK";
  }
  // Unknown kinds print their number, for example kind 7.
  return fmt::format("kind {}", static_cast<int>(t));
}

// How values of a storage type are kept in a record.
std::string StorageText(TABSBaseFieldType t) {
  switch (t) {
    case bftChar: return "8-bit text";
    case bftWideChar: return "UTF-16 text";
    case bftVarchar: return "8-bit text, variable length";
    case bftWideVarchar: return "UTF-16 text, variable length";
    case bftSignedInt8: return "signed 8-bit";
    case bftSignedInt16: return "signed 16-bit";
    case bftSignedInt32: return "signed 32-bit";
    case bftSignedInt64: return "signed 64-bit";
    case bftUnsignedInt8: return "unsigned 8-bit";
    case bftUnsignedInt16: return "unsigned 16-bit";
    case bftUnsignedInt32: return "unsigned 32-bit";
    case bftSingle: return "32-bit float";
    case bftDouble: return "64-bit float";
    case bftExtended: return "80-bit float";
    case bftDate: return "date";
    case bftTime: return "time";
    case bftDateTime: return "date and time";
    case bftBlob: return "blob";
    case bftClob: return "8-bit text blob";
    case bftWideClob: return "UTF-16 text blob";
    case bftLogical: return "logical";
    case bftCurrency: return "currency";
    case bftBytes: return "bytes";
    case bftVarBytes: return "bytes, variable length";
    // Storage types outside the list print as their number.
    default: return fmt::format("storage type {}", static_cast<int>(t));
  }
}

const TABSLocalCursor& Cursor(const TABSTable& table) {
  if (!table.Handle()) throw std::logic_error("the table is not open");
  return *table.Handle();
}

}  // namespace

const char* SqliteTypeName(TABSAdvancedFieldType type) {
  switch (type) {
    case aftShortint: case aftSmallint: case aftInteger: case aftLargeint:
    case aftByte: case aftWord: case aftCardinal:
    case aftAutoInc: case aftAutoIncShortint: case aftAutoIncSmallint: case aftAutoIncInteger:
    case aftAutoIncLargeint: case aftAutoIncByte: case aftAutoIncWord: case aftAutoIncCardinal:
    case aftBoolean:
      return "INTEGER";
    case aftSingle: case aftDouble: case aftExtended: case aftCurrency:
      return "REAL";
    case aftBytes: case aftVarBytes: case aftBlob: case aftGraphic:
      return "BLOB";
    default:
      // Text of every kind, GUIDs, and dates and times as ISO 8601 text.
      return "TEXT";
  }
}

// Each double quote is doubled and outer quotes are added, so my"col becomes "my""col".
std::string QuoteSqlIdentifier(const std::string& utf8Name) {
  std::string out = "\"";
  for (char c : utf8Name) {
    if (c == '\0') throw std::invalid_argument("a name holds a NUL character and cannot be written as SQL");
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string DescribeTableSchema(const TABSTable& table) {
  const TABSLocalCursor& cursor = Cursor(table);
  const TABSFieldDefs& fields = cursor.FieldDefs();
  const TABSIndexDefs& indexes = cursor.IndexDefs();
  const TABSConstraintDefs& constraints = cursor.ConstraintDefs();
  // The listing has four parts: a title line, then Fields, Indexes and Constraints, each headed by
  // its count.
  std::string out = fmt::format("Table {}\n", U(table.TableName()));

  out += fmt::format("Fields ({}):\n", fields.Count());
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& f = *fields.Items(i);
    std::string type = GetAdvancedFieldTypeName(f.AdvancedFieldType());
    if (HasSizeInType(f.AdvancedFieldType())) type += fmt::format("({})", f.FieldSize());
    std::string notes = StorageText(f.BaseFieldType());
    if (HasNotNullConstraint(constraints, f.Name())) notes += ", not null";
    // A default is shown through its ANSI text conversion and then converted to UTF-8, like the
    // names.
    if (!f.DefaultValue().IsNull()) notes += fmt::format(", default {}", U(f.DefaultValue().GetAsAnsiString()));
    if (IsAutoincAdvancedType(f.AdvancedFieldType())) {
      notes += fmt::format(", autoincrement from {} by {}", f.AutoincInitialValue(), f.AutoincIncrement());
    }
    if (IsBlobBaseType(f.BaseFieldType())) {
      notes += fmt::format(", compression {}", CompressionName(f.BLOBCompressionAlgorithm()));
      // The level is printed only when some compression is chosen.
      if (f.BLOBCompressionAlgorithm() != acaNone) notes += fmt::format(" level {}", f.BLOBCompressionMode());
      notes += fmt::format(", block size {}", f.BLOBBlockSize());
    }
    // Columns: the 1-based field number right-aligned in 3, the name and type left-aligned in 20
    // and 16, then the notes.
    out += fmt::format("  {:>3}  {:<20} {:<16} {}\n", i + 1, U(f.Name()), type, notes);
  }

  // Counted first because the heading is written before the list, and temporary indexes are left
  // out of both.
  int32_t stored = 0;
  for (int32_t i = 0; i < indexes.Count(); ++i) stored += indexes.Items(i)->Temporary() ? 0 : 1;
  out += fmt::format("Indexes ({}):\n", stored);
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TABSIndexDef& x = *indexes.Items(i);
    if (x.Temporary()) continue;
    std::string columns;
    for (int32_t c = 0; c < x.ColumnCount(); ++c) {
      const TABSIndexColumn& col = x.GetIndexColumn(c);
      if (c) columns += ", ";
      // Each column reads as name, direction, an optional case-insensitive mark and its indexed
      // size.
      columns += fmt::format("{} {}{}, indexed size {}", U(col.FFieldName), col.FDescending ? "DESC" : "ASC",
                             col.FCaseInsensitive ? " case-insensitive" : "", col.FMaxIndexedSize);
    }
    // Primary is tested first, so a primary index always reads as unique too.
    std::string kind = x.Primary() ? "primary, unique" : (x.Unique() ? "unique" : "not unique");
    out += fmt::format("  {:<20} {} ({})\n", U(x.Name()), kind, columns);
  }

  out += fmt::format("Constraints ({}):\n", constraints.Count());
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    const TABSConstraintDef* c = constraints.Items(i);
    std::string detail;
    if (const auto* u = dynamic_cast<const TABSConstraintDefUnique*>(c)) {
      std::string cols;
      for (size_t k = 0; k < u->Columns.size(); ++k) cols += (k ? ", " : "") + U(u->Columns[k].ColumnName);
      detail = fmt::format("({}) by index {}", cols, U(u->IndexName()));
    } else if (const auto* chk = dynamic_cast<const TABSConstraintDefCheck*>(c)) {
      // Builds (col >= min and <= max); with only a maximum it reads (col <= max), and with
      // neither just (col).
      detail = fmt::format("({}", U(chk->ColumnName()));
      if (!chk->MinValue().IsNull()) detail += fmt::format(" >= {}", U(chk->MinValue().GetAsAnsiString()));
      if (!chk->MaxValue().IsNull()) {
        detail += fmt::format("{} <= {}", chk->MinValue().IsNull() ? "" : " and", U(chk->MaxValue().GetAsAnsiString()));
      }
      detail += ")";
    } else if (const auto* nn = dynamic_cast<const TABSConstraintDefNotNull*>(c)) {
      detail = fmt::format("({})", U(nn->ColumnName()));
    }
    // A constraint whose object is none of the three types cast to above prints with an empty
    // detail.
    out += fmt::format("  {:<20} {} {}\n", U(c->Name()), ConstraintKind(c->ConstraintType()), detail);
  }
  return out;
}

std::string SqliteCreateTable(const TABSTable& table) {
  const TABSLocalCursor& cursor = Cursor(table);
  const TABSFieldDefs& fields = cursor.FieldDefs();
  // The table name is converted and quoted like every column, so the statement has no unquoted
  // identifiers.
  std::string sql = "CREATE TABLE " + QuoteSqlIdentifier(U(table.TableName())) + " (";
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& f = *fields.Items(i);
    // Each column goes on its own indented line.
    sql += i ? ",\n  " : "\n  ";
    sql += QuoteSqlIdentifier(U(f.Name())) + " " + SqliteTypeName(f.AdvancedFieldType());
    if (HasNotNullConstraint(cursor.ConstraintDefs(), f.Name())) sql += " NOT NULL";
  }
  sql += "\n)";
  return sql;
}

std::vector<std::string> SqliteCreateIndexes(const TABSTable& table) {
  const TABSLocalCursor& cursor = Cursor(table);
  const TABSIndexDefs& indexes = cursor.IndexDefs();
  std::vector<std::string> out;
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TABSIndexDef& x = *indexes.Items(i);
    if (x.Temporary()) continue;
    // Primary indexes also become CREATE UNIQUE INDEX.
    std::string sql = x.Unique() || x.Primary() ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
    sql += QuoteSqlIdentifier(U(x.Name())) + " ON " + QuoteSqlIdentifier(U(table.TableName())) + " (";
    for (int32_t c = 0; c < x.ColumnCount(); ++c) {
      const TABSIndexColumn& col = x.GetIndexColumn(c);
      if (c) sql += ", ";
      sql += QuoteSqlIdentifier(U(col.FFieldName));
      // Looked up by the stored, unconverted name; a field that is not found simply gets no
      // collation.
      const TABSFieldDef* f = cursor.FieldDefs().GetFieldDefByName(col.FFieldName);
      // COLLATE NOCASE is added only for text columns, so a case-insensitive flag on any other
      // type is dropped.
      if (col.FCaseInsensitive && f && IsStringBaseType(f->BaseFieldType())) sql += " COLLATE NOCASE";
      sql += col.FDescending ? " DESC" : " ASC";
    }
    sql += ")";
    out.push_back(std::move(sql));
  }
  return out;
}

std::vector<std::string> SqliteTableDdl(const TABSTable& table) {
  // CREATE TABLE comes first, so the indexes refer to an existing table when the statements are
  // run in order.
  std::vector<std::string> out{SqliteCreateTable(table)};
  for (std::string& s : SqliteCreateIndexes(table)) out.push_back(std::move(s));
  return out;
}

}  // namespace kestrel::app::inspect
