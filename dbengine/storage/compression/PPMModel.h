#pragma once
// The PPM coder's model: contexts with their symbol statistics, built and
// updated identically by the encoder and the decoder.
//
// Layouts inside the model memory (see PPMHeap.h for references):
// - context, one 12-byte unit: NumStats u16 @0 (0 marks a placeholder),
//   SummFreq u16 @2 and Stats u32 @4 when it has several symbols, overlaid by
//   OneState (6 bytes @2) when it has one or none; Suffix u32 @8, the context
//   one order shorter (null for the root);
// - state, 6 bytes: Symbol u8 @0, Freq u8 @1, Successor u32 @2; a context of
//   n >= 2 symbols keeps its states in order in a block of (n + 1) / 2 units.
// - placeholder: a unit standing for text that has not become a context yet.
//   While it is the newest one (TextContext) it records the symbol that
//   followed and the next placeholder in its OneState; its Freq and Suffix are
//   filled in when it becomes a real context.
//
// Field widths are part of the format: NumStats, SummFreq, BinSumm and SEE
// Summ wrap modulo 2^16; Symbol, Freq, Shift and Count modulo 2^8.
// The model memory is simulated byte for byte, so a read of bytes a step never
// wrote (a placeholder's Freq, a reused unit) sees the same value on both sides.
//
// Thread-safety: none; one model per coding run.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dbengine/storage/compression/PPMHeap.h"

namespace dbengine {

inline constexpr int kPPMMinOrder = 2;
inline constexpr int kPPMMaxOrder = 16;
inline constexpr unsigned kPPMMaxFreq = 124;  // a multi-symbol context rescales above it
inline constexpr unsigned kPPMBinScaleBits = 14;
// No suffix chain of a model of order 16 is longer than 17 contexts; a longer
// walk can only come from a damaged model and ends the run instead of looping.
inline constexpr int kPPMMaxChain = 64;

namespace ppm {

// Context fields.
inline unsigned NumStats(const uint8_t* c) {
  return Load16(c);
}
inline void SetNumStats(uint8_t* c, unsigned v) {
  Store16(c, v);
}
inline unsigned SummFreq(const uint8_t* c) {
  return Load16(c + 2);
}
inline void SetSummFreq(uint8_t* c, unsigned v) {
  Store16(c + 2, v);
}
inline uint32_t Stats(const uint8_t* c) {
  return Load32(c + 4);
}
inline void SetStats(uint8_t* c, uint32_t ref) {
  Store32(c + 4, ref);
}
inline uint8_t* OneState(uint8_t* c) {
  return c + 2;
}
inline uint32_t Suffix(const uint8_t* c) {
  return Load32(c + 8);
}
inline void SetSuffix(uint8_t* c, uint32_t ref) {
  Store32(c + 8, ref);
}

// State fields: s[0] is the Symbol, s[1] the Freq.
inline constexpr unsigned kStateSize = 6;
inline uint32_t Successor(const uint8_t* s) {
  return Load32(s + 2);
}
inline void SetSuccessor(uint8_t* s, uint32_t ref) {
  Store32(s + 2, ref);
}
// Asks for the cache lines that hold the n states from `stats` on, four at
// most: states run across lines, and a scan that waits for each line in turn
// waits once per line. A prefetch reads nothing and changes nothing.
inline void PrefetchStates(const uint8_t* stats, unsigned n) {
  constexpr uintptr_t kLine = 64;
  const uintptr_t from = reinterpret_cast<uintptr_t>(stats);
  const uintptr_t first = from & ~(kLine - 1);
  const uintptr_t last = std::min(from + n * kStateSize - 1, first + 3 * kLine);
  for (uintptr_t line = first; line <= last; line += kLine)
    __builtin_prefetch(reinterpret_cast<const void*>(line));
}

inline void SwapStates(uint8_t* a, uint8_t* b) {
  uint8_t t[kStateSize];
  std::memcpy(t, a, kStateSize);
  std::memcpy(a, b, kStateSize);
  std::memcpy(b, t, kStateSize);
}

}  // namespace ppm

// A secondary escape estimator: a running sum scaled down by Shift.
struct TPPMSee {
  uint16_t Summ;
  uint8_t Shift;
  uint8_t Count;
};

class TPPMModel {
 public:
  // Takes the model memory and starts the first model. False when the order is
  // outside 2-16 or the memory outside 1-256 MB or not to be had. Order 1 is
  // refused: its successors of root states are null and the model cannot grow.
  // `large` as for TPPMHeap::Reserve.
  bool Start(int order, int memoryMB, bool large = false);
  // Starts a new model in the memory already taken, cleared of the last
  // model's use (TPPMHeap::PPMClearUsed): the same as Start with that memory's
  // size. False when no memory is taken or the order is outside 2-16.
  bool StartAgain(int order);
  // How often the memory ran out and the model started again (tests).
  int Restarts() const { return restarts_; }

