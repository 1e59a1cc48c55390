#include "dbengine/storage/files/AbstractPlainFileSystem.h"

#include <algorithm>
#include <utility>

#include "dbengine/storage/container/DirectoryIndex.h"

namespace dbengine {

platform::AnsiString FileNameKey(const platform::AnsiString& fileName) {
  // The container's directory rule: the trail byte of a two-byte character
  // may look like an ASCII capital and must not fold, or two distinct
  // Chinese names would meet.
  return FoldName(fileName);
}

TAbstractPlainFileSystem::TAbstractPlainFileSystem(const platform::AnsiString& name,
                                                   TvzFileStoreMode storeMode)
    : FName(name), FStoreMode(storeMode) {}

TAbstractPlainFileSystem::~TAbstractPlainFileSystem() {
  FreeAllFiles();
}

TAbstractFile* TAbstractPlainFileSystem::GetOpenFile(const platform::AnsiString& fileName) const {
  const platform::AnsiString key = FileNameKey(fileName);
  for (const auto& file : FFiles)
    if (FileNameKey(file->FileName()) == key) return file.get();
  return nullptr;
}

TAbstractFile* TAbstractPlainFileSystem::AddFile(std::unique_ptr<TAbstractFile> file) {
  FFiles.push_back(std::move(file));
  return FFiles.back().get();
}

void TAbstractPlainFileSystem::FreeFile(TAbstractFile* file) {
  auto it =
      std::find_if(FFiles.begin(), FFiles.end(),
                   [file](const std::unique_ptr<TAbstractFile>& f) { return f.get() == file; });
  if (it == FFiles.end()) return;
  // Out of the list before it closes, so the list never names a dying file.
  std::unique_ptr<TAbstractFile> doomed = std::move(*it);
  FFiles.erase(it);
}

void TAbstractPlainFileSystem::FreeAllFiles() {
  while (!FFiles.empty()) {
    std::unique_ptr<TAbstractFile> doomed = std::move(FFiles.back());
    FFiles.pop_back();
  }
}

}  // namespace dbengine
