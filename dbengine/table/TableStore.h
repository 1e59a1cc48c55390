#pragma once
// What a physical table needs of its database: the file operations of the
// store that holds its four files. The database manager provides them;
// TPlainTableStore serves a table straight from one plain file system.
//
// Thread-safety: none of its own; callers hold the table's section.

#include <string>

#include "dbengine/storage/files/AbstractPlainFileSystem.h"
#include "dbengine/storage/files/FileStoreMode.h"

namespace dbengine {

class TTableStore {
 public:
  virtual ~TTableStore() = default;
  // Opens (or creates) a file; raises when it cannot. A file opened for
  // writing may come back read-only (its ReadOnly() tells).
  virtual TAbstractFile* OpenFile(const platform::AnsiString& fileName, TvzFileStoreMode mode,
                                  bool readOnly, bool exclusive, bool create) = 0;
  virtual void CloseFile(TAbstractFile* file) = 0;
  virtual bool vzFileExists(const platform::AnsiString& fileName, TvzFileStoreMode mode) = 0;
  virtual bool vzDeleteFile(const platform::AnsiString& fileName, TvzFileStoreMode mode) = 0;
  virtual bool vzRenameFile(const platform::AnsiString& oldName,
                            const platform::AnsiString& newName, TvzFileStoreMode mode) = 0;
  // destination: another database's name or file, or empty for this store.
  virtual bool vzCopyFile(const platform::AnsiString& fileName, const platform::AnsiString& newName,
                          const platform::AnsiString& destination, TvzFileStoreMode mode) = 0;
  // Writes an in-memory file back to the database's own store.
  virtual bool SaveFile(const platform::AnsiString& fileName) = 0;
  // The plain file system of a mode (where shadow copies go).
  virtual TAbstractPlainFileSystem* FileSystem(TvzFileStoreMode mode) = 0;
  // The file-system path of the one file that holds every table of the
  // store (a container on disk), under which the proofs of table passwords
  // are kept (PasswordProofs.h); empty where none are kept.
  virtual std::string ProofFile() const { return std::string(); }
};

// A table store over one plain file system (not owned), whatever the mode.
// Copies go into the same store; SaveFile has nothing to do.
class TPlainTableStore : public TTableStore {
 public:
  explicit TPlainTableStore(TAbstractPlainFileSystem& fileSystem) : FFileSystem(fileSystem) {}
  TAbstractFile* OpenFile(const platform::AnsiString& fileName, TvzFileStoreMode mode,
                          bool readOnly, bool exclusive, bool create) override;
  void CloseFile(TAbstractFile* file) override;
  bool vzFileExists(const platform::AnsiString& fileName, TvzFileStoreMode mode) override;
  bool vzDeleteFile(const platform::AnsiString& fileName, TvzFileStoreMode mode) override;
  bool vzRenameFile(const platform::AnsiString& oldName, const platform::AnsiString& newName,
                    TvzFileStoreMode mode) override;
  bool vzCopyFile(const platform::AnsiString& fileName, const platform::AnsiString& newName,
                  const platform::AnsiString& destination, TvzFileStoreMode mode) override;
  bool SaveFile(const platform::AnsiString& fileName) override;
  TAbstractPlainFileSystem* FileSystem(TvzFileStoreMode) override { return &FFileSystem; }

 private:
  TAbstractPlainFileSystem& FFileSystem;
};

}  // namespace dbengine
