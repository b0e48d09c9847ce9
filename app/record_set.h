// The record-set contract: the connection, table, query and field operations
// through which a conversion run drives both databases. The Android side
// implements it over SQLite (app/android), the Windows side over the table
// engine's database and table components. The run never reaches below it.
//
// Names follow the data layer the run was written against (First, Next, Eof,
// FieldByName, ...). Every failure is an exception.
#pragma once

#include <functional>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/record_value.h"

namespace kestrel::app {

class IField {
 public:
  virtual ~IField() = default;

  virtual std::string FieldName() const = 0;
  // The value as a dynamic value; null for a field without a value.
  virtual Variant GetValue() const = 0;
  // Converts the value to the field's own type (an integer to its decimal
  // text in a text field, a decimal text to its number in an integer field,
  // text between 8-bit and Unicode forms); null stays null. Raises when the
  // value cannot be converted or the record is not being edited.
  virtual void SetValue(const Variant& value) = 0;
  virtual std::string DisplayText() const = 0;

  // Blob fields: their bytes (none for null or empty), and setting them.
  virtual bool IsBlob() const = 0;
  virtual Bytes GetBlob() const = 0;
  virtual void SetBlob(const Bytes& bytes) = 0;

  // Assignment from a blob field: this field receives exactly the source's
  // bytes. Both fields must be blob fields.
  void AssignBlob(const IField& source);
};

// What tables and queries share: a forward walk over rows and field lookup.
class IDataSet {
 public:
  virtual ~IDataSet() = default;

  // Makes every column and row available. Close is harmless when closed.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() const = 0;

  // Eof is true after Next from the last row, and right after First on an
  // empty data set.
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;
  // After Last, RecNo is the 1-based number of the last row: the row count.
  virtual void Last() = 0;
  virtual int64_t RecNo() const = 0;

  // Names compare without regard to case. FieldByName raises for an unknown
  // name; FindField answers nullptr instead.
  virtual IField& FieldByName(std::string_view name) = 0;
  virtual IField* FindField(std::string_view name) = 0;
};

class ITable : public IDataSet {
 public:
  virtual int64_t RecordCount() = 0;
  // Append starts a new row whose fields are all null; Post stores it (on
  // failure it raises and the row stays pending); Cancel drops a pending row.
  virtual void Append() = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  // Suspend and resume notifications of attached controls; the data is not
  // affected.
  virtual void DisableControls() = 0;
  virtual void EnableControls() = 0;

  // A long run of Append and Post is about to start: the table may leave its
  // indexes out of step until FinishBulkAppend brings them back in step,
  // which the run calls at the end and after a failure, before the posts are
  // committed. Nothing but Append, Post and Cancel comes in between. A side
  // that commits as it goes (the Windows side, outside a transaction) makes
  // the rebuilt indexes durable itself; the others with the next Commit.
  // Idle is called now and then meanwhile, so that a window stays alive.
  virtual void BeginBulkAppend() = 0;
  virtual void FinishBulkAppend(const std::function<void()>& Idle) = 0;
  // Between the two, outside a transaction: keeps room in the file for
  // bringing the indexes in step for what is stored and More records to
  // come, so that a disk filling up later cannot keep the stored records
  // from their indexes. Sides that need no room ignore it.
  virtual void ReserveBulkAppend(int64_t More) = 0;
};

class IQuery : public IDataSet {
 public:
  // The statement, as lines of text, for the next Open.
  virtual void SetSQL(const std::vector<std::string>& lines) = 0;
};

class IConnection {
 public:
  virtual ~IConnection() = default;

  // The database file the next Connect opens (Android: the "Database="
  // parameter with the SQLite driver; Windows: DatabaseFileName).
  virtual void SetDatabaseFileName(const std::string& path) = 0;
  virtual void Connect() = 0;
  // Closes every table and query of the connection and releases the file;
  // harmless when already disconnected.
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;

  // Changes between the two become durable at Commit. The Windows side's
  // commit does not force a flush of the file buffers.
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  // Bytes of changes the open transaction holds in memory until its commit;
  // sides that hold none say 0.
  virtual int64_t PendingChangeBytes() const = 0;

  // Asked when the database refuses its password: the password typed, or
  // nothing to give up. Sides without passwords ignore it.
  virtual void SetPasswordPrompt(std::function<std::optional<std::string>()> prompt) { (void)prompt; }

  // The next Connect only reads: the file, the files beside it and its
  // settings stay exactly as they are. Sides that never change a file they
  // read ignore it.
  virtual void SetReadOnly(bool readOnly) { (void)readOnly; }
};

}  // namespace kestrel::app
