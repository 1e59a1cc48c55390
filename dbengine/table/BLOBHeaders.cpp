#include "dbengine/table/BLOBHeaders.h"

#include <algorithm>
#include <cstring>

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
    FHeaders[size_t(i)] = TvzBLOBHeader{};
    std::vector<TvzBLOBPart>().swap(FRuns[size_t(i)]);
  }
  const int32_t capacity = FGrowth.NewCapacity(count, FCount, Capacity());
  if (capacity != Capacity()) {
    FHeaders.resize(size_t(capacity));
    FRuns.resize(size_t(capacity));
    if (capacity == 0) {
      std::vector<TvzBLOBHeader>().swap(FHeaders);
      std::vector<std::vector<TvzBLOBPart>>().swap(FRuns);
    }
  }
  FCount = count;
}

void TvzBLOBHeadersArray::ClearParts(int32_t index) {
  TvzBLOBHeader& header = (*this)[index];
  header.PartCount = 0;
  header.StoredSize = 0;
  header.PlainSize = 0;
  std::vector<TvzBLOBPart>().swap(Runs(index));
}

}  // namespace dbengine
