#include "dbengine/storage/files/DiskFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "dbengine/storage/files/DiskPlainFileSystem.h"
#include "platform/Paths.h"

namespace dbengine {

namespace {

[[noreturn]] void RaiseOSError(int error) {
  throw platform::Exception("System Error.  Code: " + std::to_string(error) + ".\r\n" +
                            std::strerror(error));
}

// ftruncate, going on after an interruption. Answers its result.
int Truncate(int fd, int64_t size) {
  int rc;
  do rc = ::ftruncate(fd, static_cast<off_t>(size));
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Moves count bytes at position through pread or pwrite, going on after
// interrupted and partial transfers. Answers the bytes moved, fewer at the end
// of the file or on a failure after some moved, -1 when the first transfer fails.
template <typename Transfer>
int32_t TransferAll(int32_t count, int64_t position, Transfer transfer) {
  int32_t done = 0;
  while (done < count) {
    const ssize_t n = transfer(done, static_cast<size_t>(count - done),
                               static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done == 0) return -1;
      break;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

}  // namespace

TDiskFile::TDiskFile(TDiskPlainFileSystem* fileSystem, const platform::AnsiString& fileName,
                     bool readOnly, bool exclusive)
    : TAbstractFile(fileSystem, fileName, readOnly, exclusive), FFolder(fileSystem->Folder()) {}

TDiskFile::~TDiskFile() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the data went to the system already.
  }
}

void TDiskFile::Reopen() {
  const int64_t position = FPosition;
  // Closing for a reopen must not delete a temporary file under our feet.
  CloseHandle(false);
  Open(false);
  FPosition = position;
}

void TDiskFile::SetSize(int32_t newSize) {
  CheckSize(newSize, "TDiskFile.SetSize");
  FPosition = newSize;
  if (Truncate(FHandle, newSize) != 0) RaiseOSError(errno);
}

void TDiskFile::Close() {
  CloseHandle(true);
}

void TDiskFile::CloseHandle(bool dropTemporary) {
  if (FHandle < 0) return;
  // A temporary file is about to vanish; forcing it to the disk first is wasted work.
  if (!FTemporary) FlushBuffers();
  ::close(FHandle);
  FHandle = -1;
  if (FTemporary && dropTemporary) platform::DeleteFile(FullPath());
}

void TDiskFile::FlushBuffers() {
  ::fdatasync(FHandle);
}

bool TDiskFile::TryOpen(bool create) {
  const std::string path = platform::ToSysPath(FullPath());
  // Creating empties the file, which needs write access whatever the flag says.
  int flags = O_CLOEXEC | (FReadOnly && !create ? O_RDONLY : O_RDWR);
  if (create) flags |= O_CREAT;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return false;
  struct stat st;
  // A file nobody may write stands for the read-only attribute, which binds
  // a privileged process too. The file is emptied only after the lock is
  // ours, so creating over a file that someone holds leaves it intact.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ((create || !FReadOnly) && (st.st_mode & 0222) == 0) ||
      ::flock(fd, (FExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 ||
      (create && Truncate(fd, 0) != 0)) {
    ::close(fd);
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  FHandle = fd;
  FPosition = 0;
  return true;
}

void TDiskFile::Open(bool create) {
  OpenWithReadOnlyFallback(create, FullPath(), [this](bool c) { return TryOpen(c); });
}

int32_t TDiskFile::Read(void* buffer, int32_t count) {
  auto* p = static_cast<char*>(buffer);
  const int32_t done = TransferAll(count, FPosition, [&](int32_t at, size_t n, off_t offset) {
    return ::pread(FHandle, p + at, n, offset);
  });
  if (done > 0) FPosition += done;
  return done;
}

int32_t TDiskFile::Seek(int32_t offset, uint16_t origin) {
  int64_t base = FPosition;
  if (origin == soFromBeginning) {
    base = 0;
  } else if (origin == soFromEnd) {
    struct stat st;
    if (::fstat(FHandle, &st) != 0) RaiseOSError(errno);
    base = st.st_size;
  }
  const int32_t target = CheckedSeekTarget(base, offset, origin, "TDiskFile.Seek");
  FPosition = target;
  return target;
}

int32_t TDiskFile::Write(const void* buffer, int32_t count) {
  if (count == 0) {
    Truncate(FHandle, FPosition);
    return 0;
  }
  if (count < 0) return 0;
  CheckWriteEnd(FPosition, count, "TDiskFile.Write");
  const auto* p = static_cast<const char*>(buffer);
  const int32_t done = TransferAll(count, FPosition, [&](int32_t at, size_t n, off_t offset) {
    return ::pwrite(FHandle, p + at, n, offset);
  });
  if (done > 0) FPosition += done;
  return done;
}

}  // namespace dbengine
