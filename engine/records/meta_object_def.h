// TABSMetaObjectDef, the base of field, index and constraint definitions (a
// name and a database-wide object id), and TABSMetaObjectDefs, the ordered
// collection that owns them. The order of a collection is the order of its
// stored form and, for fields, the order of fields in a record.
//
// Names are compared without regard to case by the locale's upper-casing;
// a lookup takes the first match. The schema name and id are not stored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::engine {

class TABSStream;

class TABSMetaObjectDef {
 public:
  TABSMetaObjectDef() = default;
  virtual ~TABSMetaObjectDef() = default;
  TABSMetaObjectDef(const TABSMetaObjectDef&) = delete;
  TABSMetaObjectDef& operator=(const TABSMetaObjectDef&) = delete;

  // Copies name, object id and schema; derived definitions copy the rest.
  virtual void Assign(const TABSMetaObjectDef& Source);
  // The stored name and object id; derived definitions add their fields.
  virtual void LoadFromStream(TABSStream& Stream);
  virtual void SaveToStream(TABSStream& Stream) const;

  const std::string& Name() const { return FName; }
  // Cut to the 255 characters a stored name can have.
  void SetName(const std::string& Value);
  int32_t ObjectID() const { return FObjectID; }
  void SetObjectID(int32_t Value) { FObjectID = Value; }
  const std::string& SchemaName() const { return FSchemaName; }
  void SetSchemaName(const std::string& Value) { FSchemaName = Value; }
  void SetSchemaID(int32_t Value) { FSchemaID = Value; }

  // Native codes of the name and object id items of each definition kind.
  struct TItemCodes {
    int32_t NameLengthWrite, NameWrite, ObjectIDWrite;
    int32_t NameLengthRead, NameRead, ObjectIDRead;
  };

 protected:
  void LoadNameAndID(TABSStream& Stream, const TItemCodes& Codes);
  void SaveNameAndID(TABSStream& Stream, const TItemCodes& Codes) const;

 private:
  std::string FName;
  int32_t FObjectID = -1;
  std::string FSchemaName;
  int32_t FSchemaID = -1;
};

class TABSMetaObjectDefs {
 public:
  TABSMetaObjectDefs() = default;
  virtual ~TABSMetaObjectDefs() = default;
  TABSMetaObjectDefs(const TABSMetaObjectDefs&) = delete;
  TABSMetaObjectDefs& operator=(const TABSMetaObjectDefs&) = delete;

  virtual int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
  // Appends a definition the collection takes over.
  virtual void Add(std::unique_ptr<TABSMetaObjectDef> Def);
  // Creates, appends and returns a definition of the collection's kind; the
  // base collection has none and fails with 30339.
  virtual TABSMetaObjectDef* InternalAddCreated();
  virtual void LoadFromStream(TABSStream& Stream);
  virtual void SaveToStream(TABSStream& Stream) const;
  // Clears, then appends a copy of each source definition made by this
  // collection's factory; a repeated name fails with 10424.
  virtual void Assign(const TABSMetaObjectDefs& Source);
  virtual void Delete(int32_t Index);
  virtual void Insert(int32_t Index, std::unique_ptr<TABSMetaObjectDef> Def);
  virtual void Move(int32_t CurIndex, int32_t NewIndex);
  virtual void Clear();

  TABSMetaObjectDef* Items(int32_t Index) const;

  int32_t GetDefNumberByName(const std::string& Name) const;
  TABSMetaObjectDef* GetDefByName(const std::string& Name) const;
  int32_t GetDefNumberByObjectId(int32_t ObjectID) const;
  TABSMetaObjectDef* GetDefByObjectId(int32_t ObjectID) const;

  int32_t LoadedItemCount() const { return FLoadedItemCount; }

 protected:
  // A fresh definition to receive a copy of Source (Assign).
  virtual std::unique_ptr<TABSMetaObjectDef> CreateCopyTarget(const TABSMetaObjectDef& Source);
  // The class name shown when the factory is missing.
  virtual const char* ClassName() const { return "TABSMetaObjectDefs"; }
  void CheckIndex(int32_t Index) const;

  std::vector<std::unique_ptr<TABSMetaObjectDef>> FDefsList;
  int32_t FLoadedItemCount = 0;
};

// Upper-cases a definition name by the locale's rules, for comparisons.
std::string DefNameKey(const std::string& Name);

}  // namespace kestrel::engine
