#pragma once
// TVizuDatabaseManager: the one object per database (folder, container file
// or memory) in the process, shared by the database components of every
// session and by the datasets that open tables in it. It opens and closes
// the container through PFSManager, decides where table files live (its
// store mode) and gives the physical tables their files: it is their
// TTableStore, and the physical-table registry keys on it.
//
// Lifetime: made by vzGetDatabaseManager, it is registered from its
// constructor to its destructor and frees itself (closing its container)
// as soon as no database and no dataset is connected: DisconnectDatabase,
// DisconnectDataset and CheckToDestroy may delete the object they are
// called on. Managers left at shut-down are freed there.
//
// Read-only: a container that can only be read makes the manager read-only,
// and a read-only manager makes every database and dataset connecting to it
// read-only; a read-only first database or dataset makes the manager so.
//
// Locks: every list operation runs under DatabaseManagerListSection; callers
// hold FCSect (their session's lock). The file operations run under the
// calling physical table's section.

#include <vector>

#include "dbengine/storage/files/AbstractPlainFileSystem.h"
#include "dbengine/storage/files/FileStoreMode.h"
#include "dbengine/table/TableStore.h"
#include "platform/Exception.h"
#include "platform/StringList.h"

namespace dbengine {

class TDataSet;
class TVizuDataManager;
class TVizuDatabase;
class TVizuSessionManager;

class TVizuDatabaseManager : public TTableStore {
 public:
  // Registers itself. A database with a DatabaseFileName gives a container,
  // otherwise a folder (its Directory).
  explicit TVizuDatabaseManager(TVizuDatabase* database);
  ~TVizuDatabaseManager() override;
  TVizuDatabaseManager(const TVizuDatabaseManager&) = delete;
  TVizuDatabaseManager& operator=(const TVizuDatabaseManager&) = delete;

  // The folder or file names this database: its own path, or the name of a
  // connected database (a path compares as a path, an alias without regard
  // to case). pathKey is vzDatabaseKey(key).
  bool HasDatabaseName(const platform::AnsiString& key, const platform::AnsiString& pathKey) const;
  // The Password of the first connected database; with none, that of the
  // database that opened the store.
  platform::AnsiString GetPassword() const;

  // The first database sets the modes and opens the container (a container
  // that cannot be opened is left to the database's own check). A further
  // one with another InMemory raises; one already listed changes nothing.
  void ConnectDatabase(TVizuDatabase* database);
  // Closes the datasets using that database, drops it; may free this.
  void DisconnectDatabase(TVizuDatabase* database);
  // Registers a dataset opening a table here (read-only both ways, and a
  // folder manager takes the first dataset's InMemory).
  void ConnectDataset(TDataSet* dataset);
  // Drops the dataset and makes it inactive; may free this.
  void DisconnectDataset(TDataSet* dataset);
  // Frees this when no database and no dataset is connected and no physical
  // table of this database is still registered (one whose close could not
  // write its changes keeps its store open for a later connection or the
  // shut-down).
  void CheckToDestroy();
  // The registered physical tables whose files this manager opened.
  std::vector<TVizuDataManager*> RegisteredTables();

  void OpenVSFSFile();
  void CloseVSFSFile();
  // The store of a mode (fsmDefault: the manager's own); null when it cannot
  // be had (a container the password does not open, a missing file).
  TAbstractPlainFileSystem* GetPFSHandle(TvzFileStoreMode mode);
  // True when the password opens the container (always for a folder). Every
  // database opening a container asks it, so a container another database
  // opened first is no way around its password.
  bool PasswordOpens(const platform::AnsiString& password);
  // The names (without ".dat") of the tables in the manager's own store.
  void GetNonTempTablesList(platform::TStringList& list);
  // Creates the container file (nothing for a folder database).
  void CreateDatabase();
  bool GetExists() const;
  void SetInMemory(bool value);

