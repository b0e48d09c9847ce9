/*
 * Builds the `info` description from the page manager alone. It opens the file read-only,
 * prompting for a password while the engine refuses it, then reads the header fields, the system
 * directory, the session slot count and the table list. Text and JSON are produced in one pass.
 * The JsonWriter receives every field, the text grows only when json is false, and finish picks
 * which one to return.
 */
#include "app/inspect/file_info.h"

#include <fmt/format.h>

#include "app/inspect/engine_file.h"
#include "app/json_writer.h"
#include "engine/platform/abs_exception.h"
#include "engine/components/database.h"
#include "engine/storage/cipher.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/storage/system_files.h"

namespace kestrel::app::inspect {

namespace {

using namespace kestrel::engine;

// Names only the two system file types; any other FileID shows as "unknown".
const char* FileTypeName(uint8_t type) {
  switch (type) {
    case dbftTablesList: return "table list";
    case dbftActiveSessionsList: return "active sessions";
    default: return "unknown";
  }
}

// The engine's native error code that makes OpenAsking prompt again instead of rethrowing.
constexpr int32_t kIncorrectPassword = 30445;

// Falls back to the raw number when the engine has no name for the algorithm, e.g. "unknown
// algorithm 7".
std::string AlgorithmText(uint8_t algo) {
  const std::string_view name = CryptoAlgorithmName(algo);
  return name.empty() ? "unknown algorithm " + std::to_string(algo) : std::string(name);
}

// Opens the page manager of path, asking for the password as long as the
// file refuses it and the prompt gives another.
void OpenAsking(TABSDiskPageManager& pm, const std::string& path, bool& repairNeeded) {
  // The first attempt uses a default TABSPassword. After each failure the page manager is closed
  // before the next try. Any other engine error, or a prompt that returns no password, rethrows.
  // The typed text is wiped once it has been converted.
  TABSPassword password;
  for (;;) {
    // Declared inside the loop, so every attempt starts read-only and single-user.
    bool readOnly = true, multiUser = false;
    try {
      pm.OpenDatabase(path, password, readOnly, repairNeeded, false, multiUser);
      return;
    } catch (const EABSException& e) {
      pm.CloseDatabase();
      if (e.NativeError() != kIncorrectPassword) throw;
      std::optional<std::string> typed = AskInspectPassword(path);
      if (!typed) throw;
      password = AnsiPassword(*typed, 0);
      SecureWipe(*typed);
    }
  }
}

}  // namespace

std::string DescribeDatabaseFile(const std::string& path, bool json) {
  std::string text;
  TABSDiskPageManager pm;
  bool repairNeeded = false;
  OpenAsking(pm, path, repairNeeded);
  const TABSDBHeader& h = pm.DBHeader();
  // The text for people and the JSON document for scripts hold the same.
  kestrel::app::JsonWriter doc;
  doc.BeginObject().Field("file", path).Field("signature_offset", static_cast<int64_t>(pm.OffsetToDBHeader()));
  doc.Key("format_version").Number(h.Version);
  doc.Field("page_size", static_cast<int64_t>(h.PageSize)).Field("page_data_size", static_cast<int64_t>(pm.PageDataSize()));
  doc.Field("pages_per_extent", static_cast<int64_t>(h.PageCountInExtent));
  doc.Field("total_pages", static_cast<int64_t>(h.TotalPageCount)).Field("last_used_page", static_cast<int64_t>(h.LastUsedPageNo));
  doc.Field("state", static_cast<int64_t>(h.State)).Field("write_changes_state", static_cast<int64_t>(h.WriteChangesState));
  doc.Field("repair_needed", repairNeeded).Field("encrypted", static_cast<bool>(h.Encrypted));
  const std::string algorithm = h.Encrypted ? AlgorithmText(pm.CryptoHeader().CryptoAlgorithm) : std::string();
  if (h.Encrypted) doc.Field("crypto_algorithm", algorithm);
  // Captures text by reference and closes the JSON object only in json mode, so the early return
  // and the normal return give the same shape.
  auto finish = [&] {
    if (json) text += doc.EndObject().Text();
    return text;
  };
  if (!json) {
    text += fmt::format("File:                 {}\n", path);
    text += fmt::format("Signature offset:     {}\n", pm.OffsetToDBHeader());
    text += fmt::format("Format version:       {:.2f}\n", h.Version);
    text += fmt::format("Page size:            {} ({} bytes of data)\n", h.PageSize, pm.PageDataSize());
    text += fmt::format("Pages per extent:     {}\n", h.PageCountInExtent);
    text += fmt::format("Total pages:          {}\n", h.TotalPageCount);
    text += fmt::format("Last used page:       {}\n", h.LastUsedPageNo);
    text += fmt::format("State:                {}\n", h.State);
    text += fmt::format("Write changes state:  {}{}\n", h.WriteChangesState, repairNeeded ? " (repair needed)" : "");
    text += fmt::format("Encrypted:            {}\n", h.Encrypted ? "yes (" + algorithm + ")" : std::string("no"));
  }
  // With two pages or fewer there is no system directory to read. Output stops after the header,
  // and the JSON then has no system_directory or tables key.
  if (h.TotalPageCount <= 2) {
    if (!json) text += fmt::format("System directory:     none (the file holds no pages yet)\n");
    return finish();
  }

  TABSSystemDirectory directory(&pm);
  directory.LoadDirectory();
  if (!json) text += fmt::format("System directory (page {}):\n", kSystemDirectoryPageNo);
  doc.Key("system_directory").BeginArray();
  for (const auto& item : directory.Items()) {
    if (!json) text += fmt::format("  {:<16} first page {}\n", FileTypeName(item.FileID), item.FirstPageNo);
    doc.BeginObject().Field("file", FileTypeName(item.FileID)).Field("first_page", static_cast<int64_t>(item.FirstPageNo)).EndObject();
  }
  doc.EndArray();
  // A negative first page means the file has no session list, and the session_slots field is then
  // left out.
  const int32_t sessionsPage = directory.GetFileFirstPageNo(dbftActiveSessionsList);
  if (sessionsPage >= 0) {
    TABSActiveSessionsFile sessions(&pm);
    sessions.OpenFile(sessionsPage);
    if (!json) text += fmt::format("Session slots:        {}\n", sessions.MaxSessionCount());
    doc.Field("session_slots", static_cast<int64_t>(sessions.MaxSessionCount()));
  }
  // A negative first page means the file has no table list, and the tables key is then left out.
  const int32_t tablesPage = directory.GetFileFirstPageNo(dbftTablesList);
  if (tablesPage >= 0) {
    TABSTableListFile tables(&pm);
    tables.OpenFile(tablesPage);
    tables.Load();
    if (!json) {
      text += fmt::format("Tables ({}):\n", tables.Items().size());
      text += fmt::format("  {:<24} {:>8} {:>10} {:>12} {:>7}\n", "name", "id", "metadata", "most-updated", "locks");
    }
    doc.Key("tables").BeginArray();
    for (const auto& t : tables.Items()) {
      const std::string name = FromFileText(t.TableName);
      if (!json) {
        text += fmt::format("  {:<24} {:>8} {:>10} {:>12} {:>7}\n", name, t.TableID, t.MetaDataFilePageNo,
                   t.MostUpdatedFilePageNo, t.LocksFilePageNo);
      }
      doc.BeginObject().Field("name", name).Field("id", static_cast<int64_t>(t.TableID));
      doc.Field("metadata_page", static_cast<int64_t>(t.MetaDataFilePageNo));
      doc.Field("most_updated_page", static_cast<int64_t>(t.MostUpdatedFilePageNo));
      doc.Field("locks_page", static_cast<int64_t>(t.LocksFilePageNo)).EndObject();
    }
    doc.EndArray();
  }
  return finish();
}

}  // namespace kestrel::app::inspect
