/*
 * Builds the part file's shared behaviour on the subclasses' Seek, Read and Write: size found by
 * seeking, whole transfers that raise on a short count, copying in bounded pieces, and scatter or
 * gather done slice by slice.
 */
#include "dbengine/storage/container/VSFSAbstractFile.h"

#include <algorithm>
#include <vector>

#include "dbengine/storage/container/VSFSEnv.h"
#include "platform/Exception.h"

namespace dbengine {

TVSFSAbstractFile::TVSFSAbstractFile(const std::string& fileName, bool readOnly, bool exclusive)
    : FFileName(fileName), FExclusive(exclusive), FReadOnly(readOnly) {}

int64_t TVSFSAbstractFile::GetSize() {
  // Reads the current position first so that measuring the size by seeking to the end leaves the
  // position unchanged.
  const int64_t position = Seek(0, 1);
  const int64_t size = Seek(0, 2);
  Seek(position, 0);
  return size;
}

int64_t TVSFSAbstractFile::CopyFrom(TVSFSAbstractFile& source, int64_t count) {
  if (count < 0) throw platform::EStreamError("TVSFSAbstractFile.CopyFrom - negative count.");
  // A count of zero means the whole source: it is rewound and its size becomes the count.
  if (count == 0) {
    source.Seek(0, 0);
    count = source.GetSize();
  }
  constexpr int64_t kBufferSize = 61440;
  // At least one byte and at most 61440; a count of 100000 goes over in pieces of 61440 and 38560.
  std::vector<uint8_t> buffer(
      static_cast<size_t>(std::max<int64_t>(1, std::min(count, kBufferSize))));
  int64_t left = count;
  while (left > 0) {
    const auto piece = static_cast<int32_t>(std::min<int64_t>(left, kBufferSize));
    source.ReadBuffer(buffer.data(), piece);
    WriteBuffer(buffer.data(), piece);
    left -= piece;
  }
  return count;
}

int64_t TVSFSAbstractFile::ReadV(const iovec* slices, int count) {
  const int64_t done = ReadSliceBySlice(slices, count, [&](void* buffer, int64_t length, int64_t) {
    return int64_t{Read(buffer, static_cast<int32_t>(length))};
  });
  // A negative total from the slice helper is reported as zero bytes.
  return done < 0 ? 0 : done;
}

int64_t TVSFSAbstractFile::WriteV(const iovec* slices, int count) {
  const int64_t done =
      WriteSliceBySlice(slices, count, [&](const void* buffer, int64_t length, int64_t) {
        return int64_t{Write(buffer, static_cast<int32_t>(length))};
      });
  return done < 0 ? 0 : done;
}

void TVSFSAbstractFile::ReadBuffer(void* buffer, int32_t count) {
  // A zero count skips the call; any shorter read raises.
  if (count != 0 && Read(buffer, count) != count)
    throw platform::EStreamError("TVSFSAbstractFile.ReadBuffer - Stream read error");
}

void TVSFSAbstractFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw platform::EStreamError("TVSFSAbstractFile.WriteBuffer - Stream write error");
}

}  // namespace dbengine
