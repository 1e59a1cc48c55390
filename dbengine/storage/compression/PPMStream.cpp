#include "dbengine/storage/compression/PPMStream.h"

#include "dbengine/storage/compression/PPMCheck.h"
#include "dbengine/storage/compression/PPMCoder.h"
#include "dbengine/storage/compression/PPMRangeCoder.h"

namespace dbengine {

using namespace ppm;

namespace {

constexpr int kStateStep = static_cast<int>(kStateSize);

// --- Prefetching. The model is a web of references across megabytes, and
// the coder mostly waits for memory: each step below asks for what a later
// step will read as soon as its address is known, so that the waits overlap
// with work or with each other. A prefetch reads nothing and changes nothing.

// The state just found leads to the next symbol's context.
inline void PrefetchSuccessor(TPPMModel& m, const uint8_t* s) {
  __builtin_prefetch(m.P(Successor(s)));
}

// The next symbol is coded in ctx: with several symbols it reads their states,
// with one it reads the suffix's count, and an escape steps to the suffix.
inline void PrefetchContext(TPPMModel& m, const uint8_t* ctx) {
  if (const unsigned num = NumStats(ctx); num != 1) PrefetchStates(m.P(Stats(ctx)), num);
  __builtin_prefetch(m.P(Suffix(ctx)));
}

// After an escape from ctx, or to update the symbol's count in the suffix,
// the suffix's states are read.
inline void PrefetchSuffixStats(TPPMModel& m, const uint8_t* ctx) {
  if (const uint32_t suffix = Suffix(ctx)) {
    const uint8_t* s = m.P(suffix);
    if (const unsigned num = NumStats(s); num != 1) PrefetchStates(m.P(Stats(s)), num);
  }
}

// --- One-symbol contexts: a binary choice against 2^14, estimated by BinSumm.

// The masks only keep a damaged model's indexes in bounds: in a sound model
// Freq is 1-128, a suffix holds 1-256 symbols and bs stays below 16384.
inline uint16_t& BinSummOf(TPPMModel& m, uint8_t* ctx) {
  const uint8_t* rs = OneState(ctx);
  const unsigned suffixNum = NumStats(m.P(Suffix(ctx)));
  return m.BinSumm[(rs[1] - 1) & 127][m.PrevSuccess + kPPMTables.NS2BSIndx[(suffixNum - 1) & 255]];
}

inline void BinaryFound(TPPMModel& m, uint8_t* rs, uint16_t& bs) {
  PrefetchSuccessor(m, rs);
  m.FoundState = rs;
  if (rs[1] < 128) ++rs[1];
  bs = uint16_t(bs + 128 - (bs + 32) / 128);
  m.PrevSuccess = 1;
}

inline void BinaryEscape(TPPMModel& m, uint8_t* rs, uint16_t& bs) {
  bs = uint16_t(bs - (bs + 32) / 128);
  m.InitEsc = kPPMExpEscape[(bs >> 10) & 15];
  m.NumMasked = 1;
  m.CharMask[rs[0]] = 0;
  m.PrevSuccess = 0;
  m.FoundState = nullptr;
}

// --- The first context tried, with several symbols.

inline void FirstFoundAtFront(TPPMModel& m, uint8_t* ctx, uint8_t* p, unsigned scale) {
  PrefetchSuccessor(m, p);
  m.PrevSuccess = 2u * p[1] > scale;
  m.FoundState = p;
  p[1] = uint8_t(p[1] + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  if (p[1] > kPPMMaxFreq) m.PPMRescaleStatistics();
}

inline void FirstFoundLater(TPPMModel& m, uint8_t* ctx, uint8_t* p) {
  PrefetchSuccessor(m, p);
  m.FoundState = p;
  p[1] = uint8_t(p[1] + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  if (p[1] > p[1 - kStateStep]) {
    SwapStates(p, p - kStateStep);
    m.FoundState = p - kStateStep;
    if (m.FoundState[1] > kPPMMaxFreq) m.PPMRescaleStatistics();
  }
}

inline void FirstEscape(TPPMModel& m, uint8_t* stats, unsigned num) {
  for (unsigned i = 0; i < num; ++i) m.CharMask[stats[i * kStateSize]] = 0;
  m.NumMasked = int(num);
  m.FoundState = nullptr;
}

// --- A context reached after an escape: only the symbols not yet excluded.

// Picks the SEE context and answers the escape estimate.
inline TPPMSee* EscapeEstimate(TPPMModel& m, uint8_t* ctx, unsigned num, unsigned& esc) {
  if (num == 256) {
    esc = 1;
    return &m.DummySee;
  }
  const int diff = int(num) - m.NumMasked;
  const int suffixNum = int(NumStats(m.P(Suffix(ctx))));
  const unsigned k =
      (diff < suffixNum - int(num)) + 2 * (SummFreq(ctx) < 11 * num) + 4 * (m.NumMasked > diff);
  TPPMSee* see = &m.See[kPPMTables.NS2Indx[(diff - 1) & 255]][k];
  const unsigned r = see->Summ >> see->Shift;
  see->Summ = uint16_t(see->Summ - r);
  esc = r & 1023;
  if (esc == 0) esc = 1;
  return see;
}

inline void MaskedFound(TPPMModel& m, uint8_t* ctx, TPPMSee* see, uint8_t* p) {
  PrefetchSuccessor(m, p);
  if (see->Shift < 7 && --see->Count == 0) {
    see->Summ = uint16_t(see->Summ * 2);
    see->Count = uint8_t(3 << see->Shift);
    ++see->Shift;
  }
  m.FoundState = p;
  p[1] = uint8_t(p[1] + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  if (p[1] > kPPMMaxFreq) m.PPMRescaleStatistics();
  std::memset(m.CharMask, 0xFF, sizeof m.CharMask);
}

// The Freqs of the n states from p on whose symbols are not excluded, two
// states at a time.
inline unsigned OpenFreqs(const uint8_t* p, unsigned n, const uint8_t* mask) {
  unsigned sum = 0;
  for (; n >= 2; n -= 2, p += 2 * kStateSize)
    sum += (p[1] & mask[p[0]]) + (p[kStateSize + 1] & mask[p[kStateSize]]);
  if (n) sum += p[1] & mask[p[0]];
  return sum;
}

inline void MaskedEscape(TPPMModel& m, TPPMSee* see, unsigned scale, unsigned num) {
  see->Summ = uint16_t(see->Summ + scale);
  m.NumMasked = int(num);
}

// After a coded symbol: straight on at the highest order, else learn.
inline void NextContext(TPPMModel& m) {
  const uint32_t successor = Successor(m.FoundState);
  if (m.OrderFall == 0 && successor && NumStats(m.P(successor)) != 0)
    m.MinContext = m.MaxContext = successor;
  else
    m.PPMUpdateAfterSymbol();
  PrefetchContext(m, m.P(m.MinContext));
}

// Steps down after an escape to the next context with a symbol not yet
// excluded; null when the escape went below the root. False for a chain no
// sound model has.
inline bool StepDown(TPPMModel& m) {
  int steps = 0;
  do {
    ++m.OrderFall;
    m.MinContext = Suffix(m.P(m.MinContext));
    if (!m.MinContext) return true;
    if (++steps > kPPMMaxChain) return Unsound("step down: suffix chain too long");
  } while (NumStats(m.P(m.MinContext)) == unsigned(m.NumMasked));
  // Another escape, or the update of the symbol found here, reads the
  // suffix's states next.
  PrefetchSuffixStats(m, m.P(m.MinContext));
  return true;
}

// --- Encoder.

class TEncoder {
 public:
  TEncoder(TPPMModel& m, uint8_t* out, uint8_t* end) : m_(m), rc_(out, end) {}

  int Run(const uint8_t* in, size_t n, const uint8_t* out) {
    for (size_t i = 0;; ++i) {
      const int c = i < n ? in[i] : -1;
      uint8_t* ctx = m_.P(m_.MinContext);
      const unsigned num = NumStats(ctx);
      const bool ok = num == 1 ? Binary(ctx, c) : First(ctx, num, c);
      PrefetchSuffixStats(m_, ctx);
      if (!ok) {
        Unsound("encoder: first context cannot code");
        return PPM_CORRUPT;
      }
      while (!m_.FoundState) {
        rc_.Normalise();
        if (!StepDown(m_)) return PPM_CORRUPT;
        if (!m_.MinContext) {
          rc_.Flush();
          if (rc_.Full()) return PPM_OUTPUT_FULL;
          return static_cast<int>(rc_.Position() - out);
        }
        if (!Masked(m_.P(m_.MinContext), c)) {
          Unsound("encoder: context after an escape cannot code");
          return PPM_CORRUPT;
        }
      }
      NextContext(m_);
      rc_.Normalise();
      if (rc_.Full()) return PPM_OUTPUT_FULL;
    }
  }

 private:
  bool Binary(uint8_t* ctx, int c) {
    uint8_t* rs = OneState(ctx);
    uint16_t& bs = BinSummOf(m_, ctx);
    if (rs[0] == c) {
      if (!rc_.EncodeBinary(0, bs)) return false;
      BinaryFound(m_, rs, bs);
    } else {
      if (!rc_.EncodeBinary(bs, 1u << kPPMBinScaleBits)) return false;
      BinaryEscape(m_, rs, bs);
    }
    return true;
  }

  bool First(uint8_t* ctx, unsigned num, int c) {
    if (num < 2 || num > 256) return false;
    const unsigned scale = SummFreq(ctx);
    uint8_t* stats = m_.P(Stats(ctx));
    if (stats[0] == c) {
      if (!rc_.Encode(0, stats[1], scale)) return false;
      FirstFoundAtFront(m_, ctx, stats, scale);
      return true;
    }
    m_.PrevSuccess = 0;
    unsigned sum = stats[1];
    uint8_t* p = stats;
    for (unsigned i = 1; i < num; ++i) {
      p += kStateSize;
      if (p[0] == c) {
        if (!rc_.Encode(sum, sum + p[1], scale)) return false;
        FirstFoundLater(m_, ctx, p);
        return true;
      }
      sum += p[1];
    }
    if (!rc_.Encode(sum, scale, scale)) return false;
    FirstEscape(m_, stats, num);
    return true;
  }

  bool Masked(uint8_t* ctx, int c) {
    const unsigned num = NumStats(ctx);
    if (num < 2 || num > 256) return false;
    unsigned esc;
    TPPMSee* see = EscapeEstimate(m_, ctx, num, esc);
    uint8_t* p = m_.P(Stats(ctx));
    uint8_t* const mask = m_.CharMask;
    unsigned sum = 0;
    unsigned i = 0;
    uint8_t* found = nullptr;
    unsigned high = 0;
    // Without branches on the masks, which follow no pattern: an excluded
    // state adds 0, and excluding a state already excluded changes nothing.
    // c itself is never excluded: every excluded symbol was in a context
    // tried before, where c would have been found. The exclusions made before
    // c is found are undone with the rest once it is coded.
    for (; i < num; ++i, p += kStateSize) {
      sum += p[1] & mask[p[0]];
      if (p[0] == c) {
        found = p;
        high = sum;
        break;
      }
      mask[p[0]] = 0;
    }
    if (found) {
      // The next context is known before the sum is: ask for it now.
      PrefetchSuccessor(m_, found);
      sum += OpenFreqs(found + kStateSize, num - i - 1, mask);
      if (!rc_.Encode(high - found[1], high, esc + sum)) return false;
      MaskedFound(m_, ctx, see, found);
    } else {
      const unsigned scale = esc + sum;
      if (!rc_.Encode(sum, scale, scale)) return false;
      MaskedEscape(m_, see, scale, num);
    }
    return true;
  }

  TPPMModel& m_;
  TPPMRangeEncoder rc_;
};

// --- Decoder: finds the symbol whose sub-range holds the count, then makes
// exactly the encoder's updates.

class TDecoder {
 public:
  TDecoder(TPPMModel& m, const uint8_t* in, const uint8_t* end) : m_(m), rc_(in, end) {}

  int Run(uint8_t* out, size_t capacity) {
    size_t written = 0;
    for (;;) {
      uint8_t* ctx = m_.P(m_.MinContext);
      const unsigned num = NumStats(ctx);
      uint8_t symbol = 0;
      const bool ok = num == 1 ? Binary(ctx, symbol) : First(ctx, num, symbol);
      PrefetchSuffixStats(m_, ctx);
      if (!ok) return PPM_CORRUPT;
      while (!m_.FoundState) {
        rc_.Normalise();
        if (!StepDown(m_)) return PPM_CORRUPT;
        if (!m_.MinContext) return static_cast<int>(written);
        if (!Masked(m_.P(m_.MinContext), symbol)) return PPM_CORRUPT;
      }
      if (written == capacity) return PPM_OUTPUT_FULL;
      out[written++] = symbol;
      NextContext(m_);
      rc_.Normalise();
    }
  }

 private:
  bool Binary(uint8_t* ctx, uint8_t& symbol) {
    uint8_t* rs = OneState(ctx);
    uint16_t& bs = BinSummOf(m_, ctx);
    if (rc_.BinaryCount() < bs) {
      symbol = rs[0];
      if (!rc_.Decode(0, bs)) return Unsound("decoder: empty sub-range");
      BinaryFound(m_, rs, bs);
    } else {
      if (!rc_.Decode(bs, 1u << kPPMBinScaleBits)) return Unsound("decoder: empty sub-range");
      BinaryEscape(m_, rs, bs);
    }
    return true;
  }

  bool First(uint8_t* ctx, unsigned num, uint8_t& symbol) {
    if (num < 2 || num > 256) return Unsound("decoder: context of 0, 1 or over 256 symbols");
    const unsigned scale = SummFreq(ctx);
    uint32_t count;
    if (!rc_.Count(scale, count)) return Unsound("decoder: scale leaves no room");
    if (count >= scale) return false;  // the stream is damaged
    uint8_t* stats = m_.P(Stats(ctx));
    unsigned high = stats[1];
    if (count < high) {
      symbol = stats[0];
      if (!rc_.Decode(0, high)) return Unsound("decoder: empty sub-range");
      FirstFoundAtFront(m_, ctx, stats, scale);
      return true;
    }
    m_.PrevSuccess = 0;
    uint8_t* p = stats;
    for (unsigned i = 1; i < num; ++i) {
      p += kStateSize;
      high += p[1];
      if (high > count) {
        symbol = p[0];
        if (!rc_.Decode(high - p[1], high)) return Unsound("decoder: empty sub-range");
        FirstFoundLater(m_, ctx, p);
        return true;
      }
    }
    if (!rc_.Decode(high, scale)) return Unsound("decoder: empty sub-range");
    FirstEscape(m_, stats, num);
    return true;
  }

  bool Masked(uint8_t* ctx, uint8_t& symbol) {
    const unsigned num = NumStats(ctx);
    if (num < 2 || num > 256) return Unsound("decoder: context of 0, 1 or over 256 symbols");
    unsigned esc;
    TPPMSee* see = EscapeEstimate(m_, ctx, num, esc);
    uint8_t* p = m_.P(Stats(ctx));
    uint8_t* const mask = m_.CharMask;
    unsigned sum = 0;
    unsigned open = 0;
    for (unsigned i = 0; i < num; ++i, p += kStateSize) {
      const unsigned isOpen = mask[p[0]];
      sum += p[1] & isOpen;
      open_[open] = p;
      open += isOpen & 1;
    }
    const unsigned scale = esc + sum;
    uint32_t count;
    if (!rc_.Count(scale, count)) return Unsound("decoder: scale leaves no room");
    if (count >= scale) return false;  // the stream is damaged
    if (count < sum) {
      // The symbols passed over need no exclusion: a coded symbol opens all.
      unsigned high = 0;
      unsigned j = 0;
      for (;; ++j) {
        high += open_[j][1];
        if (high > count) break;
      }
      uint8_t* found = open_[j];
      symbol = found[0];
      if (!rc_.Decode(high - found[1], high)) return Unsound("decoder: empty sub-range");
      MaskedFound(m_, ctx, see, found);
    } else {
      if (!rc_.Decode(sum, scale)) return Unsound("decoder: empty sub-range");
      for (unsigned j = 0; j < open; ++j) mask[open_[j][0]] = 0;
      MaskedEscape(m_, see, scale, num);
    }
    return true;
  }

  TPPMModel& m_;
  TPPMRangeDecoder rc_;
  uint8_t* open_[256];
};

}  // namespace

int PPMEncodeStream(TPPMModel& model, const uint8_t* in, size_t n, uint8_t* out,
                    size_t outCapacity) {
  TEncoder encoder(model, out, out + outCapacity);
  return encoder.Run(in, n, out);
}

int PPMDecodeStream(TPPMModel& model, const uint8_t* in, size_t n, uint8_t* out,
                    size_t outCapacity) {
  TDecoder decoder(model, in, in + n);
  return decoder.Run(out, outCapacity);
}

}  // namespace dbengine
