// Blob values compressed with PPM at every mode, stored, read back and read
// again after the file is reopened. KESTREL_PPM_BLOB_BYTES sizes the largest
// value (default 2 MB) so sanitizer runs can keep it small.
#include <cstdlib>

#include "tests/engine/index/blob_fixture.h"

namespace kestrel::engine::test_blob {
namespace {

int64_t LargestValue() {
  const char* v = std::getenv("KESTREL_PPM_BLOB_BYTES");
  const int64_t n = v ? std::atoll(v) : 0;
  return n > 0 ? n : 2 * 1024 * 1024;
}

class BlobPpmTest : public BlobFixture, public ::testing::WithParamInterface<int> {
 public:
  void SetUp() override {
    dataAlgorithm = acaPPM;
    dataMode = static_cast<uint8_t>(GetParam());
    NewDatabase();
  }
};

TEST_P(BlobPpmTest, ValuesFromEmptyToMegabytesSurviveReopening) {
  const int64_t largest = LargestValue();
  std::vector<Bytes> values = {{},
                               {0x41},
                               Compressible(rng, 3991),
                               RandomBytes(rng, 5000),
                               Compressible(rng, 102400),  // exactly one block
                               Compressible(rng, 102401),  // a block and one byte
                               Compressible(rng, static_cast<size_t>(largest))};
  // Part random, part text: blocks that compress well and blocks that do not.
  Bytes mixed = RandomBytes(rng, static_cast<size_t>(largest / 2));
  const Bytes text = Compressible(rng, static_cast<size_t>(largest / 2));
  mixed.insert(mixed.end(), text.begin(), text.end());
  values.push_back(mixed);

  std::vector<Bytes> records;
  for (const Bytes& v : values) {
    records.push_back(t->NewRecord());
    t->Put(records.back(), kPlain, v);
    EXPECT_EQ(t->Get(records.back(), kPlain), v) << v.size() << " bytes, before reopening";
  }
  Reopen();
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(t->Get(records[i], kPlain), values[i]) << values[i].size() << " bytes, after reopening";
}

INSTANTIATE_TEST_SUITE_P(Modes, BlobPpmTest, ::testing::Range(1, 10));

}  // namespace
}  // namespace kestrel::engine::test_blob
