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
// Memory: no cap, as an index must hold the whole order: 12 bytes per record
// (the record number and its prefix) and the sample beside it, about 120 KiB
// per index for a library of 10 000 nodes, held while the table is open.
//
// Beside each record number the order keeps a 64-bit key prefix of the
// owner's choosing (TVizuDataManager keeps the index's key prefixes there,
// so that a search compares few records). Inserts, deletes and moves carry
// the prefix with its value; SetSize gives new entries prefix 0, and values
// written through Data() or operator[] leave the prefixes as they were: the
// owner knows when they are current.
//
// Searches narrow a key prefix down before they read any entry
// (PrefixWindow): the order keeps a sample of its prefixes, small enough to
// stay in the processor's cache where the entries do not - the first
// non-zero prefix of every kFlatSampleStep (flat form) or kSampleStep
// (blocks form) entries. In the flat form it is made at the first search
// after a change, as 32-bit values: the prefixes mapped to 32 bits in order
// (less the smallest, shifted right as far as the largest needs; prefixes
// that differ there differ in the same direction), with levels above it of
// every kFanOut-th entry. A million entries so take 62 KiB and 4 KiB, which
// the searches keep in the cache; a search counts the entries below the key
// in one line of each level, without the unpredictable branches of a
// bisection, and then reads the window of entries. (A 64-bit sample with the
// place of each entry beside it, 375 KiB, missed the cache on most searches:
// one wait for main memory more per lookup.) In the blocks form each run keeps its
// own sample, taken again at every change of the run (which moves the run's
// entries anyway), and the first of each run's sample stands beside the
// runs. A search of a million entries so reads one small window of them
// instead of one entry per bisection step.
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
  void SetPrefix(int32_t i, uint64_t prefix);
  // The prefixes of the whole order as one array (turned flat first), as Data().
  uint64_t* PrefixData();
  // The prefixes while the order is flat, else null (for searches that
  // read them many times without a call per read).
  const uint64_t* FlatPrefixes() const { return FBlocks.empty() ? FFlatPrefix.data() : nullptr; }

  // Where the entries of a non-zero key prefix can lie, from the sample
  // alone: `below` is a position whose prefix is non-zero and less than
  // `prefix` (-1 when the sample knows none), `above` one whose prefix is
  // non-zero and greater (Count() when it knows none). In an order whose
  // prefixes follow the key order (what the owner keeps), every entry at or
  // before `below` sorts before the key and every entry from `above` on after
  // it. The window between is at most about two sample steps wide unless
  // many entries share the prefix (or a run holds no prefix at all: then the
  // blocks form answers the whole order); a narrow window is asked of the
  // processor's cache at once. Orders of up to kFlatLimit entries answer the
  // whole order (-1, Count()).
  void PrefixWindow(uint64_t prefix, int32_t& below, int32_t& above) const;
  // Entries per sample entry: in a run of the blocks form, in the flat form.
  static constexpr int32_t kSampleStep = 32;
  static constexpr int32_t kFlatSampleStep = 64;
  // Flat form: entries of each sample level per entry of the next.
  static constexpr int32_t kFanOut = 16;

 private:
  struct TRun {
    std::vector<int32_t> Values;
    std::vector<uint64_t> Prefixes;
    // The run's sample (SampleEvery), taken again at every change of the run.
    std::vector<uint64_t> SamplePrefix;
    std::vector<int32_t> SampleAt;
    size_t size() const { return Values.size(); }
  };

  int32_t& At(int32_t i) {
    assert(i >= 0 && i < FCount);
    if (FBlocks.empty()) return FFlat[static_cast<size_t>(i)];
    if (i < FHintStart || i >= FHintStart + FHintSize) Locate(i);
    return FBlocks[static_cast<size_t>(FHint)].Values[static_cast<size_t>(i - FHintStart)];
  }
  // For reading only: a prefix written through it would leave the sample
  // behind (SetPrefix and the changes keep it).
  uint64_t& PrefixAt(int32_t i) {
    assert(i >= 0 && i < FCount);
    if (FBlocks.empty()) return FFlatPrefix[static_cast<size_t>(i)];
    if (i < FHintStart || i >= FHintStart + FHintSize) Locate(i);
    return FBlocks[static_cast<size_t>(FHint)].Prefixes[static_cast<size_t>(i - FHintStart)];
  }
  // Run b's sample taken again from its prefixes, for a change at place
  // `from` and after (the places before it kept theirs); one dropped.
  void SampleRun(size_t b, int32_t from = 0);
  void DropSample(size_t b);
  // The first non-zero prefix of every kSampleStep entries and its place,
  // made again from place `from` on (what the sample holds before stays).
  static void SampleEvery(const uint64_t* prefixes, int32_t n, int32_t from,
                          std::vector<uint64_t>& sample, std::vector<int32_t>& at,
                          int32_t step = kSampleStep);
  void BuildFlatSample();
  // A prefix mapped to the flat sample's 32 bits (FFlatBase, FFlatShift):
  // never less for a greater prefix.
  uint32_t FlatKey(uint64_t prefix) const {
    if (prefix <= FFlatBase) return 0;
    const uint64_t k = (prefix - FFlatBase) >> FFlatShift;
    return k > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(k);
  }
  // Position of the flat sample's entry j.
  int32_t FlatAt(size_t j) const {
    return FFlatAt.empty() ? static_cast<int32_t>(j) * kFlatSampleStep : FFlatAt[j];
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
  // Blocks form, the sample: one entry per run, beside FBlocks (the first of
  // the run's own sample; place -1: the run's prefixes are all 0), its
  // place in the run.
  std::vector<uint64_t> FSamplePrefix;
  std::vector<int32_t> FSampleAt;
  // Flat form, the sample, made when a search needs it (FSampleCurrent): one
  // entry per kFlatSampleStep positions that hold a non-zero prefix, mapped
  // by FlatKey; its position in FFlatAt, which stays empty when every
  // entry is the first of its step (entry j at j x kFlatSampleStep).
  // FFlatLevels[0] is that sample, each further level every kFanOut-th
  // entry of the one before, down to one of at most kFanOut entries.
  std::vector<std::vector<uint32_t>> FFlatLevels;
  std::vector<int32_t> FFlatAt;
  uint64_t FFlatBase = 0;
  int FFlatShift = 0;
  bool FSampleCurrent = false;
  int32_t FRunsWithoutPrefix = 0;  // blocks form
  // The run read last: its number, first position and length.
  int32_t FHint = 0;
  int32_t FHintStart = 0;
  int32_t FHintSize = 0;
};

}  // namespace dbengine
