#pragma once
// The table engine's plain integer arrays and the two rules every engine array
// shares: the growth rule (TvzGrowthRule) and the probe search (vzProbeSearch).
//
// Record numbers live in TvzIntArray (index orders, the BLOB map, visible-record
// lists); TvzSortedIntArray maps integer keys to integer values (the page cache
// finds a page's slot with it). The other arrays of the engine (write-behind log,
// BLOB headers and parts) size their storage with TvzGrowthRule and one of the
// step presets below, and the index upkeep places records with vzProbeSearch over
// record compares.
//
// Ownership: each array owns its storage. Thread-safety: none; the owner (a table
// manager, under the engine lock) serialises every call.
//
// Positions: a position outside the array is a caller's fault that would write
// out of bounds; every operation that moves or removes values by position checks
// it and raises platform::Exception instead.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dbengine {

// Steps of one array class. The steps double before they are used and never pass
// MaxStep; Reset says whether SetSize(0) returns them to ResetGrow/ResetShrink.
struct TvzGrowthSteps {
  int32_t Grow;
  int32_t Shrink;
  int32_t MaxStep;
  bool Reset = false;
  int32_t ResetGrow = 0;
  int32_t ResetShrink = 0;
};

// The step presets of the engine's arrays.
constexpr TvzGrowthSteps kvzIntArraySteps(int32_t step, int32_t maxStep) {
  return {step, step, maxStep};
}
constexpr TvzGrowthSteps kvzSortedIntArraySteps{1000, 1000, 10000};
constexpr TvzGrowthSteps kvzBLOBHeadersArraySteps{1000, 1000, 10000, true, 1000, 1000};
constexpr TvzGrowthSteps kvzBLOBPartsArraySteps{1, 1, 1, true, 1, 1};
constexpr TvzGrowthSteps kvzBuffersArraySteps{1000, 100, 10000, true, 10, 10};
constexpr TvzGrowthSteps kvzBufferLogArraySteps{1000, 1000, 10000, true, 100, 100};

// Steps the engine builds its record-number arrays with (indexes, BLOB map,
// visible lists) and the dataset's field map.
constexpr int32_t kvzRecordArrayStep = 1000;
constexpr int32_t kvzRecordArrayMaxStep = 10000;

// Decides the capacity of an array for a new count. The array keeps the storage
// itself and resizes it to what NewCapacity returns:
//  - n = 0: 0 (storage released; steps reset where the class says so);
//  - n > capacity: grow step doubles (bounded), capacity = max(capacity + step, n);
//  - n < count and the shrink step is less than capacity - n: shrink step doubles
//    (bounded) and the storage is cut to exactly n;
//  - otherwise the capacity stays.
class TvzGrowthRule {
 public:
  explicit TvzGrowthRule(const TvzGrowthSteps& steps) : FSteps(steps) {}

  int32_t NewCapacity(int32_t n, int32_t count, int32_t capacity);

  int32_t GrowStep() const { return FSteps.Grow; }
  int32_t ShrinkStep() const { return FSteps.Shrink; }
  int32_t MaxStep() const { return FSteps.MaxStep; }

 private:
  TvzGrowthSteps FSteps;
};

// The engine's probe search (an odd bisection whose results with equal keys are
// relied on by the index upkeep and the datasets that mirror it).
// compare(i) compares the element at i with the sought key: 0 when equal, > 0
// when the element is less than the key, < 0 when it is greater (only the sign
// counts). The elements 0..n-1 must be ascending under compare.
// Returns the lower bound when keys are distinct (the key's position, else the
// number of elements less than it); among equal keys a position in
// [lower bound, upper bound], which one is not specified. 0 for n <= 0.
template <class Compare>
int32_t vzProbeSearch(int32_t n, Compare&& compare) {
  if (n <= 0) return 0;
  const auto sign = [&compare](int32_t i) -> int {
    const auto c = compare(i);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
  };
  constexpr int kNoCompare = 2;
  int32_t pos = n / 2;
  int32_t step = n / 2;
  int32_t answer = n;
  int last = kNoCompare;
  int turns = 0;
  for (;;) {
    step /= 2;
    if (step < 1) step = 1;
    const int prev = last;
    last = sign(pos);
    if (last == 0) return pos;
    pos += last > 0 ? step : -step;
    if (step == 1 && pos < 0) return 0;
    if (step == 1 && pos > n - 1) return n;
    if (pos < 0) pos = 0;
    if (pos > n - 1) pos = n - 1;
    if (step == 1 && turns > 1) {
      last = sign(pos);
      if (last < 0 && prev > 0) answer = pos;
      if (last > 0 && prev < 0) answer = pos + 1;
      if (last != prev) return answer;
    } else if (last != prev && step == 1 && prev != kNoCompare) {
      ++turns;
    }
  }
}

