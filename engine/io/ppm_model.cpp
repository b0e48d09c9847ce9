/*
 * Codes bytes with a PPM context model held in the sub_ arena, where every context, stats array
 * and text position is a 32-bit offset and 0 means none. Encode and Decode run the same loop: code
 * the byte in minContext_, and on an escape walk Suffix links, with the symbols already tried
 * masked in charMask_, until the byte is found; escaping out of the root ends the block.
 * NextContext then moves on or calls UpdateModel. The decoder stays in step only because both
 * sides apply the same updates in the same order from the same RestartModel state.
 */
#include "engine/io/ppm_model.h"

#include <cstring>
#include <utility>

namespace kestrel::engine {

namespace {

// Bounds maxOrder in Start and sizes the ps stack in CreateSuccessors, which holds at most one
// state per suffix step.
constexpr int kMaxO = 64;
constexpr int kIntBits = 7;
constexpr int kPeriodBits = 7;
// Binary-context probabilities are shares of kBinScale = 16384, so the coder divides the range
// with a shift of kTotBits instead of a division.
constexpr int kTotBits = kIntBits + kPeriodBits;
constexpr int kInterval = 1 << kIntBits;
constexpr int kBinScale = 1 << kTotBits;
// A frequency above this triggers Rescale; UpdateModel also uses kMaxFreq / 4 = 31 and kMaxFreq -
// 9 = 115 as limits.
constexpr int kMaxFreq = 124;

constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                     0x64A1, 0x5ABC, 0x6BCA, 0x6051};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Rounded v / 128: for v = 8192 it gives (8192 + 32) >> 7 = 64, so a hit moves 8192 to 8256 and a
// miss to 8128, each a step of 1/128 of the distance to the bound.
inline uint16_t BinMean(uint16_t v) { return static_cast<uint16_t>((v + (1 << (kPeriodBits - 2))) >> kPeriodBits); }

}  // namespace

// A symbol with its frequency and the context that follows it (or, before
// that context exists, the place in the text area where it was seen). Bytes
// only, so that it may sit at any even offset and inside a context.
struct TABSPpmModel::State {
  uint8_t Symbol;
  uint8_t Freq;
  // Read and written only through memcpy, so a State needs no alignment; a value above sub_.pText
  // is a context offset, one at or below it a text position.
  uint8_t Successor[4];
};

// NumStats symbols; with one symbol the state itself sits in place of
// SummFreq and Stats.
struct TABSPpmModel::Context {
  uint16_t NumStats;
  uint16_t SummFreq;
  // With NumStats 1, OneState puts the single 6-byte State at byte 2, over SummFreq and Stats, so
  // those fields mean nothing then; Suffix at byte 8 is untouched.
  uint32_t Stats;
  uint32_t Suffix;
};


TABSPpmModel::Context* TABSPpmModel::Ctx(uint32_t off) const {
  return off ? sub_.At<Context>(off) : nullptr;
}
uint32_t TABSPpmModel::Off(const void* p) const {
  return p ? static_cast<uint32_t>(static_cast<const uint8_t*>(p) - sub_.Base()) : 0;
}
TABSPpmModel::State* TABSPpmModel::Stats(const Context* c) const { return sub_.At<State>(c->Stats); }
TABSPpmModel::State* TABSPpmModel::OneState(Context* c) {
  return reinterpret_cast<State*>(reinterpret_cast<uint8_t*>(c) + 2);
}
uint32_t TABSPpmModel::Successor(const State* s) const {
  uint32_t v;
  std::memcpy(&v, s->Successor, 4);
  return v;
}
void TABSPpmModel::SetSuccessor(State* s, uint32_t v) { std::memcpy(s->Successor, &v, 4); }

