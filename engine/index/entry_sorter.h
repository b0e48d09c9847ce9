// TABSEntrySorter: sorts fixed-size entries (an index's short keys with their
// record IDs) in bounded memory, so that an index tree can be built bottom-up
// from a table of any size.
//
// Entries gather in a buffer of at most MemoryBytes (the entries and their
// sort order together). A full buffer is sorted and written out as a run to
// one temporary stream; Finish sorts the last buffer and, when runs were
// written, merges them all in one pass: a heap over the runs, each read back
// through a small buffer, the read buffers together again within MemoryBytes
// (but never less than one entry per run). The temporary stream keeps its
// first MiB in memory before it moves to a file.
//
// Delivery is ascending by Compare and stable: entries that compare equal
// come out in the order they were added. A short read or write of the
// temporary stream is an engine error (10152 write, 10153 read, 10154 seek),
// and every later call raises it again: the sorter never delivers an entry it
// could not read back whole.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace kestrel::engine {

class TABSTemporaryStream;
class TABSEntrySortBuffer;

class TABSEntrySorter {
 public:
  // Compare(a, b) < 0, == 0, > 0 like memcmp; a consistent order, in which
  // ties are allowed.
  using TCompare = std::function<int(const uint8_t*, const uint8_t*)>;

  // EntrySize > 0 and a Compare are required (std::invalid_argument); a
  // budget below one entry still holds one.
  TABSEntrySorter(int32_t EntrySize, int64_t MemoryBytes, TCompare Compare);
  ~TABSEntrySorter();
  TABSEntrySorter(const TABSEntrySorter&) = delete;
  TABSEntrySorter& operator=(const TABSEntrySorter&) = delete;

  // Copies EntrySize bytes. Not after Finish (std::logic_error).
  void Add(const uint8_t* Entry);
  // Once (std::logic_error the second time).
  void Finish();
  // After Finish: the next entry in order, nullptr at the end and after it.
  // The pointer stays valid until the next call.
  const uint8_t* Next();

  // Entries added.
  int64_t Count() const { return FCount; }
  // Entries held in memory before a run is written.
  int64_t Capacity() const { return FCapacity; }
  // Runs written to the temporary stream.
  int32_t RunCount() const { return static_cast<int32_t>(FRuns.size()); }
  // The runs' read buffers during the merge, together.
  int64_t MergeBufferBytes() const { return static_cast<int64_t>(FReadBuffer.size()); }

 private:
  // A sorted run in the temporary stream, and its reader during the merge.
  struct TRun {
    int64_t Offset = 0;    // next byte to read back
    int64_t Left = 0;      // entries not yet read back
    uint8_t* Buffer = nullptr;
    int32_t Capacity = 0;  // entries Buffer holds
    int32_t Position = 0;  // current entry in Buffer
    int32_t Filled = 0;    // entries in Buffer
  };

  // Runs Step; after a failure every later call fails the same way.
  template <typename TStep>
  void Guarded(TStep&& Step);

  void WriteRun();
  void StartMerge();
  // False when the run has nothing left.
  bool FillRun(TRun& Run);
  const uint8_t* RunEntry(int32_t RunIndex) const;
  bool RunLess(int32_t A, int32_t B) const;
  void SiftDown(size_t Slot);

  int32_t FEntrySize;
  int64_t FMemoryBytes;
  TCompare FCompare;
  // Entries the buffer may hold.
  int64_t FCapacity = 1;
  std::unique_ptr<TABSEntrySortBuffer> FBuffer;

  std::unique_ptr<TABSTemporaryStream> FStream;
  int64_t FStreamSize = 0;
  std::vector<TRun> FRuns;
  std::vector<uint8_t> FReadBuffer;  // every run's read buffer, one after another
  std::vector<int32_t> FHeap;        // runs with entries left, smallest first

  int64_t FCount = 0;
  int64_t FDelivered = 0;  // from FBuffer, when nothing was spilled
  bool FFinished = false;
  bool FTopTaken = false;  // the heap's top entry was handed out by Next
  std::exception_ptr FFailure;
};

}  // namespace kestrel::engine
