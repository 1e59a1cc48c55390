/*
 * Connects a database component to the folder or file manager its session shares, and keeps its
 * datasets and settings. The constructor attaches it to a session. Open resolves that session
 * first, which may start it, and only then takes the session lock. It then either borrows a
 * manager another database of the session already holds, or builds one through the registry for a
 * folder, a container file or neither. Close closes the datasets last-added first while FClosing
 * is set, then forgets a borrowed handle or disconnects an owned one. Most location setters refuse
 * a connected database, but SetDatabaseFileName closes it instead.
 */
#include "dbengine/dataset/Database.h"

#include <algorithm>
#include <string>

#include "dbengine/dataset/DatabaseDatasets.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/files/PFSManager.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "dbengine/table/TblException.h"
#include "platform/Paths.h"

namespace dbengine {

namespace {

[[noreturn]] void Fail(const std::string& message) {
  throw platform::Exception(message);
}

}  // namespace

TVizuDatabase::TVizuDatabase(TComponent* owner) : TComponent(owner) {
  // The owner's session comes first and the global default only when there is none; FSessionName
  // takes its name, so a later CheckSessionName finds the same session.
  TVizuSession* session = AutoSessionOf(owner);
  if (!session) session = dbengine::Session;
  if (session) FSessionName = session->SessionName();
  AttachToSession(session);
}

TVizuDatabase::~TVizuDatabase() {
  // Marked before Close, so a SetSessionName reached during teardown does not look a session up
  // again.
  SetDestroying();
  try {
    Close();
  } catch (const std::exception&) {
    // A table that cannot be written back stays registered with its changes
    // (and says so where it closes); the component goes regardless.
  }
  // Datasets a failed Close left listed are dropped unclosed before the session forgets this
  // object.
  FDataSets.clear();
  DetachFromSession();
}

void TVizuDatabase::AttachToSession(TVizuSession* session) {
  // The old session forgets the database before the new one adds it, so two sessions never list it
  // at once.
  if (FSession == session) return;
  DetachFromSession();
  FSession = session;
  if (session) session->AddDatabase(this);
}

void TVizuDatabase::DetachFromSession() {
  if (!FSession) return;
  TVizuSession* session = FSession;
  // Cleared before RemoveDatabase, so a call back into DetachFromSession from the session returns
  // at once.
  FSession = nullptr;
  session->RemoveDatabase(this);
}

// ---- connection ------------------------------------------------------------------------

void TVizuDatabase::Open() {
  if (FHandle) return;
  CheckDatabaseName();
  // Before the lock: finding the session may start it, which takes FCSect.
  CheckSessionName(true);
  // This path reuses a manager listed under the same DatabaseName and sends no dbOpen
  // notification.
  if (FHandleShared && OpenFromExistingDB()) {
    // Open on a shared handle; a later close disconnects, and the manager
    // ignores a database it does not list.
    FAcquiredHandle = false;
    return;
  }
  TVizuSessionLock lock(*FSession);
  // A DatabaseName naming a directory wins over Directory, and the directory branch runs before
  // DatabaseFileName is looked at.
  if (!FDatabaseName.empty() && IsDirectoryName(FDatabaseName)) FDirectory = FDatabaseName;
  if (!FDirectory.empty()) {
    if (!platform::DirectoryExists(FDirectory))
      Fail("TVizuDatabase.Open - Directory \"" + FDirectory + "\" doesn't exist.");
    CreateHandle();
  } else if (!FDatabaseFileName.empty()) {
    OpenContainer();
  } else {
    CreateHandle();
  }
  FSession->DBNotification(TETblDatabaseEvent::dbOpen, this);
}

void TVizuDatabase::OpenContainer() {
  // A missing container is made empty first (an in-memory one always).
  if (FInMemory ? !GetExists() : !platform::FileExists(FDatabaseFileName))
    CreateDatabase(FDatabaseFileName);
  CreateHandle();
  // An unencrypted container is checked with an empty password, so a stale Password cannot make it
  // fail.
  if (!GetEncrypted()) FPassword.clear();
  // Every database proves the password on its own, also when another one
  // of the process has the container open already.
  if (!FHandle->GetPFSHandle(fsmVSFS) || !FHandle->PasswordOpens(FPassword)) {
    // The handle goes before raising, so a failed open leaves the database disconnected.
    DestroyHandle();
    Fail("TVizuDatabase.Open - Invalid password or corrupted database file.");
  }
}

void TVizuDatabase::Close() {
  if (!FHandle) return;
  if (FSession) FSession->DBNotification(TETblDatabaseEvent::dbClose, this);
  FClosing = true;
  // A failing dataset close still resets FClosing and keeps the handle, so the database stays
  // connected and can be closed or freed later.
  try {
    CloseDataSets();
  } catch (...) {
    FClosing = false;
    throw;
  }
  FClosing = false;
  // A borrowed handle is only forgotten; the database that owns it stays connected.
  if (FAcquiredHandle)
    FAcquiredHandle = false;
  else
    DestroyHandle();
  FHandle = nullptr;
  // The open count restarts at zero on every close.
  FRefCount = 0;
}

void TVizuDatabase::CloseDataSets() {
  // RemoveDataSet takes each dataset out even if its close did not, so the loop always ends.
  while (!FDataSets.empty()) {
    TDataSet* dataset = FDataSets.back();
    if (datasetops::Active(dataset)) datasetops::Close(dataset);
    // An inactive dataset (or one its close left here) only leaves the list.
    RemoveDataSet(dataset);
  }
}

void TVizuDatabase::SetConnected(bool value) {
  if (value == Connected()) return;
  if (value)
    Open();
  else
    Close();
}

void TVizuDatabase::SetHandle(TVizuDatabaseManager* manager) {
  if (Connected()) Close();
  // A null manager just leaves the database disconnected. Otherwise the session is resolved and
  // started so its manager can be compared with the one offered.
  if (!manager) return;
  CheckDatabaseName();
  CheckSessionName(true);
  if (manager->SessionManager() != FSession->GetHandle()) RaiseTblError(1084, {}, Name());
  FHandle = manager;
  FSession->DBNotification(TETblDatabaseEvent::dbOpen, this);
  // Marked borrowed so Close never disconnects another database's manager.
  FAcquiredHandle = true;
}

void TVizuDatabase::CreateHandle() {
  // The registry look-up may start the session (FCSect): not under the
  // registry's section.
  TVizuDatabaseManager* manager = vzGetDatabaseManager(this);
  // FHandle is set before ConnectDatabase. On failure it is cleared and CheckToDestroy lets a
  // manager with no databases left go.
  TEngineGuard guard(DatabaseManagerListSection());
  FHandle = manager;
  try {
    manager->ConnectDatabase(this);
  } catch (...) {
    FHandle = nullptr;
    manager->CheckToDestroy();
    throw;
  }
  FAcquiredHandle = false;
}

void TVizuDatabase::DestroyHandle() {
  if (!FHandle) return;
  TVizuDatabaseManager* manager = FHandle;
  // Cleared before disconnecting, so the database reads as disconnected even when
  // DisconnectDatabase raises.
  FHandle = nullptr;
  TEngineGuard guard(DatabaseManagerListSection());
  manager->DisconnectDatabase(this);
}

bool TVizuDatabase::OpenFromExistingDB() {
  FHandle = FSession ? FSession->FindDatabaseHandle(FDatabaseName) : nullptr;
  FAcquiredHandle = FHandle != nullptr;
  return FAcquiredHandle;
}

void TVizuDatabase::CreateDatabase() {
  if (FDatabaseFileName.empty()) Fail("DatabaseFileName property is blank.");
  if (Connected()) Fail("CreateDatabase error. Database is connected.");
  // Maintenance: engine work, so under FCSect before any inner section.
  TEngineThreadLock lock;
  CreateHandle();
  try {
    FHandle->CreateDatabase();
  } catch (...) {
    // The handle lives only for the creation, so CreateDatabase returns with the database still
    // unconnected on either path.
    DestroyHandle();
    throw;
  }
  DestroyHandle();
}

void TVizuDatabase::CreateDatabase(const platform::AnsiString& fileName) {
  // The name stays set even when the creation fails.
  FDatabaseFileName = fileName;
  CreateDatabase();
}

// ---- datasets -------------------------------------------------------------------------

void TVizuDatabase::AddDataSet(TDataSet* dataset) {
  // A dataset added twice is listed once.
  if (!HasDataSet(dataset)) FDataSets.push_back(dataset);
}

void TVizuDatabase::RemoveDataSet(TDataSet* dataset) {
  auto it = std::find(FDataSets.begin(), FDataSets.end(), dataset);
  if (it != FDataSets.end()) FDataSets.erase(it);
}

TDataSet* TVizuDatabase::GetDataSet(int index) const {
  // For example, index 3 with three datasets raises "List index out of bounds (3)".
  if (index < 0 || index >= GetDataSetCount())
    throw platform::Exception("List index out of bounds (" + std::to_string(index) + ")");
  return FDataSets[static_cast<size_t>(index)];
}

bool TVizuDatabase::HasDataSet(const TDataSet* dataset) const {
  return std::find(FDataSets.begin(), FDataSets.end(), dataset) != FDataSets.end();
}

// ---- properties -----------------------------------------------------------------------

void TVizuDatabase::SetDatabaseName(const platform::AnsiString& name) {
  if (name == FDatabaseName) return;
  CheckInactive();
  // ValidateName may free an unopened temporary database holding the same name.
  ValidateName(name);
  FDatabaseName = name;
}

void TVizuDatabase::SetDirectory(const platform::AnsiString& directory) {
  if (directory == FDirectory) return;
  CheckInactive();
  // Directory and DatabaseFileName exclude each other: setting either non-empty clears the other.
  if (!directory.empty()) FDatabaseFileName.clear();
  FDirectory = directory;
}

void TVizuDatabase::SetDatabaseFileName(const platform::AnsiString& fileName) {
  if (fileName == FDatabaseFileName) return;
  Close();
  FDatabaseFileName = fileName;
  if (!fileName.empty()) FDirectory.clear();
}

void TVizuDatabase::SetInMemory(bool value) {
  if (value == FInMemory) return;
  CheckInactive();
  FInMemory = value;
}

void TVizuDatabase::SetKeepConnection(bool value) {
  if (value == FKeepConnection) return;
  FKeepConnection = value;
  // Turning KeepConnection off closes at once only when no opens are counted.
  if (!value && FRefCount == 0) Close();
}

void TVizuDatabase::SetSessionName(const platform::AnsiString& name) {
  // The inactive check comes before the equality test, so even the same name raises while
  // connected.
  CheckInactive();
  if (name == FSessionName) return;
  FSessionName = name;
  if (!Destroying()) CheckSessionName(false);
}

bool TVizuDatabase::GetEncrypted() const {
  if (FDatabaseFileName.empty()) return false;
  if (Connected()) {
    // Connected, it asks the store PFSManager holds. Otherwise it reads the file itself, and a
    // missing file counts as unencrypted.
    auto* store =
        static_cast<TVSFSPlainFileSystem*>(PFSManager->FindPFS(FDatabaseFileName, fsmVSFS));
    return store && store->Container().Encrypted();
  }
  if (!platform::FileExists(FDatabaseFileName)) return false;
  return IsSingleFileEncrypted(platform::ToSysPath(FDatabaseFileName));
}

bool TVizuDatabase::GetExists() const {
  if (Connected()) return FHandle->GetExists();
  // With no file name, existence means the folder exists; an in-memory container exists only while
  // PFSManager holds its store.
  if (FDatabaseFileName.empty()) return !FDirectory.empty() && platform::DirectoryExists(FDirectory);
  if (FInMemory) return PFSManager && PFSManager->FindPFS(FDatabaseFileName, fsmVSFS) != nullptr;
  return platform::FileExists(FDatabaseFileName);
}

// ---- checks ---------------------------------------------------------------------------

void TVizuDatabase::CheckSessionName(bool required) {
  TVizuSession* session =
      required ? Sessions.GetSessionByName(FSessionName) : Sessions.FindSession(FSessionName);
  // On a change of session the name is checked in the new one; a clash clears DatabaseName before
  // the error leaves, so no duplicate name stays.
  if (session != FSession) {
    AttachToSession(session);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      FDatabaseName.clear();
      throw;
    }
  }
  // Only a required lookup starts an inactive session, which takes FCSect; this is why Open and
  // SetHandle call it before their locks.
  if (required && session && !session->Active()) session->Open();
}