TABSPpmModel::TABSPpmModel() {
  // ns2BSIndx_ turns a suffix's NumStats - 1 into a BinSumm column step: one symbol gives 0, two
  // give 2, three to eleven give 4, twelve or more give 6.
  ns2BSIndx_[0] = 2 * 0;
  ns2BSIndx_[1] = 2 * 1;
  std::memset(ns2BSIndx_ + 2, 2 * 2, 9);
  std::memset(ns2BSIndx_ + 11, 2 * 3, 256 - 11);
  int i = 0;
  for (; i < 3; ++i) ns2Indx_[i] = static_cast<uint8_t>(i);
  // ns2Indx_ maps diff - 1 to a SEE row: 0 to 2 map to themselves, then row m covers m - 2 entries
  // (4 and 5 go to row 4, 6 to 8 to row 5), so entry 255 lands on row 24, the last row of
  // see2Cont_.
  for (int m = i, k = 1; i < 256; ++i) {
    ns2Indx_[i] = static_cast<uint8_t>(m);
    if (--k == 0) k = (++m) - 2;
  }
  std::memset(hb2Flag_, 0, 0x40);
  std::memset(hb2Flag_ + 0x40, 0x08, 0x100 - 0x40);
  dummySee2Cont_.Shift = kPeriodBits;
  dummySee2Cont_.Summ = 0;
  dummySee2Cont_.Count = 64;
}

bool TABSPpmModel::Start(int maxOrder, uint32_t memorySize) {
  if (maxOrder < 2 || maxOrder > kMaxO) return false;
  if (!sub_.Start(memorySize)) return false;
  maxOrder_ = maxOrder;
  RestartModel();
  return true;
}

// A symbol counts as masked when charMask_ holds the current escCount_; Update2 bumps escCount_ to
// unmask all at once, so a full clear is needed only when it wraps to 0 or after a restart.
void TABSPpmModel::ClearMask() {
  escCount_ = 1;
  std::memset(charMask_, 0, sizeof(charMask_));
}

void TABSPpmModel::RestartModel() {
  std::memset(charMask_, 0, sizeof(charMask_));
  escCount_ = 1;
  sub_.Init();
  // runLength_ starts negative (order 6 gives -7); while it stays negative BinSumm's (runLength_
  // >> 26) & 0x20 selects the upper 32 columns.
  initRL_ = -(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
  Context* root = Ctx(sub_.AllocContext());
  root->Suffix = 0;
  orderFall_ = maxOrder_;
  root->NumStats = 256;
  root->SummFreq = 256 + 1;
  root->Stats = sub_.AllocUnits(256 / 2);
  State* s = Stats(root);
  for (int i = 0; i < 256; ++i) {
    s[i].Symbol = static_cast<uint8_t>(i);
    s[i].Freq = 1;
    SetSuccessor(&s[i], 0);
  }
  foundState_ = s;
  runLength_ = initRL_;
  prevSuccess_ = 0;
  // binSumm_[f - 1][col] is the share of kBinScale given to the one symbol of a binary context of
  // frequency f; it starts at kBinScale minus the kInitBinEsc entry for col % 8 divided by f + 1.
  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 8; ++k)
      for (int m = 0; m < 64; m += 8)
        binSumm_[i][k + m] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  // MakeEscFreq2 reads Summ >> Shift as the escape scale, so row i starts at 5i + 10.
  for (int i = 0; i < 25; ++i)
    for (int k = 0; k < 16; ++k) {
      See& see = see2Cont_[i][k];
      see.Shift = kPeriodBits - 4;
      see.Summ = static_cast<uint16_t>((5 * i + 10) << see.Shift);
      see.Count = 4;
    }
  // The history starts as zero bytes: a chain of one-symbol contexts for
  // symbol 0 up to the order below the maximum.
  Context* c = root;
  State* up = s;
  for (int order = 1; order < maxOrder_; ++order) {
    Context* child = Ctx(sub_.AllocContext());
    child->NumStats = 1;
    State* one = OneState(child);
    one->Symbol = 0;
    one->Freq = 1;
    SetSuccessor(one, 0);
    child->Suffix = Off(c);
    SetSuccessor(up, Off(child));
    c = child;
    up = one;
  }
  // The top state's successor is the text position the next byte goes to.
  SetSuccessor(up, sub_.pText);
  minContext_ = maxContext_ = c;
  orderFall_ = 1;
}

