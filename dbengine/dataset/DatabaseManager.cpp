/*
 * Keeps one database store, either a container file held by PFSManager or a directory, shared by
 * every database and dataset that connects to it, and hands out the plain file systems through
 * which physical tables open, copy, rename, delete and save their files. Databases and datasets
 * join through the Connect methods and leave through the Disconnect methods, each of which ends in
 * CheckToDestroy, which deletes the manager once no database, dataset or registered table is left.
 * Store handles come from StoreOf after MapMode resolves fsmDefault to FStoreMode. A read-only
 * report from the registry sticks to FReadOnly, and touching a table's .dat drops its password
 * proofs.
 */
#include "dbengine/dataset/DatabaseManager.h"

#include <algorithm>
#include <string>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/DatabaseDatasets.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/storage/files/PFSManager.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/PasswordProofs.h"
#include "platform/AnsiCase.h"
#include "platform/Paths.h"

namespace dbengine {

namespace {

// Marked noreturn, so code after a call to Fail needs no return value.
[[noreturn]] void Fail(const std::string& message) {
  throw platform::Exception(message);
}

// Closes a file on every path out of a copy.
struct TFileCloser {
  TAbstractFile* File = nullptr;
  // Close errors are swallowed because this destructor can run while a copy failure is unwinding,
  // and a second throw there would end the program.
  ~TFileCloser() {
    if (!File) return;
    try {
      File->FileSystem()->CloseFile(File);
    } catch (const std::exception&) {
    }
  }
};

}  // namespace

// A non-empty database file name makes the manager a container kept as a VSFS store; otherwise the
// database's directory is a disk store and the file mode is normal.
TVizuDatabaseManager::TVizuDatabaseManager(TVizuDatabase* database) {
  FContainer = !database->DatabaseFileName().empty();
  if (FContainer) {
    FName = database->DatabaseFileName();
    FStoreMode = fsmVSFS;
    FFileMode = database->DatabaseFileMode();
  } else {
    FName = database->Directory();
    FStoreMode = fsmDisk;
    FFileMode = dfmNormal;
  }
  // HasDatabaseName compares this key against the path key of a lookup.
  FKey = vzDatabaseKey(FName);
  FReadOnly = database->ReadOnly();
  FInMemory = database->InMemory();
  vzRegisterDatabaseManager(this);
}

TVizuDatabaseManager::~TVizuDatabaseManager() {
  // Set first so that a CheckToDestroy reached during teardown does not delete the manager a
  // second time.
  FDestroying = true;
  // Databases still listed (only at shut-down) must not keep a pointer here.
  for (TVizuDatabase* database : FDatabases)
    if (database->FHandle == this) database->FHandle = nullptr;
  // A destructor must not throw, so a failing close is ignored.
  try {
    CloseVSFSFile();
  } catch (const std::exception&) {
  }
  vzUnregisterDatabaseManager(this);
}

bool TVizuDatabaseManager::HasDatabaseName(const platform::AnsiString& key,
                                           const platform::AnsiString& pathKey) const {
  // Matches on the manager's own path key, or on any listed database: a directory-style name by
  // its path key, any other name case-insensitively against key. Empty names never match.
  if (!FKey.empty() && pathKey == FKey) return true;
  for (TVizuDatabase* database : FDatabases) {
    const platform::AnsiString& name = database->DatabaseName();
    if (name.empty()) continue;
    if (IsDirectoryName(name) ? vzDatabaseKey(name) == pathKey : platform::SameText(name, key))
      return true;
  }
  return false;
}

platform::AnsiString TVizuDatabaseManager::GetPassword() const {
  // No section here: physical tables ask while holding their own, and FCSect,
  // which every caller holds, already keeps the list still.
  // Without databases (a table still open after they left) the password the
  // store was opened with still opens it.
  return FDatabases.empty() ? FOpenPassword : FDatabases.front()->Password();
}

bool TVizuDatabaseManager::HasDataset(const TDataSet* dataset) const {
  return std::find(FDatasets.begin(), FDatasets.end(), dataset) != FDatasets.end();
}

// ---- connections -------------------------------------------------------------------------

void TVizuDatabaseManager::ConnectDatabase(TVizuDatabase* database) {
  TEngineGuard guard(DatabaseManagerListSection());
  // The first database fixes the modes and password. It is listed before OpenVSFSFile because
  // GetPassword, used when the store opens, reads the front of FDatabases.
  if (FDatabases.empty()) {
    FReadOnly = database->ReadOnly();
    FInMemory = database->InMemory();
    FFileMode = database->DatabaseFileMode();
    FOpenPassword = database->Password();
    FDatabases.push_back(database);
    try {
      OpenVSFSFile();
    } catch (const std::exception&) {
      // The database's own check of the store reports it.
      FDatabases.erase(std::find(FDatabases.begin(), FDatabases.end(), database));
    }
    // A container only readable makes the manager read-only (OpenVSFSFile
    // learns it from the registry), and the manager makes the database so.
    if (!bDesignMode && FReadOnly) database->SetReadOnly(true);
    return;
  }
  // Connecting a database twice does nothing; later databases must share the in-memory mode, and a
  // read-only manager makes them read-only outside design mode.
  if (std::find(FDatabases.begin(), FDatabases.end(), database) != FDatabases.end()) return;
  if (database->InMemory() != FInMemory)
    Fail(
        "TVizuDatabaseManager.ConnectDatabase - database is already open with other in-memory "
        "mode value.");
  if (!bDesignMode && FReadOnly && !database->ReadOnly()) database->SetReadOnly(true);
  FDatabases.push_back(database);
}

void TVizuDatabaseManager::DisconnectDatabase(TVizuDatabase* database) {
  TEngineGuard guard(DatabaseManagerListSection());
  auto listed = std::find(FDatabases.begin(), FDatabases.end(), database);
  // A database not listed here is ignored.
  if (listed == FDatabases.end()) return;
  // Close this database's datasets; a closing dataset leaves the list, so the
  // same position is looked at again.
  size_t i = 0;
  while (i < FDatasets.size()) {
    TDataSet* dataset = FDatasets[i];
    if (database->HasDataSet(dataset) && datasetops::Active(dataset)) {
      datasetops::Close(dataset);
      // Only step on when the closed dataset is still at this position. Example: with [A, B] and A
      // closing itself out of the list, i stays 0 and B is looked at next.
      if (i < FDatasets.size() && FDatasets[i] == dataset) ++i;
    } else {
      ++i;
    }
  }
  FDatabases.erase(std::find(FDatabases.begin(), FDatabases.end(), database));
  // Last step, because it may delete this manager.
  CheckToDestroy();
}

void TVizuDatabaseManager::ConnectDataset(TDataSet* dataset) {
  TEngineGuard guard(DatabaseManagerListSection());
  // Outside design mode a read-only manager makes the dataset read-only, and the first dataset can
  // make the manager read-only; for a directory store it also chooses between in-memory and disk
  // mode.
  if (!bDesignMode) {
    if (FReadOnly) datasetops::SetReadOnly(dataset, true);
    if (FDatasets.empty()) {
      if (datasetops::ReadOnly(dataset)) FReadOnly = true;
      if (!FContainer) {
        FInMemory = datasetops::InMemory(dataset);
        FStoreMode = FInMemory ? fsmInMemory : fsmDisk;
      }
    }
  }
  // A dataset already listed is not added twice.
  if (!HasDataset(dataset)) FDatasets.push_back(dataset);
}

void TVizuDatabaseManager::DisconnectDataset(TDataSet* dataset) {
  TEngineGuard guard(DatabaseManagerListSection());
  auto it = std::find(FDatasets.begin(), FDatasets.end(), dataset);
  if (it == FDatasets.end()) return;
  FDatasets.erase(it);
  // A dataset not listed is ignored; listed ones leave the list before they are closed.
  if (datasetops::Active(dataset)) datasetops::Close(dataset);
  CheckToDestroy();
}

void TVizuDatabaseManager::CheckToDestroy() {
  TEngineGuard guard(DatabaseManagerListSection());
  // Deletes the manager only when it is not already being destroyed and no database, dataset or
  // registered table remains; callers must not touch it afterwards.
  if (FDestroying || !FDatabases.empty() || !FDatasets.empty()) return;
  if (!RegisteredTables().empty()) return;
  delete this;
}

std::vector<TVizuDataManager*> TVizuDatabaseManager::RegisteredTables() {
  std::vector<TVizuDataManager*> tables;
  // Names come from OpenFile and are never removed; only tables vzFindDataManager still finds are
  // returned.
  for (const platform::AnsiString& name : FTableNames)
    if (TVizuDataManager* table = vzFindDataManager(*this, name)) tables.push_back(table);
  return tables;
}

// ---- the store ----------------------------------------------------------------------------

void TVizuDatabaseManager::OpenVSFSFile() {
  // Only a container on disk has a file to open; the handle is wanted for its side effects,
  // including a read-only report.
  if (FContainer && !FInMemory) GetPFSHandle(fsmVSFS);
}

void TVizuDatabaseManager::CloseVSFSFile() {
  if (FContainer && !FInMemory && PFSManager) PFSManager->ClosePhysVSFS(FName, false);
}

TvzFileStoreMode TVizuDatabaseManager::MapMode(TvzFileStoreMode mode, bool mapInMemory) const {
  // Example: an in-memory container asked for fsmInMemory with mapInMemory set gets fsmDefault,
  // which resolves to FStoreMode, fsmVSFS from the constructor. Other modes pass unchanged.
  if (mapInMemory && mode == fsmInMemory && FContainer && FInMemory) mode = fsmDefault;
  return mode == fsmDefault ? FStoreMode : mode;
}

TAbstractPlainFileSystem* TVizuDatabaseManager::StoreOf(TvzFileStoreMode mode) {
  if (!PFSManager) return nullptr;
  // The registry reports a container that can only be read; a manager made
  // read-only by its databases or datasets stays so whatever the file allows.
  bool readOnly = FReadOnly;
  TAbstractPlainFileSystem* store =
      PFSManager->GetPFSHandle(FName, GetPassword(), mode, readOnly, FInMemory, dfmNormal);
  if (store && readOnly) FReadOnly = true;
  return store;
}

TAbstractPlainFileSystem* TVizuDatabaseManager::GetPFSHandle(TvzFileStoreMode mode) {
  return StoreOf(MapMode(mode, true));
}

bool TVizuDatabaseManager::PasswordOpens(const platform::AnsiString& password) {
  // A directory store accepts any password; a container is tried with the given password and the
  // manager's file mode, and the registry's read-only report is not kept.
  if (!FContainer) return true;
  if (!PFSManager) return false;
  bool readOnly = FReadOnly;
  return PFSManager->GetPFSHandle(FName, password, fsmVSFS, readOnly, FInMemory, FFileMode) !=
         nullptr;
}

void TVizuDatabaseManager::GetNonTempTablesList(platform::TStringList& list) {
  // The list is emptied even when no store can be had.
  list.Clear();
  if (TAbstractPlainFileSystem* store = GetPFSHandle(fsmDefault))
    store->GetFilesListByExt(".dat", list);
}

void TVizuDatabaseManager::CreateDatabase() {
  if (!FDatasets.empty()) Fail("TVizuDatabaseManager.CreateDatabase - Some datasets are connected.");
  if (!FContainer) return;
  // The folder is taken from the key of FName after a round trip through the system path form;
  // only a container creates a file.
  const platform::AnsiString folder = platform::ExtractFilePath(
      platform::FromSysPath(platform::ToSysPath(vzDatabaseKey(FName))));
  if (!platform::DirectoryExists(folder))
    Fail("TVizuDatabaseManager.CreateDatabase - Cannot create database file \"" + FName +
         "\" as the directory \"" + folder + "\" does not exist");
  if (!PFSManager || !PFSManager->CreatePhysVSFS(FName, GetPassword(), FInMemory, FFileMode))
    Fail("TVizuDatabaseManager.CreateDatabase - Cannot create database file \"" + FName + "\"");
}

bool TVizuDatabaseManager::GetExists() const {
  if (FContainer) {
    // An in-memory container exists only while PFSManager still holds it; a directory store in
    // memory always counts as existing.
    if (FInMemory) return PFSManager && PFSManager->FindPFS(FName, fsmVSFS) != nullptr;
    return platform::FileExists(FName);
  }
  return FInMemory || platform::DirectoryExists(FName);
}

void TVizuDatabaseManager::SetInMemory(bool value) {
  // The store found under fsmVSFS is treated as a VSFS store and told the new mode before
  // FInMemory changes.
  if (FContainer && PFSManager)
    if (auto* store = static_cast<TVSFSPlainFileSystem*>(PFSManager->FindPFS(FName, fsmVSFS)))
      store->SetInMemory(value);
  FInMemory = value;
}

// ---- files of the physical tables --------------------------------------------------------

TAbstractFile* TVizuDatabaseManager::OpenFile(const platform::AnsiString& fileName,
                                              TvzFileStoreMode mode, bool readOnly,
                                              bool exclusive, bool create) {
  // Each .dat opened records its table name, compared by FileNameKey so a name is kept once, for
  // RegisteredTables to find.
  if (platform::SameText(platform::ExtractFileExt(fileName), ".dat")) {
    const platform::AnsiString table = platform::ChangeFileExt(fileName, "");
    if (std::none_of(FTableNames.begin(), FTableNames.end(),
                     [&](const auto& known) { return FileNameKey(known) == FileNameKey(table); }))
      FTableNames.push_back(table);
  }
  // In an in-memory container the memory files are the container itself, so the request falls back
  // to the default store and the load below is skipped.
  if (mode == fsmInMemory && FContainer && FInMemory) mode = fsmDefault;
  TAbstractPlainFileSystem* store = StoreOf(MapMode(mode, false));
  if (!store)
    Fail("Error in TVizuDatabaseManager.OpenFile - the database \"" + FName +
         "\" cannot be opened.");
  // A plain open serves requests outside memory, creations and tables already loaded into the
  // memory store, so only the first open copies.
  if (mode != fsmInMemory || create || store->GetOpenFile(fileName))
    return store->OpenFile(fileName, create, exclusive, readOnly);
  // The first open of a table in memory loads it from the database's own
  // store.
  TAbstractPlainFileSystem* own = StoreOf(FStoreMode);
  if (!own || own == store)
    Fail("Error in TVizuDatabaseManager.OpenFile - the database \"" + FName +
         "\" cannot be opened.");
  // Created writable so the copy can fill it; the read-only flag comes only after the copy.
  TAbstractFile* memory = store->OpenFile(fileName, true, exclusive, false);
  try {
    TFileCloser source{own->OpenFile(fileName, false, false, true)};
    source.File->Seek(0, soFromBeginning);
    memory->CopyFrom(*source.File, 0);
    memory->Seek(0, soFromBeginning);
  } catch (...) {
    // Closing and deleting the partial file keeps a later open from finding it open and skipping
    // the load.
    store->CloseFile(memory);
    store->DeleteFile(fileName);
    throw;
  }
  if (readOnly) memory->SetReadOnly(true);
  return memory;
}

void TVizuDatabaseManager::CloseFile(TAbstractFile* file) {
  // Closes through the file's own file system; a null file is ignored.
  if (file) file->FileSystem()->CloseFile(file);
}

bool TVizuDatabaseManager::vzFileExists(const platform::AnsiString& fileName,
                                        TvzFileStoreMode mode) {
  // False when no store can be had for the mapped mode.
  TAbstractPlainFileSystem* store = StoreOf(MapMode(mode, false));
  return store && store->FileExists(fileName);
}

std::string TVizuDatabaseManager::ProofFile() const {
  // The proofs are kept against the container's system path; other stores give an empty string.
  return FContainer && !FInMemory ? platform::ToSysPath(FName) : std::string();
}

void TVizuDatabaseManager::ForgetProofsOfFile(const platform::AnsiString& fileName) {
  // The records of a table (its .dat) are what a password is proved against:
  // whatever replaces, moves or removes them leaves no proof behind.
  static constexpr char kRecords[] = ".dat";
  // sizeof counts the terminator, so n is 4. Example: "Orders.dat" (10 characters) ends in ".dat",
  // so proofs of "Orders" are dropped; a name that is only ".dat" is skipped.
  constexpr size_t n = sizeof kRecords - 1;
  if (!FContainer || FInMemory || fileName.size() <= n ||
      !platform::SameText(fileName.substr(fileName.size() - n), kRecords))
    return;
  ForgetPasswordProofs(ProofFile(), fileName.substr(0, fileName.size() - n));
}

bool TVizuDatabaseManager::vzDeleteFile(const platform::AnsiString& fileName,
                                        TvzFileStoreMode mode) {
  ForgetProofsOfFile(fileName);
  TAbstractPlainFileSystem* store = GetPFSHandle(mode);
  return store && store->DeleteFile(fileName);
}

bool TVizuDatabaseManager::vzRenameFile(const platform::AnsiString& oldName,
                                        const platform::AnsiString& newName,
                                        TvzFileStoreMode mode) {
  ForgetProofsOfFile(oldName);
  // Both names, since a rename moves records away from the old name and replaces any under the new
  // one.
  ForgetProofsOfFile(newName);
  TAbstractPlainFileSystem* store = GetPFSHandle(mode);
  return store && store->RenameFile(oldName, newName);
}

bool TVizuDatabaseManager::vzCopyFile(const platform::AnsiString& fileName,
                                      const platform::AnsiString& newName,
                                      const platform::AnsiString& destination,
                                      TvzFileStoreMode mode) {
  // An empty destination copies within this manager; otherwise a scratch database, set up as a
  // container file, a directory or a database name, supplies the target manager. Success needs
  // equal sizes, any std::exception gives false, and the scratch handle is destroyed on every
  // path.
  TVizuDatabase* scratch = nullptr;
  bool ok = false;
  try {
    TVizuDatabaseManager* target = this;
    if (!destination.empty()) {
      scratch = new TVizuDatabase(nullptr);
      if (platform::FileExists(destination))
        scratch->SetDatabaseFileName(destination);
      else if (IsDirectoryName(destination))
        scratch->SetDirectory(destination);
      else
        scratch->SetDatabaseName(destination);
      scratch->CreateHandle();
      target = scratch->Handle();
    }
    TAbstractPlainFileSystem* from = GetPFSHandle(mode);
    // A local copy, so a read-only report about the target does not change this manager.
    bool readOnly = FReadOnly;
    TAbstractPlainFileSystem* to =
        PFSManager ? PFSManager->GetPFSHandle(target->FName, GetPassword(),
                                              target->MapMode(mode, true), readOnly,
                                              target->FInMemory, dfmNormal)
                   : nullptr;
    if (from && to) {
      TFileCloser source{from->OpenFile(fileName, false, false, true)};
      TFileCloser copy{to->OpenFile(newName, true, false, false)};
      source.File->Seek(0, soFromBeginning);
      copy.File->CopyFrom(*source.File, 0);
      copy.File->FlushBuffers();
      ok = copy.File->GetSize() == source.File->GetSize();
    }
  } catch (const std::exception&) {
    ok = false;
  }
  if (scratch) {
    try {
      scratch->DestroyHandle();
    } catch (const std::exception&) {
    }
    delete scratch;
  }
  return ok;
}

bool TVizuDatabaseManager::SaveFile(const platform::AnsiString& fileName) {
  // The copy goes to a side file first and replaces the stored file only
  // when complete, so a failure leaves the stored table as it was.
  const platform::AnsiString sideName = fileName + ".~sv";
  // In a database that itself lives in memory, a table's memory files are
  // the database's own.
  TAbstractPlainFileSystem* memory = GetPFSHandle(fsmInMemory);
  // Writes a table's memory file back to the database's own store; for an in-memory database both
  // stores are one and nothing needs saving. Example: "Orders.dat" is first written to
  // "Orders.dat.~sv".
  TAbstractPlainFileSystem* own = StoreOf(FStoreMode);
  if (!memory || !own) return false;
  if (memory == own) return true;
  try {
    {
      TFileCloser source{memory->OpenFile(fileName, false, false, true)};
      TFileCloser copy{own->OpenFile(sideName, true, false, false)};
      source.File->Seek(0, soFromBeginning);
      copy.File->CopyFrom(*source.File, 0);
      copy.File->FlushBuffers();
      if (copy.File->GetSize() != source.File->GetSize()) {
        // Closed and cleared before the delete, so the closer does not close it again.
        copy.File->FileSystem()->CloseFile(copy.File);
        copy.File = nullptr;
        own->DeleteFile(sideName);
        return false;
      }
    }
    // The stored file is removed before the rename; if it cannot be removed the side file is
    // dropped and the stored file stays.
    if (own->FileExists(fileName) && !own->DeleteFile(fileName)) {
      own->DeleteFile(sideName);
      return false;
    }
    return own->RenameFile(sideName, fileName);
  } catch (const std::exception&) {
    try {
      // The closers have already run when the block was left; errors while removing the side file
      // are ignored so false is still returned.
      if (own->FileExists(sideName)) own->DeleteFile(sideName);
    } catch (const std::exception&) {
    }
    return false;
  }
}

}  // namespace dbengine
