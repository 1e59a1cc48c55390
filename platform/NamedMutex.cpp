/*
 * Takes a per-user named lock. The name is checked, LockFileName picks the folder, and a
 * non-blocking exclusive flock either keeps the descriptor in fd_ or closes it again. Release,
 * which the destructor also runs, unlocks only once.
 */
#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Paths.h"

namespace platform {

std::string TNamedMutex::LockFileName(const std::string& name) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  struct stat st;
  if (run && *run == '/' && ::stat(run, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::getuid()) {
    dir = IncludeTrailingPathDelimiter(run);
  } else {
    try {
      dir = UserTempFolder();
    } catch (const Exception&) {
      // An unusable temporary folder yields "", which the constructor treats as not acquired.
      return {};
    }
  }
  return dir + name + ".lock";
}

TNamedMutex::TNamedMutex(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return;
  const std::string file = LockFileName(name);
  if (file.empty()) return;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Only EWOULDBLOCK means another holder; any other flock failure leaves AlreadyExists false.
    alreadyExists_ = errno == EWOULDBLOCK;
    ::close(fd);
    return;
  }
  fd_ = fd;
}

TNamedMutex::~TNamedMutex() {
  Release();
}

void TNamedMutex::Release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform
