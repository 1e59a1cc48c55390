#pragma once
// The PPM coder's model memory and its allocator.
//
// The model lives in one flat, zero-filled byte array of (megabytes x 2^20)
// bytes, cut into 12-byte units. Where the memory runs out decides where the
// model restarts, and both sides of a stream must restart at the same symbol,
// so every rule below is part of the stream format:
// - the first 0x4000 units are a reserve, held back until the two marks meet;
// - blocks of units are cut upward from the low mark (first unit after the
//   reserve), single context units downward from the high mark (the end of the
//   last whole unit);
// - freed blocks go onto one last-in first-out list per block class (38
//   classes of 1..128 units), linked through their first 4 bytes; blocks are
//   never merged;
// - when a request finds neither a free block of its class nor room between the
//   marks, the reserve is given out as 128 blocks of 128 units (pushed in
//   address order, so the highest is taken first) and only the classes strictly
//   above the request's class are searched, smallest first. A request of the
//   largest class at that point therefore fails and restarts the model even
//   though the reserve has just filled its list;
// - a larger block handed out for a smaller request answers a whole block of
//   the request's class (it is later returned by its count) and gives the units
//   left over back: a left-over that is itself a class size goes onto that
//   class, otherwise the size of the class below it goes onto that class and
//   the 1-3 units beyond onto their own class.
//
// A reference is a 32-bit value: byte offset into the model memory + 1, so
// null (0) is never a real block. All multi-byte fields are little-endian.
//
// Memory safety: a reference read back from the memory is cut to its low 28
// bits, and every model's memory is mapped with room for the largest one
// (256 MB) and slack before and after, so even a model driven into a state the
// coder never builds (a corrupt stream cannot do that, but the decoder must
// stay safe regardless) reads and writes only memory it owns (or, where the
// system would count the unused room as memory in use, faults on it). A model
// of fewer megabytes never touches the room beyond its own, which costs no
// memory. Cutting the reference costs one instruction on the model's chains of
// dependent reads, where comparing it with the size cost a load, a compare and
// a select.
//
// Thread-safety: none; one heap per coding run.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dbengine {

inline constexpr unsigned kPPMUnitSize = 12;
inline constexpr unsigned kPPMReserveUnits = 0x4000;
inline constexpr int kPPMClassCount = 38;
inline constexpr unsigned kPPMMaxBlockUnits = 128;

namespace ppm {

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
  return v;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline void Store16(uint8_t* p, unsigned v) {
  uint16_t w = static_cast<uint16_t>(v);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap16(w);
  std::memcpy(p, &w, 2);
}
inline void Store32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

}  // namespace ppm

// Block classes: sizes in units and the class of every request of 1..128 units.
struct TPPMClasses {
  uint8_t Size[kPPMClassCount];
  uint8_t OfUnits[kPPMMaxBlockUnits + 1];  // [0] is never asked for
  constexpr TPPMClasses() : Size{}, OfUnits{} {
    // Steps of 1, 2, 3 and then 4 units.
    unsigned s = 0;
    for (int i = 0; i < kPPMClassCount; ++i)
      Size[i] = uint8_t(s += i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4);
    for (unsigned n = 0, c = 0; n <= kPPMMaxBlockUnits; ++n) {
      if (n > Size[c]) ++c;
      OfUnits[n] = uint8_t(c);
    }
  }
};
inline constexpr TPPMClasses kPPMClasses{};

// Owns the model memory of one run; PPMResetHeap reuses it without clearing it.
class TPPMHeap {
 public:
  TPPMHeap() = default;
  ~TPPMHeap();
  TPPMHeap(const TPPMHeap&) = delete;
  TPPMHeap& operator=(const TPPMHeap&) = delete;

  // Takes (megabytes x 2^20) zero-filled bytes; false when they cannot be had.
  // `large` marks a run that will code enough bytes to fill megabytes of
  // model: its memory is placed for huge pages (the bytes are the same).
  bool Reserve(int megabytes, bool large = false);
  uint32_t Size() const { return size_; }
  bool Large() const { return large_; }

  // Start of every model: empty free lists, reserve held, marks at their start.
  void PPMResetHeap();

  // Zero-fills again every unit the marks have passed since the memory was
  // taken or last cleared, which is all a model writes, so that the memory
  // can start another model as if it were fresh (clearing what was used
  // costs less than mapping and faulting in new memory). Bytes written
  // anywhere else through P() stay as they are.
  void PPMClearUsed();

  // Each answers a reference, or 0 when the memory has run out.
  uint32_t PPMTakeUnits(unsigned n);
  uint32_t PPMTakeContextUnit() {
    if (hiUnit_ > loUnit_) return UnitRef(--hiUnit_);
    return PPMTakeUnits(1);
  }
  // Room for n + 1 units for a block now holding n (n 1..127).
  uint32_t PPMGrowBlock(uint32_t block, unsigned n);
  // A block of oldCount units cut down to newCount (newCount < oldCount <= 128).
  uint32_t PPMShrinkBlock(uint32_t block, unsigned oldCount, unsigned newCount);
  void PPMReturnBlock(uint32_t block, unsigned n) { Push(block, kPPMClasses.OfUnits[n]); }

  // The bytes of a reference; any value maps into memory the heap owns.
  uint8_t* P(uint32_t ref) const { return origin_ + (ref & kRefMask); }

  // Allocator state, for tests.
  uint32_t LowMark() const { return loUnit_; }
  uint32_t HighMark() const { return hiUnit_; }
  bool ReserveHeld() const { return reserveHeld_; }
  uint32_t FreeListHead(int cls) const { return freeList_[cls]; }
  static uint32_t UnitRef(uint32_t unit) { return unit * kPPMUnitSize + 1; }

 private:
  // The references P() can reach: 0 up to the size of the largest model.
  static constexpr uint32_t kRefMask = (256u << 20) - 1;

  void Push(uint32_t block, int cls) {
    ppm::Store32(P(block), freeList_[cls]);
    freeList_[cls] = block;
  }
  uint32_t Pop(int cls) {
    uint32_t block = freeList_[cls];
    freeList_[cls] = ppm::Load32(P(block));
    // The next block of the class was freed long ago and is out of the cache
    // by now; its link is read when the class is next asked for.
    __builtin_prefetch(P(freeList_[cls]));
    return block;
  }
  // Gives back the units of a block of class `from` beyond the first block of
  // class `to`.
  void SplitBlock(uint32_t block, int from, int to);
  void Release();
  // The first page past the slack after the model's memory: the room from
  // there on only a model the coder never builds would reach.
  uint8_t* BeyondSlack() const;

  uint8_t* alloc_ = nullptr;
  size_t mapped_ = 0;
  uint8_t* origin_ = nullptr;  // reference r is at origin_ + r
  uint32_t size_ = 0;
  // The marks' farthest places since the memory was last clean.
  void NoteMarks() {
    if (loUnit_ > usedLo_) usedLo_ = loUnit_;
    if (hiUnit_ < usedHi_) usedHi_ = hiUnit_;
  }

  uint32_t loUnit_ = 0;
  uint32_t hiUnit_ = 0;
  uint32_t usedLo_ = 0;  // units below it may have been written
  uint32_t usedHi_ = 0;  // and units from it on
  bool large_ = false;
  bool reserveHeld_ = false;
  uint32_t freeList_[kPPMClassCount] = {};
};

}  // namespace dbengine
