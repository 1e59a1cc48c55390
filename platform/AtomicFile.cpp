/*
 * Saves a whole file by writing a hidden temporary beside the target, setting its mode, flushing
 * and closing it, then renaming or hard-linking it to the target's name and flushing the folder.
 * Each failure after the temporary exists removes it and leaves errno as the failing step set it.
 * The TSaveCrash cases stop at chosen points with EINTR and leave the temporary as it stood.
 * ReadWholeFile reads in 16 KB pieces, retrying reads cut short by EINTR.
 */
#include "platform/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Streams.h"

namespace platform {
namespace {

// The folder keeps its trailing slash so a name can be joined to it directly: "/d/f.txt" gives
// "/d/".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// A rename is only durable once the folder's entry is on the disk.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// unlink may change errno, so the saved error is put back after it.
bool Fail(const std::string& temp, int error) {
  ::unlink(temp.c_str());
  errno = error;
  return false;
}

}  // namespace

bool SaveFileAtomically(const std::string& path, std::string_view bytes,
                        const TSaveOptions& options) {
  if (path.empty() || path.back() == '/') {
    errno = EINVAL;
    return false;
  }
  const std::string folder = FolderOf(path);
  const std::size_t slash = path.find_last_of('/');
  // "/d/f.txt" gives "/d/.f.txt.save.XXXXXX"; mkostemp replaces the six X's with a unique suffix,
  // which is why two savers never share a temporary.
  std::string temp =
      folder + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".save.XXXXXX";
  mode_t mode = options.mode;
  struct stat old {};
  if (options.keepMode && ::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;

  if (options.crash == TSaveCrash::kAfterPartialWrite) {
    WriteFully(fd, bytes.data(), std::min(options.partialBytes, bytes.size()));
    ::close(fd);
    errno = EINTR;
    return false;
  }
  bool ok = WriteFully(fd, bytes.data(), bytes.size()) == bytes.size() && ::fchmod(fd, mode) == 0;
  // Taken now, before later calls can change errno.
  int error = errno;
  if (ok && options.crash == TSaveCrash::kBeforeSync) {
    ::close(fd);
    errno = EINTR;
    return false;
  }
  ok = ok && ::fsync(fd) == 0;
  if (!ok) error = errno;
  // A failed close counts only when nothing failed before, so the first error is the one reported.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) return Fail(temp, error);
  if (options.crash == TSaveCrash::kBeforeRename) {
    errno = EINTR;
    return false;
  }

  if (options.replace) {
    if (::rename(temp.c_str(), path.c_str()) != 0) return Fail(temp, errno);
  } else {
    // A hard link fails when the name exists, so an existing file is never
    // replaced, not even by a racing creator.
    if (::link(temp.c_str(), path.c_str()) != 0) return Fail(temp, errno);
    ::unlink(temp.c_str());
  }
  SyncFolder(folder);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace platform
