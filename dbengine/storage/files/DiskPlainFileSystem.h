#pragma once
// The store of a database kept as files in a folder on disk.
//
// The folder is the name given with "\" read as "/" and a "/" appended
// unless it ends in one already; an empty name is the current folder.
// A name open in this store is neither deleted nor renamed (false), so a
// table in use never loses its files.
//
// A file name is a name inside the folder, never a path: an empty name, "."
// or "..", or one holding '/' or '\' (outside a two-byte character) is
// refused before anything is opened, created, tested, deleted or renamed,
// since table names come from requests and must not reach other folders.
//
// File names are case-insensitive, as they are in every store: a name
// missing on disk in its exact spelling stands for the file of the folder
// whose name folds to the same key (the rule of the list of open files). The
// exact name is tried first, so the common case costs one stat; only a miss
// scans the folder. Creating over another spelling cuts that file instead of
// making a second one; a new name of a rename that another file has in
// another case is refused.
//
// Ownership and thread-safety: see TAbstractPlainFileSystem.

#include "dbengine/storage/files/AbstractPlainFileSystem.h"

namespace dbengine {

class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TDiskPlainFileSystem(const platform::AnsiString& name,
                                TvzFileStoreMode storeMode = fsmDisk);

  // A name already open raises "TDiskPlainFileSystem.OpenFile - File
  // \"<folder + name>\" is already open."; a refused name raises "Cannot
  // create file \"<folder + name>\"" or "Cannot open file ..."; otherwise a
  // new TDiskFile, named as the file is spelled on disk, opened (created when
  // create) and kept in the list.
  TAbstractFile* OpenFile(const platform::AnsiString& fileName, bool create, bool exclusive,
                          bool readOnly) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const platform::AnsiString& fileName) override;
  // Never replaces an existing file of the new name (in any case), nor takes
  // the name of an open file.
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
  // Whether the name stands for a file of the folder and nothing else.
  static bool IsPlainName(const platform::AnsiString& fileName);
  // The spelling on disk of a plain name: the name itself when a file of
  // exactly that name exists or when no file matches it, else the matching
  // file's name.
  platform::AnsiString OnDiskName(const platform::AnsiString& fileName) const;
  // The operations on disk, shared with the temporary store. They take the
  // exact spelling on disk of a plain name.
  bool DeleteOnDisk(const platform::AnsiString& diskName) const;
  // Renames the file diskName to newName (a plain name) unless a file other
  // than diskName has newName in any case.
  bool RenameOnDisk(const platform::AnsiString& diskName,
                    const platform::AnsiString& newName) const;
  bool ExistsOnDisk(const platform::AnsiString& diskName) const;
  // Raises the open failure of a refused name.
  [[noreturn]] void RaiseRefusedName(const platform::AnsiString& fileName, bool create) const;

 private:
  // The file of the folder, other than except, whose name folds to the key
  // of fileName; empty when none. Among several the first in byte order, so
  // the answer does not depend on the folder's order.
  platform::AnsiString FindFolded(const platform::AnsiString& fileName,
                                  const platform::AnsiString& except) const;

  platform::AnsiString FFolder;
};

// The folder a store name stands for: "\" read as "/", a "/" appended unless
// present; an empty name stays empty (the current folder).
platform::AnsiString StoreFolder(const platform::AnsiString& name);

}  // namespace dbengine
