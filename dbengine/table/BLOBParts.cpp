#include "dbengine/table/BLOBParts.h"

#include <algorithm>
#include <string>

#include "platform/Exception.h"

namespace dbengine {

void TvzBLOBPartsArray::SetSize(int32_t count) {
  if (count < 0)
    throw platform::Exception("TvzBLOBPartsArray.SetSize - invalid count " + std::to_string(count));
  const int32_t capacity = FGrowth.NewCapacity(count, FCount, Capacity());
  if (capacity != Capacity()) {
    FItems.resize(static_cast<size_t>(capacity));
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
  return a.FCount == b.FCount &&
         std::equal(a.FItems.begin(), a.FItems.begin() + a.FCount, b.FItems.begin());
}

}  // namespace dbengine
