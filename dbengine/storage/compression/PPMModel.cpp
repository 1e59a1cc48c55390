#include "dbengine/storage/compression/PPMModel.h"

#include "dbengine/storage/compression/PPMCheck.h"

namespace dbengine {

using namespace ppm;

namespace {

// FoundState and one state per order below MinContext, which is below the
// highest order whenever states are pushed.
constexpr int kSuffixStack = kPPMMaxOrder;

}  // namespace

bool TPPMModel::Start(int order, int memoryMB, bool large) {
  if (order < kPPMMinOrder || order > kPPMMaxOrder) return false;
  if (!Heap.Reserve(memoryMB, large)) return false;
  Begin(order);
  return true;
}

bool TPPMModel::StartAgain(int order) {
  if (order < kPPMMinOrder || order > kPPMMaxOrder || Heap.Size() == 0) return false;
  Heap.PPMClearUsed();
  Begin(order);
  return true;
}

void TPPMModel::Begin(int order) {
  FoundState = nullptr;
  MaxOrder = order;
  InitEsc = 0;
  NumMasked = 0;
  restarts_ = 0;
  PPMResetModel();
}

uint8_t* TPPMModel::FindState(uint8_t* stats, unsigned n, uint8_t symbol) {
  for (unsigned i = 0; i < n; ++i, stats += kStateSize)
    if (stats[0] == symbol) return stats;
  return nullptr;
}

void TPPMModel::PPMResetModel() {
  std::memset(CharMask, 0xFF, sizeof CharMask);
  Heap.PPMResetHeap();

  // The root holds every symbol once; a fresh heap always has room for it and
  // for the chain below.
  const uint32_t root = Heap.PPMTakeContextUnit();
  uint8_t* rc = P(root);
  SetNumStats(rc, 256);
  SetSummFreq(rc, 257);
  SetSuffix(rc, 0);
  const uint32_t stats = Heap.PPMTakeUnits(128);
  SetStats(rc, stats);
  uint8_t* s = P(stats);
  for (unsigned sym = 0; sym < 256; ++sym, s += kStateSize) {
    s[0] = uint8_t(sym);
    s[1] = 1;
    SetSuccessor(s, 0);
  }
  PrevSuccess = 0;
  OrderFall = 1;

  // A chain of symbol-0 contexts up to the highest order, as if the text had
  // begun with MaxOrder zero bytes; its top is the first placeholder.
  uint32_t prev = root;
  uint8_t* zeroState = P(stats);
  for (int i = 1; i <= MaxOrder; ++i) {
    const uint32_t ctx = Heap.PPMTakeContextUnit();
    uint8_t* c = P(ctx);
    SetSuccessor(zeroState, ctx);
    SetNumStats(c, 1);
    SetSuffix(c, prev);
    if (i < MaxOrder) {
      c[2] = 0;
      c[3] = 1;
    }
    zeroState = OneState(c);
    prev = ctx;
  }
  TextContext = prev;
  SetNumStats(P(prev), 0);
  MinContext = MaxContext = Suffix(P(prev));

  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 16; ++k) BinSumm[i][k] = uint16_t(16384 - kPPMInitBinEsc[k] / (i + 2));
  for (int i = 0; i < 43; ++i)
    for (auto& see : See[i]) see = TPPMSee{uint16_t(32 * i + 80), 3, 3};
  DummySee = TPPMSee{0, 7, 0};
}

void TPPMModel::Restart() {
  ++restarts_;
  PPMResetModel();
}

