#pragma once
// An engine file inside a single-file container, reached through the
// container's handle-based file operations. Inner files live in the
// container's root.
//
// The container open mode follows the flags: 0xFFFF (fmCreate) when
// creating, otherwise 0 (read) or 2 (read-write) with 0x10 (exclusive) or
// 0x40 (shared): 0x10, 0x12, 0x40 or 0x42.
//
// In a container opened for reading only, every file opens read-only (the
// flag says so), as a disk file without write permission does.
//
// Ownership: owned by its container store; the container is not owned and
// must outlive the file (the store frees its files before its container).
// Thread-safety: none; the container is used under the engine's sections.

#include "dbengine/storage/files/AbstractFile.h"

namespace dbengine {

class TVSContainer;

class TVSFSFile : public TAbstractFile {
 public:
  TVSFSFile(TVSContainer* container, TAbstractPlainFileSystem* fileSystem,
            const platform::AnsiString& fileName, bool readOnly, bool exclusive);
  ~TVSFSFile() override;

  // Raises "TVSFSFile.SetSize - Cannot set the size of \"<name>\" to <n>
  // (error <code>)." when the container refuses (a full disk, a read-only
  // container), instead of leaving the caller with a file of another size.
  void SetSize(int32_t newSize) override;
  void Close() override;
  void FlushBuffers() override;
  // Raises "Cannot create file \"<inner path>\"" or "Cannot open file \"<inner path>\"".
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int32_t Write(const void* buffer, int32_t count) override;

  // The container open mode for the current flags (not creating).
  uint16_t OpenMode() const;
  int32_t Handle() const { return FHandle; }

 private:
  bool TryOpen(bool create);
  void Reopen() override;

  TVSContainer* FContainer;
  int32_t FHandle = -1;
};

}  // namespace dbengine
