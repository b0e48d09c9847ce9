#include "engine/io/ppm_model.h"

#include <cstring>
#include <utility>

namespace kestrel::engine {

namespace {

constexpr int kMaxO = 64;
constexpr int kIntBits = 7;
constexpr int kPeriodBits = 7;
constexpr int kTotBits = kIntBits + kPeriodBits;
constexpr int kInterval = 1 << kIntBits;
constexpr int kBinScale = 1 << kTotBits;
constexpr int kMaxFreq = 124;

// Initial escape estimates of binary contexts, by the number of symbols in
// the shorter context and whether the last symbol was predicted.
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Escape frequency of a context made from a binary one, by how often the
// binary context has escaped.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

inline uint16_t BinMean(uint16_t v) { return static_cast<uint16_t>((v + (1 << (kPeriodBits - 2))) >> kPeriodBits); }

}  // namespace

// A symbol with its frequency and the context that follows it. Bytes only, so
// that it may sit at any even offset and inside a context.
struct TABSPpmModel::State {
  uint8_t Symbol;
  uint8_t Freq;
  uint8_t Successor[4];
};

// LastStateIndex + 1 symbols; with one symbol the state itself sits in place
// of SummFreq and Stats. Flags 1 marks a placeholder.
struct TABSPpmModel::Context {
  uint8_t LastStateIndex;
  uint8_t Flags;
  uint16_t SummFreq;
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
int TABSPpmModel::NumStats(const Context* c) { return c->Flags ? 0 : c->LastStateIndex + 1; }
uint32_t TABSPpmModel::Successor(const State* s) const {
  uint32_t v;
  std::memcpy(&v, s->Successor, 4);
  return v;
}
void TABSPpmModel::SetSuccessor(State* s, uint32_t v) { std::memcpy(s->Successor, &v, 4); }

TABSPpmModel::TABSPpmModel() {
  static_assert(sizeof(Context) == kPpmUnitSize && sizeof(State) == kPpmUnitSize / 2);
  for (int i = 0; i < 256; ++i) {
    ns2BSIndx_[i] = static_cast<uint8_t>(i < 6 ? 2 * i : (i < 50 ? 12 : 14));
    if (i < 4)
      ns2Indx_[i] = static_cast<uint8_t>(i);
    else if (i < 12)
      ns2Indx_[i] = static_cast<uint8_t>(4 + ((i - 4) >> 1));
    else if (i < 44)
      ns2Indx_[i] = static_cast<uint8_t>(8 + ((i - 12) >> 2));
    else
      ns2Indx_[i] = static_cast<uint8_t>(16 + ((i - 44) >> 3));
  }
  dummySee2Cont_.Shift = kPeriodBits;
  dummySee2Cont_.Summ = 0;
  dummySee2Cont_.Count = 0;
}

bool TABSPpmModel::Start(int maxOrder, uint32_t memorySize) {
  if (maxOrder < 2 || maxOrder > kMaxO - 1) return false;
  if (!sub_.Start(memorySize)) return false;
  maxOrder_ = maxOrder;
  escCount_ = 1;
  initEsc_ = 0;
  numMasked_ = 0;
  RestartModel();
  return true;
}

void TABSPpmModel::ClearMask() {
  escCount_ = 1;
  std::memset(charMask_, 0, sizeof(charMask_));
}

uint32_t TABSPpmModel::NewContext(uint32_t suffix) {
  const uint32_t off = sub_.AllocContext();
  if (off) {
    Context* c = Ctx(off);
    c->LastStateIndex = 0;
    c->Flags = 0;
    c->SummFreq = 0;
    c->Stats = 0;
    c->Suffix = suffix;
  }
  return off;
}

void TABSPpmModel::RestartModel() {
  sub_.Init();
  std::memset(charMask_, 0, sizeof(charMask_));
  prevSuccess_ = 0;
  orderFall_ = 1;
  Context* root = Ctx(NewContext(0));
  root->LastStateIndex = 255;
  root->SummFreq = 256 + 1;
  root->Stats = sub_.AllocUnits(256 / 2);
  State* s = Stats(root);
  for (int i = 0; i < 256; ++i) {
    s[i].Symbol = static_cast<uint8_t>(i);
    s[i].Freq = 1;
    SetSuccessor(&s[i], 0);
  }
  // The history starts as zero bytes: one-symbol contexts for symbol 0 up to
  // the order below the maximum, and a placeholder at the maximum.
  Context* c = root;
  State* up = s;
  for (int order = 1;; ++order) {
    const uint32_t off = NewContext(Off(c));
    SetSuccessor(up, off);
    c = Ctx(off);
    if (order == maxOrder_) break;
    up = OneState(c);
    up->Symbol = 0;
    up->Freq = 1;
  }
  c->Flags = 1;
  maxContext_ = c;
  medContext_ = minContext_ = Ctx(c->Suffix);
  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 16; ++k) binSumm_[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  for (int i = 0; i < 43; ++i)
    for (int k = 0; k < 8; ++k) {
      See& see = see2Cont_[i][k];
      see.Shift = kPeriodBits - 4;
      see.Summ = static_cast<uint16_t>((4 * i + 10) << see.Shift);
      see.Count = 3;
    }
}

// Builds the contexts the found symbol leads to out of the placeholder its
// successor points to: one for each shorter context whose state for the
// symbol still points to the same placeholder. skip 0 starts with the found
// state itself, 1 with the state p in the suffix, 2 one order lower still.
// When the order has come back to the maximum the placeholder itself becomes
// the top context.
bool TABSPpmModel::MakeRoot(int skip, State* p) {
  Context* pc = minContext_;
  const uint32_t upBranch = Successor(foundState_);
  State* ps[kMaxO];
  int n = 0;
  if (skip == 0) {
    ps[n++] = foundState_;
    if (!pc->Suffix) goto CREATE;
  } else if (skip == 2) {
    pc = Ctx(pc->Suffix);
  }
  if (p) {
    pc = Ctx(pc->Suffix);
    if (Successor(p) != upBranch) {
      pc = Ctx(Successor(p));
      goto CREATE;
    }
    ps[n++] = p;
    if (!pc->Suffix) goto CREATE;
  }
  do {
    pc = Ctx(pc->Suffix);
    if (NumStats(pc) != 1) {
      p = Stats(pc);
      while (p->Symbol != foundState_->Symbol) ++p;
    } else {
      p = OneState(pc);
    }
    if (Successor(p) != upBranch) {
      pc = Ctx(Successor(p));
      break;
    }
    if (n == kMaxO) return false;
    ps[n++] = p;
  } while (pc->Suffix);
CREATE:
  Context* upContext = Ctx(upBranch);
  State* up = OneState(upContext);
  if (NumStats(pc) != 1) {
    p = Stats(pc);
    while (p->Symbol != up->Symbol) ++p;
    const uint32_t cf = p->Freq - 1u;
    const uint32_t s0 = pc->SummFreq - NumStats(pc) - cf;
    if (2 * cf <= s0)
      up->Freq = static_cast<uint8_t>(1 + (5 * cf > s0));
    else
      up->Freq = static_cast<uint8_t>(1 + (2 * cf + 3 * s0 - 1) / (2 * (s0 ? s0 : 1)));
  } else {
    up->Freq = OneState(pc)->Freq;
  }
  while (n > 0) {
    const uint32_t off = NewContext(Off(pc));
    if (!off) return false;
    SetSuccessor(ps[--n], off);
    pc = Ctx(off);
    *OneState(pc) = *up;
  }
  if (orderFall_ == 0) {
    upContext->LastStateIndex = 0;
    upContext->Flags = 0;
    upContext->Suffix = Off(pc);
  }
  return true;
}

// After a symbol: raise it in the suffix, add it to every context that
// escaped, and move to the context it leads to, building that context from
// its placeholder when there is one. An allocation that fails restarts the
// model.
void TABSPpmModel::UpdateModel() {
  const State fs = *foundState_;
  State* p = nullptr;
  uint32_t successor;
  int skip = 0;
  if (fs.Freq < kMaxFreq / 4 && minContext_->Suffix) {
    Context* pc = Ctx(minContext_->Suffix);
    if (NumStats(pc) != 1) {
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
      if (p->Freq < 7 * kMaxFreq / 8) {
        p->Freq += 2;
        pc->SummFreq += 2;
      }
    } else {
      p = OneState(pc);
      p->Freq += (p->Freq < 32);
    }
  }
  // At the maximum order the placeholder becomes the next context itself.
  if (orderFall_ == 0) {
    if (!MakeRoot(2, nullptr)) goto RESTART_MODEL;
    minContext_ = medContext_ = Ctx(Successor(&fs));
    return;
  }
  // The place in the text after this symbol: a new placeholder, or, once the
  // order is back at the maximum, the context the symbol already leads to.
  if (--orderFall_ == 0) {
    successor = Successor(&fs);
    skip = 1;
  } else {
    successor = NewContext(0);
    if (!successor) goto RESTART_MODEL;
    Ctx(successor)->Flags = 1;
  }
  // The placeholder of the previous position learns what came next.
  if (maxContext_ && maxContext_->Flags == 1) {
    State* top = OneState(maxContext_);
    top->Symbol = fs.Symbol;
    SetSuccessor(top, successor);
  }
  {
    const uint32_t ns = NumStats(minContext_);
    const uint32_t s0 = minContext_->SummFreq - ns - (fs.Freq - 1u);
    for (Context* pc = medContext_; pc != minContext_; pc = Ctx(pc->Suffix)) {
      const uint32_t ns1 = NumStats(pc);
      if (ns1 != 1) {
        if ((ns1 & 1) == 0) {
          const uint32_t st = sub_.ExpandUnits(pc->Stats, static_cast<int>(ns1 >> 1));
          if (!st) goto RESTART_MODEL;
          pc->Stats = st;
        }
        if (4 * ns1 <= ns && pc->SummFreq <= 8 * ns1) pc->SummFreq += 2;
        if (2 * ns1 < ns) ++pc->SummFreq;
      } else {
        const uint32_t st = sub_.AllocUnits(1);
        if (!st) goto RESTART_MODEL;
        State* q = sub_.At<State>(st);
        *q = *OneState(pc);
        pc->Stats = st;
        if (q->Freq < kMaxFreq / 4 - 1)
          q->Freq += q->Freq;
        else
          q->Freq = kMaxFreq - 4;
        pc->SummFreq = static_cast<uint16_t>(q->Freq + initEsc_ + (ns > 3));
      }
      uint32_t cf = 2 * fs.Freq * (pc->SummFreq + 6u);
      const uint32_t sf = s0 + pc->SummFreq;
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        pc->SummFreq += 3;
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        pc->SummFreq += cf;
      }
      State* q = Stats(pc) + ns1;
      SetSuccessor(q, successor);
      q->Symbol = fs.Symbol;
      q->Freq = static_cast<uint8_t>(cf);
      pc->LastStateIndex = static_cast<uint8_t>(ns1);
    }
  }
  // A symbol new to the root leads nowhere yet: the order stays where it is.
  if (Successor(&fs)) {
    if (Ctx(Successor(&fs))->Flags == 1 && !MakeRoot(skip, p)) goto RESTART_MODEL;
    minContext_ = Ctx(Successor(foundState_));
  } else {
    SetSuccessor(foundState_, successor);
    ++orderFall_;
  }
  medContext_ = minContext_;
  maxContext_ = Ctx(successor);
  return;
RESTART_MODEL:
  RestartModel();
  escCount_ = 0;
}

void TABSPpmModel::Rescale() {
  const int oldNS = NumStats(minContext_);
  State* stats = Stats(minContext_);
  State* p = foundState_;
  // The found symbol goes first, with its share of the increment.
  for (; p != stats; --p) std::swap(p[0], p[-1]);
  p->Freq += 4;
  int escFreq = minContext_->SummFreq + 4;
  const int adder = (orderFall_ != 0);
  minContext_->SummFreq = 0;
  for (int i = 0; i < oldNS; ++i) {
    escFreq -= stats[i].Freq;
    stats[i].Freq = static_cast<uint8_t>((stats[i].Freq + adder) >> 1);
    minContext_->SummFreq += stats[i].Freq;
    if (i > 0 && stats[i].Freq > stats[i - 1].Freq) {
      const State tmp = stats[i];
      int j = i;
      do {
        stats[j] = stats[j - 1];
      } while (--j > 0 && tmp.Freq > stats[j - 1].Freq);
      stats[j] = tmp;
    }
  }
  if (stats[oldNS - 1].Freq == 0) {
    int zeros = 1;
    while (zeros < oldNS && stats[oldNS - 1 - zeros].Freq == 0) ++zeros;
    escFreq += zeros;
    const int ns = oldNS - zeros;
    minContext_->LastStateIndex = static_cast<uint8_t>(ns - 1);
    if (ns == 1) {
      State tmp = *stats;
      do {
        tmp.Freq = static_cast<uint8_t>(tmp.Freq - (tmp.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      sub_.FreeUnits(minContext_->Stats, (oldNS + 1) >> 1);
      *(foundState_ = OneState(minContext_)) = tmp;
      return;
    }
    const int n0 = (oldNS + 1) >> 1;
    const int n1 = (ns + 1) >> 1;
    if (n0 != n1) minContext_->Stats = sub_.ShrinkUnits(minContext_->Stats, n0, n1);
  }
  minContext_->SummFreq = static_cast<uint16_t>(minContext_->SummFreq + escFreq - (escFreq >> 1));
  foundState_ = Stats(minContext_);
}

TABSPpmModel::See* TABSPpmModel::MakeEscFreq2(int diff, uint32_t& scale) {
  const int ns = NumStats(minContext_);
  if (ns != 256) {
    See* see = &see2Cont_[ns2Indx_[diff - 1]][(diff < NumStats(Ctx(minContext_->Suffix)) - ns) +
                                               2 * (minContext_->SummFreq < 11 * ns) + 4 * (numMasked_ > diff)];
    // The estimate taken is kept to its low 10 bits (the full one is taken
    // off Summ); variant G codes escapes with exactly that value.
    const uint32_t r = static_cast<uint32_t>(see->Summ >> see->Shift);
    see->Summ = static_cast<uint16_t>(see->Summ - r);
    scale = (r & 0x3FF) ? (r & 0x3FF) : 1;
    return see;
  }
  scale = 1;
  return &dummySee2Cont_;
}

void TABSPpmModel::UpdateSee(See* see) {
  if (see->Shift < kPeriodBits && --see->Count == 0) {
    see->Summ = static_cast<uint16_t>(see->Summ + see->Summ);
    see->Count = static_cast<uint8_t>(3 << see->Shift++);
  }
}

uint16_t& TABSPpmModel::BinSumm() {
  State* rs = OneState(minContext_);
  return binSumm_[rs->Freq - 1][prevSuccess_ + ns2BSIndx_[Ctx(minContext_->Suffix)->LastStateIndex]];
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
}

void TABSPpmModel::BinFound(State* rs, uint16_t& bs) {
  foundState_ = rs;
  rs->Freq += (rs->Freq < 128);
  bs = static_cast<uint16_t>(bs + kInterval - BinMean(bs));
  prevSuccess_ = 1;
}

void TABSPpmModel::BinEscape(State* rs, uint16_t& bs) {
  bs = static_cast<uint16_t>(bs - BinMean(bs));
  initEsc_ = kExpEscape[bs >> 10];
  numMasked_ = 1;
  charMask_[rs->Symbol] = escCount_;
  prevSuccess_ = 0;
  foundState_ = nullptr;
}

void TABSPpmModel::FirstFound(State* p, uint32_t scale) {
  prevSuccess_ = (2 * p->Freq > scale);
  (foundState_ = p)->Freq += 4;
  minContext_->SummFreq += 4;
  if (p->Freq > kMaxFreq) Rescale();
}

void TABSPpmModel::MaskAll() {
  const int ns = NumStats(minContext_);
  State* p = Stats(minContext_);
  for (int i = 0; i < ns; ++i) charMask_[p[i].Symbol] = escCount_;
  numMasked_ = ns;
  foundState_ = nullptr;
}

void TABSPpmModel::NextContext() {
  const uint32_t succ = Successor(foundState_);
  if (orderFall_ == 0 && succ && Ctx(succ)->Flags == 0) {
    minContext_ = medContext_ = Ctx(succ);
  } else {
    UpdateModel();
    if (escCount_ == 0) ClearMask();
  }
}

// ---- encoding ----

void TABSPpmModel::EncodeBinSymbol(TABSPpmRangeEncoder& rc, int symbol) {
  State* rs = OneState(minContext_);
  uint16_t& bs = BinSumm();
  if (rs->Symbol == symbol) {
    rc.EncodeShift(0, bs, kTotBits);
    BinFound(rs, bs);
  } else {
    rc.EncodeShift(bs, kBinScale - bs, kTotBits);
    BinEscape(rs, bs);
  }
}

void TABSPpmModel::EncodeSymbol1(TABSPpmRangeEncoder& rc, int symbol) {
  State* p = Stats(minContext_);
  const uint32_t scale = minContext_->SummFreq;
  if (p->Symbol == symbol) {
    rc.Encode(0, p->Freq, scale);
    FirstFound(p, scale);
    return;
  }
  prevSuccess_ = 0;
  uint32_t loCnt = p->Freq;
  const int ns = NumStats(minContext_);
  for (int i = 1; i < ns; ++i) {
    if ((++p)->Symbol == symbol) {
      rc.Encode(loCnt, p->Freq, scale);
      Update1(p);
      return;
    }
    loCnt += p->Freq;
  }
  rc.Encode(loCnt, scale - loCnt, scale);
  MaskAll();
}

void TABSPpmModel::EncodeSymbol2(TABSPpmRangeEncoder& rc, int symbol) {
  int i = NumStats(minContext_) - numMasked_;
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
      UpdateSee(see);
      Update2(p);
      return;
    }
    charMask_[p->Symbol] = escCount_;
  } while (--i);
  rc.Encode(hiCnt, scale, scale + hiCnt);
  see->Summ = static_cast<uint16_t>(see->Summ + scale + hiCnt);
  numMasked_ = NumStats(minContext_);
}

void TABSPpmModel::Encode(TABSPpmRangeEncoder& rc, const uint8_t* data, size_t size) {
  size_t pos = 0;
  for (;;) {
    const int c = pos < size ? data[pos] : -1;
    if (NumStats(minContext_) != 1)
      EncodeSymbol1(rc, c);
    else
      EncodeBinSymbol(rc, c);
    while (!foundState_) {
      rc.Normalize();
      do {
        ++orderFall_;
        minContext_ = Ctx(minContext_->Suffix);
        if (!minContext_) {
          rc.Flush();
          return;
        }
      } while (NumStats(minContext_) == numMasked_);
      EncodeSymbol2(rc, c);
    }
    ++pos;
    NextContext();
    rc.Normalize();
  }
}

// ---- decoding ----

void TABSPpmModel::DecodeBinSymbol(TABSPpmRangeDecoder& rc) {
  State* rs = OneState(minContext_);
  uint16_t& bs = BinSumm();
  if (rc.GetCountShift(kTotBits) < bs) {
    rc.Remove(0, bs);
    BinFound(rs, bs);
  } else {
    rc.Remove(bs, kBinScale - bs);
    BinEscape(rs, bs);
  }
}

bool TABSPpmModel::DecodeSymbol1(TABSPpmRangeDecoder& rc) {
  State* p = Stats(minContext_);
  const uint32_t scale = minContext_->SummFreq;
  const uint32_t count = rc.GetCount(scale);
  if (count >= scale) return false;
  uint32_t hiCnt = p->Freq;
  if (count < hiCnt) {
    rc.Remove(0, hiCnt);
    FirstFound(p, scale);
    return true;
  }
  prevSuccess_ = 0;
  const int ns = NumStats(minContext_);
  for (int i = 1; i < ns; ++i) {
    hiCnt += (++p)->Freq;
    if (hiCnt > count) {
      rc.Remove(hiCnt - p->Freq, p->Freq);
      Update1(p);
      return true;
    }
  }
  rc.Remove(hiCnt, scale - hiCnt);
  MaskAll();
  return true;
}

bool TABSPpmModel::DecodeSymbol2(TABSPpmRangeDecoder& rc) {
  const int n = NumStats(minContext_) - numMasked_;
  uint32_t scale;
  See* see = MakeEscFreq2(n, scale);
  State* ps[256];
  State* p = Stats(minContext_);
  uint32_t hiCnt = 0;
  for (int i = 0; i < n; ++i) {
    while (charMask_[p->Symbol] == escCount_) ++p;
    hiCnt += p->Freq;
    ps[i] = p++;
  }
  scale += hiCnt;
  const uint32_t count = rc.GetCount(scale);
  if (count >= scale) return false;
  if (count < hiCnt) {
    int i = 0;
    hiCnt = ps[0]->Freq;
    while (hiCnt <= count) hiCnt += ps[++i]->Freq;
    rc.Remove(hiCnt - ps[i]->Freq, ps[i]->Freq);
    UpdateSee(see);
    Update2(ps[i]);
  } else {
    rc.Remove(hiCnt, scale - hiCnt);
    for (int i = 0; i < n; ++i) charMask_[ps[i]->Symbol] = escCount_;
    see->Summ = static_cast<uint16_t>(see->Summ + scale);
    numMasked_ = NumStats(minContext_);
  }
  return true;
}

int64_t TABSPpmModel::Decode(TABSPpmRangeDecoder& rc, uint8_t* out, size_t capacity) {
  size_t pos = 0;
  for (;;) {
    if (NumStats(minContext_) != 1) {
      if (!DecodeSymbol1(rc)) return -1;
    } else {
      DecodeBinSymbol(rc);
    }
    if (rc.Damaged()) return -1;
    while (!foundState_) {
      rc.Normalize();
      do {
        ++orderFall_;
        minContext_ = Ctx(minContext_->Suffix);
        if (!minContext_) return rc.Damaged() ? -1 : static_cast<int64_t>(pos);
      } while (NumStats(minContext_) == numMasked_);
      if (!DecodeSymbol2(rc) || rc.Damaged()) return -1;
    }
    if (pos >= capacity) return -1;
    out[pos++] = foundState_->Symbol;
    NextContext();
    rc.Normalize();
  }
}

}  // namespace kestrel::engine