void TPPMModel::PPMRescaleStatistics() {
  uint8_t* ctx = P(MinContext);
  const unsigned oldNum = NumStats(ctx);
  uint8_t* stats = P(Stats(ctx));

  for (uint8_t* p = FoundState; p > stats; p -= kStateSize) SwapStates(p, p - kStateSize);
  stats[1] = uint8_t(stats[1] + 4);
  int summ = uint16_t(SummFreq(ctx) + 4);
  int escFreq = summ - stats[1];
  // At the highest order (OrderFall 0) rare symbols may fall to 0 and leave.
  const int adder = OrderFall != 0;
  stats[1] = uint8_t((stats[1] + adder) >> 1);
  summ = stats[1];
  for (unsigned i = 1; i < oldNum; ++i) {
    uint8_t* p = stats + i * kStateSize;
    escFreq -= p[1];
    p[1] = uint8_t((p[1] + adder) >> 1);
    summ += p[1];
    if (p[1] > p[1 - int(kStateSize)]) {
      uint8_t moved[kStateSize];
      std::memcpy(moved, p, kStateSize);
      uint8_t* q = p;
      do {
        std::memcpy(q, q - kStateSize, kStateSize);
        q -= kStateSize;
      } while (q > stats && moved[1] > q[1 - int(kStateSize)]);
      std::memcpy(q, moved, kStateSize);
    }
  }

  unsigned num = oldNum;
  if (stats[(num - 1) * kStateSize + 1] == 0) {
    unsigned zeros = 0;
    while (zeros + 1 < num && stats[(num - 1 - zeros) * kStateSize + 1] == 0) ++zeros;
    num -= zeros;
    escFreq += int(zeros);
    SetNumStats(ctx, num);
    if (num == 1) {
      uint8_t only[kStateSize];
      std::memcpy(only, stats, kStateSize);
      do {
        only[1] = uint8_t(only[1] - (only[1] >> 1));
        escFreq /= 2;
      } while (escFreq > 1);
      Heap.PPMReturnBlock(Stats(ctx), (oldNum + 1) / 2);
      std::memcpy(OneState(ctx), only, kStateSize);
      FoundState = OneState(ctx);
      return;
    }
  }
  summ += escFreq - escFreq / 2;
  SetSummFreq(ctx, unsigned(summ));
  if ((oldNum + 1) / 2 != (num + 1) / 2)
    SetStats(ctx, Heap.PPMShrinkBlock(Stats(ctx), (oldNum + 1) / 2, (num + 1) / 2));
  FoundState = P(Stats(ctx));
}

bool TPPMModel::PPMAddSuffixContexts(int mode, uint8_t* p1) {
  const uint32_t upBranch = Successor(FoundState);
  const uint8_t symbol = FoundState[0];
  uint32_t pc = MinContext;
  uint8_t* stack[kSuffixStack];
  int depth = 0;
  uint8_t* p = nullptr;
  bool walk = true;

  if (mode == 0) {
    stack[depth++] = FoundState;
    if (!Suffix(P(pc))) walk = false;
  } else if (mode == 2) {
    pc = Suffix(P(pc));
  }
  if (walk && p1) {
    pc = Suffix(P(pc));
    p = p1;
  }
  while (walk) {
    if (!p) {
      if (!Suffix(P(pc))) {
        Unsound("suffix contexts: no suffix");
        break;
      }
      pc = Suffix(P(pc));
      uint8_t* c = P(pc);
      p = NumStats(c) == 1 ? OneState(c) : FindState(P(Stats(c)), NumStats(c), symbol);
      if (!p) return Unsound("suffix contexts: symbol not in suffix");
    }
    if (Successor(p) != upBranch) {
      pc = Successor(p);
      break;
    }
    if (depth == kSuffixStack) return Unsound("suffix contexts: stack full");
    stack[depth++] = p;
    p = nullptr;
    if (!Suffix(P(pc))) break;
  }

  // The state every new context starts with: the symbol and successor the
  // placeholder recorded, with a frequency inherited from pc.
  uint8_t* up = OneState(P(upBranch));
  uint8_t* c = P(pc);
  if (NumStats(c) == 1) {
    up[1] = c[3];
  } else {
    uint8_t* q = FindState(P(Stats(c)), NumStats(c), up[0]);
    if (!q) return Unsound("suffix contexts: successor's symbol not found");
    const int cf = q[1] - 1;
    const int s0 = int(SummFreq(c)) - int(NumStats(c)) - cf;
    int freq;
    if (s0 < 2 * cf)
      freq = s0 > 0 ? (2 * cf + 3 * s0 - 1) / (2 * s0) : 0;
    else
      freq = s0 < 5 * cf;
    up[1] = uint8_t(1 + freq);
  }
  uint8_t inherited[kStateSize];
  std::memcpy(inherited, up, kStateSize);

  while (depth > 0) {
    const uint32_t n = Heap.PPMTakeContextUnit();
    if (!n) return false;
    uint8_t* nc = P(n);
    SetNumStats(nc, 1);
    SetSuffix(nc, pc);
    std::memcpy(OneState(nc), inherited, kStateSize);
    SetSuccessor(stack[--depth], n);
    pc = n;
  }
  if (OrderFall == 0) {
    uint8_t* u = P(upBranch);
    SetNumStats(u, 1);
    SetSuffix(u, pc);
  }
  return true;
}