void TVizuDatabase::ValidateName(const platform::AnsiString& name) {
  if (name.empty() || !FSession) return;
  TVizuDatabase* other = FSession->FindDatabase(name);
  // A shared name is accepted for this database itself, or when both databases share handles.
  if (!other || other == this || (other->HandleShared() && FHandleShared)) return;
  // Any other holder raises 1080 unless it is temporary with no opens; such a one is deleted to
  // free the name.
  if (!other->Temporary() || other->OpenCount() > 0) RaiseTblError(1080, {}, Name());
  delete other;
}

void TVizuDatabase::CheckInactive() {
  if (FHandle) RaiseTblError(1080, {}, Name());
}

void TVizuDatabase::CheckDatabaseName() const {
  // Only a temporary database may stay nameless.
  if (FDatabaseName.empty() && !FTemporary) RaiseTblError(1081, {}, Name());
}

void TVizuDatabase::DoOnProgress(TvzProgressProcess progressProcess, double percent) {
  // FCancel goes by reference, so the handler can set it to stop a maintenance step.
  if (OnProgress) OnProgress(this, percent, progressProcess, FCancel);
}

void TVizuDatabase::Loaded() {
  TComponent::Loaded();
  // The session named in the loaded properties is looked up without being started.
  CheckSessionName(false);
}

void TVizuDatabase::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // When its non-default session is removed, the database closes and its SessionName is emptied.
  if (operation == TOperation::opRemove && FSession && component == FSession &&
      !FSession->IsDefault()) {
    Close();
    SetSessionName("");
  }
}

}  // namespace dbengine
