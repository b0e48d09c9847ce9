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

// The in-memory buffer. Entries of up to 24 bytes are sorted in place in
// fixed slots that carry their arrival number for ties: the sort then walks
// memory in order, about 1.5 times faster at a 4 MB budget than sorting an
// index into the entries and chasing it, and more at larger budgets.
class TABSEntrySortBuffer {
 public:
  virtual ~TABSEntrySortBuffer() = default;
  // What one entry costs, its place in the sort order included.
  virtual int64_t BytesPerEntry() const = 0;
  virtual int64_t Size() const = 0;
  // Room for one more within Capacity is the caller's to ensure.
  virtual void Add(const uint8_t* Entry, int64_t Capacity) = 0;
  // Ties go by arrival, so that equal entries keep the order they came in.
  virtual void Sort(const TABSEntrySorter::TCompare& Compare) = 0;
  // The I-th entry in sorted order, after Sort.
  virtual const uint8_t* Sorted(int64_t I) const = 0;
  virtual void Clear() = 0;
  // Gives the memory back.
  virtual void Release() = 0;
};

namespace {

// Runs are written and read back in pieces of about this size.
constexpr int64_t kRunChunkBytes = 65536;
// The buffer grows from this many entries, so a small index costs little.
constexpr int64_t kFirstBufferEntries = 1024;
constexpr int32_t kLargestSlotEntry = 24;

enum : int32_t {
  kWriteRun = 10152,
  kReadRun = 10153,
  kSeekRun = 10154,
};

int64_t GrownCapacity(int64_t Size, int64_t Capacity) {
  return std::min(Capacity, std::max(kFirstBufferEntries, Size * 2));
}

template <size_t N>
class TSlotSortBuffer final : public TABSEntrySortBuffer {
 public:
  explicit TSlotSortBuffer(int32_t EntrySize) : FEntrySize(static_cast<size_t>(EntrySize)) {}

  int64_t BytesPerEntry() const override { return sizeof(TSlot); }
  int64_t Size() const override { return static_cast<int64_t>(FSlots.size()); }
  void Add(const uint8_t* Entry, int64_t Capacity) override {
    if (FSlots.size() == FSlots.capacity())
      FSlots.reserve(static_cast<size_t>(GrownCapacity(Size(), Capacity)));
    TSlot& slot = FSlots.emplace_back();
    std::memcpy(slot.Bytes, Entry, FEntrySize);
    slot.Arrival = static_cast<uint32_t>(FSlots.size() - 1);
  }
  void Sort(const TABSEntrySorter::TCompare& Compare) override {
    std::sort(FSlots.begin(), FSlots.end(), [&Compare](const TSlot& a, const TSlot& b) {
      const int c = Compare(a.Bytes, b.Bytes);
      return c < 0 || (c == 0 && a.Arrival < b.Arrival);
    });
  }
  const uint8_t* Sorted(int64_t I) const override { return FSlots[static_cast<size_t>(I)].Bytes; }
  void Clear() override { FSlots.clear(); }
  void Release() override { std::vector<TSlot>().swap(FSlots); }

 private:
  struct TSlot {
    uint8_t Bytes[N];
    uint32_t Arrival;
  };
  size_t FEntrySize;
  std::vector<TSlot> FSlots;
};

// Larger entries stay where they were added; an index is sorted instead.
class TIndexSortBuffer final : public TABSEntrySortBuffer {
 public:
  explicit TIndexSortBuffer(int32_t EntrySize) : FEntrySize(static_cast<size_t>(EntrySize)) {}

  int64_t BytesPerEntry() const override {
    return static_cast<int64_t>(FEntrySize) + static_cast<int64_t>(sizeof(uint32_t));
  }
  int64_t Size() const override { return FSize; }
  void Add(const uint8_t* Entry, int64_t Capacity) override {
    if (FBytes.size() == FBytes.capacity())
      FBytes.reserve(static_cast<size_t>(GrownCapacity(FSize, Capacity)) * FEntrySize);
    FBytes.insert(FBytes.end(), Entry, Entry + FEntrySize);
    ++FSize;
  }
  void Sort(const TABSEntrySorter::TCompare& Compare) override {
    FOrder.resize(static_cast<size_t>(FSize));
    std::iota(FOrder.begin(), FOrder.end(), 0u);
    std::sort(FOrder.begin(), FOrder.end(), [&](uint32_t a, uint32_t b) {
      const int c = Compare(At(a), At(b));
      return c < 0 || (c == 0 && a < b);
    });
  }
  const uint8_t* Sorted(int64_t I) const override { return At(FOrder[static_cast<size_t>(I)]); }
  void Clear() override {
    FBytes.clear();
    FOrder.clear();
    FSize = 0;
  }
  void Release() override {
    Clear();
    std::vector<uint8_t>().swap(FBytes);
    std::vector<uint32_t>().swap(FOrder);
  }

