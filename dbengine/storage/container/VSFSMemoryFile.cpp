/*
 * Holds a part file's bytes in a vector that exists only between Open(true) and Close, with one
 * position shared by Read, Write, Seek and SetSize; Close discards the bytes.
 */
#include "dbengine/storage/container/VSFSMemoryFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Exception.h"

namespace dbengine {

TVSFSMemoryFile::TVSFSMemoryFile(const std::string& fileName, bool readOnly, bool exclusive)
    : TVSFSAbstractFile(fileName, readOnly, exclusive) {}

void TVSFSMemoryFile::SetSize(int64_t value) {
  if (!FStream || value < 0)
    throw platform::EStreamError("TVSFSMemoryFile.SetSize - cannot set the size.");
  try {
    FStream->resize(static_cast<size_t>(value));
  } catch (const std::bad_alloc&) {
    throw platform::EStreamError("TVSFSMemoryFile.SetSize - out of memory.");
  }
  // The position moves to the new end, so a later Write appends there.
  FPosition = value;
}

void TVSFSMemoryFile::Close() {
  FStream.reset();
  FPosition = 0;
}

bool TVSFSMemoryFile::Open(bool create) {
  if (!create)
    throw platform::Exception(
        "TVSFSMemoryFile.Open - File cannot be open, only creation is available.");
  // emplace replaces any earlier vector, so a reopened file starts empty.
  FStream.emplace();
  FPosition = 0;
  return true;
}

int32_t TVSFSMemoryFile::Read(void* buffer, int32_t count) {
  if (!FStream || count <= 0) return 0;
  const auto size = static_cast<int64_t>(FStream->size());
  if (FPosition >= size) return 0;
  // Reads stop at the end: size 10, position 8, count 5 copies 2 bytes.
  const int64_t n = std::min<int64_t>(count, size - FPosition);
  std::memcpy(buffer, FStream->data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int64_t TVSFSMemoryFile::Seek(int64_t offset, uint16_t origin) {
  if (!FStream) return 0;
  const int64_t target =
      SeekTarget(FPosition, offset, origin, [&] { return static_cast<int64_t>(FStream->size()); });
  // A negative target leaves the position as it was; a target past the end is kept.
  if (target >= 0) FPosition = target;
  return FPosition;
}

int32_t TVSFSMemoryFile::Write(const void* buffer, int32_t count) {
  if (!FStream || count <= 0) return 0;
  const int64_t end = FPosition + count;
  try {
    // resize zero-fills any gap: size 4, position 6, count 3 grows to 9 with bytes 4 and 5 zero;
    // on failure nothing moves.
    if (end > static_cast<int64_t>(FStream->size())) FStream->resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(FStream->data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

}  // namespace dbengine
