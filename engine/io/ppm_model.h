// The PPMd variant G context model, driving the range coder in both
// directions.
//
// Contexts of increasing order hold the symbols seen after them with
// frequencies; a symbol not in the current context is coded as an escape to
// the shorter (suffix) context, down to the order-0 root that holds all 256.
// Contexts with one symbol ("binary") are coded with adaptive bit
// probabilities, escapes from larger ones with secondary escape estimation
// (SEE). End of data is an escape out of the root. When the arena runs out
// the model starts again from scratch; the coder carries on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/io/ppm_range_coder.h"
#include "engine/io/ppm_suballocator.h"

namespace kestrel::engine {

class TABSPpmModel {
 public:
  TABSPpmModel();

  // Sets up a model of the given order with memorySize bytes of arena; false
  // when the memory cannot be had.
  bool Start(int maxOrder, uint32_t memorySize);
  // Frees the arena.
  void Stop() { sub_.Stop(); }

  // Codes every byte of data and the end-of-data escape, then flushes.
  void Encode(TABSPpmRangeEncoder& rc, const uint8_t* data, size_t size);
  // Decodes until the end-of-data escape; writes at most capacity bytes.
  // Returns the count decoded, or -1 when the input is damaged or holds more
  // than capacity bytes.
  int64_t Decode(TABSPpmRangeDecoder& rc, uint8_t* out, size_t capacity);

 private:
  struct State;
  struct Context;
  struct See {
    uint16_t Summ;
    uint8_t Shift;
    uint8_t Count;
  };

  void RestartModel();
  void UpdateModel();
  Context* CreateSuccessors(bool skip, State* p1);
  void Rescale();
  void ClearMask();
  See* MakeEscFreq2(int diff, uint32_t& scale);
  uint16_t& BinSumm();
  void Update1(State* p);
  void Update2(State* p);
  void NextContext();

  // Encoding and decoding of one step in the current context.
  void EncodeBinSymbol(TABSPpmRangeEncoder& rc, int symbol);
  void EncodeSymbol1(TABSPpmRangeEncoder& rc, int symbol);
  void EncodeSymbol2(TABSPpmRangeEncoder& rc, int symbol);
  bool DecodeBinSymbol(TABSPpmRangeDecoder& rc);
  bool DecodeSymbol1(TABSPpmRangeDecoder& rc);
  bool DecodeSymbol2(TABSPpmRangeDecoder& rc);

  Context* Ctx(uint32_t off) const;
  uint32_t Off(const void* p) const;
  State* Stats(const Context* c) const;
  static State* OneState(Context* c);
  uint32_t Successor(const State* s) const;
  static void SetSuccessor(State* s, uint32_t v);

  TABSPpmSubAllocator sub_;
  Context* minContext_ = nullptr;
  Context* maxContext_ = nullptr;
  State* foundState_ = nullptr;
  int maxOrder_ = 0;
  int orderFall_ = 0;
  int initEsc_ = 0;
  int runLength_ = 0;
  int initRL_ = 0;
  int numMasked_ = 0;
  uint32_t hiBitsFlag_ = 0;
  uint8_t prevSuccess_ = 0;
  uint8_t escCount_ = 0;
  uint8_t charMask_[256];
  uint8_t ns2Indx_[256];
  uint8_t ns2BSIndx_[256];
  uint8_t hb2Flag_[256];
  See see2Cont_[25][16];
  See dummySee2Cont_;
  uint16_t binSumm_[128][64];
};

}  // namespace kestrel::engine
