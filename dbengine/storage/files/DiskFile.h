#pragma once
// An engine file in a folder on disk (also the temporary files of a
// temporary store).
//
// Sharing: share modes become advisory flock locks, as everywhere in this
// project: an exclusive file takes LOCK_EX, any other LOCK_SH, both without
// waiting, so an exclusive open is refused while the file is open elsewhere
// (by another open in this process too) and every other open is refused
// while an exclusive holder has it. Two non-exclusive writers share the file.
//
// A file that nobody may write (no write permission bit) opens for reading
// only, as a file with the read-only attribute did, even for a privileged
// process.
//
// A temporary file is unlinked by Close and keeps its path while it is open,
// so its store can still test, rename and delete it by name.
//
// Ownership and thread-safety as TAbstractFile: owned by its plain file
// system, used under the caller's sections.

#include "dbengine/storage/files/AbstractFile.h"

namespace dbengine {

class TDiskPlainFileSystem;

class TDiskFile : public TAbstractFile {
 public:
  // Copies the folder of the owning store; does not open the file.
  TDiskFile(TDiskPlainFileSystem* fileSystem, const platform::AnsiString& fileName, bool readOnly,
            bool exclusive);
  ~TDiskFile() override;

  // Moves the position to newSize and ends the file there. Raises the
  // system's error ("System Error.  Code: ...") when the system refuses.
  void SetSize(int32_t newSize) override;
  // Flushes, closes; a temporary file is deleted.
  void Close() override;
  void FlushBuffers() override;
  // Writes reach the system at once.
  void WriteBuffers() override {}
  // Raises "Cannot create file \"<path>\"" or "Cannot open file \"<path>\"".
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  // A count of 0 cuts the file at the position and answers 0.
  int32_t Write(const void* buffer, int32_t count) override;

  // Folder + file name: the file's path on disk while it is open.
  platform::AnsiString FullPath() const { return FFolder + FFileName; }
  bool IsOpen() const { return FHandle >= 0; }

 private:
  bool TryOpen(bool create);
  // Closes the descriptor; a temporary file is deleted only when dropTemporary.
  void CloseHandle(bool dropTemporary);
  void Reopen() override;

  platform::AnsiString FFolder;  // ends in "/" or is empty (the current folder)
  int FHandle = -1;
  int64_t FPosition = 0;  // transfers are positional; no hidden file pointer
};

}  // namespace dbengine
