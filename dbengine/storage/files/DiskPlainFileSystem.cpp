#include "dbengine/storage/files/DiskPlainFileSystem.h"

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "dbengine/storage/files/DiskFile.h"
#include "platform/Paths.h"

namespace dbengine {

namespace {

// Calls visit with the system name of every entry of the folder that is not
// itself a folder, in the folder's order. An entry that cannot be examined (a
// dangling symbolic link, one the process may not stat) counts as a file and
// never ends the walk early.
template <typename Visit>
void ForEachFolderFile(const platform::AnsiString& folder, Visit visit) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? "." : platform::ToSysPath(folder), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) continue;
    visit(it->path().filename().string());
  }
}

}  // namespace

platform::AnsiString StoreFolder(const platform::AnsiString& name) {
  const platform::AnsiString folder = platform::ToForwardSlashes(name);
  // A trail byte is never 0x2F, so a final '/' is always a separator.
  return folder.empty() ? folder : platform::IncludeTrailingPathDelimiter(folder);
}

TDiskPlainFileSystem::TDiskPlainFileSystem(const platform::AnsiString& name,
                                           TvzFileStoreMode storeMode)
    : TAbstractPlainFileSystem(name, storeMode), FFolder(StoreFolder(name)) {}

TAbstractFile* TDiskPlainFileSystem::OpenFile(const platform::AnsiString& fileName, bool create,
                                              bool exclusive, bool readOnly) {
  if (!IsPlainName(fileName)) RaiseRefusedName(fileName, create);
  if (GetOpenFile(fileName))
    throw platform::Exception("TDiskPlainFileSystem.OpenFile - File \"" + FFolder + fileName +
                              "\" is already open.");
  auto file = std::make_unique<TDiskFile>(this, OnDiskName(fileName), readOnly, exclusive);
  file->Open(create);
  return AddFile(std::move(file));
}

void TDiskPlainFileSystem::CloseFile(TAbstractFile* file) {
  FreeFile(file);
}

bool TDiskPlainFileSystem::DeleteFile(const platform::AnsiString& fileName) {
  if (!IsPlainName(fileName) || GetOpenFile(fileName)) return false;
  return DeleteOnDisk(OnDiskName(fileName));
}

bool TDiskPlainFileSystem::RenameFile(const platform::AnsiString& oldName,
                                      const platform::AnsiString& newName) {
  if (!IsPlainName(oldName) || !IsPlainName(newName)) return false;
  if (GetOpenFile(oldName) || GetOpenFile(newName)) return false;
  return RenameOnDisk(OnDiskName(oldName), newName);
}

bool TDiskPlainFileSystem::FileExists(const platform::AnsiString& fileName) {
  return IsPlainName(fileName) && ExistsOnDisk(OnDiskName(fileName));
}

bool TDiskPlainFileSystem::IsPlainName(const platform::AnsiString& fileName) {
  if (fileName.empty() || fileName == "." || fileName == "..") return false;
  // ToForwardSlashes turns every '\' that is a separator into '/' and keeps
  // the 0x5C trail byte of a two-byte character.
  return platform::ToForwardSlashes(fileName).find('/') == platform::AnsiString::npos;
}

void TDiskPlainFileSystem::RaiseRefusedName(const platform::AnsiString& fileName,
                                            bool create) const {
  throw platform::Exception((create ? "Cannot create file \"" : "Cannot open file \"") + FFolder +
                            fileName + "\"");
}

platform::AnsiString TDiskPlainFileSystem::OnDiskName(const platform::AnsiString& fileName) const {
  if (ExistsOnDisk(fileName)) return fileName;
  platform::AnsiString found = FindFolded(fileName, platform::AnsiString());
  return found.empty() ? fileName : found;
}

platform::AnsiString TDiskPlainFileSystem::FindFolded(const platform::AnsiString& fileName,
                                                      const platform::AnsiString& except) const {
  const platform::AnsiString key = FileNameKey(fileName);
  platform::AnsiString best;
  ForEachFolderFile(FFolder, [&](const std::string& sysName) {
    const platform::AnsiString name = platform::FromSysPath(sysName);
    // A name the code page cannot spell comes back altered; it can be
    // neither found nor opened by its code-page name.
    if (platform::ToSysPath(name) != sysName) return;
    if (name == except || FileNameKey(name) != key) return;
    if (best.empty() || name < best) best = name;
  });
  return best;
}

bool TDiskPlainFileSystem::DeleteOnDisk(const platform::AnsiString& diskName) const {
  return platform::DeleteFile(FFolder + diskName);
}

bool TDiskPlainFileSystem::RenameOnDisk(const platform::AnsiString& diskName,
                                        const platform::AnsiString& newName) const {
  // Another file answering to the new name would be out of reach after it.
  if (!FindFolded(newName, diskName).empty()) return false;
  return ::renameat2(AT_FDCWD, platform::ToSysPath(FFolder + diskName).c_str(), AT_FDCWD,
                     platform::ToSysPath(FFolder + newName).c_str(), RENAME_NOREPLACE) == 0;
}

bool TDiskPlainFileSystem::ExistsOnDisk(const platform::AnsiString& diskName) const {
  return platform::FileExists(FFolder + diskName);
}

void TDiskPlainFileSystem::GetFilesListByExt(const platform::AnsiString& extension,
                                             platform::TStringList& list) {
  list.Clear();
  const platform::AnsiString wanted = FileNameKey(extension);
  ForEachFolderFile(FFolder, [&](const std::string& sysName) {
    const platform::AnsiString name = platform::FromSysPath(sysName);
    if (!extension.empty() && FileNameKey(platform::ExtractFileExt(name)) != wanted) return;
    list.Add(platform::ChangeFileExt(name, ""));
  });
  // A folder listing has no order of its own; callers show the names as
  // they come, so they come sorted.
  list.Sort();
}

}  // namespace dbengine