// A growable array of int32 values.
class TvzIntArray {
 public:
  // Both steps start at `step`; the array then holds `count` zeros.
  TvzIntArray(int32_t count, int32_t step, int32_t maxStep);

  void Assign(const TvzIntArray& other);
  // The growth rule; values beyond the old count read as zero.
  void SetSize(int32_t n);
  void Append(int32_t value);
  // A position at or beyond the count appends.
  void Insert(int32_t position, int32_t value);
  // Never cuts the storage, except that removing the only value releases it.
  void Delete(int32_t position);
  // Moves one value: to = from ± 1 swaps the two; a move forward by more than one
  // lands at to - 1 (before the value that stood at to); a move back lands at to.
  // `to` may equal the count (move to the end).
  void MoveTo(int32_t from, int32_t to);
  // Copies count values from start into destination; nothing when empty.
  void CopyTo(int32_t* destination, int32_t start, int32_t count) const;
  bool IsValueExists(int32_t value) const;

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }
  int32_t GrowStep() const { return FGrowth.GrowStep(); }
  int32_t ShrinkStep() const { return FGrowth.ShrinkStep(); }

  int32_t& operator[](int32_t i) {
    assert(i >= 0 && i < FCount);
    return FItems[static_cast<std::size_t>(i)];
  }
  int32_t operator[](int32_t i) const {
    assert(i >= 0 && i < FCount);
    return FItems[static_cast<std::size_t>(i)];
  }
  int32_t* Data() { return FItems.data(); }
  const int32_t* Data() const { return FItems.data(); }

 private:
  std::vector<int32_t> FItems;
  int32_t FCount = 0;
  TvzGrowthRule FGrowth;
};

// Ascending int32 keys, each with one int32 value.
class TvzSortedIntArray {
 public:
  explicit TvzSortedIntArray(int32_t count = 0);

  void SetSize(int32_t n);
  // The probe search over the keys; 0 when empty.
  int32_t FindPositionForInsert(int32_t key) const;
  // Position of the key, or -1 when the probe ends on a position not holding it.
  int32_t FindPosition(int32_t key) const;
  // The value stored with the key, or -1.
  int32_t Find(int32_t key) const;
  // Positions at or beyond the end append.
  void InsertByPosition(int32_t position, int32_t key, int32_t value);
  // Inserts in key order; an equal key goes after the one element of a
  // one-element array.
  void Insert(int32_t key, int32_t value);
  void DeleteByPosition(int32_t position);
  // Raises when the array is empty or the key is missing. The only element of a
  // one-element array goes whatever the key (debug builds assert it matches).
  void Delete(int32_t key);

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return static_cast<int32_t>(FKeys.size()); }
  int32_t Key(int32_t position) const {
    assert(position >= 0 && position < FCount);
    return FKeys[static_cast<std::size_t>(position)];
  }
  int32_t Value(int32_t position) const {
    assert(position >= 0 && position < FCount);
    return FValues[static_cast<std::size_t>(position)];
  }

 private:
  std::vector<int32_t> FKeys;
  std::vector<int32_t> FValues;
  int32_t FCount = 0;
  TvzGrowthRule FGrowth{kvzSortedIntArraySteps};
};

}  // namespace dbengine
