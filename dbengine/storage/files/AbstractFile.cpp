/*
 * Base behaviour shared by engine files. Position and size are built on the virtual Seek, and
 * buffered reads and writes turn short Read or Write results into exceptions. CopyFrom streams
 * another file in chunks through those buffered calls. Changing the exclusive or read-only flag
 * calls Reopen, which does nothing here. The range checks keep every seek target, size and write
 * end within kMaxEngineFilePosition, so positions fit in int32_t.
 */
#include "dbengine/storage/files/AbstractFile.h"

#include <algorithm>
#include <string>
#include <vector>

namespace dbengine {

TAbstractFile::TAbstractFile(TAbstractPlainFileSystem* fileSystem,
                             const platform::AnsiString& fileName, bool readOnly, bool exclusive)
    : FFileName(fileName), FExclusive(exclusive), FReadOnly(readOnly), FFileSystem(fileSystem) {}

TAbstractFile::~TAbstractFile() = default;

void TAbstractFile::SetExclusive(bool value) {
  // Setting a flag to the value it already has does not reopen the file.
  if (value == FExclusive) return;
  FExclusive = value;
  Reopen();
}

void TAbstractFile::SetPosition(int32_t position) {
  Seek(position, soFromBeginning);
}

int32_t TAbstractFile::GetPosition() {
  return Seek(0, soFromCurrent);
}

void TAbstractFile::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  FReadOnly = value;
  Reopen();
}

void TAbstractFile::Reopen() {}

void TAbstractFile::OpenWithReadOnlyFallback(bool create, const platform::AnsiString& shownPath,
                                             const std::function<bool(bool create)>& tryOpen) {
  // The first attempt uses the caller's create flag. A failed create throws at once, with no
  // read-only retry.
  if (tryOpen(create)) return;
  const platform::AnsiString quoted = "\"" + shownPath + "\"";
  if (create) throw platform::Exception("Cannot create file " + quoted);
  if (!FReadOnly) {
    // FReadOnly is set before the retry so tryOpen opens in read-only mode; it is reset if that
    // attempt fails too.
    FReadOnly = true;
    if (tryOpen(false)) return;
    FReadOnly = false;
  }
  throw platform::Exception("Cannot open file " + quoted);
}

int32_t TAbstractFile::GetSize() {
  // The size is found by seeking to the end and then back, so the caller's position is unchanged
  // afterwards.
  const int32_t position = Seek(0, soFromCurrent);
  const int32_t size = Seek(0, soFromEnd);
  Seek(position, soFromBeginning);
  return size;
}

void TAbstractFile::SetTemporary(bool value) {
  FTemporary = value;
}

void TAbstractFile::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count)
    throw platform::Exception("TAbstractFile.ReadBuffer - Stream read error");
}

void TAbstractFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw platform::Exception("TAbstractFile.WriteBuffer - Stream write error");
}

int32_t TAbstractFile::CopyFrom(TAbstractFile& source, int32_t count) {
  // A count of zero means the whole source from its start. A negative count copies nothing and
  // returns 0.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count <= 0) return 0;
  // The buffer is at most kCopyChunkSize, and smaller for short copies.
  std::vector<char> buffer(static_cast<size_t>(std::min(count, kCopyChunkSize)));
  for (int32_t left = count; left > 0;) {
    const int32_t n = std::min(left, kCopyChunkSize);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

int32_t TAbstractFile::CheckedSeekTarget(int64_t base, int32_t offset, uint16_t origin,
                                         const char* who) {
  if (origin > soFromEnd)
    throw platform::Exception(std::string(who) + " - Invalid seek origin " +
                              std::to_string(origin) + ".");
  // The sum is taken in int64_t so a negative offset cannot wrap. For example, base 10 and offset
  // -20 give -10, which throws.
  const int64_t target = base + offset;
  if (target < 0 || target > kMaxEngineFilePosition)
    throw platform::Exception(std::string(who) + " - Position " + std::to_string(target) +
                              " is out of range.");
  return static_cast<int32_t>(target);
}

void TAbstractFile::CheckSize(int64_t size, const char* who) {
  if (size < 0 || size > kMaxEngineFilePosition)
    throw platform::Exception(std::string(who) + " - Size " + std::to_string(size) +
                              " is out of range.");
}

void TAbstractFile::CheckWriteEnd(int64_t position, int32_t count, const char* who) {
  // A zero or negative count always passes. For example, position kMaxEngineFilePosition-1 with
  // count 2 throws.
  if (count > 0 && position + count > kMaxEngineFilePosition)
    throw platform::Exception(std::string(who) + " - The file would grow beyond " +
                              std::to_string(kMaxEngineFilePosition) + " bytes.");
}

}  // namespace dbengine
