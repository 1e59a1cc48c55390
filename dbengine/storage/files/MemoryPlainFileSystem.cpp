/*
 * Keeps each memory file as an entry in the base store's list of open files, so that list is the
 * store's whole content. Existence, renaming and listing all look there, and only DeleteFile
 * (through FreeFile) or the store's end takes a file out. OpenFile hands back an existing entry
 * before it makes a new TMemoryFile.
 */
#include "dbengine/storage/files/MemoryPlainFileSystem.h"

#include <memory>

#include "dbengine/storage/files/MemoryFile.h"
#include "platform/Paths.h"

namespace dbengine {

TMemoryPlainFileSystem::TMemoryPlainFileSystem(const platform::AnsiString& name)
    : TAbstractPlainFileSystem(name, fsmInMemory) {}

TAbstractFile* TMemoryPlainFileSystem::OpenFile(const platform::AnsiString& fileName, bool create,
                                                bool exclusive, bool readOnly) {
  if (TAbstractFile* open = GetOpenFile(fileName)) {
    if (create) open->SetSize(0);
    open->SetPosition(0);
    open->SetReadOnly(readOnly);
    return open;
  }
  auto file = std::make_unique<TMemoryFile>(this, fileName, readOnly, exclusive);
  // The file is opened before it is added: without create, Open raises, so a name that was never
  // created leaves nothing registered.
  file->Open(create);
  return AddFile(std::move(file));
}

void TMemoryPlainFileSystem::CloseFile(TAbstractFile* /*file*/) {}

bool TMemoryPlainFileSystem::DeleteFile(const platform::AnsiString& fileName) {
  TAbstractFile* open = GetOpenFile(fileName);
  if (!open) return false;
  FreeFile(open);
  return true;
}

bool TMemoryPlainFileSystem::RenameFile(const platform::AnsiString& oldName,
                                        const platform::AnsiString& newName) {
  TAbstractFile* open = GetOpenFile(oldName);
  if (!open) return false;
  // Two files of one name: the second could never be found again.
  const TAbstractFile* other = GetOpenFile(newName);
  // A new name that finds this same file again is accepted.
  if (other && other != open) return false;
  SetFileName(*open, newName);
  return true;
}

bool TMemoryPlainFileSystem::FileExists(const platform::AnsiString& fileName) {
  return GetOpenFile(fileName) != nullptr;
}

void TMemoryPlainFileSystem::GetFilesListByExt(const platform::AnsiString& extension,
                                               platform::TStringList& list) {
  list.Clear();
  // Both sides go through FileNameKey, so extensions match the way names do.
  const platform::AnsiString wanted = FileNameKey(extension);
  for (int i = 0; i < OpenFileCount(); ++i) {
    const platform::AnsiString& name = FileAt(i)->FileName();
    if (FileNameKey(platform::ExtractFileExt(name)) == wanted) list.Add(name);
  }
}

}  // namespace dbengine
