#include "dbengine/table/BLOBHeaders.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "dbengine/table/HugePages.h"
#include "platform/Exception.h"

namespace dbengine {

std::string TvzBLOBHeader::CrcText() const {
  const size_t length = std::min<size_t>(Crc[0], sizeof(Crc) - 1);
  return std::string(reinterpret_cast<const char*>(Crc + 1), length);
}

void TvzBLOBHeader::SetCrcText(const std::string& text) {
  std::memset(Crc, 0, sizeof(Crc));
  const size_t length = std::min<size_t>(text.size(), kBLOBCrcTextLength);
  Crc[0] = static_cast<uint8_t>(length);
  std::memcpy(Crc + 1, text.data(), length);
}

void TvzBLOBHeadersArray::SetSize(int32_t count) {
  if (count < 0)
    throw platform::Exception("TvzBLOBHeadersArray.SetSize - invalid count " +
                              std::to_string(count));
  // Headers past the new count lose their runs now, whether or not the
  // storage shrinks, so a later growth finds them empty.
  for (int32_t i = count; i < FCount; ++i) {
    FEntries[size_t(i)].Header = TvzBLOBHeader{};
    FEntries[size_t(i)].Runs.clear();
  }
  const int32_t capacity = FGrowth.NewCapacity(count, FCount, Capacity());
  if (capacity != Capacity()) {
    FEntries.resize(size_t(capacity));
    if (capacity == 0) std::vector<TEntry>().swap(FEntries);
  }
  FCount = count;
}

void TvzBLOBHeadersArray::StartLoad(int32_t count) {
  if (count < 0 || FCount != 0 || !FEntries.empty())
    throw platform::Exception("TvzBLOBHeadersArray.StartLoad - the array is not empty or count " +
                              std::to_string(count) + " is invalid");
  FLoadCount = count;
  FLoadCapacity = FGrowth.NewCapacity(count, 0, 0);
  // Room also for the first growth after the load (the first append of a
  // table just opened): otherwise it moves every header to new memory, which
  // at 10 000 records took most of that append. Memory reserved is not
  // touched before it is used.
  const int32_t nextStep = std::min(2 * FGrowth.GrowStep(), FGrowth.MaxStep());
  FEntries.reserve(size_t(FLoadCapacity) + size_t(std::max(nextStep, 0)));
  vzAdviseHugePages(FEntries.data(), FEntries.capacity() * sizeof(TEntry));
}

void TvzBLOBHeadersArray::EndLoad() {
  FEntries.resize(size_t(FLoadCapacity));
  FCount = FLoadCount;
  FLoadCount = FLoadCapacity = 0;
}

void TvzBLOBHeadersArray::ClearParts(int32_t index) {
  TvzBLOBHeader& header = (*this)[index];
  header.PartCount = 0;
  header.StoredSize = 0;
  header.PlainSize = 0;
  Runs(index).clear();
}

void TvzBLOBRuns::clear() {
  if (FCapacity > 1) delete[] FHeap;
  FInline = TvzBLOBPart{};
  FSize = FCapacity = 0;
}

void TvzBLOBRuns::resize(size_t count) {
  if (count > UINT32_MAX) throw platform::Exception("TvzBLOBRuns.resize - too many runs");
  if (count > std::max<uint32_t>(FCapacity, 1)) {
    auto* grown = new TvzBLOBPart[count];
    std::copy(begin(), end(), grown);
    if (FCapacity > 1) delete[] FHeap;
    FHeap = grown;
    FCapacity = uint32_t(count);
  } else if (FCapacity == 0) {
    FCapacity = 1;
  }
  // Runs past the old size start as zero (also those left by a shrink).
  std::fill(data() + std::min<size_t>(FSize, count), data() + count, TvzBLOBPart{});
  FSize = uint32_t(count);
}

void TvzBLOBRuns::assign(const TvzBLOBPart* first, const TvzBLOBPart* last) {
  resize(0);
  resize(size_t(last - first));
  std::copy(first, last, begin());
}

void TvzBLOBRuns::swap(TvzBLOBRuns& other) noexcept {
  // The union's bytes, whichever of the heap pointer and the inline run they hold.
  static_assert(sizeof(TvzBLOBPart) == sizeof(TvzBLOBPart*));
  unsigned char bytes[sizeof(TvzBLOBPart)];
  std::memcpy(bytes, static_cast<void*>(&FInline), sizeof bytes);
  std::memcpy(static_cast<void*>(&FInline), &other.FInline, sizeof bytes);
  std::memcpy(static_cast<void*>(&other.FInline), bytes, sizeof bytes);
  std::swap(FSize, other.FSize);
  std::swap(FCapacity, other.FCapacity);
}

}  // namespace dbengine
