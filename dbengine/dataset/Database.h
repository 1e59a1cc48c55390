#pragma once
// TVizuDatabase: where a set of tables lives, as one session sees it: a
// folder (DatabaseName or Directory holding a path), a single-file container
// (DatabaseFileName) or memory. It counts the session's opens, keeps the
// datasets using it and connects to the one TVizuDatabaseManager of its
// folder or file in the process (its handle), which every session shares.
//
// A database opening a container proves the container's password itself,
// also when another database of the process has the container open already.
//
// Ownership: a session owns the temporary databases it makes; a named
// database belongs to its owner and attaches itself to the session named by
// SessionName (the default session when empty). Not thread-safe: used under
// its session's lock.

#include <cstdint>
#include <functional>
#include <vector>

#include "dbengine/dataset/Component.h"
#include "dbengine/dataset/ProgressProcess.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/storage/files/FileStoreMode.h"
#include "platform/Exception.h"
#include "platform/StringList.h"

namespace dbengine {

class TDataSet;
class TVizuDatabase;
class TVizuDatabaseManager;
class TVSContainer;

// Progress of database maintenance (progressProcess: the maintenance step:
// vzppCompactDB, vzppRepairDB or vzppChangeEncryptionDB).
using TvzDatabaseProgressEvent =
    std::function<void(TComponent* sender, double percentDone,
                       TvzProgressProcess progressProcess, bool& cancel)>;

// Asks a person for the password of an encrypted table during a database
// repair (tableName comes in double quotes, as the dialog shows it): true
// with password set to try it, false to cancel the repair.
using TvzTablePasswordEvent =
    std::function<bool(const platform::AnsiString& tableName, platform::AnsiString& password)>;

// What the repair of one table reports back to the database repair.
struct TvzTableRepairResult {
  bool Available = false;  // false: this build cannot repair tables
  bool Repaired = false;   // every record came through
  platform::AnsiString Log;
  // Records the rebuilt table holds and records it lost; -1 when unknown.
  int64_t RecordsKept = -1;
  int64_t RecordsLost = -1;
  // Where the damaged original was kept; empty when none was kept.
  platform::AnsiString BackupName;
};

// Repairs one table of a database whose container is closed to everybody
// else; password is empty for a table without encryption.
using TvzRepairTableHandler = std::function<TvzTableRepairResult(
    TVizuDatabase& database, const platform::AnsiString& tableName,
    const platform::AnsiString& password)>;
// Replaces the table repair RepairDatabase runs after the container's; null
// puts back the engine's own (TVizuZidiz::RepairTable). A handler answering
// Available false has the table reported "not available" in the log (and in
// the engine log) and left as it is. Thread-safe.
void SetRepairTableHandler(TvzRepairTableHandler handler);

class TVizuDatabase : public TComponent, public TVizuSessionBound {
 public:
  explicit TVizuDatabase(TComponent* owner = nullptr);
  ~TVizuDatabase() override;

  // ---- connection ----
  void Open();
  void Close();
  // Closes (or detaches) every dataset using this database.
  void CloseDataSets();
  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool value);
  TVizuDatabaseManager* Handle() const { return FHandle; }
  // Borrows another database's manager (same session only, 1084 otherwise).
  void SetHandle(TVizuDatabaseManager* manager);
  void CreateHandle();
  void DestroyHandle();
  bool OpenFromExistingDB();
  // Creates the container file named by DatabaseFileName.
  void CreateDatabase();
  void CreateDatabase(const platform::AnsiString& fileName);

  // ---- datasets using it ----
  void AddDataSet(TDataSet* dataset);
  void RemoveDataSet(TDataSet* dataset);
  TDataSet* GetDataSet(int index) const;
  int GetDataSetCount() const { return static_cast<int>(FDataSets.size()); }
  bool HasDataSet(const TDataSet* dataset) const;