// Builds the contexts missing after foundState_'s symbol. It walks Suffix links collecting states
// whose successor still equals upBranch, the text position of the byte that followed, until a
// state with a different successor gives the context to start from; then, shortest first, each
// collected state gets a new one-symbol context holding that byte. Returns nullptr when the arena
// runs out, which makes UpdateModel restart.
TABSPpmModel::Context* TABSPpmModel::CreateSuccessors(bool skip, State* p1) {
  State upState;
  Context* pc = minContext_;
  const uint32_t upBranch = Successor(foundState_);
  State* ps[kMaxO];
  State** pps = ps;
  State* p;
  if (!skip) {
    *pps++ = foundState_;
    if (!pc->Suffix) goto NO_LOOP;
  }
  if (p1) {
    p = p1;
    pc = Ctx(pc->Suffix);
    goto LOOP_ENTRY;
  }
  do {
    pc = Ctx(pc->Suffix);
    if (pc->NumStats != 1) {
      p = Stats(pc);
      while (p->Symbol != foundState_->Symbol) ++p;
    } else {
      p = OneState(pc);
    }
  LOOP_ENTRY:
    if (Successor(p) != upBranch) {
      pc = Ctx(Successor(p));
      break;
    }
    *pps++ = p;
  } while (pc->Suffix);
NO_LOOP:
  if (pps == ps) return pc;
  // Every new context holds the byte stored at upBranch, with upBranch + 1, the next text
  // position, as its successor.
  upState.Symbol = sub_.Base()[upBranch];
  SetSuccessor(&upState, upBranch + 1);
  if (pc->NumStats != 1) {
    p = Stats(pc);
    while (p->Symbol != upState.Symbol) ++p;
    // The new frequency weighs the byte's count in pc against the rest: cf = 10, s0 = 4 gives 1 +
    // (20 + 12 - 1) / 8 = 4, while cf = 1, s0 = 4 takes the first branch, 5 > 4, and gives 2.
    const uint32_t cf = p->Freq - 1u;
    const uint32_t s0 = pc->SummFreq - pc->NumStats - cf;
    upState.Freq = static_cast<uint8_t>(
        1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  } else {
    upState.Freq = OneState(pc)->Freq;
  }
  do {
    const uint32_t off = sub_.AllocContext();
    if (!off) return nullptr;
    Context* child = Ctx(off);
    child->NumStats = 1;
    *OneState(child) = upState;
    child->Suffix = Off(pc);
    SetSuccessor(*--pps, off);
    pc = child;
  } while (pps != ps);
  return pc;
}

// Grows the model after a byte was found: bumps the symbol in the suffix, sets or builds the found
// state's successor, appends the symbol to each context that escaped, and moves to the successor.
// A failed allocation or a full text area restarts the model.
void TABSPpmModel::UpdateModel() {
  const State fs = *foundState_;
  State* p = nullptr;
  Context* pc;
  uint32_t fsSuccessor = Successor(&fs);
  // Only for a symbol still below 31: the suffix copy gains 2 (up to 115), moving one place
  // forward when it already equals its neighbour, and p is kept so CreateSuccessors need not
  // search again.
  if (fs.Freq < kMaxFreq / 4 && (pc = Ctx(minContext_->Suffix)) != nullptr) {
    if (pc->NumStats != 1) {
      p = Stats(pc);
      if (p->Symbol != fs.Symbol) {
        do {
          ++p;
        } while (p->Symbol != fs.Symbol);
        if (p[0].Freq >= p[-1].Freq) {
          std::swap(p[0], p[-1]);
          --p;
        }
      }
      if (p->Freq < kMaxFreq - 9) {
        p->Freq += 2;
        pc->SummFreq += 2;
      }
    } else {
      p = OneState(pc);
      p->Freq += (p->Freq < 32);
    }
  }
  if (!orderFall_) {
    Context* c = CreateSuccessors(true, p);
    minContext_ = maxContext_ = c;
    if (!c) goto RESTART_MODEL;
    SetSuccessor(foundState_, Off(c));
    return;
  }
  {
    sub_.Base()[sub_.pText++] = fs.Symbol;
    uint32_t successor = sub_.pText;
    if (sub_.pText >= sub_.UnitsStart) goto RESTART_MODEL;
    if (fsSuccessor) {
      if (fsSuccessor <= sub_.pText) {
        Context* c = CreateSuccessors(false, p);
        if (!c) goto RESTART_MODEL;
        fsSuccessor = Off(c);
      }
      // When orderFall_ drops to 0 the appended states point at the found context itself, and
      // pText steps back one byte if any context escaped.
      if (!--orderFall_) {
        successor = fsSuccessor;
        sub_.pText -= (maxContext_ != minContext_);
      }
    } else {
      SetSuccessor(foundState_, successor);
      fsSuccessor = Off(minContext_);
    }
    const uint32_t ns = minContext_->NumStats;
    const uint32_t s0 = minContext_->SummFreq - ns - (fs.Freq - 1u);
    for (pc = maxContext_; pc != minContext_; pc = Ctx(pc->Suffix)) {
      uint32_t ns1 = pc->NumStats;
      if (ns1 != 1) {
        // ns1 >> 1 units are full when ns1 is even, so the block grows by one unit first.
        if ((ns1 & 1) == 0) {
          const uint32_t st = sub_.ExpandUnits(pc->Stats, static_cast<int>(ns1 >> 1));
          if (!st) goto RESTART_MODEL;
          pc->Stats = st;
        }
        pc->SummFreq += (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (pc->SummFreq <= 8 * ns1));
      } else {
        // A binary context becomes a stats array: its state is copied out, doubled (or set to 120
        // once at 30), and SummFreq rebuilt from initEsc_.
        const uint32_t st = sub_.AllocUnits(1);
        if (!st) goto RESTART_MODEL;
        p = sub_.At<State>(st);
        *p = *OneState(pc);
        pc->Stats = st;
        if (p->Freq < kMaxFreq / 4 - 1)
          p->Freq += p->Freq;
        else
          p->Freq = kMaxFreq - 4;
        pc->SummFreq = static_cast<uint16_t>(p->Freq + initEsc_ + (ns > 3));
      }
      // With fs.Freq 1, SummFreq 10 and s0 20: cf = 32 and sf = 30, so cf < 180 and the new
      // frequency is 1 + 1 + 0 = 2, with 3 added to SummFreq.
      uint32_t cf = 2 * fs.Freq * (pc->SummFreq + 6u);
      const uint32_t sf = s0 + pc->SummFreq;
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        pc->SummFreq += 3;
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        pc->SummFreq += cf;
      }
      p = Stats(pc) + ns1;
      SetSuccessor(p, successor);
      p->Symbol = fs.Symbol;
      p->Freq = static_cast<uint8_t>(cf);
      pc->NumStats = static_cast<uint16_t>(++ns1);
    }
    maxContext_ = minContext_ = Ctx(fsSuccessor);
    return;
  }
// escCount_ 0 makes NextContext call ClearMask after the restart.
RESTART_MODEL:
  RestartModel();
  escCount_ = 0;
}

