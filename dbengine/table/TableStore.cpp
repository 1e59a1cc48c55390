/*
 * Implements TPlainTableStore by forwarding each file operation to the single plain file system it
 * holds, ignoring the store mode in every call. vzCopyFile is built here from two opens and a
 * stream copy, and SaveFile only reports success.
 */
#include "dbengine/table/TableStore.h"

namespace dbengine {

TAbstractFile* TPlainTableStore::OpenFile(const platform::AnsiString& fileName, TvzFileStoreMode,
                                          bool readOnly, bool exclusive, bool create) {
  // The file system takes the same flags in the opposite order: create, exclusive, readOnly.
  return FFileSystem.OpenFile(fileName, create, exclusive, readOnly);
}

void TPlainTableStore::CloseFile(TAbstractFile* file) {
  FFileSystem.CloseFile(file);
}

bool TPlainTableStore::vzFileExists(const platform::AnsiString& fileName, TvzFileStoreMode) {
  return FFileSystem.FileExists(fileName);
}

bool TPlainTableStore::vzDeleteFile(const platform::AnsiString& fileName, TvzFileStoreMode) {
  return FFileSystem.DeleteFile(fileName);
}

bool TPlainTableStore::vzRenameFile(const platform::AnsiString& oldName,
                                    const platform::AnsiString& newName, TvzFileStoreMode) {
  return FFileSystem.RenameFile(oldName, newName);
}

bool TPlainTableStore::vzCopyFile(const platform::AnsiString& fileName,
                                  const platform::AnsiString& newName,
                                  const platform::AnsiString& destination, TvzFileStoreMode) {
  if (!destination.empty()) return false;  // no other database is reachable from here
  TAbstractFile* source = nullptr;
  TAbstractFile* target = nullptr;
  bool ok = false;
  try {
    // In the file system's order: open existing (not create), shared, read-only.
    source = FFileSystem.OpenFile(fileName, false, false, true);
    // Creates the target writable and shared.
    target = FFileSystem.OpenFile(newName, true, false, false);
    // Rewinds so the copy starts from the source's first byte.
    source->Seek(0, soFromBeginning);
    target->CopyFrom(*source, 0);
    target->FlushBuffers();
    ok = true;
  } catch (const std::exception&) {
  }
  // Runs after success and after a caught failure alike; a failed open leaves its pointer null, so
  // only files that were opened get closed, target before source.
  if (target) FFileSystem.CloseFile(target);
  if (source) FFileSystem.CloseFile(source);
  return ok;
}

// Plain files are already in their store, so there is nothing to write and the result is always
// true.
bool TPlainTableStore::SaveFile(const platform::AnsiString&) {
  return true;
}

}  // namespace dbengine
