// Record storage speed on a real database file: adding records of the games
// table (42 bytes on disk, 95 to a page) and walking them in physical order.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/page_index.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/records/field_defs.h"
#include "engine/index/record_manager.h"

using namespace kestrel::engine;

namespace {

constexpr int32_t kSession = 0;

void BuildGames(TABSFieldDefs& fields) {
  const TABSAdvancedFieldType types[] = {aftCardinal, aftWord,     aftWord,     aftWord,
                                         aftWord,     aftBlob,     aftMemo,     aftLargeint,
                                         aftCardinal, aftByte,     aftWord,     aftByte};
  int i = 0;
  for (TABSAdvancedFieldType t : types) {
    TABSFieldDef* def = fields.AddCreated();
    std::string name = "f";
    name += std::to_string(i++);
    def->SetName(name);
    def->SetFieldDefDataType(t, 0);
  }
  fields.RecalcFieldOffsets();
}

struct TTable {
  explicit TTable(const std::string& name) {
    path = "/tmp/kestrel-bench-";
    path += std::to_string(::getpid());
    path += name;
    BuildGames(fields);
    pm.CreateAndOpenDatabase(path, {}, 4056, 8);
    rm = std::make_unique<TABSDiskRecordManager>(&pm, &fields, nullptr, 1);
    rm->Init(fields.GetMemoryRecordBufferSize(), fields.GetDiskRecordBufferSize(), fields.Count());
    rm->CreateRecordPageIndex(kSession);
    pm.ApplyChanges(kSession);
  }
  ~TTable() {
    rm.reset();
    pm.CloseDatabase();
    std::remove(path.c_str());
  }

  // Adds count records, writing the changes to the file every applyEvery.
  void Fill(int64_t count, int64_t applyEvery) {
    std::vector<uint8_t> record(static_cast<size_t>(rm->RecordBufferSize()), 0);
    TABSPageItemID id;
    for (int64_t i = 0; i < count; ++i) {
      record[2] = static_cast<uint8_t>(i);
      record[3] = static_cast<uint8_t>(i >> 8);
      if (!rm->AddRecord(kSession, record.data(), id)) std::abort();
      if ((i + 1) % applyEvery == 0) pm.ApplyChanges(kSession);
    }
    pm.ApplyChanges(kSession);
  }

  std::string path;
  TABSFieldDefs fields;
  TABSDiskPageManager pm;
  std::unique_ptr<TABSDiskRecordManager> rm;
};

// One million adds, the changes written every 1,000 records.
void BM_RecordAdd(benchmark::State& state) {
  const int64_t count = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<TTable>("-add.rbp");
    state.ResumeTiming();
    table->Fill(count, 1000);
    state.PauseTiming();
    if (table->rm->RecordCount() != count) state.SkipWithError("record count");
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RecordAdd)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Adds as a run outside a transaction does them: the change set of every
// record goes to the file before the next one.
void BM_RecordAddApplyEach(benchmark::State& state) {
  const int64_t count = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<TTable>("-each.rbp");
    state.ResumeTiming();
    table->Fill(count, 1);
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RecordAddApplyEach)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Walks one million records in physical order, each copied to a memory record.
void BM_RecordPhysicalWalk(benchmark::State& state) {
  const int64_t count = state.range(0);
  TTable table("-walk.rbp");
  table.Fill(count, 1000);
  std::vector<uint8_t> buffer(static_cast<size_t>(table.rm->RecordBufferSize()));
  for (auto _ : state) {
    TABSNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    nav.RecordBuffer = buffer.data();
    int64_t seen = 0;
    for (table.rm->GetRecordBuffer(kSession, nav); nav.GetRecordResult == grrOK;
         table.rm->GetRecordBuffer(kSession, nav)) {
      ++seen;
    }
    if (seen != count) state.SkipWithError("walk count");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RecordPhysicalWalk)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
