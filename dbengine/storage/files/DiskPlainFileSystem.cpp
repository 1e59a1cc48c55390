#include "dbengine/storage/files/DiskPlainFileSystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "dbengine/storage/files/DiskFile.h"
#include "platform/Paths.h"

namespace dbengine {

platform::AnsiString StoreFolder(const platform::AnsiString& name) {
  platform::AnsiString folder = platform::ToForwardSlashes(name);
  // A trail byte is never 0x2F, so a final '/' is always a separator.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

TDiskPlainFileSystem::TDiskPlainFileSystem(const platform::AnsiString& name,
                                           TvzFileStoreMode storeMode)
    : TAbstractPlainFileSystem(name, storeMode), FFolder(StoreFolder(name)) {}

TAbstractFile* TDiskPlainFileSystem::OpenFile(const platform::AnsiString& fileName, bool create,
                                              bool exclusive, bool readOnly) {
  if (GetOpenFile(fileName))
    throw platform::Exception("TDiskPlainFileSystem.OpenFile - File \"" + FFolder + fileName +
                              "\" is already open.");
  auto file = std::make_unique<TDiskFile>(this, fileName, readOnly, exclusive);
  file->Open(create);
  return AddFile(std::move(file));
}

void TDiskPlainFileSystem::CloseFile(TAbstractFile* file) {
  FreeFile(file);
}

bool TDiskPlainFileSystem::DeleteFile(const platform::AnsiString& fileName) {
  if (GetOpenFile(fileName)) return false;
  return DeleteOnDisk(fileName);
}

bool TDiskPlainFileSystem::RenameFile(const platform::AnsiString& oldName,
                                      const platform::AnsiString& newName) {
  if (GetOpenFile(oldName)) return false;
  return RenameOnDisk(oldName, newName);
}

bool TDiskPlainFileSystem::FileExists(const platform::AnsiString& fileName) {
  return ExistsOnDisk(fileName);
}

bool TDiskPlainFileSystem::DeleteOnDisk(const platform::AnsiString& fileName) const {
  return ::unlink(platform::ToSysPath(FFolder + fileName).c_str()) == 0;
}

bool TDiskPlainFileSystem::RenameOnDisk(const platform::AnsiString& oldName,
                                        const platform::AnsiString& newName) const {
  return ::renameat2(AT_FDCWD, platform::ToSysPath(FFolder + oldName).c_str(), AT_FDCWD,
                     platform::ToSysPath(FFolder + newName).c_str(), RENAME_NOREPLACE) == 0;
}

bool TDiskPlainFileSystem::ExistsOnDisk(const platform::AnsiString& fileName) const {
  return platform::FileExists(FFolder + fileName);
}

void TDiskPlainFileSystem::GetFilesListByExt(const platform::AnsiString& extension,
                                             platform::TStringList& list) {
  list.Clear();
  const platform::AnsiString wanted = FileNameKey(extension);
  std::error_code ec;
  std::filesystem::directory_iterator it(FFolder.empty() ? "." : platform::ToSysPath(FFolder), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    const platform::AnsiString name = platform::FromSysPath(it->path().filename().string());
    if (!extension.empty() && FileNameKey(platform::ExtractFileExt(name)) != wanted) continue;
    list.Add(platform::ChangeFileExt(name, ""));
  }
  // A folder listing has no order of its own here; the original system's
  // file systems answered names in order, and callers show them as they come.
  list.Sort();
}

}  // namespace dbengine
