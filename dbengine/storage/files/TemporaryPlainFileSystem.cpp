#include "dbengine/storage/files/TemporaryPlainFileSystem.h"

#include <memory>

#include "dbengine/storage/files/DiskFile.h"

namespace dbengine {

TTemporaryPlainFileSystem::TTemporaryPlainFileSystem(const platform::AnsiString& name)
    : TDiskPlainFileSystem(name, fsmTemporary) {}

TAbstractFile* TTemporaryPlainFileSystem::OpenFile(const platform::AnsiString& fileName,
                                                   bool create, bool exclusive, bool readOnly) {
  if (TAbstractFile* open = GetOpenFile(fileName)) {
    if (create) open->SetSize(0);
    open->SetPosition(0);
    return open;
  }
  auto file = std::make_unique<TDiskFile>(this, fileName, readOnly, exclusive);
  file->SetTemporary(true);
  file->Open(create);
  return AddFile(std::move(file));
}

void TTemporaryPlainFileSystem::CloseFile(TAbstractFile* /*file*/) {}

bool TTemporaryPlainFileSystem::DeleteFile(const platform::AnsiString& fileName) {
  if (TAbstractFile* open = GetOpenFile(fileName)) {
    FreeFile(open);
    return !ExistsOnDisk(fileName);
  }
  return DeleteOnDisk(fileName);
}

bool TTemporaryPlainFileSystem::RenameFile(const platform::AnsiString& oldName,
                                           const platform::AnsiString& newName) {
  TAbstractFile* open = GetOpenFile(oldName);
  // The descriptor follows the file across the rename; only the path it is
  // deleted by on closing changes.
  if (!RenameOnDisk(open ? open->FileName() : oldName, newName)) return false;
  if (open) SetFileName(*open, newName);
  return true;
}

}  // namespace dbengine