 private:
  const uint8_t* At(uint32_t Index) const { return FBytes.data() + Index * FEntrySize; }

  size_t FEntrySize;
  std::vector<uint8_t> FBytes;   // entries as added
  std::vector<uint32_t> FOrder;  // their sorted order
  int64_t FSize = 0;
};

std::unique_ptr<TABSEntrySortBuffer> NewSortBuffer(int32_t EntrySize) {
  if (EntrySize > kLargestSlotEntry) return std::make_unique<TIndexSortBuffer>(EntrySize);
  switch ((EntrySize + 3) / 4) {
    case 1: return std::make_unique<TSlotSortBuffer<4>>(EntrySize);
    case 2: return std::make_unique<TSlotSortBuffer<8>>(EntrySize);
    case 3: return std::make_unique<TSlotSortBuffer<12>>(EntrySize);
    case 4: return std::make_unique<TSlotSortBuffer<16>>(EntrySize);
    case 5: return std::make_unique<TSlotSortBuffer<20>>(EntrySize);
    default: return std::make_unique<TSlotSortBuffer<24>>(EntrySize);
  }
}

}  // namespace

TABSEntrySorter::TABSEntrySorter(int32_t EntrySize, int64_t MemoryBytes, TCompare Compare)
    : FEntrySize(EntrySize), FMemoryBytes(MemoryBytes), FCompare(std::move(Compare)) {
  if (FEntrySize <= 0) throw std::invalid_argument("TABSEntrySorter: entry size must be positive");
  if (!FCompare) throw std::invalid_argument("TABSEntrySorter: no comparison");
  FBuffer = NewSortBuffer(FEntrySize);
  FCapacity = std::max<int64_t>(1, FMemoryBytes / FBuffer->BytesPerEntry());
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
    if (FBuffer->Size() == FCapacity) {
      FBuffer->Sort(FCompare);
      WriteRun();
    }
    FBuffer->Add(Entry, FCapacity);
    ++FCount;
  });
}

void TABSEntrySorter::Finish() {
  if (FFinished) throw std::logic_error("TABSEntrySorter: Finish called twice");
  FFinished = true;
  Guarded([&] {
    FBuffer->Sort(FCompare);
    if (FRuns.empty()) return;
    if (FBuffer->Size() > 0) WriteRun();
    StartMerge();
  });
}

const uint8_t* TABSEntrySorter::Next() {
  if (!FFinished) throw std::logic_error("TABSEntrySorter: Next before Finish");
  if (FFailure) std::rethrow_exception(FFailure);
  if (FRuns.empty()) {
    if (FDelivered >= FBuffer->Size()) return nullptr;
    return FBuffer->Sorted(FDelivered++);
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
      // All delivered: the memory and the temporary file can go now.
      std::vector<uint8_t>().swap(FReadBuffer);
      FStream.reset();
      return;
    }
    FTopTaken = true;
    result = RunEntry(FHeap.front());
  });
  return result;
}

void TABSEntrySorter::WriteRun() {
  if (!FStream) FStream = std::make_unique<TABSTemporaryStream>();
  TRun run;
  run.Offset = FStreamSize;
  run.Left = FBuffer->Size();
  const int64_t chunkEntries = std::max<int64_t>(1, kRunChunkBytes / FEntrySize);
  std::vector<uint8_t> chunk(
      static_cast<size_t>(std::min(chunkEntries, run.Left) * static_cast<int64_t>(FEntrySize)));
  size_t used = 0;
  auto flush = [&] {
    const int32_t bytes = static_cast<int32_t>(used);
    const int32_t put = FStream->Write(chunk.data(), bytes);
    if (put != bytes)
      throw EABSException(kWriteRun, msg::CannotWriteToStream, FStreamSize, FStreamSize, bytes, put);
    FStreamSize += bytes;
    used = 0;
  };
  for (int64_t i = 0; i < run.Left; ++i) {
    std::memcpy(chunk.data() + used, FBuffer->Sorted(i), static_cast<size_t>(FEntrySize));
    used += static_cast<size_t>(FEntrySize);
    if (used == chunk.size()) flush();
  }
  if (used > 0) flush();
  FRuns.push_back(run);
  FBuffer->Clear();
}

void TABSEntrySorter::StartMerge() {
  FBuffer->Release();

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
