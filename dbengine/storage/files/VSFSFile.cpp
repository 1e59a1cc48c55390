#include "dbengine/storage/files/VSFSFile.h"

#include <string>

#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSContainer.h"

namespace dbengine {

TVSFSFile::TVSFSFile(TVSContainer* container, TAbstractPlainFileSystem* fileSystem,
                     const platform::AnsiString& fileName, bool readOnly, bool exclusive)
    : TAbstractFile(fileSystem, fileName, readOnly, exclusive), FContainer(container) {}

TVSFSFile::~TVSFSFile() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the container writes every change through.
  }
}

void TVSFSFile::Reopen() {
  const int32_t position = GetPosition();
  Close();
  Open(false);
  SetPosition(position);
}

void TVSFSFile::SetSize(int32_t newSize) {
  CheckSize(newSize, "TVSFSFile.SetSize");
  const int64_t result = FContainer->FileSetSize(FHandle, newSize);
  if (result != newSize)
    throw platform::Exception("TVSFSFile.SetSize - Cannot set the size of \"" + FFileName +
                              "\" to " + std::to_string(newSize) + " (error " +
                              std::to_string(result < 0 ? result : FContainer->LastError()) + ").");
}

void TVSFSFile::Close() {
  if (FHandle < 0) return;
  FlushBuffers();
  FContainer->FileClose(FHandle);
  FHandle = -1;
}

void TVSFSFile::FlushBuffers() {
  FContainer->FlushFileBuffers(FHandle);
}

uint16_t TVSFSFile::OpenMode() const {
  return static_cast<uint16_t>((FReadOnly ? 0x00 : 0x02) | (FExclusive ? 0x10 : 0x40));
}

bool TVSFSFile::TryOpen(bool create) {
  // The container stores the open mode without testing it: in a container
  // opened for reading only, an open for writing is the failure that makes
  // the file fall back to reading only, so the caller sees the flag.
  if (!create && !FReadOnly && FContainer->ReadOnly()) return false;
  FHandle = FContainer->FileOpen(FFileName, create ? fmCreate : OpenMode(), "", "", "");
  return FHandle >= 0;
}

void TVSFSFile::Open(bool create) {
  OpenWithReadOnlyFallback(create, FFileName, [this](bool c) { return TryOpen(c); });
}

int32_t TVSFSFile::Read(void* buffer, int32_t count) {
  return FContainer->FileRead(FHandle, buffer, count);
}

int32_t TVSFSFile::Seek(int32_t offset, uint16_t origin) {
  int64_t base = 0;
  if (origin == soFromCurrent)
    base = FContainer->FileSeek(FHandle, 0, soFromCurrent);
  else if (origin == soFromEnd)
    base = FContainer->FileGetSize(FHandle);
  const int32_t target = CheckedSeekTarget(base, offset, origin, "TVSFSFile.Seek");
  return static_cast<int32_t>(FContainer->FileSeek(FHandle, target, soFromBeginning));
}

int32_t TVSFSFile::Write(const void* buffer, int32_t count) {
  if (count > 0)
    CheckWriteEnd(FContainer->FileSeek(FHandle, 0, soFromCurrent), count, "TVSFSFile.Write");
  return FContainer->FileWrite(FHandle, buffer, count);
}

}  // namespace dbengine
