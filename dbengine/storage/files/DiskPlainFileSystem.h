#pragma once
// The store of a database kept as files in a folder on disk.
//
// The folder is the name given with "\" read as "/" and a "/" appended
// unless it ends in one already; an empty name is the current folder.
// A name open in this store is neither deleted nor renamed (false), as the
// original system's open files refused both.
//
// Ownership and thread-safety: see TAbstractPlainFileSystem.

#include "dbengine/storage/files/AbstractPlainFileSystem.h"

namespace dbengine {

class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TDiskPlainFileSystem(const platform::AnsiString& name,
                                TvzFileStoreMode storeMode = fsmDisk);

  // A name already open raises "TDiskPlainFileSystem.OpenFile - File
  // \"<folder + name>\" is already open."; otherwise a new TDiskFile, opened
  // (created when create) and kept in the list.
  TAbstractFile* OpenFile(const platform::AnsiString& fileName, bool create, bool exclusive,
                          bool readOnly) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const platform::AnsiString& fileName) override;
  // Never replaces an existing file of the new name.
  bool RenameFile(const platform::AnsiString& oldName,
                  const platform::AnsiString& newName) override;
  bool FileExists(const platform::AnsiString& fileName) override;
  // The names of the files (not folders) of the folder, without their
  // extension, in case-insensitive order.
  void GetFilesListByExt(const platform::AnsiString& extension,
                         platform::TStringList& list) override;

  // Ends in "/" or is empty.
  const platform::AnsiString& Folder() const { return FFolder; }

 protected:
  // The operations on disk by name, shared with the temporary store.
  bool DeleteOnDisk(const platform::AnsiString& fileName) const;
  bool RenameOnDisk(const platform::AnsiString& oldName, const platform::AnsiString& newName) const;
  bool ExistsOnDisk(const platform::AnsiString& fileName) const;

 private:
  platform::AnsiString FFolder;
};

// The folder a store name stands for: "\" read as "/", a "/" appended unless
// present; an empty name stays empty (the current folder).
platform::AnsiString StoreFolder(const platform::AnsiString& name);

}  // namespace dbengine
