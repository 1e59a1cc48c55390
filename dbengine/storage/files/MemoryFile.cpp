/*
 * Keeps a file's bytes in a memory stream that exists only from Open(true) until Close. Every
 * operation reaches the stream through Stream(), which raises "File is not open." on a closed
 * file. Opening without create always raises, so a memory file starts empty each time.
 */
#include "dbengine/storage/files/MemoryFile.h"

#include <cstring>
#include <string>

namespace dbengine {

TMemoryFile::TMemoryFile(TAbstractPlainFileSystem* fileSystem, const platform::AnsiString& fileName,
                         bool readOnly, bool exclusive)
    : TAbstractFile(fileSystem, fileName, readOnly, exclusive) {}

TMemoryFile::~TMemoryFile() {
  Close();
}

platform::TMemoryStream& TMemoryFile::Stream(const char* who) {
  // Without this a call on a closed file would follow a null stream.
  if (!FStream)
    throw platform::Exception(std::string("TMemoryFile.") + who + " - File is not open.");
  return *FStream;
}

void TMemoryFile::SetSize(int32_t newSize) {
  CheckSize(newSize, "TMemoryFile.SetSize");
  platform::TMemoryStream& s = Stream("SetSize");
  const int64_t old = s.Size();
  s.SetSize(newSize);
  // Bytes added by growing are zeroed here, so a grow from 10 to 16 reads bytes 10..15 as 0.
  if (newSize > old) std::memset(s.Memory() + old, 0, static_cast<size_t>(newSize - old));
}

void TMemoryFile::Close() {
  FStream.reset();
}

void TMemoryFile::FlushBuffers() {}

void TMemoryFile::Open(bool create) {
  if (!create)
    throw platform::Exception(
        "TMemoryFile.Open - File cannot be open, only creation is available.");
  // A second Open(true) replaces the stream and drops what it held.
  FStream = std::make_unique<platform::TMemoryStream>();
}

int32_t TMemoryFile::Read(void* buffer, int32_t count) {
  return static_cast<int32_t>(Stream("Read").Read(buffer, count));
}

int32_t TMemoryFile::Seek(int32_t offset, uint16_t origin) {
  platform::TMemoryStream& s = Stream("Seek");
  // Any other origin takes the current position as its base. CheckedSeekTarget then raises for an
  // origin outside the three.
  const int64_t base = origin == soFromBeginning ? 0
                       : origin == soFromEnd     ? s.Size()
                                                 : s.Position();
  const int32_t target = CheckedSeekTarget(base, offset, origin, "TMemoryFile.Seek");
  s.SetPosition(target);
  return target;
}

int32_t TMemoryFile::Write(const void* buffer, int32_t count) {
  platform::TMemoryStream& s = Stream("Write");
  CheckWriteEnd(s.Position(), count, "TMemoryFile.Write");
  return static_cast<int32_t>(s.Write(buffer, count));
}

}  // namespace dbengine
