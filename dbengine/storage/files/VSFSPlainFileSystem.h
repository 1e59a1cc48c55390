#pragma once
// The store of a database kept in one single-file container: its table
// files are inner files in the container's root.
//
// Ownership: owns the container and its open files; the files are freed
// before the container. Thread-safety: none (see TAbstractPlainFileSystem);
// the container has no lock of its own either.

#include <memory>

#include "dbengine/storage/files/AbstractPlainFileSystem.h"

namespace dbengine {

class TVSContainer;

class TVSFSPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  // Opens the container `name` (in the ANSI code page) or, with create, makes
  // a new one with the geometry of fileMode: mode 0xFFFF to create, 0x40
  // (read, others may write) when readOnly, else 0x22 (read-write, others
  // may read). Raises when the container cannot be opened or created, when
  // the password does not fit or when fileMode names no geometry.
  TVSFSPlainFileSystem(const platform::AnsiString& name, const platform::AnsiString& password,
                       TvzFileStoreMode storeMode, TDatabaseFileMode fileMode, bool readOnly,
                       bool inMemory, bool create);
  ~TVSFSPlainFileSystem() override;

  // A name already open raises "TVSFSPlainFileSystem.OpenFile - File
  // \"<name>\" is already open."; otherwise a new TVSFSFile, opened and kept.
  TAbstractFile* OpenFile(const platform::AnsiString& fileName, bool create, bool exclusive,
                          bool readOnly) override;
  void CloseFile(TAbstractFile* file) override;
  // The container's own rules: an open inner file is neither deleted nor renamed.
  bool DeleteFile(const platform::AnsiString& fileName) override;
  bool RenameFile(const platform::AnsiString& oldName,
                  const platform::AnsiString& newName) override;
  bool FileExists(const platform::AnsiString& fileName) override;
  // Names of the root's files without their extension, each once.
  void GetFilesListByExt(const platform::AnsiString& extension,
                         platform::TStringList& list) override;

  // Moves the container into memory or back to its file.
  void SetInMemory(bool value);
  bool InMemory() const { return FInMemory; }
  bool ReadOnly() const { return FReadOnly; }
  // True when the password opens this container (any password opens one
  // without encryption). Any password but the one the container was opened
  // with takes the container's deliberate check delay.
  bool IsPasswordValid(const platform::AnsiString& password) const;
  TVSContainer& Container() const { return *FContainer; }

 private:
  bool FReadOnly;
  bool FInMemory;
  std::unique_ptr<TVSContainer> FContainer;
};

}  // namespace dbengine
