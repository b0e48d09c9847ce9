// Page managers that keep their pages outside the database file, for
// temporary indexes and intermediate results. Pages are 4,096 bytes with no
// page header and vanish with the manager.
//
// TABSMemoryPageManager keeps every page in memory. TABSTemporaryPageManager
// keeps pages in memory up to a tenth of the free memory and the rest in a
// temporary file that disappears when the manager does.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/page_manager.h"

namespace kestrel::engine {

class TABSStream;
class TABSFileStream;

inline constexpr int32_t kMemoryPageSize = 4096;

class TABSMemoryPageManager : public TABSPageManager {
 public:
  TABSMemoryPageManager();
  ~TABSMemoryPageManager() override;

  void SaveToStream(TABSStream& Stream);
  void LoadFromStream(TABSStream& Stream);

  // Block-level access for the temporary page manager.
  int32_t AllocatePageNo();
  void ReleasePageNo(int32_t PageNo);
  bool IsAllocated(int32_t PageNo) const;
  uint8_t* Block(int32_t PageNo) { return FDataPtrs[static_cast<size_t>(PageNo)].get(); }

 protected:
  void InternalAddPage(TABSPage* aPage) override;
  void InternalRemovePage(int32_t PageNo) override;
  bool InternalReadPage(TABSPage* aPage) override;
  void InternalWritePage(TABSPage* aPage) override;

 private:
  std::vector<bool> FAllocatedPageMap;
  std::vector<std::unique_ptr<uint8_t[]>> FDataPtrs;
  int32_t LastAllocatedPageNo = -1;
  int32_t FAllocateBy = 50;
};

class TABSTemporaryPageManager : public TABSPageManager {
 public:
  explicit TABSTemporaryPageManager(bool DisableTempFiles = false);
  ~TABSTemporaryPageManager() override;

  void SetMaxMemoryPageCount(int32_t n) { FMaxMemoryPageCount = n; }
  bool HasTempFile() const { return FTempPageFile != nullptr; }

 protected:
  void InternalAddPage(TABSPage* aPage) override;
  void InternalRemovePage(int32_t PageNo) override;
  bool InternalReadPage(TABSPage* aPage) override;
  void InternalWritePage(TABSPage* aPage) override;

 private:
  bool InMemory(int32_t PageNo) const { return PageNo < FMaxMemoryPageCount || FDisableTempFiles; }
  bool IsUsed(int32_t PageNo) const;
  void SetUsed(int32_t PageNo, bool used);

  std::unique_ptr<TABSMemoryPageManager> FMemoryPageManager;
  std::vector<bool> FPageMap;
  int32_t FAllocatedPageCount = 0;
  bool FDisableTempFiles;
  int32_t FMaxMemoryPageCount;
  std::unique_ptr<TABSFileStream> FTempPageFile;
};

}  // namespace kestrel::engine
