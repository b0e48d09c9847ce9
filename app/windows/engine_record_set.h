// The Windows side of the record-set contract: the table engine's database
// component and table components, adapted to IConnection, ITable and IField.
// Values cross here between the engine's field types and the contract's
// dynamic values: integers as 64-bit integers, wide text as UTF-8, memo text
// as 8-bit text in the ANSI code page, blobs as bytes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/record_set.h"
#include "app/windows_side.h"
#include "engine/components/database.h"
#include "engine/components/dataset.h"

namespace kestrel::app {

class EngineField final : public IField {
 public:
  explicit EngineField(engine::TABSField* field) : FField(field) {}

  std::string FieldName() const override;
  Variant GetValue() const override;
  void SetValue(const Variant& value) override;
  std::string DisplayText() const override;
  bool IsBlob() const override;
  Bytes GetBlob() const override;
  void SetBlob(const Bytes& bytes) override;

 private:
  engine::TABSField* FField;
};

class EngineTable final : public ITable {
 public:
  EngineTable(const std::string& databaseName, const std::string& tableName, const std::string& indexName);

  void Open() override;
  void Close() override;
  bool Active() const override { return FTable.Active(); }
  void First() override { FTable.First(); }
  void Next() override { FTable.Next(); }
  bool Eof() const override { return FTable.Eof(); }
  void Last() override { FTable.Last(); }
  int64_t RecNo() const override;
  IField& FieldByName(std::string_view name) override;
  IField* FindField(std::string_view name) override;
  int64_t RecordCount() override { return FTable.RecordCount(); }
  void Append() override { FTable.Append(); }
  void Post() override { FTable.Post(); }
  void Cancel() override { FTable.Cancel(); }
  void DisableControls() override {}
  void BeginBulkAppend() override { FTable.BeginBulkInsert(); }
  void FinishBulkAppend() override { FTable.FinishBulkInsert(); }
  void EnableControls() override {}

  engine::TABSTable& Table() { return FTable; }

 private:
  void BuildFields();

  mutable engine::TABSTable FTable;
  std::vector<std::unique_ptr<EngineField>> FFields;
  // Names already looked up, as the caller spelled them: a run asks for the
  // same few fields on every record.
  std::map<std::string, IField*, std::less<>> FFieldsByName;
};

class EngineConnection final : public IConnection {
 public:
  explicit EngineConnection(const std::string& databaseName);

  void SetDatabaseFileName(const std::string& path) override { FDatabase.SetDatabaseFileName(path); }
  void Connect() override { FDatabase.Open(); }
  void Disconnect() override { FDatabase.Close(); }
  bool Connected() const override { return FDatabase.Connected(); }
  void StartTransaction() override { FDatabase.StartTransaction(); }
  // The converter never forces a flush of the file buffers.
  void Commit() override { FDatabase.Commit(false); }
  int64_t PendingChangeBytes() const override { return FDatabase.TransactionChangedBytes(); }
  void SetPasswordPrompt(std::function<std::optional<std::string>()> prompt) override;

  engine::TABSDatabase& Database() { return FDatabase; }

 private:
  engine::TABSDatabase FDatabase;
};

// The engine connection with its four tables, as the window holds them.
class EngineWindowsSide final : public IWindowsSide {
 public:
  EngineWindowsSide();
  WindowsObjects Objects() override;

 private:
  EngineConnection FConnection;
  EngineTable FGames;
  EngineTable FPlayers;
  EngineTable FTournaments;
  EngineTable FPlaces;
};

}  // namespace kestrel::app
