#pragma once
// The order of one index in memory: the record numbers of the table in key
// order (what the .idx file stores for the index, position by position).
//
// A key change or an append inserts one record number at a place anywhere in
// the order, so one flat array would move half of its values on every
// change. The order is therefore held in one of two forms, invisible to
// readers:
//  - flat: one contiguous array (after a build, a load or SetSize; what
//    Data() answers, and every order of up to kFlatLimit values);
//  - blocks: runs of at most 2 x kBlock values with the first position of
//    each run, taken by the first insert, delete or move in a larger order;
//    such a change moves at most one run plus one integer per run.
// Reading position i costs one array access in the flat form; in the blocks
// form a look at the run read last (so walks in order stay constant-time)
// and otherwise a bisection over the runs' first positions.
// Data() turns the order flat again (one pass over it); use operator[],
// CopyTo or Count where that is enough.
//
// Beside each record number the order keeps a 64-bit key prefix of the
// owner's choosing (TVizuDataManager keeps the index's key prefixes there,
// so that a search compares few records). Inserts, deletes and moves carry
// the prefix with its value; SetSize gives new entries prefix 0, and values
// written through Data() or operator[] leave the prefixes as they were: the
// owner knows when they are current.
//
// Ownership: owns its storage. Thread-safety: none; the owning table manager
// serialises every call under its section (const calls included: a read
// remembers the run it read, and Data() may change the form).
//
// Positions outside the order raise platform::Exception for every call that
// changes it or copies from it, as TvzIntArray does.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dbengine {

class TvzIndexOrder {
 public:
  // Orders of up to this many values stay flat whatever changes them.
  static constexpr int32_t kFlatLimit = 4096;
  // A run that grows past twice this many values is split in two.
  static constexpr int32_t kBlock = 1024;

  TvzIndexOrder() = default;

  int32_t Count() const { return FCount; }
  // New values (beyond the old count) are zero. Leaves the order flat.
  void SetSize(int32_t n);
  void Append(int32_t value, uint64_t prefix = 0) { Insert(FCount, value, prefix); }
  // A position at or beyond the count appends.
  void Insert(int32_t position, int32_t value, uint64_t prefix = 0);
  void Delete(int32_t position);
  // Moves one value, as TvzIntArray::MoveTo: to = from +- 1 swaps the two; a
  // move forward by more than one lands at to - 1; a move back lands at to;
  // `to` may equal the count.
  void MoveTo(int32_t from, int32_t to);
  // Copies count values from start on; nothing when count <= 0.
  void CopyTo(int32_t* destination, int32_t start, int32_t count) const;

  int32_t operator[](int32_t i) const { return const_cast<TvzIndexOrder*>(this)->At(i); }
  // Valid until the next call that changes the order's length or form.
  int32_t& operator[](int32_t i) { return At(i); }

  // The whole order as one array (turned flat first). Writable through the
  // non-const form; valid until the next call that changes the order.
  int32_t* Data();
  const int32_t* Data() const { return const_cast<TvzIndexOrder*>(this)->Data(); }

  bool IsFlat() const { return FBlocks.empty(); }

  // The prefix kept beside position i (0 <= i < count).
  uint64_t Prefix(int32_t i) const { return const_cast<TvzIndexOrder*>(this)->PrefixAt(i); }
  void SetPrefix(int32_t i, uint64_t prefix) { PrefixAt(i) = prefix; }
  // The prefixes of the whole order as one array (turned flat first), as Data().
  uint64_t* PrefixData();
  // The prefixes while the order is flat, else null (for searches that
  // read them many times without a call per read).
  const uint64_t* FlatPrefixes() const { return FBlocks.empty() ? FFlatPrefix.data() : nullptr; }

 private:
  struct TRun {
    std::vector<int32_t> Values;
    std::vector<uint64_t> Prefixes;
    size_t size() const { return Values.size(); }
  };

  int32_t& At(int32_t i) {
    assert(i >= 0 && i < FCount);
    if (FBlocks.empty()) return FFlat[static_cast<size_t>(i)];
    if (i < FHintStart || i >= FHintStart + FHintSize) Locate(i);
    return FBlocks[static_cast<size_t>(FHint)].Values[static_cast<size_t>(i - FHintStart)];
  }
  uint64_t& PrefixAt(int32_t i) {
    assert(i >= 0 && i < FCount);
    if (FBlocks.empty()) return FFlatPrefix[static_cast<size_t>(i)];
    if (i < FHintStart || i >= FHintStart + FHintSize) Locate(i);
    return FBlocks[static_cast<size_t>(FHint)].Prefixes[static_cast<size_t>(i - FHintStart)];
  }
  // Sets the hint to the run holding position i (0 <= i < count, blocks form).
  void Locate(int32_t i);
  void SetHint(size_t block);
  void ToBlocks();
  void Flatten();
  // The first positions of the runs from `block` on, recomputed.
  void Renumber(size_t block);

  int32_t FCount = 0;
  std::vector<int32_t> FFlat;
  std::vector<uint64_t> FFlatPrefix;  // beside FFlat
  std::vector<TRun> FBlocks;
  std::vector<int32_t> FStarts;  // first position of each run
  // The run read last: its number, first position and length.
  int32_t FHint = 0;
  int32_t FHintStart = 0;
  int32_t FHintSize = 0;
};

}  // namespace dbengine
