/*
 * Adapts one file opened through a TVSFSEnv to TVSFSAbstractFile. The object keeps the position,
 * each Read, Write and vectored transfer goes to the raw file's positional call at that offset,
 * and the position then moves by the bytes moved. Changing the read-only or exclusive mode of an
 * open file closes and reopens it under the new mode, keeping the position.
 */
#include "dbengine/storage/container/VSFSDiskFile.h"

#include "platform/Exception.h"

namespace dbengine {

TVSFSDiskFile::TVSFSDiskFile(const std::string& fileName, bool readOnly, bool exclusive,
                             TVSFSEnv* env)
    : TVSFSAbstractFile(fileName, readOnly, exclusive), FEnv(env ? env : TVSFSEnv::Default()) {}

TVSFSDiskFile::~TVSFSDiskFile() {
  Close();
}

// Open resets the position to 0, so it is saved and put back; Open(false) reopens the existing
// file without emptying it.
void TVSFSDiskFile::Reopen() {
  const int64_t position = FPosition;
  Close();
  Open(false);
  FPosition = position;
}

void TVSFSDiskFile::SetExclusive(bool value) {
  if (value == FExclusive) return;
  FExclusive = value;
  if (FHandle) Reopen();
}

void TVSFSDiskFile::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  FReadOnly = value;
  if (FHandle) Reopen();
}

void TVSFSDiskFile::SetSize(int64_t value) {
  // A closed file, a negative size and a refused resize all raise; on success the position moves
  // to the new end.
  if (!FHandle || value < 0 || !FHandle->SetSize(value))
    throw platform::EStreamError("TVSFSDiskFile.SetSize - cannot set the size of file " +
                                 FFileName + ".");
  FPosition = value;
}

int64_t TVSFSDiskFile::GetSize() {
  return FHandle ? FHandle->GetSize() : 0;
}

void TVSFSDiskFile::Close() {
  if (!FHandle) return;
  if (!FReadOnly) FHandle->Flush();
  FHandle.reset();
}

void TVSFSDiskFile::FlushBuffers() {
  if (FHandle) FHandle->Flush();
}

bool TVSFSDiskFile::Open(bool create) {
  FHandle = FEnv->Open(FFileName, create, FReadOnly, FExclusive);
  FPosition = 0;
  return FHandle != nullptr;
}

int32_t TVSFSDiskFile::Read(void* buffer, int32_t count) {
  // An error and end of file both report 0 and leave the position where it was.
  if (!FHandle || count <= 0) return 0;
  const int64_t done = FHandle->ReadAt(buffer, count, FPosition);
  if (done <= 0) return 0;
  FPosition += done;
  return static_cast<int32_t>(done);
}

int64_t TVSFSDiskFile::ReadV(const iovec* slices, int count) {
  if (!FHandle || count <= 0) return 0;
  const int64_t done = FHandle->ReadAtV(slices, count, FPosition);
  if (done <= 0) return 0;
  FPosition += done;
  return done;
}

int64_t TVSFSDiskFile::Seek(int64_t offset, uint16_t origin) {
  // A negative target is ignored and the current position returned.
  const int64_t target = SeekTarget(FPosition, offset, origin, [&] { return GetSize(); });
  if (target >= 0) FPosition = target;
  return FPosition;
}

int32_t TVSFSDiskFile::Write(const void* buffer, int32_t count) {
  if (!FHandle || FReadOnly) return 0;
  if (count == 0) {
    FHandle->SetSize(FPosition);
    return 0;
  }
  if (count < 0) return 0;
  const int64_t done = FHandle->WriteAt(buffer, count, FPosition);
  if (done <= 0) return 0;
  FPosition += done;
  return static_cast<int32_t>(done);
}

int64_t TVSFSDiskFile::WriteV(const iovec* slices, int count) {
  if (!FHandle || FReadOnly || count <= 0) return 0;
  const int64_t done = FHandle->WriteAtV(slices, count, FPosition);
  if (done <= 0) return 0;
  FPosition += done;
  return done;
}

}  // namespace dbengine
