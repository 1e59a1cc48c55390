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

#include <functional>
#include <vector>

#include "dbengine/dataset/Component.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/storage/files/FileStoreMode.h"
#include "platform/Exception.h"

namespace dbengine {

class TDataSet;
class TVizuDatabaseManager;

// Progress of database maintenance (progressProcess: the maintenance step).
using TvzDatabaseProgressEvent = std::function<void(TComponent* sender, double percentDone,
                                                    int progressProcess, bool& cancel)>;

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
  void DoOnProgress(int progressProcess, double percent);
  bool Cancelled() const { return FCancel; }

  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TVizuSession;
  friend class TVizuDatabaseManager;
  void AttachToSession(TVizuSession* session);
  void DetachFromSession();
  void OpenContainer();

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
