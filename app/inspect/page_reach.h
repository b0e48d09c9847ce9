// Which pages of a database file its structures reach: the system files'
// page chains, every B-tree (indexes and page indexes), the record pages a
// record page index lists, and the pages of blobs stored with pages of their
// own. Each page is claimed by one owner; a second claim, a page outside the
// file, on a free-space map position or of the wrong page type is reported.
// The result is then held against the free-space maps: a reached page must be
// marked in use (an error otherwise: the page could be handed out again), and
// a page marked in use that nothing reaches is reported as a warning (space
// lost, no data at risk).
//
// Every number read from a page is checked before it is followed; a walk ends
// at the first page it cannot trust, so damaged files give reports, not loops.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/storage/internal_file.h"
#include "engine/storage/page.h"

namespace kestrel::engine {
class TABSDiskPageManager;
class TABSFieldDefs;
}

namespace kestrel::app::inspect {

struct CheckReport {
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
  bool Ok() const { return Errors.empty(); }
};

// Counts the comparison with the maps found.
struct FreeSpaceSummary {
  int32_t TotalPages = 0;
  int32_t MapPages = 0;
  int32_t MarkedUsed = 0;
  int32_t Reached = 0;
};

// The leaf entries of one record index: each entry's record ID and its
// stored key (KeySize bytes each, in the same order).
struct IndexEntries {
  int32_t IndexID = -1;
  std::string Name;  // UTF-8
  std::vector<engine::TABSPageItemID> Records;
  int32_t KeySize = 0;
  std::vector<uint8_t> Keys;
};

class PageReach {
 public:
  PageReach(engine::TABSDiskPageManager& pageManager, int32_t sessionID, CheckReport& report);

  // A chain of pages of one type linked through NextPageNo: an internal
  // file, whose header (returned) is checked against the chain.
  engine::TABSInternalFileHeader WalkChain(int32_t firstPageNo, uint16_t pageType, const std::string& owner);
  // Every page of a B-tree. With listed, the keys of its leaves are page
  // numbers (a page index) and are collected there; with records, the tree is
  // a record index and its leaf entries are collected.
  void WalkTree(int32_t rootPageNo, const std::string& owner, std::vector<int32_t>* listed = nullptr,
                IndexEntries* records = nullptr);
  // Record pages (claimed here) and, through the blob fields of their
  // records, the blobs with pages of their own. sharedBlobPages are the
  // pages of the blob page index; a record naming another page is damaged.
  void WalkRecordPages(const std::vector<int32_t>& recordPages, const engine::TABSFieldDefs& fields,
                       const std::vector<int32_t>& sharedBlobPages, const std::string& owner);
  // Claims pages reached some other way (shared blob pages).
  void ClaimListed(const std::vector<int32_t>& pages, uint16_t pageType, const std::string& owner);

  // IDs of the tables the table list names: a record page of another table
  // that nothing reaches is lost data.
  void SetTableIDs(std::unordered_set<int32_t> ids) { FTableIDs = std::move(ids); }

  // Compares the reached pages with the PFS and EAM pages, and the header's
  // LastUsedPageNo with them.
  FreeSpaceSummary CompareWithFreeSpaceMaps();

 private:
  // Claims a page for owner; false (reported) when it cannot be.
  bool Claim(int32_t pageNo, const std::string& owner);
  bool InFile(int32_t pageNo) const { return pageNo >= 0 && pageNo < FTotalPages; }
  bool IsMapPage(int32_t pageNo) const;
  // The page through the page manager, its type checked; null (reported)
  // when it cannot be read or has another type.
  engine::TABSPage* Read(int32_t pageNo, uint16_t pageType, const std::string& owner);
  // A page of a direct file (sessions, locks) as stored, past the cache and
  // the cipher; false (reported) when it cannot be read or has another type.
  bool ReadDirect(engine::TABSPage& page, int32_t pageNo, uint16_t pageType, const std::string& owner);
  static bool IsDirectFileType(uint16_t pageType) {
    return pageType == engine::ptActiveSessionList || pageType == engine::ptTableLocks;
  }
  void WalkLargeBlob(int32_t headPageNo, const std::string& owner);
  // Signature, removed state and, in a plain file, the checksum and cipher
  // fields of a page a structure reaches.
  void CheckPageHeader(const engine::TABSPage& page, const std::string& owner);
  void CheckInternalFileHeader(int32_t firstPageNo, uint16_t pageType, const engine::TABSInternalFileHeader& header,
                               int64_t chainLength, const std::string& owner);
  void Error(std::string text);

  engine::TABSDiskPageManager& FPM;
  int32_t FSessionID;
  CheckReport& FReport;
  int32_t FTotalPages;
  int32_t FDataSize;
  std::unordered_map<int32_t, std::string> FOwner;
  std::unordered_set<int32_t> FTableIDs;
};

}  // namespace kestrel::app::inspect
