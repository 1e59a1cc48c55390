/*
 * Implements the run list and the block-range set. TvzBLOBPartsArray keeps a vector whose size is
 * its capacity, with FCount the entries in use. SetSize asks the growth rule for a capacity and
 * zeroes any gained entries, and Delete and AppendFrom both resize through it. TvzBlockRanges
 * collects half-open ranges and must be merged before it is queried: after Merge, Overlaps and
 * AppendOutside find the first range ending after a block by binary search.
 */
#include "dbengine/table/BLOBParts.h"

#include <algorithm>
#include <climits>
#include <string>

#include "platform/Exception.h"

namespace dbengine {

void TvzBLOBPartsArray::SetSize(int32_t count) {
  if (count < 0)
    throw platform::Exception("TvzBLOBPartsArray.SetSize - invalid count " + std::to_string(count));
  const int32_t capacity = FGrowth.NewCapacity(count, FCount, Capacity());
  if (capacity != Capacity()) {
    FItems.resize(static_cast<size_t>(capacity));
    // resize keeps the old allocation, so at capacity 0 the swap is what frees the memory.
    if (capacity == 0) std::vector<TvzBLOBPart>().swap(FItems);
  }
  // Entries gained read as zero, also where a shorter list had used them.
  for (int32_t i = FCount; i < count; ++i) FItems[static_cast<size_t>(i)] = TvzBLOBPart{};
  FCount = count;
}

void TvzBLOBPartsArray::Delete(int32_t position) {
  if (position < 0 || position >= FCount)
    throw platform::Exception("TvzBLOBPartsArray.Delete - invalid position " +
                              std::to_string(position));
  // Later runs move down one place, and SetSize then drops the now-duplicate last entry.
  std::copy(FItems.begin() + position + 1, FItems.begin() + FCount, FItems.begin() + position);
  SetSize(FCount - 1);
}

void TvzBLOBPartsArray::AppendFrom(const TvzBLOBPart* runs, int32_t n) {
  if (n <= 0) return;
  // Copied first: the runs may be this list's own, which growing moves.
  const std::vector<TvzBLOBPart> added(runs, runs + n);
  const int32_t start = FCount;
  SetSize(FCount + n);
  std::copy(added.begin(), added.end(), FItems.begin() + start);
}

int64_t TvzBLOBPartsArray::TotalBlocks() const {
  int64_t total = 0;
  for (int32_t i = 0; i < FCount; ++i) total += (*this)[i].BlockCount;
  return total;
}

bool operator==(const TvzBLOBPartsArray& a, const TvzBLOBPartsArray& b) {
  // Only used entries are compared; slots between the count and the capacity never matter.
  return a.FCount == b.FCount &&
         std::equal(a.FItems.begin(), a.FItems.begin() + a.FCount, b.FItems.begin());
}

void TvzBlockRanges::Merge() {
  std::sort(FRanges.begin(), FRanges.end());
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& range : FRanges) {
    // Empty ranges, such as a run with BlockCount 0, are dropped.
    if (range.first >= range.second) continue;
    // Touching ranges join too: [0,4) and [4,6) become [0,6).
    if (!merged.empty() && range.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, range.second);
    else
      merged.push_back(range);
  }
  FRanges.swap(merged);
}

std::vector<std::pair<int64_t, int64_t>>::const_iterator TvzBlockRanges::EndingAfter(
    int64_t block) const {
  // Binary search relies on Merge having made the ends ascending.
  return std::upper_bound(
      FRanges.begin(), FRanges.end(), block,
      [](int64_t value, const std::pair<int64_t, int64_t>& r) { return value < r.second; });
}

bool TvzBlockRanges::Overlaps(const TvzBLOBPart& run) const {
  const auto it = EndingAfter(run.FirstBlock);
  return it != FRanges.end() && it->first < int64_t(run.FirstBlock) + run.BlockCount;
}

void TvzBlockRanges::AppendOutside(const TvzBLOBPart& run, TvzBLOBPartsArray& out) const {
  int64_t start = run.FirstBlock;
  const int64_t end = start + run.BlockCount;
  // Example: ranges [5,8), run first 3 count 9 (end 12): appends (3,2), start becomes 8, then
  // appends (8,4).
  for (auto it = EndingAfter(start); it != FRanges.end() && it->first < end; ++it) {
    if (it->first > start) out.Append({int32_t(start), int32_t(it->first - start)});
    start = std::max(start, it->second);
  }
  if (start < end) out.Append({int32_t(start), int32_t(end - start)});
}

TvzBlockRanges TvzBlockRanges::SharedBlocks(std::vector<std::pair<int64_t, int64_t>> ranges) {
  std::sort(ranges.begin(), ranges.end());
  TvzBlockRanges shared;
  int64_t reach = INT64_MIN;  // the furthest end of the ranges before
  for (const auto& range : ranges) {
    // Example: [0,10),[4,6),[8,12): reach 10 marks [4,6) and [8,10) as shared.
    if (range.first < reach) shared.Add(range.first, std::min(range.second, reach));
    reach = std::max(reach, range.second);
  }
  shared.Merge();
  return shared;
}

}  // namespace dbengine
