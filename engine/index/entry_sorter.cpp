#include "engine/index/entry_sorter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "engine/io/temporary_stream.h"
#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"

namespace kestrel::engine {

namespace {

// Runs are written and read back in pieces of about this size.
constexpr int64_t kRunChunkBytes = 65536;
// The buffer grows from this many entries, so a small index costs little.
constexpr int64_t kFirstBufferEntries = 1024;

enum : int32_t {
  kWriteRun = 10152,
  kReadRun = 10153,
  kSeekRun = 10154,
};

}  // namespace

TABSEntrySorter::TABSEntrySorter(int32_t EntrySize, int64_t MemoryBytes, TCompare Compare)
    : FEntrySize(EntrySize), FMemoryBytes(MemoryBytes), FCompare(std::move(Compare)) {
  if (FEntrySize <= 0) throw std::invalid_argument("TABSEntrySorter: entry size must be positive");
  if (!FCompare) throw std::invalid_argument("TABSEntrySorter: no comparison");
  // The sort order costs one index per entry; it counts against the budget.
  const int64_t perEntry = static_cast<int64_t>(FEntrySize) + static_cast<int64_t>(sizeof(uint32_t));
  FCapacity = std::max<int64_t>(1, FMemoryBytes / perEntry);
  FCapacity = std::min<int64_t>(FCapacity, std::numeric_limits<int32_t>::max());
}

TABSEntrySorter::~TABSEntrySorter() = default;

template <typename TStep>
void TABSEntrySorter::Guarded(TStep&& Step) {
  if (FFailure) std::rethrow_exception(FFailure);
  try {
    Step();
  } catch (...) {
    // A failed step may have left a run half written or a reader half
    // filled; nothing after it could be trusted.
    FFailure = std::current_exception();
    throw;
  }
}

void TABSEntrySorter::Add(const uint8_t* Entry) {
  if (FFinished) throw std::logic_error("TABSEntrySorter: Add after Finish");
  Guarded([&] {
    if (FBuffered == FCapacity) {
      SortBuffer();
      WriteRun();
    }
    const size_t need = static_cast<size_t>(FBuffered + 1) * static_cast<size_t>(FEntrySize);
    if (FBuffer.size() < need) {
      const int64_t entries = std::min(FCapacity, std::max(kFirstBufferEntries, FBuffered * 2));
      FBuffer.resize(static_cast<size_t>(entries) * static_cast<size_t>(FEntrySize));
    }
    std::memcpy(FBuffer.data() + need - static_cast<size_t>(FEntrySize), Entry,
                static_cast<size_t>(FEntrySize));
    ++FBuffered;
    ++FCount;
  });
}

void TABSEntrySorter::Finish() {
  if (FFinished) throw std::logic_error("TABSEntrySorter: Finish called twice");
  FFinished = true;
  Guarded([&] {
    if (FRuns.empty()) {
      SortBuffer();
      return;
    }
    if (FBuffered > 0) {
      SortBuffer();
      WriteRun();
    }
    StartMerge();
  });
}

const uint8_t* TABSEntrySorter::Next() {
  if (!FFinished) throw std::logic_error("TABSEntrySorter: Next before Finish");
  if (FFailure) std::rethrow_exception(FFailure);
  if (FRuns.empty()) {
    if (FDelivered >= FBuffered) return nullptr;
    return Entry(FOrder[static_cast<size_t>(FDelivered++)]);
  }
  const uint8_t* result = nullptr;
  Guarded([&] {
    if (FTopTaken) {
      FTopTaken = false;
      TRun& run = FRuns[static_cast<size_t>(FHeap.front())];
      if (++run.Position == run.Filled && !FillRun(run)) {
        FHeap.front() = FHeap.back();
        FHeap.pop_back();
      }
      if (!FHeap.empty()) SiftDown(0);
    }
    if (FHeap.empty()) {
      std::vector<uint8_t>().swap(FReadBuffer);
      return;
    }
    FTopTaken = true;
    result = RunEntry(FHeap.front());
  });
  return result;
}

void TABSEntrySorter::SortBuffer() {
  FOrder.resize(static_cast<size_t>(FBuffered));
  std::iota(FOrder.begin(), FOrder.end(), 0u);
  // Ties go by position, so that equal entries keep the order they came in.
  std::sort(FOrder.begin(), FOrder.end(), [this](uint32_t a, uint32_t b) {
    const int c = FCompare(Entry(a), Entry(b));
    return c < 0 || (c == 0 && a < b);
  });
}

void TABSEntrySorter::WriteRun() {
  if (!FStream) FStream = std::make_unique<TABSTemporaryStream>();
  TRun run;
  run.Offset = FStreamSize;
  run.Left = FBuffered;
  const int64_t chunkEntries = std::max<int64_t>(1, kRunChunkBytes / FEntrySize);
  std::vector<uint8_t> chunk(
      static_cast<size_t>(std::min(chunkEntries, FBuffered) * static_cast<int64_t>(FEntrySize)));
  size_t used = 0;
  auto flush = [&] {
    const int32_t bytes = static_cast<int32_t>(used);
    const int32_t put = FStream->Write(chunk.data(), bytes);
    if (put != bytes)
      throw EABSException(kWriteRun, msg::CannotWriteToStream, FStreamSize, FStreamSize, bytes, put);
    FStreamSize += bytes;
    used = 0;
  };
  for (uint32_t index : FOrder) {
    std::memcpy(chunk.data() + used, Entry(index), static_cast<size_t>(FEntrySize));
    used += static_cast<size_t>(FEntrySize);
    if (used == chunk.size()) flush();
  }
  if (used > 0) flush();
  FRuns.push_back(run);
  FBuffered = 0;
}

void TABSEntrySorter::StartMerge() {
  std::vector<uint8_t>().swap(FBuffer);
  std::vector<uint32_t>().swap(FOrder);
  FBuffered = 0;

  // Each run reads through an equal share of the budget, at most one chunk
  // and at least one entry.
  const int64_t runs = static_cast<int64_t>(FRuns.size());
  const int64_t share = FMemoryBytes / runs / FEntrySize;
  const int64_t perRun =
      std::max<int64_t>(1, std::min<int64_t>(share, kRunChunkBytes / FEntrySize));
  int64_t total = 0;
  for (TRun& run : FRuns) {
    run.Capacity = static_cast<int32_t>(std::min(perRun, run.Left));
    total += run.Capacity;
  }
  FReadBuffer.resize(static_cast<size_t>(total) * static_cast<size_t>(FEntrySize));
  uint8_t* next = FReadBuffer.data();
  FHeap.clear();
  for (size_t i = 0; i < FRuns.size(); ++i) {
    TRun& run = FRuns[i];
    run.Buffer = next;
    next += static_cast<size_t>(run.Capacity) * static_cast<size_t>(FEntrySize);
    if (FillRun(run)) FHeap.push_back(static_cast<int32_t>(i));
  }
  for (size_t slot = FHeap.size() / 2; slot-- > 0;) SiftDown(slot);
}

bool TABSEntrySorter::FillRun(TRun& Run) {
  if (Run.Left == 0) return false;
  const int32_t entries = static_cast<int32_t>(std::min<int64_t>(Run.Left, Run.Capacity));
  const int32_t bytes = entries * FEntrySize;
  const int64_t at = FStream->Seek(Run.Offset, soBeginning);
  if (at != Run.Offset)
    throw EABSException(kSeekRun, msg::CannotSetStreamPosition, Run.Offset, at, FStreamSize);
  const int32_t got = FStream->Read(Run.Buffer, bytes);
  if (got != bytes)
    throw EABSException(kReadRun, msg::CannotReadFromStream, Run.Offset, FStreamSize, bytes, got);
  Run.Offset += bytes;
  Run.Left -= entries;
  Run.Position = 0;
  Run.Filled = entries;
  return true;
}

const uint8_t* TABSEntrySorter::RunEntry(int32_t RunIndex) const {
  const TRun& run = FRuns[static_cast<size_t>(RunIndex)];
  return run.Buffer + static_cast<size_t>(run.Position) * static_cast<size_t>(FEntrySize);
}

bool TABSEntrySorter::RunLess(int32_t A, int32_t B) const {
  // Runs were written in the order their entries came in.
  const int c = FCompare(RunEntry(A), RunEntry(B));
  return c < 0 || (c == 0 && A < B);
}

void TABSEntrySorter::SiftDown(size_t Slot) {
  const size_t size = FHeap.size();
  const int32_t moving = FHeap[Slot];
  for (;;) {
    size_t child = 2 * Slot + 1;
    if (child >= size) break;
    if (child + 1 < size && RunLess(FHeap[child + 1], FHeap[child])) ++child;
    if (!RunLess(FHeap[child], moving)) break;
    FHeap[Slot] = FHeap[child];
    Slot = child;
  }
  FHeap[Slot] = moving;
}

}  // namespace kestrel::engine