void TPPMModel::PPMUpdateAfterSymbol() {
  uint8_t fs[kStateSize];
  std::memcpy(fs, FoundState, kStateSize);
  const uint8_t fsSymbol = fs[0];
  const unsigned fsFreq = fs[1];
  const uint32_t fsSuccessor = Successor(fs);
  uint8_t* minCtx = P(MinContext);

  // The symbol gains weight in the next shorter context too: a state of a
  // context of several symbols by 2 (below 108, with its SummFreq), the
  // OneState of a one-symbol context by 1 (below 32) and nothing else, since
  // that context's SummFreq bytes are its OneState.
  uint8_t* p = nullptr;
  if (fsFreq < 31 && Suffix(minCtx)) {
    uint8_t* s = P(Suffix(minCtx));
    if (NumStats(s) == 1) {
      p = OneState(s);
      if (p[1] < 32) ++p[1];
    } else {
      uint8_t* stats = P(Stats(s));
      p = FindState(stats, NumStats(s), fsSymbol);
      if (p) {
        if (p != stats && p[1] >= p[1 - int(kStateSize)]) {
          SwapStates(p, p - kStateSize);
          p -= kStateSize;
        }
        if (p[1] < 108) {
          p[1] = uint8_t(p[1] + 2);
          SetSummFreq(s, SummFreq(s) + 2);
        }
      }
    }
  }

  if (OrderFall == 0) {
    if (!PPMAddSuffixContexts(2, nullptr)) return Restart();
    MinContext = MaxContext = fsSuccessor;
    return;
  }

  // A successor that is already a context becomes the next MinContext: what
  // coding in it reads first is asked for now, while the rest of the update
  // runs (the successor itself was asked for when the symbol was found).
  if (fsSuccessor) {
    const uint8_t* next = P(fsSuccessor);
    if (const unsigned num = NumStats(next); num > 1) PrefetchStates(P(Stats(next)), num);
    __builtin_prefetch(P(Suffix(next)));
  }

  uint32_t e;
  const bool skip = OrderFall-- == 1;
  if (skip) {
    e = fsSuccessor;
  } else {
    e = Heap.PPMTakeContextUnit();
    if (!e) return Restart();
    SetNumStats(P(e), 0);
  }

  if (TextContext) {
    uint8_t* text = P(TextContext);
    if (NumStats(text) == 0) {
      text[2] = fsSymbol;
      SetSuccessor(OneState(text), e);
    }
  }

  // Every context above MinContext escaped on the symbol: it learns it now,
  // with a first frequency guessed from how MinContext rates it.
  const unsigned minNum = NumStats(minCtx);
  const int s0 = int(SummFreq(minCtx)) - int(minNum) - (int(fsFreq) - 1);
  int chain = 0;
  for (uint32_t pc = MaxContext; pc != MinContext; pc = Suffix(P(pc))) {
    if (!pc || ++chain > kPPMMaxChain) {
      Unsound("update: chain from MaxContext misses MinContext");
      return Restart();
    }
    uint8_t* c = P(pc);
    const unsigned num = NumStats(c);
    if (num == 1) {
      const uint32_t block = Heap.PPMTakeUnits(1);
      if (!block) return Restart();
      uint8_t* first = P(block);
      std::memcpy(first, OneState(c), kStateSize);
      first[1] = first[1] < 30 ? uint8_t(2 * first[1]) : uint8_t(120);
      SetStats(c, block);
      SetSummFreq(c, first[1] + InitEsc + (minNum > 3));
    } else {
      if (num == 0 || num >= 256) {
        Unsound("update: context of 0 or 256 symbols gains one");
        return Restart();
      }
      if ((num & 1) == 0) {
        const uint32_t block = Heap.PPMGrowBlock(Stats(c), num / 2);
        if (!block) return Restart();
        SetStats(c, block);
      }
      unsigned summ = SummFreq(c);
      summ += 2 * ((4 * num <= minNum) & (summ <= 8 * num)) + (2 * num < minNum);
      SetSummFreq(c, summ);
    }
    int summ = int(SummFreq(c));
    const int cf = 2 * int(fsFreq) * (summ + 6);
    const int sf = s0 + summ;
    unsigned freq;
    if (cf < 6 * sf) {
      freq = 1 + (cf > sf) + (cf >= 4 * sf);
      summ += 3;
    } else {
      freq = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      summ += int(freq);
    }
    SetSummFreq(c, unsigned(summ));
    uint8_t* added = P(Stats(c)) + num * kStateSize;
    added[0] = fsSymbol;
    added[1] = uint8_t(freq);
    SetSuccessor(added, e);
    SetNumStats(c, num + 1);
  }

  if (!fsSuccessor) {
    SetSuccessor(FoundState, e);
    ++OrderFall;
  } else {
    if (NumStats(P(fsSuccessor)) == 0 && !PPMAddSuffixContexts(skip ? 1 : 0, p)) return Restart();
    MinContext = Successor(FoundState);
  }
  MaxContext = MinContext;
  TextContext = e;
}

}  // namespace dbengine
