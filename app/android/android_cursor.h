// The working part of an Android table or query: one SELECT statement walked
// forward row by row (never the whole result in memory), the fields of its
// columns with their value kinds, and the pending row of an append.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/android/android_field_kind.h"
#include "app/android/sqlite_support.h"
#include "app/record_set.h"

namespace kestrel::app {

class AndroidConnection;
class AndroidCursor;

// A column value of the current row, read by the field's kind.
struct AndroidRowValue {
  enum Kind { rvNull, rvInteger, rvText, rvBlob, rvUnexpected };
  Kind Type = rvNull;
  int64_t Integer = 0;
  std::string Text;  // UTF-8, trailing characters below 33 removed
  Bytes Blob;
  int StorageClass = SQLITE_NULL;
};

class AndroidField final : public IField {
 public:
  AndroidField(AndroidCursor& owner, size_t index, std::string name, AndroidFieldKind kind);

  std::string FieldName() const override { return FName; }
  AndroidFieldKind Kind() const { return FKind; }
  Variant GetValue() const override;
  void SetValue(const Variant& value) override;
  std::string DisplayText() const override;
  bool IsBlob() const override { return FKind == AndroidFieldKind::fkBlob; }
  Bytes GetBlob() const override;
  void SetBlob(const Bytes& bytes) override;

 private:
  // The value converted to this field's kind, as a pending row holds it.
  Variant Convert(const Variant& value) const;

  AndroidCursor& FOwner;
  size_t FIndex;
  std::string FName;
  AndroidFieldKind FKind;
};

class AndroidCursor {
 public:
  enum State { dsInactive, dsBrowse, dsInsert };

  // displayName names the table or query in messages.
  AndroidCursor(AndroidConnection& connection, std::string displayName);
  ~AndroidCursor();
  AndroidCursor(const AndroidCursor&) = delete;
  AndroidCursor& operator=(const AndroidCursor&) = delete;

  AndroidConnection& Connection() const;
  const std::string& DisplayName() const { return FDisplayName; }
  void SetDisplayName(std::string name) { FDisplayName = std::move(name); }

  // Prepares the statement, makes a field of every column and moves to the
  // first row. The statement must return rows.
  void Open(std::string_view sql);
  void Close();
  bool Active() const { return FState != dsInactive; }
  State GetState() const { return FState; }

  void First();
  void Next();
  bool Eof() const { return FEof; }
  void Last();
  int64_t RecNo() const { return FRecNo; }

  IField& FieldByName(std::string_view name);
  AndroidField* FindField(std::string_view name);
  const std::vector<std::unique_ptr<AndroidField>>& Fields() const { return FFields; }

  // The pending row of an append: every field null until set.
  void Append();
  void Cancel();
  // The statement Post runs: parameters 1..n are the fields in order. The
  // cursor owns it so that closing the cursor finalizes every statement.
  void SetInsertStatement(Statement insert) { FInsert = std::move(insert); }
  // Inserts the pending row; on failure the row stays pending.
  void Post();
  bool Modified() const { return FModified; }

  // For fields.
  const AndroidRowValue& RowValue(size_t index) const;
  const Variant& PendingValue(size_t index) const { return FPending[index]; }
  void SetPendingValue(size_t index, Variant value);
  void CheckActive() const;
  // Navigation and a new append need a posted or cancelled pending row.
  void CheckBrowse() const;

  // The connection closes its cursors before it goes away.
  void ConnectionGone() { FConnection = nullptr; }

 private:
  void Step();
  // The current row of stmt, whose columns are this cursor's fields.
  void ReadRow(sqlite3_stmt* stmt);

  AndroidConnection* FConnection;
  std::string FDisplayName;
  Statement FStatement;
  std::string FSQL;
  Statement FInsert;
  std::vector<std::unique_ptr<AndroidField>> FFields;
  // Names already looked up, as the caller spelled them: a run asks for the
  // same few fields on every row.
  std::map<std::string, AndroidField*, std::less<>> FFieldsByName;
  std::vector<AndroidRowValue> FRow;
  std::vector<Variant> FPending;
  State FState = dsInactive;
  bool FEof = true;
  bool FModified = false;  // the pending row has had a value set
  int64_t FRecNo = 0;
};

}  // namespace kestrel::app
