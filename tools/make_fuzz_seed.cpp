// Makes a small encrypted database for the database-open fuzz target's
// seed corpus: the fuzz target opens its inputs with the password "fuzz",
// so this seed leads it past the control block to decrypted pages. One
// table with an index, a plain and a compressed blob; pages of 1,040 bytes,
// whose 1,000 data bytes leave a partial last block for ciphers of 16 and of
// 24 bytes alike. The same content comes out for the same arguments; the
// control block is random.
//
//   make_fuzz_seed OUT.rbp [ALGORITHM]     (Rijndael_128 by default)
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/storage/cipher.h"

namespace {

using namespace kestrel::engine;

constexpr const char* kDatabaseName = "kestrel_fuzz_seed";
constexpr const char* kFuzzPassword = "fuzz";
constexpr int32_t kPageSize = 1040;
constexpr int kRecords = 6;

void MakeSeed(const std::string& path, uint8_t algorithm) {
  TABSDatabase db;
  db.SetDatabaseName(kDatabaseName);
  db.SetDatabaseFileName(path);
  db.PageSize = kPageSize;
  db.PageCountInExtent = 4;
  db.MaxConnections = 2;
  db.Password = kFuzzPassword;
  db.CryptoAlgorithm = algorithm;
  db.SilentMode = true;
  db.CreateDatabase();
  db.Open();

  TABSTable table;
  table.SetDatabaseName(kDatabaseName);
  table.SetTableName("Seed");
  table.FieldDefs = {{"code", aftAutoInc},
                     {"name", aftWideChar, 24},
                     {"data", aftBlob},
                     {"note", aftBlob, 0, false, acaZLIB, 6}};
  table.IndexDefs = {{"IndexCode", "code", "", "", true, true, "20"}, {"IndexName", "name", "", "", false, false, "20"}};
  table.CreateTable();
  table.SetIndexName("IndexName");
  table.Open();
  for (int i = 1; i <= kRecords; ++i) {
    table.Append();
    table.FieldByName("name")->SetValue(u"seed " + std::u16string(1, static_cast<char16_t>(u'a' + kRecords - i)));
    // One value spans several pages; the others fit in one.
    std::vector<uint8_t> data(i == 3 ? 2500 : 40 * static_cast<size_t>(i));
    for (size_t b = 0; b < data.size(); ++b) data[b] = static_cast<uint8_t>(b * 7 + static_cast<size_t>(i));
    table.FieldByName("data")->SetBlob(data);
    const std::string note = "note " + std::to_string(i) + std::string(static_cast<size_t>(30 * i), 'n');
    table.FieldByName("note")->SetBlob(std::vector<uint8_t>(note.begin(), note.end()));
    table.Post();
  }
  table.Close();
  db.Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_fuzz_seed OUT.rbp [ALGORITHM]\n");
    return 2;
  }
  uint8_t algorithm = craRijndael_128;
  if (argc == 3) {
    const auto named = CryptoAlgorithmFromName(argv[2]);
    if (!named) {
      std::fprintf(stderr, "make_fuzz_seed: unknown algorithm %s\n", argv[2]);
      return 2;
    }
    algorithm = *named;
  }
  try {
    MakeSeed(argv[1], algorithm);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fuzz_seed: %s\n", e.what());
    return 1;
  }
  return 0;
}
