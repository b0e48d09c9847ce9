// Helpers for tests of the Android side and of conversion runs: a scratch
// folder, raw SQLite access that bypasses the code under test, and game
// databases made from the embedded template.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/resource_registry.h"

namespace kestrel::app::testing {

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-app-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> BaseATemplate() {
  auto data = ResourceRegistry::Program().Find("BASA", "BASE_A");
  if (!data) throw std::runtime_error("BASE_A is not embedded");
  return std::vector<uint8_t>(data->begin(), data->end());
}

// A plain SQLite connection for arranging and checking files.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      std::string message = sqlite3_errmsg(FDb);
      sqlite3_close_v2(FDb);
      throw std::runtime_error(message);
    }
  }
  ~RawDb() { sqlite3_close_v2(FDb); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  sqlite3* Handle() const { return FDb; }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message + " in: " + sql);
    }
  }

  // Every row of a query, each column rendered as "typeof:value" (blobs as
  // their length), joined by '|'.
  std::vector<std::string> Rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(FDb));
    }
    std::vector<std::string> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i) row += '|';
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL: row += "null"; break;
          case SQLITE_INTEGER: row += "int:" + std::to_string(sqlite3_column_int64(stmt, i)); break;
          case SQLITE_FLOAT:
            row += "real:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
            break;
          case SQLITE_TEXT:
            row += "text:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
            break;
          case SQLITE_BLOB: row += "blob:" + std::to_string(sqlite3_column_bytes(stmt, i)); break;
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  int64_t Count(const std::string& table) {
    auto rows = Rows("SELECT COUNT(*) FROM " + table);
    return std::stoll(rows.at(0).substr(4));
  }

 private:
  sqlite3* FDb = nullptr;
};

// An empty game database at path, made from the embedded template.
inline void MakeEmptyGameDatabase(const std::string& path) { WriteFileBytes(path, BaseATemplate()); }

}  // namespace kestrel::app::testing
