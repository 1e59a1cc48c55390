#pragma once
// Runs of BLOB blocks: the unit in which a BLOB value, the free list of the
// BLOB data file and a logged BLOB write describe where their blocks lie.
// Block b occupies bytes b x block size .. (b + 1) x block size - 1 of the
// table's .bdf file.
//
// Thread-safety: none; used under the physical table's section.

#include <cstdint>
#include <utility>
#include <vector>

#include "dbengine/table/IntArrays.h"

namespace dbengine {

// One run of consecutive blocks. Stored in the BLOB header file as two
// little-endian int32 values in this order.
struct TvzBLOBPart {
  int32_t FirstBlock = 0;
  int32_t BlockCount = 0;

  friend bool operator==(const TvzBLOBPart&, const TvzBLOBPart&) = default;
};

// A list of runs in order. It grows and shrinks one entry at a time (the
// engine's array growth rule with steps of 1), which suits the short lists it
// holds: the runs of one value, the free list, the runs of one logged write.
class TvzBLOBPartsArray {
 public:
  TvzBLOBPartsArray() = default;
  explicit TvzBLOBPartsArray(int32_t count) { SetSize(count); }

  // New runs are zero; a negative count raises.
  void SetSize(int32_t count);
  // Removes the run at position; later runs move down. Raises for a position
  // outside 0 .. Count() - 1.
  void Delete(int32_t position);
  // Appends the first n runs of runs (n >= 0).
  void AppendFrom(const TvzBLOBPart* runs, int32_t n);
  void AppendFrom(const TvzBLOBPartsArray& runs) { AppendFrom(runs.Data(), runs.Count()); }
  void Append(const TvzBLOBPart& run) { AppendFrom(&run, 1); }

  int32_t Count() const { return FCount; }
  bool Empty() const { return FCount == 0; }
  // Unchecked access; position below Count().
  TvzBLOBPart& operator[](int32_t position) { return FItems[static_cast<size_t>(position)]; }
  const TvzBLOBPart& operator[](int32_t position) const {
    return FItems[static_cast<size_t>(position)];
  }
  const TvzBLOBPart* Data() const { return FItems.data(); }
  TvzBLOBPart& Last() { return (*this)[FCount - 1]; }
  // The sum of the block counts (64-bit: damaged lists may hold any values).
  int64_t TotalBlocks() const;

  int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }

  friend bool operator==(const TvzBLOBPartsArray& a, const TvzBLOBPartsArray& b);

 private:
  std::vector<TvzBLOBPart> FItems;  // its size is the capacity
  int32_t FCount = 0;
  TvzGrowthRule FGrowth{kvzBLOBPartsArraySteps};
};

// A set of block ranges, for telling whether runs overlap. Add ranges,
// then Merge once before asking.
class TvzBlockRanges {
 public:
  void Add(const TvzBLOBPart& run) {
    Add(run.FirstBlock, int64_t(run.FirstBlock) + run.BlockCount);
  }
  // Blocks start .. end - 1.
  void Add(int64_t start, int64_t end) { FRanges.push_back({start, end}); }
  void Clear() { FRanges.clear(); }
  // Sorts and joins overlapping or touching ranges.
  void Merge();
  bool Empty() const { return FRanges.empty(); }
  bool Overlaps(const TvzBLOBPart& run) const;
  // The parts of run outside every range, appended to out in block order.
  void AppendOutside(const TvzBLOBPart& run, TvzBLOBPartsArray& out) const;
  // The blocks that two or more of the runs claim (a run listed twice
  // counts twice), merged.
  static TvzBlockRanges SharedBlocks(std::vector<std::pair<int64_t, int64_t>> ranges);

 private:
  // The first range that ends after block.
  std::vector<std::pair<int64_t, int64_t>>::const_iterator EndingAfter(int64_t block) const;

  std::vector<std::pair<int64_t, int64_t>> FRanges;
};

}  // namespace dbengine
