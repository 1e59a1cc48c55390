#pragma once
// A plain file system: the object that opens, deletes, renames and lists the
// table files of one store (a folder on disk, a folder of temporary files, a
// set of memory files or one single-file container).
//
// Names of files inside a store compare without regard to case: ASCII
// letters fold, two-byte (code page 936) characters stay whole.
//
// Ownership: a store owns the files it opened (its list of open files) and
// frees every file still open when it is destroyed; a TAbstractFile* it
// hands out stays valid until CloseFile frees it or the store goes.
// Thread-safety: none. Callers (physical tables, database managers) hold the
// engine-wide section of their session and their own sections.

#include <memory>
#include <vector>

#include "dbengine/storage/files/AbstractFile.h"
#include "dbengine/storage/files/FileStoreMode.h"
#include "platform/Exception.h"
#include "platform/StringList.h"

namespace dbengine {

class TAbstractPlainFileSystem {
 public:
  TAbstractPlainFileSystem(const platform::AnsiString& name, TvzFileStoreMode storeMode);
  virtual ~TAbstractPlainFileSystem();
  TAbstractPlainFileSystem(const TAbstractPlainFileSystem&) = delete;
  TAbstractPlainFileSystem& operator=(const TAbstractPlainFileSystem&) = delete;

  // The operations every store provides, in this order.
  virtual TAbstractFile* OpenFile(const platform::AnsiString& fileName, bool create, bool exclusive,
                                  bool readOnly) = 0;
  virtual void CloseFile(TAbstractFile* file) = 0;
  virtual bool DeleteFile(const platform::AnsiString& fileName) = 0;
  virtual bool RenameFile(const platform::AnsiString& oldName,
                          const platform::AnsiString& newName) = 0;
  virtual bool FileExists(const platform::AnsiString& fileName) = 0;
  // Clears the list and fills it with the names of the store's files whose
  // extension (given with its dot, as ".dat") matches without regard to case.
  virtual void GetFilesListByExt(const platform::AnsiString& extension,
                                 platform::TStringList& list) = 0;

  // The open file of that name, or null.
  TAbstractFile* GetOpenFile(const platform::AnsiString& fileName) const;
  int OpenFileCount() const { return static_cast<int>(FFiles.size()); }
  // The open files in the order they were opened; index below OpenFileCount().
  TAbstractFile* FileAt(int index) const { return FFiles.at(static_cast<size_t>(index)).get(); }

  const platform::AnsiString& Name() const { return FName; }
  TvzFileStoreMode StoreMode() const { return FStoreMode; }

 protected:
  // Takes ownership of an opened file and answers it.
  TAbstractFile* AddFile(std::unique_ptr<TAbstractFile> file);
  // Takes the file out of the list and frees it (which closes it); a file
  // that is not in the list is left alone.
  void FreeFile(TAbstractFile* file);
  // Frees every open file, the last opened first. A store whose files need
  // something of the derived store (a container) calls this in its own
  // destructor.
  void FreeAllFiles();
  static void SetFileName(TAbstractFile& file, const platform::AnsiString& name) {
    file.FFileName = name;
  }

 private:
  std::vector<std::unique_ptr<TAbstractFile>> FFiles;
  platform::AnsiString FName;
  TvzFileStoreMode FStoreMode;
};

// The case-folded key under which a store finds a file name.
platform::AnsiString FileNameKey(const platform::AnsiString& fileName);

}  // namespace dbengine
