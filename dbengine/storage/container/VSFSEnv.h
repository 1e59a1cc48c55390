#pragma once
// The one seam between the container's physical file and the operating system.
// Everything the volume layer does to disk goes through a TVSFSEnv: opening a
// raw file, positional reads and writes, sizing, flushing, locking, and the
// by-name operations (exists, delete, rename, copy, free space). Tests swap in
// a fault-injecting environment without touching the code above it.
//
// Thread-safety: an IVSFSRawFile is used by one thread at a time (the engine
// serialises container access). TVSFSEnv::Default() is safe to call from any
// thread; the POSIX environment keeps no mutable state.

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string>

namespace dbengine {

// One open operating-system file. Transfers are positional: no hidden file
// pointer, so a transfer never depends on where an earlier one stopped.
class IVSFSRawFile {
 public:
  virtual ~IVSFSRawFile() = default;
  // Bytes transferred (fewer at end of file or on a short transfer), -1 on error.
  virtual int64_t ReadAt(void* buffer, int64_t count, int64_t offset) = 0;
  // Scatter read: the bytes from `offset` on fill the slices in order, so
  // page headers and page data land where they belong in one transfer. Counts
  // as one read. Bytes transferred (fewer at end of file), -1 on error. The
  // default reads slice by slice.
  virtual int64_t ReadAtV(const iovec* slices, int count, int64_t offset);
  virtual int64_t WriteAt(const void* buffer, int64_t count, int64_t offset) = 0;
  // Gather write: the slices go out in order from `offset` on, so that page
  // headers and the caller's data need no copy into one buffer. Counts as one
  // write. Bytes transferred (fewer on a short transfer), -1 on error. The
  // default writes slice by slice.
  virtual int64_t WriteAtV(const iovec* slices, int count, int64_t offset);
  // Current size in bytes, -1 on error.
  virtual int64_t GetSize() = 0;
  // Grows (with zero bytes) or cuts the file; false when the system refuses.
  virtual bool SetSize(int64_t size) = 0;
  virtual bool Flush() = 0;
};

// Scatter read done one slice after the other: readOne(buffer, length, done)
// reads one slice and returns its bytes (negative on error). Stops at a short
// or failed slice; returns the bytes read, -1 when nothing could be read.
template <typename ReadOne>
int64_t ReadSliceBySlice(const iovec* slices, int count, ReadOne readOne) {
  int64_t done = 0;
  for (int i = 0; i < count; ++i) {
    const auto want = static_cast<int64_t>(slices[i].iov_len);
    const int64_t n = readOne(slices[i].iov_base, want, done);
    if (n < 0) return done > 0 ? done : -1;
    done += n;
    if (n < want) break;
  }
  return done;
}

// Gather write done one slice after the other, stopping like ReadSliceBySlice.
template <typename WriteOne>
int64_t WriteSliceBySlice(const iovec* slices, int count, WriteOne writeOne) {
  int64_t done = 0;
  for (int i = 0; i < count; ++i) {
    const auto want = static_cast<int64_t>(slices[i].iov_len);
    const int64_t n = writeOne(static_cast<const void*>(slices[i].iov_base), want, done);
    if (n < 0) return done > 0 ? done : -1;
    done += n;
    if (n < want) break;
  }
  return done;
}

class TVSFSEnv {
 public:
  virtual ~TVSFSEnv() = default;

  // Opens `name`. create: a new empty file (an existing one is emptied);
  // otherwise only an existing file opens. readOnly: no writes. exclusive:
  // nobody else may have the file open (an exclusive lock); otherwise the file
  // is shared with readers and writers, except that a writer refuses, and is
  // refused by, another writer and an exclusive holder. Readers never refuse
  // a non-exclusive opener.
  // Returns null when the file cannot be opened or locked.
  virtual std::unique_ptr<IVSFSRawFile> Open(const std::string& name, bool create, bool readOnly,
                                             bool exclusive) = 0;
  virtual bool FileExists(const std::string& name) = 0;
  virtual bool DeleteFile(const std::string& name) = 0;
  // Never replaces an existing target: false when `newName` exists.
  virtual bool RenameFile(const std::string& oldName, const std::string& newName) = 0;
  // Replaces an existing target.
  virtual bool CopyFile(const std::string& source, const std::string& target) = 0;
  // Gives the file `name` the second name `linkName` (one file under two
  // names, as a hard link). Never replaces: false when `linkName` exists or
  // the file system has no such links.
  virtual bool LinkFile(const std::string& name, const std::string& linkName);
  // Moves `oldName` to `newName`, replacing a file of that name in one step:
  // at every instant `newName` names the one file or the other. False when
  // the system cannot (nothing changed then).
  virtual bool ReplaceFile(const std::string& oldName, const std::string& newName);
  // Brings the names made, moved and removed in the folder of `path` to the
  // medium, so they survive a crash; true when done or not needed.
  virtual bool SyncFolder(const std::string& path);
  // Bytes free for an unprivileged caller on the file system that holds
  // `path` (or its folder when it does not exist yet); -1 when unknown.
  virtual int64_t DiskFree(const std::string& path) = 0;
  // Largest single file the file system holding `path` accepts; 0 when unknown.
  virtual int64_t MaxFileSize(const std::string& path) = 0;

  // The POSIX environment (pread/pwrite/ftruncate/fsync, flock for sharing).
  static TVSFSEnv* Default();
};

// Free bytes of memory available to the process (for in-memory containers).
int64_t AvailableMemory();

}  // namespace dbengine
