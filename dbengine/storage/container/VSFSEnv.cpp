#include "dbengine/storage/container/VSFSEnv.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <limits>
#include <vector>

namespace dbengine {

int64_t IVSFSRawFile::ReadAtV(const iovec* slices, int count, int64_t offset) {
  return ReadSliceBySlice(slices, count, [&](void* buffer, int64_t length, int64_t done) {
    return ReadAt(buffer, length, offset + done);
  });
}

int64_t IVSFSRawFile::WriteAtV(const iovec* slices, int count, int64_t offset) {
  return WriteSliceBySlice(slices, count, [&](const void* buffer, int64_t length, int64_t done) {
    return WriteAt(buffer, length, offset + done);
  });
}

namespace {

// Runs a positional transfer until it is complete, at end of file or on an
// error; step(done) moves the bytes after the first `done` and returns what
// the system call gave.
template <typename Step>
int64_t TransferAll(int64_t count, Step step) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = step(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

// A vectored positional transfer run to completion: step(slices, count, done)
// moves the bytes after the first `done`. After a partial transfer the rest
// continues from a copy of the slice list, advanced past what moved.
template <typename Step>
int64_t TransferSlices(const iovec* slices, int count, Step step) {
  if (count <= 0) return 0;
  int64_t total = 0;
  for (int i = 0; i < count; ++i) total += static_cast<int64_t>(slices[i].iov_len);
  std::vector<iovec> rest;
  const iovec* at = slices;
  int left = count;
  return TransferAll(total, [&](int64_t done) -> ssize_t {
    if (done > 0) {
      int64_t skip = done;
      int first = 0;
      while (skip >= static_cast<int64_t>(slices[first].iov_len))
        skip -= static_cast<int64_t>(slices[first++].iov_len);
      rest.assign(slices + first, slices + count);
      rest[0].iov_base = static_cast<char*>(rest[0].iov_base) + skip;
      rest[0].iov_len -= static_cast<size_t>(skip);
      at = rest.data();
      left = count - first;
    }
    return step(at, std::min(left, IOV_MAX), done);
  });
}

class PosixRawFile final : public IVSFSRawFile {
 public:
  explicit PosixRawFile(int fd) : FFd(fd) {}
  ~PosixRawFile() override { ::close(FFd); }

  int64_t ReadAt(void* buffer, int64_t count, int64_t offset) override {
    auto* p = static_cast<char*>(buffer);
    return TransferAll(count, [&](int64_t done) {
      return ::pread(FFd, p + done, static_cast<size_t>(count - done), offset + done);
    });
  }

  int64_t WriteAt(const void* buffer, int64_t count, int64_t offset) override {
    const auto* p = static_cast<const char*>(buffer);
    return Written(offset, TransferAll(count, [&](int64_t done) {
                     return ::pwrite(FFd, p + done, static_cast<size_t>(count - done), offset + done);
                   }));
  }

  int64_t ReadAtV(const iovec* slices, int count, int64_t offset) override {
    // One slice needs no list: pread spares the kernel copying it in.
    if (count == 1) return ReadAt(slices[0].iov_base, static_cast<int64_t>(slices[0].iov_len), offset);
    return TransferSlices(slices, count, [&](const iovec* at, int n, int64_t done) {
      return ::preadv(FFd, at, n, offset + done);
    });
  }

  int64_t WriteAtV(const iovec* slices, int count, int64_t offset) override {
    return Written(offset, TransferSlices(slices, count, [&](const iovec* at, int n, int64_t done) {
                     return ::pwritev(FFd, at, n, offset + done);
                   }));
  }

  int64_t GetSize() override {
    struct stat st;
    return ::fstat(FFd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }

  bool SetSize(int64_t size) override {
    if (size < 0) return false;
    const int64_t old = GetSize();
    if (old >= 0 && size > old) {
      // Growth takes the blocks now: a file grown sparse would answer a full
      // disk only when its pages are written, long after the growth was
      // reported done. File systems that cannot reserve grow sparse.
      int rc;
      do rc = ::fallocate(FFd, 0, old, size - old);
      while (rc != 0 && errno == EINTR);
      if (rc == 0) return true;
      if (errno != EOPNOTSUPP && errno != ENOSYS) {
        // Blocks taken before the failure are given back with the size.
        while (::ftruncate(FFd, old) != 0 && errno == EINTR) {
        }
        return false;
      }
    }
    int rc;
    do rc = ::ftruncate(FFd, size);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
  }

  bool Flush() override {
    FUnstarted = 0;
    FLow = std::numeric_limits<int64_t>::max();
    FHigh = 0;
    return ::fdatasync(FFd) == 0;
  }

 private:
  // Every kWritebackStep bytes written, the kernel is asked to start writing
  // the span they lie in to the medium, without waiting for it. A table's
  // flush syncs everything written since the last one while every session
  // waits for the engine; with the pages already on their way, that sync
  // has little left to do (a server saving 60 MB of bodies a second stood
  // still for 80 ms at each flush). What reaches the medium, and when a
  // flush returns, is unchanged.
  static constexpr int64_t kWritebackStep = int64_t{1} << 20;
  int64_t Written(int64_t offset, int64_t bytes) {
    if (bytes <= 0) return bytes;
    FUnstarted += bytes;
    FLow = std::min(FLow, offset);
    FHigh = std::max(FHigh, offset + bytes);
    if (FUnstarted >= kWritebackStep) {
      ::sync_file_range(FFd, FLow, FHigh - FLow, SYNC_FILE_RANGE_WRITE);
      FUnstarted = 0;
      FLow = std::numeric_limits<int64_t>::max();
      FHigh = 0;
    }
    return bytes;
  }

  int FFd;
  int64_t FUnstarted = 0;  // bytes written since writeback was last started
  int64_t FLow = std::numeric_limits<int64_t>::max(), FHigh = 0;  // their span
};

// The byte every writer locks: past any size a file can reach, so it never
// meets a lock on the data.
constexpr off_t kWriterLockByte = std::numeric_limits<off_t>::max() - 1;

// Open-file-description lock: it belongs to this open (not the process), so
// two opens inside one process refuse each other just as two processes do,
// and it goes away with the descriptor.
bool TakeWriterLock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kWriterLockByte;
  lock.l_len = 1;
  int rc;
  do rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

std::string FolderOrSelf(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

class PosixEnv final : public TVSFSEnv {
 public:
  std::unique_ptr<IVSFSRawFile> Open(const std::string& name, bool create, bool readOnly,
                                     bool exclusive) override {
    int flags = O_CLOEXEC | (readOnly ? O_RDONLY : O_RDWR);
    if (create && !readOnly) flags |= O_CREAT;
    const int fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    // Sharing: an exclusive open locks everyone else out; any other open
    // takes a shared lock so that it refuses, and is refused by, an exclusive
    // holder. Writers also take a write lock on one byte far beyond any data,
    // so that two writers refuse each other while readers still get in. The
    // locks are taken before a created file is emptied, so creating over a
    // container that someone holds leaves it intact.
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 ||
        (!readOnly && !TakeWriterLock(fd))) {
      ::close(fd);
      return nullptr;
    }
    if (create && ::ftruncate(fd, 0) != 0) {
      ::close(fd);
      return nullptr;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return std::make_unique<PosixRawFile>(fd);
  }

  bool FileExists(const std::string& name) override {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
  }

  bool DeleteFile(const std::string& name) override { return ::unlink(name.c_str()) == 0; }

  bool RenameFile(const std::string& oldName, const std::string& newName) override {
    return ::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0;
  }

  bool CopyFile(const std::string& source, const std::string& target) override {
    std::error_code ec;
    return std::filesystem::copy_file(source, target,
                                      std::filesystem::copy_options::overwrite_existing, ec) &&
           !ec;
  }

  int64_t DiskFree(const std::string& path) override {
    struct statvfs st;
    if (::statvfs(FolderOrSelf(path).c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  }

  int64_t MaxFileSize(const std::string& path) override {
    struct statfs st;
    if (::statfs(FolderOrSelf(path).c_str(), &st) != 0) return 0;
    switch (static_cast<unsigned long>(st.f_type)) {
      case MSDOS_SUPER_MAGIC:
        return 0xFFFFFFFFLL;
      case ISOFS_SUPER_MAGIC:
        return 0;  // read-only media
      default:
        // Every writable POSIX file system the server runs on takes 64-bit sizes.
        return 0x7FFFFFFFFFFFFFFELL;
    }
  }
};

}  // namespace

TVSFSEnv* TVSFSEnv::Default() {
  static PosixEnv env;
  return &env;
}

int64_t AvailableMemory() {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  if (pages < 0 || size < 0) return -1;
  return static_cast<int64_t>(pages) * size;
}

}  // namespace dbengine
