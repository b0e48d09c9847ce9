// One table-engine database file opened for inspection: a database component
// connected read-only under a name of its own, and table components opened
// read-only on it. Names cross this interface as UTF-8; the file keeps them
// as 8-bit text in the system code page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/dataset.h"

namespace kestrel::engine {
class TABSDiskPageManager;
}

namespace kestrel::app::inspect {

// Another process holds the file (its session bytes are locked).
class FileInUseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InspectedDatabase {
 public:
  // Raises when the file is missing or cannot be opened as a database, and
  // FileInUseError when another process holds it.
  explicit InspectedDatabase(const std::string& path);
  ~InspectedDatabase();
  InspectedDatabase(const InspectedDatabase&) = delete;
  InspectedDatabase& operator=(const InspectedDatabase&) = delete;

  const std::string& Path() const { return FPath; }
  // Table names in stored order, as UTF-8.
  std::vector<std::string> TableNames();
  // The table of that name (compared without regard to case), open
  // read-only in physical order; an unknown name raises 10028.
  std::unique_ptr<engine::TABSTable> OpenTable(const std::string& utf8Name);
  // The same for a name as the file stores it.
  std::unique_ptr<engine::TABSTable> OpenStoredTable(const std::string& ansiName);

  engine::TABSDatabase& Database() { return FDatabase; }
  engine::TABSDiskPageManager& PageManager();
  int32_t SessionID() const;

 private:
  std::string FPath;
  engine::TABSDatabase FDatabase;
};

// Raises, naming the table, when a walk over the table met another number of
// records than the table's stored count: records were lost to damage (or
// found that the count does not know), and a copy would be silently short.
void RequireWholeTable(engine::TABSTable& table, int64_t walked);

// Shared: inspected files are opened multi-user even when no other program
// has them, so that writers can connect while they are read (every read then
// checks the file for their commits, which is much slower). Off by default.
void SetSharedInspection(bool shared);
bool SharedInspection();

// Asked when an inspected file refuses its password (the command line sets
// it once); without it an encrypted file fails with the engine's error.
void SetInspectPasswordPrompt(std::function<std::optional<std::string>(const std::string& path)> prompt);
// The password the prompt gives for path; none without a prompt or an answer.
std::optional<std::string> AskInspectPassword(const std::string& path);

// Text of the file for the user (UTF-8) and back.
std::string FromFileText(const std::string& ansi);
std::string ToFileText(const std::string& utf8);

}  // namespace kestrel::app::inspect
