#include "dbengine/storage/files/TemporaryPlainFileSystem.h"

#include <memory>

#include "dbengine/storage/files/DiskFile.h"

namespace dbengine {

TTemporaryPlainFileSystem::TTemporaryPlainFileSystem(const platform::AnsiString& name)
    : TDiskPlainFileSystem(name, fsmTemporary) {}

TAbstractFile* TTemporaryPlainFileSystem::OpenFile(const platform::AnsiString& fileName,
                                                   bool create, bool exclusive, bool readOnly) {
  if (!IsPlainName(fileName)) RaiseRefusedName(fileName, create);
  if (TAbstractFile* open = GetOpenFile(fileName)) {
    if (create) open->SetSize(0);
    open->SetPosition(0);
    return open;
  }
  auto file = std::make_unique<TDiskFile>(this, OnDiskName(fileName), readOnly, exclusive);
  file->SetTemporary(true);
  file->Open(create);
  return AddFile(std::move(file));
}

void TTemporaryPlainFileSystem::CloseFile(TAbstractFile* /*file*/) {}

bool TTemporaryPlainFileSystem::DeleteFile(const platform::AnsiString& fileName) {
  if (!IsPlainName(fileName)) return false;
  if (TAbstractFile* open = GetOpenFile(fileName)) {
    // The file's own name: another file may answer to the caller's spelling.
    const platform::AnsiString diskName = open->FileName();
    FreeFile(open);
    return !ExistsOnDisk(diskName);
  }
  return DeleteOnDisk(OnDiskName(fileName));
}

bool TTemporaryPlainFileSystem::RenameFile(const platform::AnsiString& oldName,
                                           const platform::AnsiString& newName) {
  if (!IsPlainName(oldName) || !IsPlainName(newName)) return false;
  TAbstractFile* open = GetOpenFile(oldName);
  // Two open files of one name: the second could never be found again.
  const TAbstractFile* other = GetOpenFile(newName);
  if (other && other != open) return false;
  // The descriptor follows the file across the rename; only the path it is
  // deleted by on closing changes.
  if (!RenameOnDisk(open ? open->FileName() : OnDiskName(oldName), newName)) return false;
  if (open) SetFileName(*open, newName);
  return true;
}

}  // namespace dbengine