// Halves the frequencies of minContext_: foundState_ first moves to the front with 4 more, each
// frequency becomes (f + adder) >> 1 (125 gives 63 with adder 1, 62 without), insertion keeps the
// array sorted downward, and escFreq tracks the escape share.
void TABSPpmModel::Rescale() {
  const int oldNS = minContext_->NumStats;
  int i = oldNS - 1;
  State* stats = Stats(minContext_);
  State* p;
  for (p = foundState_; p != stats; --p) std::swap(p[0], p[-1]);
  stats->Freq += 4;
  minContext_->SummFreq += 4;
  int escFreq = minContext_->SummFreq - p->Freq;
  const int adder = (orderFall_ != 0);
  p->Freq = static_cast<uint8_t>((p->Freq + adder) >> 1);
  minContext_->SummFreq = p->Freq;
  do {
    escFreq -= (++p)->Freq;
    p->Freq = static_cast<uint8_t>((p->Freq + adder) >> 1);
    minContext_->SummFreq += p->Freq;
    if (p[0].Freq > p[-1].Freq) {
      State* p1 = p;
      const State tmp = *p1;
      do {
        p1[0] = p1[-1];
      } while (--p1 != stats && tmp.Freq > p1[-1].Freq);
      *p1 = tmp;
    }
  } while (--i);
  // Zeros arise only with adder 0 from frequency 1 and sort last; they are dropped and their count
  // added to the escape share.
  if (p->Freq == 0) {
    do {
      ++i;
    } while ((--p)->Freq == 0);
    escFreq += i;
    minContext_->NumStats = static_cast<uint16_t>(minContext_->NumStats - i);
    // One symbol left: the context turns binary, its frequency and escFreq halved together until
    // escFreq is at most 1, and the stats block freed.
    if (minContext_->NumStats == 1) {
      State tmp = *stats;
      do {
        tmp.Freq = static_cast<uint8_t>(tmp.Freq - (tmp.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      sub_.FreeUnits(minContext_->Stats, (oldNS + 1) >> 1);
      *(foundState_ = OneState(minContext_)) = tmp;
      return;
    }
  }
  minContext_->SummFreq = static_cast<uint16_t>(minContext_->SummFreq + escFreq - (escFreq >> 1));
  const int n0 = (oldNS + 1) >> 1;
  const int n1 = (minContext_->NumStats + 1) >> 1;
  if (n0 != n1) minContext_->Stats = sub_.ShrinkUnits(minContext_->Stats, n0, n1);
  foundState_ = Stats(minContext_);
}

// Picks the SEE cell for diff unmasked symbols: row from ns2Indx_, column from four flags (diff
// below the suffix's extra symbols, a small SummFreq, more masked than left, hiBitsFlag_). scale
// is Summ >> Shift, at least 1, and is taken off Summ; only an escape adds it back, with the
// symbols' total.
TABSPpmModel::See* TABSPpmModel::MakeEscFreq2(int diff, uint32_t& scale) {
  const int ns = minContext_->NumStats;
  if (ns != 256) {
    See* see = see2Cont_[ns2Indx_[diff - 1]] + (diff < Ctx(minContext_->Suffix)->NumStats - ns) +
               2 * (minContext_->SummFreq < 11 * ns) + 4 * (numMasked_ > diff) + hiBitsFlag_;
    const uint32_t r = see->Summ >> see->Shift;
    see->Summ = static_cast<uint16_t>(see->Summ - r);
    scale = r + (r == 0);
    return see;
  }
  scale = 1;
  return &dummySee2Cont_;
}

// Column: prevSuccess_ (0 or 1), the suffix step (0 to 6), hiBitsFlag_ of the previous symbol
// still in foundState_ (0 or 8), 16 for this symbol's hb2Flag_, and 32 for a negative runLength_,
// at most 63.
uint16_t& TABSPpmModel::BinSumm() {
  State* rs = OneState(minContext_);
  hiBitsFlag_ = hb2Flag_[foundState_->Symbol];
  return binSumm_[rs->Freq - 1][prevSuccess_ + ns2BSIndx_[Ctx(minContext_->Suffix)->NumStats - 1] +
                                hiBitsFlag_ + 2 * hb2Flag_[rs->Symbol] + ((runLength_ >> 26) & 0x20)];
}

void TABSPpmModel::Update1(State* p) {
  (foundState_ = p)->Freq += 4;
  minContext_->SummFreq += 4;
  if (p[0].Freq > p[-1].Freq) {
    std::swap(p[0], p[-1]);
    foundState_ = --p;
    if (p->Freq > kMaxFreq) Rescale();
  }
}

void TABSPpmModel::Update2(State* p) {
  (foundState_ = p)->Freq += 4;
  minContext_->SummFreq += 4;
  if (p->Freq > kMaxFreq) Rescale();
  ++escCount_;
  runLength_ = initRL_;
}

void TABSPpmModel::NextContext() {
  const uint32_t succ = Successor(foundState_);
  if (!orderFall_ && succ > sub_.pText) {
    minContext_ = maxContext_ = Ctx(succ);
  } else {
    UpdateModel();
    if (escCount_ == 0) ClearMask();
  }
}

// ---- encoding ----

void TABSPpmModel::EncodeBinSymbol(TABSPpmRangeEncoder& rc, int symbol) {
  // A hit codes [0, bs) and raises bs; a miss codes the rest, lowers bs, masks the one symbol and
  // sets initEsc_ for UpdateModel.
  State* rs = OneState(minContext_);
  uint16_t& bs = BinSumm();
  if (rs->Symbol == symbol) {
    foundState_ = rs;
    rs->Freq += (rs->Freq < 128);
    rc.EncodeShift(0, bs, kTotBits);
    bs = static_cast<uint16_t>(bs + kInterval - BinMean(bs));
    prevSuccess_ = 1;
    ++runLength_;
  } else {
    rc.EncodeShift(bs, kBinScale - bs, kTotBits);
    bs = static_cast<uint16_t>(bs - BinMean(bs));
    initEsc_ = kExpEscape[bs >> 10];
    numMasked_ = 1;
    charMask_[rs->Symbol] = escCount_;
    prevSuccess_ = 0;
    foundState_ = nullptr;
  }
}

void TABSPpmModel::EncodeSymbol1(TABSPpmRangeEncoder& rc, int symbol) {
  State* p = Stats(minContext_);
  const uint32_t scale = minContext_->SummFreq;
  if (p->Symbol == symbol) {
    rc.Encode(0, p->Freq, scale);
    prevSuccess_ = (2 * p->Freq > scale);
    runLength_ += prevSuccess_;
    (foundState_ = p)->Freq += 4;
    minContext_->SummFreq += 4;
    if (p->Freq > kMaxFreq) Rescale();
    return;
  }
  prevSuccess_ = 0;
  uint32_t loCnt = p->Freq;
  int i = minContext_->NumStats - 1;
  while ((++p)->Symbol != symbol) {
    loCnt += p->Freq;
    // No state matched: the escape codes the range above all frequencies, and every symbol of the
    // context is masked for the suffix steps.
    if (--i == 0) {
      hiBitsFlag_ = hb2Flag_[foundState_->Symbol];
      rc.Encode(loCnt, scale - loCnt, scale);
      charMask_[p->Symbol] = escCount_;
      i = (numMasked_ = minContext_->NumStats) - 1;
      foundState_ = nullptr;
      do {
        charMask_[(--p)->Symbol] = escCount_;
      } while (--i);
      return;
    }
  }
  rc.Encode(loCnt, p->Freq, scale);
  Update1(p);
}

// The total must include every unmasked state even after a match, since the decoder needs the full
// total before it can search.
void TABSPpmModel::EncodeSymbol2(TABSPpmRangeEncoder& rc, int symbol) {
  int i = minContext_->NumStats - numMasked_;
  uint32_t scale;
  See* see = MakeEscFreq2(i, scale);
  State* p = Stats(minContext_) - 1;
  uint32_t hiCnt = 0;
  do {
    do {
      ++p;
    } while (charMask_[p->Symbol] == escCount_);
    hiCnt += p->Freq;
    if (p->Symbol == symbol) {
      const uint32_t low = hiCnt - p->Freq;
      State* p1 = p;
      while (--i) {
        do {
          ++p1;
        } while (charMask_[p1->Symbol] == escCount_);
        hiCnt += p1->Freq;
      }
      rc.Encode(low, p->Freq, scale + hiCnt);
      // Summ doubles as Shift rises, so the scale is unchanged (Shift 3, Summ 80 becomes Shift 4,
      // Summ 160, still 10) while later subtractions take a smaller fraction.
      if (see->Shift < kPeriodBits && --see->Count == 0) {
        see->Summ = static_cast<uint16_t>(see->Summ + see->Summ);
        see->Count = static_cast<uint8_t>(3 << see->Shift++);
      }
      Update2(p);
      return;
    }
    charMask_[p->Symbol] = escCount_;
  } while (--i);
  rc.Encode(hiCnt, scale, scale + hiCnt);
  see->Summ = static_cast<uint16_t>(see->Summ + scale + hiCnt);
  numMasked_ = minContext_->NumStats;
}

void TABSPpmModel::Encode(TABSPpmRangeEncoder& rc, const uint8_t* data, size_t size) {
  size_t pos = 0;
  for (;;) {
    // Past the end c is -1, which never equals a uint8_t Symbol, so every context escapes until
    // the root is left.
    const int c = pos < size ? data[pos] : -1;
    if (minContext_->NumStats != 1)
      EncodeSymbol1(rc, c);
    else
      EncodeBinSymbol(rc, c);
    // Suffixes whose symbols are all masked (NumStats == numMasked_) are skipped; leaving the root
    // flushes and ends the block.
    while (!foundState_) {
      rc.Normalize();
      do {
        ++orderFall_;
        minContext_ = Ctx(minContext_->Suffix);
        if (!minContext_) {
          rc.Flush();
          return;
        }
      } while (minContext_->NumStats == numMasked_);
      EncodeSymbol2(rc, c);
    }
    ++pos;
    NextContext();
    rc.Normalize();
  }
}

// ---- decoding ----

bool TABSPpmModel::DecodeBinSymbol(TABSPpmRangeDecoder& rc) {
  State* rs = OneState(minContext_);
  uint16_t& bs = BinSumm();
  if (rc.GetCountShift(kTotBits) < bs) {
    rc.Remove(0, bs);
    foundState_ = rs;
    rs->Freq += (rs->Freq < 128);
    bs = static_cast<uint16_t>(bs + kInterval - BinMean(bs));
    prevSuccess_ = 1;
    ++runLength_;
  } else {
    rc.Remove(bs, kBinScale - bs);
    bs = static_cast<uint16_t>(bs - BinMean(bs));
    initEsc_ = kExpEscape[bs >> 10];
    numMasked_ = 1;
    charMask_[rs->Symbol] = escCount_;
    prevSuccess_ = 0;
    foundState_ = nullptr;
  }
  return true;
}

bool TABSPpmModel::DecodeSymbol1(TABSPpmRangeDecoder& rc) {
  State* p = Stats(minContext_);
  const uint32_t scale = minContext_->SummFreq;
  const uint32_t count = rc.GetCount(scale);
  if (count >= scale) return false;
  uint32_t hiCnt = p->Freq;
  if (count < hiCnt) {
    rc.Remove(0, hiCnt);
    prevSuccess_ = (2 * hiCnt > scale);
    runLength_ += prevSuccess_;
    (foundState_ = p)->Freq += 4;
    minContext_->SummFreq += 4;
    if (p->Freq > kMaxFreq) Rescale();
    return true;
  }
  prevSuccess_ = 0;
  int i = minContext_->NumStats - 1;
  while ((hiCnt += (++p)->Freq) <= count) {
    if (--i == 0) {
      hiBitsFlag_ = hb2Flag_[foundState_->Symbol];
      rc.Remove(hiCnt, scale - hiCnt);
      charMask_[p->Symbol] = escCount_;
      i = (numMasked_ = minContext_->NumStats) - 1;
      foundState_ = nullptr;
      do {
        charMask_[(--p)->Symbol] = escCount_;
      } while (--i);
      return true;
    }
  }
  rc.Remove(hiCnt - p->Freq, p->Freq);
  Update1(p);
  return true;
}

bool TABSPpmModel::DecodeSymbol2(TABSPpmRangeDecoder& rc) {
  int i = minContext_->NumStats - numMasked_;
  uint32_t scale;
  See* see = MakeEscFreq2(i, scale);
  // The unmasked states are gathered first because GetCount needs the total, escape included; at
  // most 256 fit.
  State* ps[256];
  State** pps = ps;
  State* p = Stats(minContext_) - 1;
  uint32_t hiCnt = 0;
  do {
    do {
      ++p;
    } while (charMask_[p->Symbol] == escCount_);
    hiCnt += p->Freq;
    *pps++ = p;
  } while (--i);
  scale += hiCnt;
  const uint32_t count = rc.GetCount(scale);
  if (count >= scale) return false;
  pps = ps;
  p = *pps;
  if (count < hiCnt) {
    hiCnt = 0;
    while ((hiCnt += p->Freq) <= count) p = *++pps;
    rc.Remove(hiCnt - p->Freq, p->Freq);
    if (see->Shift < kPeriodBits && --see->Count == 0) {
      see->Summ = static_cast<uint16_t>(see->Summ + see->Summ);
      see->Count = static_cast<uint8_t>(3 << see->Shift++);
    }
    Update2(p);
  } else {
    rc.Remove(hiCnt, scale - hiCnt);
    i = minContext_->NumStats - numMasked_;
    --pps;
    do {
      charMask_[(*++pps)->Symbol] = escCount_;
    } while (--i);
    see->Summ = static_cast<uint16_t>(see->Summ + scale);
    numMasked_ = minContext_->NumStats;
  }
  return true;
}

int64_t TABSPpmModel::Decode(TABSPpmRangeDecoder& rc, uint8_t* out, size_t capacity) {
  size_t pos = 0;
  for (;;) {
    const bool ok = minContext_->NumStats != 1 ? DecodeSymbol1(rc) : DecodeBinSymbol(rc);
    if (!ok || rc.Damaged()) return -1;
    while (!foundState_) {
      rc.Normalize();
      do {
        ++orderFall_;
        minContext_ = Ctx(minContext_->Suffix);
        if (!minContext_) return rc.Damaged() ? -1 : static_cast<int64_t>(pos);
      } while (minContext_->NumStats == numMasked_);
      if (!DecodeSymbol2(rc) || rc.Damaged()) return -1;
    }
    if (pos >= capacity) return -1;
    out[pos++] = foundState_->Symbol;
    NextContext();
    rc.Normalize();
  }
}

}  // namespace kestrel::engine
