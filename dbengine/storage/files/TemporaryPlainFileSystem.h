#pragma once
// The store of a temporary database: a folder of disk files that vanish
// when closed. Its files stay open until DeleteFile or until the store is
// freed, so a temporary table survives closing and reopening it within the
// process, and its files disappear when the registry is freed at shut-down.
//
// Ownership and thread-safety: see TAbstractPlainFileSystem.

#include "dbengine/storage/files/DiskPlainFileSystem.h"

namespace dbengine {

class TTemporaryPlainFileSystem : public TDiskPlainFileSystem {
 public:
  explicit TTemporaryPlainFileSystem(const platform::AnsiString& name);

  // An open file of that name is handed out again, rewound (and emptied
  // when create); otherwise a new temporary TDiskFile, opened and kept.
  TAbstractFile* OpenFile(const platform::AnsiString& fileName, bool create, bool exclusive,
                          bool readOnly) override;
  // Does nothing: the file stays open with its data.
  void CloseFile(TAbstractFile* file) override;
  // Frees an open file of that name (which deletes it) or deletes the file on
  // disk; true when that file is gone.
  bool DeleteFile(const platform::AnsiString& fileName) override;
  // Renames on disk; an open file of the old name stays open with its data
  // and takes the new name. Never replaces an existing file (in any case),
  // nor takes the name of another open file.
  bool RenameFile(const platform::AnsiString& oldName,
                  const platform::AnsiString& newName) override;
};

}  // namespace dbengine