  // ---- maintenance (DatabaseMaintenanceManager.cpp) ----
  // A container is closed and deleted (an in-memory one only dropped); a
  // folder database is left alone. Connected datasets raise.
  void DeleteDatabase();
  // A container is closed and its file renamed (an in-memory one raises); a
  // folder database answers true untouched. On success Name() is newName.
  bool RenameDatabase(const platform::AnsiString& newName);
  // Writes the pending changes and indexes of the open writable tables,
  // then saves the open container under newName; a folder database answers
  // true without copying. False when the container is not open here.
  bool CopyDatabase(const platform::AnsiString& newName);
  // Every open table that may write sends its pending records and its
  // indexes to the store (nothing for a read-only database).
  void FlushOpenTables();

  // TTableStore
  TAbstractFile* OpenFile(const platform::AnsiString& fileName, TvzFileStoreMode mode,
                          bool readOnly, bool exclusive, bool create) override;
  void CloseFile(TAbstractFile* file) override;
  bool vzFileExists(const platform::AnsiString& fileName, TvzFileStoreMode mode) override;
  bool vzDeleteFile(const platform::AnsiString& fileName, TvzFileStoreMode mode) override;
  bool vzRenameFile(const platform::AnsiString& oldName, const platform::AnsiString& newName,
                    TvzFileStoreMode mode) override;
  bool vzCopyFile(const platform::AnsiString& fileName, const platform::AnsiString& newName,
                  const platform::AnsiString& destination, TvzFileStoreMode mode) override;
  // Writes an in-memory table file back to the own store; false (nothing
  // half-written left behind) when it cannot.
  bool SaveFile(const platform::AnsiString& fileName) override;
  TAbstractPlainFileSystem* FileSystem(TvzFileStoreMode mode) override {
    return GetPFSHandle(mode);
  }
  // The container's path (one on disk only).
  std::string ProofFile() const override;

  // ---- state ----
  const platform::AnsiString& Name() const { return FName; }
  const platform::AnsiString& Key() const { return FKey; }
  bool IsContainer() const { return FContainer; }
  TvzFileStoreMode StoreMode() const { return FStoreMode; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool InMemory() const { return FInMemory; }
  TDatabaseFileMode FileMode() const { return FFileMode; }
  TVizuSessionManager* SessionManager() const { return FSessionManager; }
  void SetSessionManager(TVizuSessionManager* manager) { FSessionManager = manager; }
  int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  TVizuDatabase* Database(int index) const { return FDatabases.at(static_cast<size_t>(index)); }
  int DatasetCount() const { return static_cast<int>(FDatasets.size()); }
  TDataSet* Dataset(int index) const { return FDatasets.at(static_cast<size_t>(index)); }
  bool HasDataset(const TDataSet* dataset) const;
  // Whether a table open already settled what stopped table rebuilds left
  // in this database (TableSwapSettle.h): once per manager, under FCSect.
  bool TableSwapsSettled() const { return FTableSwapsSettled; }
  void SetTableSwapsSettled() { FTableSwapsSettled = true; }

 private:
  // A delete or rename of a table's record file drops the proofs of its
  // password (PasswordProofs.h).
  void ForgetProofsOfFile(const platform::AnsiString& fileName);
  // fsmInMemory on an in-memory container and fsmDefault become the store
  // mode itself.
  TvzFileStoreMode MapMode(TvzFileStoreMode mode, bool mapInMemory) const;
  TAbstractPlainFileSystem* StoreOf(TvzFileStoreMode mode);

  std::vector<TVizuDatabase*> FDatabases;
  std::vector<TDataSet*> FDatasets;
  std::vector<platform::AnsiString> FTableNames;  // tables whose files were opened here
  platform::AnsiString FOpenPassword;             // of the database that opened the store
  bool FReadOnly = false;
  bool FInMemory = false;
  TDatabaseFileMode FFileMode = dfmNormal;
  TVizuSessionManager* FSessionManager = nullptr;
  bool FContainer = false;
  platform::AnsiString FName;
  platform::AnsiString FKey;
  TvzFileStoreMode FStoreMode = fsmDisk;
  bool FDestroying = false;
  bool FTableSwapsSettled = false;
};

}  // namespace dbengine
