#pragma once
// A file-system environment that wraps another one and injects the failures a
// container must survive: a disk that fills up after a number of bytes, short
// writes, a read-only medium, and failing reads. Meant for tests of the
// container layers; it changes nothing unless a fault is armed.
//
// Ownership: the base environment is not owned. Files opened through this
// environment must not outlive it. Thread-safety: none.

#include <cstdint>
#include <memory>
#include <string>

#include "dbengine/storage/container/VSFSEnv.h"

namespace dbengine {

class TFaultInjectingEnv : public TVSFSEnv {
 public:
  explicit TFaultInjectingEnv(TVSFSEnv* base = nullptr);

  // Files may grow by `bytes` more in total (writes past the end and size
  // increases); beyond that a write transfers what fits and fails, and a
  // SetSize that grows fails. Negative: unlimited.
  void SetDiskFullAfter(int64_t bytes) { FGrowthBudget = bytes; }
  // The next `count` writes (after `skip` further writes) transfer only half
  // of what they are asked (at least one byte less).
  void SetShortWrites(int32_t count, int32_t skip = 0) {
    FShortWrites = count;
    FShortWriteSkip = skip;
  }
  // After `skip` further writes the disk is full: every write and every
  // growth fails until Reset. Negative: never.
  void SetFailWritesAfter(int32_t skip) { FFailWritesAfter = skip; }
  // Writes, size changes and opens for writing fail.
  void SetReadOnly(bool value) { FReadOnly = value; }
  // Reads fail after `skip` further reads. Negative: never.
  void SetFailReadsAfter(int32_t skip) { FFailReadsAfter = skip; }
  // The copy of a container's last write (LastWriteCopy.h) goes out before
  // every container write. The faults above are aimed at the container's own
  // writes and spare the copy (nor count its writes), unless it is asked to
  // meet them too; a read-only medium refuses it always. Taken at a file's open.
  void SetFaultCopies(bool value) { FFaultCopies = value; }
  void Reset();

  int32_t WriteCalls() const { return FWriteCalls; }
  int32_t FlushCalls() const { return FFlushCalls; }

  std::unique_ptr<IVSFSRawFile> Open(const std::string& name, bool create, bool readOnly,
                                     bool exclusive) override;
  bool FileExists(const std::string& name) override { return FBase->FileExists(name); }
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool CopyFile(const std::string& source, const std::string& target) override;
  bool LinkFile(const std::string& name, const std::string& linkName) override;
  bool ReplaceFile(const std::string& oldName, const std::string& newName) override;
  bool SyncFolder(const std::string& path) override { return FBase->SyncFolder(path); }
  int64_t DiskFree(const std::string& path) override;
  int64_t MaxFileSize(const std::string& path) override { return FBase->MaxFileSize(path); }

 private:
  friend class FaultyRawFile;
  TVSFSEnv* FBase;
  int64_t FGrowthBudget = -1;
  int32_t FShortWrites = 0;
  int32_t FShortWriteSkip = 0;
  bool FReadOnly = false;
  int32_t FFailReadsAfter = -1;
  int32_t FFailWritesAfter = -1;
  int32_t FFlushCalls = 0;
  int32_t FWriteCalls = 0;
  bool FFaultCopies = false;
};

}  // namespace dbengine