  void PPMResetModel();
  // After FoundState was coded: grows the model around it and moves the
  // current context on; restarts the model when memory runs out.
  void PPMUpdateAfterSymbol();
  // Rescales MinContext, whose FoundState has passed the largest frequency.
  void PPMRescaleStatistics();
  // Turns the placeholder FoundState.Successor into the contexts it stands
  // for. Mode 0 also builds the successor of FoundState itself; mode 1 does
  // not (the placeholder becomes MinContext's successor context directly);
  // mode 2 (at the highest order) starts two orders below MinContext, since
  // the next context drops the oldest symbol. p1 is the state of the symbol
  // in MinContext's suffix when the caller has it (modes 0 and 1 only).
  bool PPMAddSuffixContexts(int mode, uint8_t* p1);

  uint8_t* P(uint32_t ref) const { return Heap.P(ref); }

  TPPMHeap Heap;
  uint32_t MinContext = 0;
  uint32_t MaxContext = 0;
  uint32_t TextContext = 0;
  uint8_t* FoundState = nullptr;
  int NumMasked = 0;
  // Set by every escape from a one-symbol context; a context gains its second
  // symbol only after such an escape, so the first read always follows a set.
  int InitEsc = 0;
  int OrderFall = 0;
  int MaxOrder = 0;
  int PrevSuccess = 0;
  // The symbols a symbol's escapes have excluded: 0 for an excluded symbol,
  // 0xFF for one still open, so that masking a state's Freq with it keeps the
  // Freq of an open symbol and drops that of an excluded one. All open
  // between symbols: a symbol coded after escapes opens them all again.
  alignas(16) uint8_t CharMask[256];
  uint16_t BinSumm[128][16] = {};
  TPPMSee See[43][8] = {};
  TPPMSee DummySee = {};  // for contexts that hold all 256 symbols

 private:
  void Begin(int order);
  void Restart();
  // The state of `symbol` among the n states at `stats`, or null.
  static uint8_t* FindState(uint8_t* stats, unsigned n, uint8_t symbol);

  int restarts_ = 0;
};

// Constant tables of the model.
struct TPPMTables {
  uint8_t NS2Indx[256];
  uint8_t NS2BSIndx[256];
  constexpr TPPMTables() : NS2Indx{}, NS2BSIndx{} {
    for (unsigned n = 0; n < 256; ++n) {
      NS2Indx[n] = uint8_t(n < 4 ? n : n < 12 ? n / 2 + 2 : n < 44 ? n / 4 + 5 : (n - 44) / 8 + 16);
      NS2BSIndx[n] = uint8_t(n < 6 ? 2 * n : n < 50 ? 12 : 14);
    }
  }
};
inline constexpr TPPMTables kPPMTables{};
inline constexpr uint8_t kPPMExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
inline constexpr uint16_t kPPMInitBinEsc[16] = {15581, 7999,  22975, 18675, 24571, 21829,
                                                25553, 23965, 25761, 23228, 26162, 24657,
                                                26870, 21659, 27594, 15024};

}  // namespace dbengine
