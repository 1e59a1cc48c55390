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
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/Threads.h"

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

// Starts the kernel's writeback of spans that writers hand it, on a thread
// of its own, so that neither the writer nor those waiting for it pay for
// the start (a table's writes happen under the engine's lock). A start is
// only a hint: what reaches the medium, and when a sync returns, is the
// same without it. Safe from any thread: one mutex guards the queue and the
// descriptor being worked on; the thread runs for the rest of the process.
class TWritebackStarter {
 public:
  static TWritebackStarter& Instance() {
    // Never destroyed: files may be closed during the process's exit.
    static auto* starter = new TWritebackStarter;
    return *starter;
  }

  void Start(int fd, int64_t low, int64_t high) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      auto [it, added] = FQueue.try_emplace(fd, low, high);
      if (!added) it->second = {std::min(it->second.first, low), std::max(it->second.second, high)};
      if (!FThread.Joinable()) {
        // A hint never fails a write: without a thread there is none.
        try {
          FThread = platform::Thread(std::function<void()>([this] { Run(); }));
        } catch (const std::system_error&) {
          FQueue.clear();
          return;
        }
      }
    }
    FWork.notify_one();
  }

  // Before fd is closed: nothing queued for it starts later, and a start
  // under way on it ends first, so a start never meets another file that
  // reuses the number.
  void Forget(int fd) {
    std::unique_lock<std::mutex> lock(FMutex);
    FQueue.erase(fd);
    FIdle.wait(lock, [&] { return FBusy != fd; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
      FWork.wait(lock, [&] { return !FQueue.empty(); });
      const auto [fd, span] = *FQueue.begin();
      FQueue.erase(FQueue.begin());
      FBusy = fd;
      lock.unlock();
      ::sync_file_range(fd, span.first, span.second - span.first, SYNC_FILE_RANGE_WRITE);
      lock.lock();
      FBusy = -1;
      FIdle.notify_all();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWork, FIdle;
  std::map<int, std::pair<int64_t, int64_t>> FQueue;  // descriptor -> span to start
  int FBusy = -1;
  platform::Thread FThread;
};

class PosixRawFile final : public IVSFSRawFile {
 public:
  explicit PosixRawFile(int fd) : FFd(fd) {}
  ~PosixRawFile() override {
    if (FHinted) TWritebackStarter::Instance().Forget(FFd);
    ::close(FFd);
  }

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
    FSynced = true;
    FUnstarted = {};
    return ::fdatasync(FFd) == 0;
  }

 private:
  // Every kWritebackStep bytes written, the kernel is asked to start writing
  // the span they lie in to the medium (TWritebackStarter), without waiting
  // for it. A table's flush syncs everything written since the last one while every session
  // waits for the engine; with the pages already on their way, that sync
  // has little left to do (a server saving 60 MB of bodies a second stood
  // still for 80 ms at each flush). What reaches the medium, and when a
  // flush returns, is unchanged. Only a file that was synced before is
  // helped so: its writes will be synced again, and the start only brings
  // that work forward; a file written without syncs is left to the kernel's
  // own writeback, which also spares pages rewritten soon after from
  // waiting for their write to the medium.
  static constexpr int64_t kWritebackStep = int64_t{1} << 20;
  int64_t Written(int64_t offset, int64_t bytes) {
    if (bytes <= 0) return bytes;
    FUnstarted.Bytes += bytes;
    FUnstarted.Low = std::min(FUnstarted.Low, offset);
    FUnstarted.High = std::max(FUnstarted.High, offset + bytes);
    if (FSynced && FUnstarted.Bytes >= kWritebackStep) {
      TWritebackStarter::Instance().Start(FFd, FUnstarted.Low, FUnstarted.High);
      FHinted = true;
      FUnstarted = {};
    }
    return bytes;
  }

  int FFd;
  bool FHinted = false;  // spans handed to the writeback starter
  bool FSynced = false;
  // The bytes written since writeback was last started, and their span.
  struct TUnstarted {
    int64_t Bytes = 0;
    int64_t Low = std::numeric_limits<int64_t>::max();
    int64_t High = 0;
  } FUnstarted;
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

  bool LinkFile(const std::string& name, const std::string& linkName) override {
    return ::link(name.c_str(), linkName.c_str()) == 0;
  }

  bool ReplaceFile(const std::string& oldName, const std::string& newName) override {
    return ::rename(oldName.c_str(), newName.c_str()) == 0;
  }

  bool SyncFolder(const std::string& path) override {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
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

bool TVSFSEnv::LinkFile(const std::string&, const std::string&) { return false; }
bool TVSFSEnv::ReplaceFile(const std::string&, const std::string&) { return false; }
bool TVSFSEnv::SyncFolder(const std::string&) { return true; }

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