  // ---- properties ----
  const platform::AnsiString& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const platform::AnsiString& name);
  const platform::AnsiString& Directory() const { return FDirectory; }
  void SetDirectory(const platform::AnsiString& directory);
  const platform::AnsiString& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(const platform::AnsiString& fileName);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool value) { FHandleShared = value; }
  const platform::AnsiString& Password() const { return FPassword; }
  void SetPassword(const platform::AnsiString& password) { FPassword = password; }
  TDatabaseFileMode DatabaseFileMode() const { return FDatabaseFileMode; }
  void SetDatabaseFileMode(TDatabaseFileMode mode) { FDatabaseFileMode = mode; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  int OpenCount() const { return FRefCount; }
  TVizuSession* Session() const { return FSession; }
  bool GetEncrypted() const;
  bool GetExists() const;

  // TVizuSessionBound
  const platform::AnsiString& SessionName() const override { return FSessionName; }
  void SetSessionName(const platform::AnsiString& name) override;
  void AssignSessionName(const platform::AnsiString& name) override { FSessionName = name; }

  void CheckSessionName(bool required);
  void ValidateName(const platform::AnsiString& name);
  void CheckInactive();
  void CheckDatabaseName() const;

  TvzDatabaseProgressEvent OnProgress;
  void DoOnProgress(TvzProgressProcess progressProcess, double percent);
  bool Cancelled() const { return FCancel; }

  // ---- maintenance (DatabaseMaintenance.cpp) ----
  // Each takes the engine lock first and refuses a database in use: this
  // one connected, datasets connected to its file or folder, other
  // databases (of any session) connected to it, or physical tables of it
  // still open. A handle taken for the call is released on every path.
  void DeleteDatabase();
  // Rebuilds the container without its free space; true for a folder
  // database. A cancelled or failed compaction leaves the original file.
  bool CompactDatabase(platform::AnsiString& log);
  // Repairs the container, then every table (see SetRepairTableHandler);
  // false when either failed or was cancelled.
  // With deleteDamaged a table repaired with errors is deleted, unless the
  // rebuilt table holds most of its records: that one stays and the log says
  // so.
  bool RepairDatabase(platform::AnsiString& log, bool deleteDamaged);
  // Re-keys the container with newPassword; false when the current Password
  // does not open it or the container refuses. Password changes only on
  // success.
  bool ChangeEncryption(const platform::AnsiString& newPassword);
  // The file keeps its folder and takes the file-name part of newName.
  bool RenameDatabase(const platform::AnsiString& newName);
  bool CopyDatabase(const platform::AnsiString& newName);
  // A self-extracting copy: the stub file's bytes followed by the container
  // as one part, written to exeFileName with the stub's mode bits. Any file
  // serves as the stub, except one that holds a library itself. A
  // container open in this process is copied as it stands, with what its
  // tables still hold in memory; a closed one is read from the file and
  // needs no password. Raises "MakeSFX - SFXStub file name is blank",
  // "DatabaseFileName property is blank." and "MakeSFX - Cannot open file "
  // + the stub, the container or the target that cannot be used, and
  // "MakeSFX - The stub file already holds a library: " + the stub.
  void MakeExeDatabase(const platform::AnsiString& stubFileName,
                       const platform::AnsiString& exeFileName);
  // True when the file opens as a container without a password.
  static bool IsVizuZidizDatabaseFile(const platform::AnsiString& fileName);
  // Connects the database (it stays connected) and lists its tables.
  void GetTablesList(platform::TStringList& list);
  bool TableExists(const platform::AnsiString& tableName);
  void DeleteTable(const platform::AnsiString& tableName);
  TvzTablePasswordEvent OnTablePassword;

  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TVizuSession;
  friend class TVizuDatabaseManager;
  void AttachToSession(TVizuSession* session);
  void DetachFromSession();
  void OpenContainer();
  // Relays of the container's progress: the container's cancel goes into
  // the database's flag, the handler sees it, the flag goes back.
  void CompactProgress(int32_t percent, bool& cancel);
  void RepairProgress(int32_t percent, bool& cancel);
  void ChangeEncryptionProgress(int32_t percent, bool& cancel);
  void RelayProgress(TvzProgressProcess process, double percent, bool& cancel);
  // Raises "<operation> - Some datasets are connected." or "<operation> -
  // Database is in use." when the handle's database is used by anyone else.
  void CheckNotInUse(const platform::AnsiString& operation) const;
  // The container store of DatabaseFileName opened with Password; raises
  // "<operation> - Invalid password." (encrypted) or "<operation> -
  // <nilText>" when there is none.
  TVSContainer& MaintenanceContainer(const platform::AnsiString& operation,
                                     const platform::AnsiString& nilText);
  // False when the repair of a table failed outright (raised): nothing of
  // it was rebuilt. A copy a stopped rebuild left (RebuildLeftover.h) that
  // fails so is said in the log but leaves the answer true.
  bool RepairTables(platform::AnsiString& log, bool deleteDamaged);

  std::vector<TDataSet*> FDataSets;
  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FAcquiredHandle = false;  // the handle is borrowed from another database
  bool FHandleShared = false;
  bool FReadOnly = false;
  int FRefCount = 0;
  TVizuDatabaseManager* FHandle = nullptr;
  TVizuSession* FSession = nullptr;
  platform::AnsiString FSessionName;
  platform::AnsiString FDatabaseName;
  platform::AnsiString FDirectory;
  platform::AnsiString FDatabaseFileName;
  bool FInMemory = false;
  bool FCancel = false;
  bool FClosing = false;  // Close is closing the datasets: nobody frees it meanwhile
  platform::AnsiString FPassword;
  TDatabaseFileMode FDatabaseFileMode = dfmNormal;
};

}  // namespace dbengine
