#pragma once
// The store of an in-memory database: memory files that live until
// DeleteFile or until the store is freed (closing one keeps it), so a memory
// table survives closing and reopening it within the process.
//
// GetFilesListByExt answers the names WITH their extension (".dat"
// included), unlike the other stores; callers rely on that.
//
// Ownership and thread-safety: see TAbstractPlainFileSystem.

#include "dbengine/storage/files/AbstractPlainFileSystem.h"

namespace dbengine {

class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TMemoryPlainFileSystem(const platform::AnsiString& name);

  // An open file of that name is handed out again: emptied when create,
  // rewound, with the read-only flag as asked. Otherwise a new memory file;
  // without create that raises, for a memory file exists only once created.
  TAbstractFile* OpenFile(const platform::AnsiString& fileName, bool create, bool exclusive,
                          bool readOnly) override;
  // Does nothing: the file stays in memory.
  void CloseFile(TAbstractFile* file) override;
  // Frees the file of that name; false when there is none.
  bool DeleteFile(const platform::AnsiString& fileName) override;
  // Gives the file of the old name the new one; false when there is none or
  // when another file has the new name already.
  bool RenameFile(const platform::AnsiString& oldName,
                  const platform::AnsiString& newName) override;
  bool FileExists(const platform::AnsiString& fileName) override;
  // Names with their extension, in the order the files were made.
  void GetFilesListByExt(const platform::AnsiString& extension,
                         platform::TStringList& list) override;
};

}  // namespace dbengine
