#include "dbengine/dataset/Session.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/table/TblException.h"
#include "platform/AnsiCase.h"

namespace dbengine {

namespace {

TVizuSessionList& SessionListInstance() {
  // Never destroyed: sessions may still be looked up while other statics go.
  // Kept in static storage rather than on the heap, so a module that links
  // the engine and is unloaded again leaves no allocation behind.
  alignas(TVizuSessionList) static unsigned char storage[sizeof(TVizuSessionList)];
  static TVizuSessionList* list = new (storage) TVizuSessionList();
  return *list;
}

}  // namespace

TVizuSessionList& Sessions = SessionListInstance();

// ---- TVizuSessionManager --------------------------------------------------------

void TVizuSessionManager::DeletePassword(const platform::AnsiString& password) {
  const auto& items = FPasswords.Items();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == password) {
      FPasswords.Delete(static_cast<int>(i));
      return;
    }
}

// ---- TVizuSession: life ------------------------------------------------------------

TVizuSession::TVizuSession(TComponent* owner) : TComponent(owner) {
  ValidateAutoSession(owner, false);
  Sessions.AddSession(this);
}

TVizuSession::~TVizuSession() {
  SetDestroying();
  // A lock left taken (an operation that never unlocked) must not keep the
  // engine locked once the session is gone.
  ForceUnlock();
  try {
    SetActive(false);
  } catch (const std::exception&) {
    // Stopping closes databases; what cannot be written back is reported
    // where the table closes. The session goes regardless.
  }
  if (FAutoSessionName && FAutoNumber >= 0) Sessions.ReleaseAutoNumber(FAutoNumber);
  // Owned databases go while this session can still hear them leave.
  DestroyComponents();
  // Databases owned elsewhere move to the default session (or to none).
  TVizuSession* fallback = (!FDefault && dbengine::Session != this) ? dbengine::Session : nullptr;
  while (!FDatabases.empty()) {
    TVizuDatabase* database = FDatabases.back();
    FDatabases.pop_back();
    database->FSession = nullptr;
    try {
      database->Close();
    } catch (const std::exception&) {
    }
    if (fallback) {
      database->FSessionName.clear();
      database->AttachToSession(fallback);
    }
  }
  Sessions.RemoveSession(this);
}

void TVizuSession::SetActive(bool value) {
  if (value != Active()) StartSession(value);
}

TVizuSessionManager* TVizuSession::GetHandle() {
  TEngineThreadLock lock;
  if (!Active()) DoStartSession(true);
  SetCurrentSessionManager(FHandle);
  return FHandle;
}

void TVizuSession::StartSession(bool value) {
  TEngineThreadLock lock;
  DoStartSession(value);
}

void TVizuSession::DoStartSession(bool value) {
  if (value) {
    if (Active()) return;
    if (OnStartup) OnStartup(this);
    if (FSessionName.empty()) RaiseTblError(1076, {}, Name());
    if (!FDefault) {
      TVizuSession* defaultSession = Sessions.FindSession("");
      if (defaultSession && defaultSession != this && !defaultSession->Active())
        defaultSession->DoStartSession(true);
    }
    if (FDefault) {
      EnsureDefaultSessionManager();
      FHandle = GetDefaultSessionManager();
    } else {
      FHandle = CreateSessionManager();
    }
    return;
  }
  if (!Active()) return;
  SetCurrentSessionManager(FHandle);
  for (int i = GetDatabaseCount() - 1; i >= 0; --i) {
    if (i >= GetDatabaseCount()) continue;
    TVizuDatabase* database = FDatabases[static_cast<size_t>(i)];
    if (database->Temporary())
      delete database;
    else
      database->Close();
  }
  if (FDefault) {
    FreeDefaultSessionManager();
  } else {
    FreeSessionManager(FHandle);
    TVizuSession* defaultSession = Sessions.FindSession("");
    SetCurrentSessionManager(defaultSession && defaultSession != this ? defaultSession->FHandle
                                                                      : nullptr);
  }
  FHandle = nullptr;
}

// ---- locking --------------------------------------------------------------------------

namespace {

// The session's lock word for a thread token and a count.
uint64_t LockWord(const void* token, uint64_t count, int shift) {
  return (static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(token)) << shift) | count;
}

}  // namespace

void TVizuSession::LockSession() {
  // Free, and FCSect free for this thread: both taken at once. Everything
  // else (a nested lock included) takes the way below.
  if (TryLockSession()) return;
  LockSessionSlow(LockWord(EngineThreadToken(), 0, kLockTokenShift));
}

bool TVizuSession::TryLockSession() {
  const void* me = EngineThreadToken();
  // Thread tokens are small numbers times 8; one that no longer fits the
  // word's upper bits would name another thread.
  if ((reinterpret_cast<std::uintptr_t>(me) >> (64 - kLockTokenShift)) != 0)
    throw std::logic_error("Session lock: thread token out of range");
  const uint64_t mine = LockWord(me, 0, kLockTokenShift);
  // FCSect first, so the session's word never says held without it; a
  // session taken meanwhile by another thread gets FCSect back untouched.
  if (FLockState.load(std::memory_order_acquire) != 0 || !FCSect().TryEnter(me)) return false;
  uint64_t expected = 0;
  if (!FLockState.compare_exchange_strong(expected, mine | 1, std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
    FCSect().Leave(me);
    return false;
  }
  try {
    MakeCurrent();
  } catch (...) {
    UnlockSession();
    throw;
  }
  return true;
}

bool TVizuSession::DelegateTurn(TEngineLock::TDelegated& work) {
  if (FCSect().Count(EngineThreadToken()) != 0) return false;
  return FCSect().Delegate(work);
}

void TVizuSession::LockSessionSlow(uint64_t mine) {
  const void* me = EngineThreadToken();
  uint64_t s = FLockState.load(std::memory_order_acquire);
  for (;;) {
    if ((s & ~(kLockCountMask | kLockWaiting)) == mine && (s & kLockCountMask) != 0) {
      // Held by this thread: one level deeper. A step on the word rather
      // than a store, as an unlock from another thread may change it
      // meanwhile.
      if ((s & kLockCountMask) == kLockCountMask)
        throw std::logic_error("Session lock: nested too deeply");
      if (FLockState.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
        return;
      continue;
    }
    if (s == 0) {
      // Claimed with count 0: marked as being entered, so other threads wait
      // and an unlock meanwhile is refused, while this one waits for FCSect
      // (held for another session) without holding anything else.
      if (FLockState.compare_exchange_weak(s, mine, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
        break;
      continue;
    }
    // Held by another thread (or being taken or given back): wait until it
    // is free, so two threads never run the same session at once.
    s = WaitForLockChange(s);
  }
  try {
    FCSect().Enter(me);
  } catch (...) {
    FreeLockState();
    throw;
  }
  // The count, keeping a waiter flag set meanwhile.
  FLockState.fetch_add(1, std::memory_order_acq_rel);
  try {
    MakeCurrent();
  } catch (...) {
    UnlockSession();
    throw;
  }
}

uint64_t TVizuSession::WaitForLockChange(uint64_t seen) {
  std::unique_lock<std::mutex> lock(FLockMutex);
  uint64_t s = FLockState.load(std::memory_order_acquire);
  while (s == seen || s == (seen | kLockWaiting)) {
    // The flag is set under the mutex, and whoever clears it takes the
    // mutex before waking: no wake-up falls between the check and the wait.
    if ((s & kLockWaiting) == 0 &&
        !FLockState.compare_exchange_strong(s, s | kLockWaiting, std::memory_order_acq_rel,
                                            std::memory_order_acquire))
      continue;
    FLockFree.wait(lock);
    s = FLockState.load(std::memory_order_acquire);
  }
  return s;
}

void TVizuSession::FreeLockState() {
  const uint64_t before = FLockState.exchange(0, std::memory_order_acq_rel);
  if ((before & kLockWaiting) != 0) {
    std::lock_guard<std::mutex> lock(FLockMutex);
    FLockFree.notify_all();
  }
}

void TVizuSession::UnlockSession() {
  const void* me = EngineThreadToken();
  const uint64_t mine = LockWord(me, 0, kLockTokenShift);
  uint64_t s = FLockState.load(std::memory_order_acquire);
  for (;;) {
    const uint64_t count = s & kLockCountMask;
    // An unlock without a lock is refused (also while FCSect is being
    // entered or given back): a count below 0 would make the next lock
    // skip FCSect and its unlock keep FCSect for good.
    if (count == 0) return;
    if (count > 1) {
      if (FLockState.compare_exchange_weak(s, s - 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
        return;
      continue;
    }
    if ((s & ~(kLockCountMask | kLockWaiting)) != mine) {
      // The last unlock of another thread's lock: that thread may lock again
      // meanwhile (then this is no longer the last), so the session stays
      // marked, count 0, until FCSect is back.
      if (FLockState.compare_exchange_weak(s, s & ~kLockCountMask, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
        GiveBackHeldLock(s);
        return;
      }
      continue;
    }
    // The last unlock on the holding thread: nobody else can lock the
    // session again on this thread's FCSect hold, so the session is freed
    // first and FCSect given back after it (a thread that takes the session
    // meanwhile waits for FCSect).
    if (FLockState.compare_exchange_weak(s, 0, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
      break;
  }
  if ((s & kLockWaiting) != 0) {
    std::lock_guard<std::mutex> lock(FLockMutex);
    FLockFree.notify_all();
  }
  // The last leave does the turns other threads handed to FCSect's holder.
  FCSect().LeaveServing(me);
}

void TVizuSession::GiveBackHeldLock(uint64_t s) {
  const auto* token = reinterpret_cast<const void*>(
      static_cast<std::uintptr_t>(s >> kLockTokenShift));
  try {
    FCSect().Leave(token);
  } catch (...) {
    FreeLockState();
    throw;
  }
  FreeLockState();
}

void TVizuSession::ForceUnlock() {
  // Count 0 with the token kept: unlocks meanwhile are refused and locks wait.
  uint64_t s = FLockState.load(std::memory_order_acquire);
  for (;;) {
    if ((s & kLockCountMask) == 0) return;
    if (FLockState.compare_exchange_weak(s, s & ~kLockCountMask, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
      break;
  }
  GiveBackHeldLock(s);
}

int TVizuSession::LockCount() const {
  return static_cast<int>(FLockState.load(std::memory_order_acquire) & kLockCountMask);
}

void TVizuSession::MakeCurrent() {
  if (Active())
    SetCurrentSessionManager(FHandle);
  else
    SetActive(true);
}

// ---- databases ------------------------------------------------------------------------

void TVizuSession::AddDatabase(TVizuDatabase* database) {
  if (std::find(FDatabases.begin(), FDatabases.end(), database) != FDatabases.end()) return;
  FDatabases.push_back(database);
  DBNotification(TETblDatabaseEvent::dbAdd, database);
}

void TVizuSession::RemoveDatabase(TVizuDatabase* database) {
  auto it = std::find(FDatabases.begin(), FDatabases.end(), database);
  if (it == FDatabases.end()) return;
  FDatabases.erase(it);
  DBNotification(TETblDatabaseEvent::dbRemove, database);
}

void TVizuSession::DBNotification(TETblDatabaseEvent event, TVizuDatabase* database) {
  if (OnDBNotification) OnDBNotification(event, database);
}

TVizuDatabase* TVizuSession::GetDatabase(int index) const {
  if (index < 0 || index >= GetDatabaseCount())
    throw platform::Exception("List index out of bounds (" + std::to_string(index) + ")");
  return FDatabases[static_cast<size_t>(index)];
}

namespace {

// Database names compare without regard to case, except names that are
// paths: two folders whose names differ only in case are two folders here.
bool SameDatabaseName(const platform::AnsiString& a, const platform::AnsiString& b) {
  if (!a.empty() && !b.empty() && IsDirectoryName(a) && IsDirectoryName(b))
    return vzDatabaseKey(a) == vzDatabaseKey(b);
  return platform::SameText(a, b);
}

}  // namespace

TVizuDatabase* TVizuSession::FindDatabase(const platform::AnsiString& name) const {
  for (TVizuDatabase* database : FDatabases)
    if ((!database->DatabaseName().empty() || database->Temporary()) &&
        SameDatabaseName(database->DatabaseName(), name))
      return database;
  return nullptr;
}

TVizuDatabase* TVizuSession::DoFindDatabase(const platform::AnsiString& name,
                                            TComponent* owner) const {
  if (owner)
    for (TVizuDatabase* database : FDatabases)
      if (database->Owner() == owner && database->HandleShared() &&
          SameDatabaseName(database->DatabaseName(), name))
        return database;
  return FindDatabase(name);
}

TVizuDatabaseManager* TVizuSession::FindDatabaseHandle(const platform::AnsiString& name) const {
  for (TVizuDatabase* database : FDatabases)
    if (database->Connected() && database->HandleShared() &&
        SameDatabaseName(database->DatabaseName(), name))
      return database->Handle();
  return nullptr;
}

TVizuDatabase* TVizuSession::DoOpenDatabase(const platform::AnsiString& databaseName,
                                            const platform::AnsiString& databaseFileName,
                                            TComponent* owner) {
  TVizuSessionLock lock(*this);
  TVizuDatabase* database = DoFindDatabase(databaseName, owner);
  TVizuDatabase* made = nullptr;
  try {
    if (!database) {
      made = database = new TVizuDatabase(this);
      database->SetTemporary(true);
      database->SetDatabaseName(databaseName);
      database->SetDatabaseFileName(databaseFileName);
      database->SetKeepConnection(FKeepConnections);
    }
    database->Open();
    ++database->FRefCount;
  } catch (...) {
    delete made;
    throw;
  }
  return database;
}

void TVizuSession::CloseDatabase(TVizuDatabase* database) {
  if (!database) return;
  if (database->FRefCount > 0) --database->FRefCount;
  if (database->FRefCount != 0 || database->KeepConnection()) return;
  if (!database->Temporary())
    database->Close();
  else if (!database->Destroying() && !database->FClosing)
    delete database;
}

void TVizuSession::DropConnections() {
  // Freeing a database closes its manager's container: engine work, so under
  // FCSect like every other path (without starting the session again).
  TEngineThreadLock lock;
  for (int i = GetDatabaseCount() - 1; i >= 0; --i) {
    if (i >= GetDatabaseCount()) continue;
    TVizuDatabase* database = FDatabases[static_cast<size_t>(i)];
    if (database->Temporary() && database->OpenCount() == 0) delete database;
  }
}

void TVizuSession::GetDatabaseNames(platform::TStringList& list) const {
  list.Clear();
  for (TVizuDatabase* database : FDatabases)
    if (!IsDirectoryName(database->DatabaseName())) list.Add(database->DatabaseName());
  list.Sort();
}

void TVizuSession::GetTableNames(const platform::AnsiString& databaseName,
                                 const platform::AnsiString& databaseFileName,
                                 platform::TStringList& list) {
  list.Clear();
  TVizuDatabase* database = OpenDatabase(databaseName, databaseFileName);
  try {
    TVizuSessionLock lock(*this);
    if (database->Connected()) database->Handle()->GetNonTempTablesList(list);
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

// ---- names ------------------------------------------------------------------------------

void TVizuSession::CheckInactive() const {
  if (Active()) RaiseTblError(1073, {}, Name());
}

void TVizuSession::SetSessionName(const platform::AnsiString& name) {
  if (FAutoSessionName && !FNaming) RaiseTblError(1074, {}, Name());
  CheckInactive();
  Sessions.Rename(*this, name);
}

void TVizuSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    CheckInactive();
    ValidateAutoSession(Owner(), true);
    FAutoNumber = -1;
    FAutoNumber = Sessions.TakeAutoNumber();
    try {
      UpdateAutoSessionName();
    } catch (...) {
      Sessions.ReleaseAutoNumber(FAutoNumber);
      throw;
    }
    FAutoSessionName = true;
    return;
  }
  if (FAutoNumber >= 0) Sessions.ReleaseAutoNumber(FAutoNumber);
  FAutoSessionName = false;
}

void TVizuSession::UpdateAutoSessionName() {
  struct TNaming {
    bool& Flag;
    explicit TNaming(bool& flag) : Flag(flag) { Flag = true; }
    ~TNaming() { Flag = false; }
  } naming(FNaming);
  SetSessionName(Name() + "_" + std::to_string(FAutoNumber + 1));
  SetSessionNames();
}

void TVizuSession::SetName(const platform::AnsiString& name) {
  TComponent::SetName(name);
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TVizuSession::SetSessionNames() {
  if (!Owner()) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* bound = dynamic_cast<TVizuSessionBound*>(Owner()->Components(i));
    if (bound && !platform::SameText(bound->SessionName(), FSessionName))
      bound->SetSessionName(FSessionName);
  }
}

void TVizuSession::ValidateAutoSession(TComponent* owner, bool enabling) {
  if (!owner) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TVizuSession*>(owner->Components(i));
    if (!other || other == this) continue;
    if (enabling) RaiseTblError(1078, {}, Name());
    if (other->AutoSessionName()) RaiseTblError(1079, {other->Name()}, Name());
  }
}

void TVizuSession::Loaded() {
  TComponent::Loaded();
  if (FAutoSessionName) SetSessionNames();
}

void TVizuSession::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (!FAutoSessionName || operation != TOperation::opInsert || component == this) return;
  if (auto* database = dynamic_cast<TVizuDatabase*>(component)) {
    database->AssignSessionName(FSessionName);
    database->AttachToSession(this);
  } else if (auto* bound = dynamic_cast<TVizuSessionBound*>(component)) {
    bound->AssignSessionName(FSessionName);
  }
}

TVizuSession* AutoSessionOf(TComponent* owner) {
  if (!owner) return nullptr;
  if (auto* session = dynamic_cast<TVizuSession*>(owner)) return session;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* session = dynamic_cast<TVizuSession*>(owner->Components(i));
    if (session && session->AutoSessionName()) return session;
  }
  return nullptr;
}

// ---- passwords --------------------------------------------------------------------------

void TVizuSession::AddPassword(const platform::AnsiString& password) {
  TVizuSessionLock lock(*this);
  GetHandle()->AddPassword(password);
}

void TVizuSession::RemovePassword(const platform::AnsiString& password) {
  TVizuSessionLock lock(*this);
  GetHandle()->DeletePassword(password);
}

void TVizuSession::RemoveAllPasswords() {
  TVizuSessionLock lock(*this);
  GetHandle()->DeleteAllPasswords();
}

bool TVizuSession::GetPassword() {
  bool cont = false;
  if (OnPassword) OnPassword(this, cont);
  return cont;
}

// ---- TVizuSessionList -----------------------------------------------------------------

void TVizuSessionList::AddSession(TVizuSession* session) {
  std::lock_guard<std::recursive_mutex> lock(FMutex);
  if (FSessions.empty()) session->FDefault = true;
  FSessions.push_back(session);
  NamesChanged();
}

void TVizuSessionList::RemoveSession(TVizuSession* session) {
  std::lock_guard<std::recursive_mutex> lock(FMutex);
  auto it = std::find(FSessions.begin(), FSessions.end(), session);
  if (it != FSessions.end()) FSessions.erase(it);
  NamesChanged();
  // The list itself is never destroyed: once the last session is gone its
  // storage goes too, so a module that links the engine and is unloaded
  // after the engine's shut-down leaves nothing behind.
  if (FSessions.empty()) {
    std::vector<TVizuSession*>().swap(FSessions);
    std::vector<bool>().swap(FAutoNumbers);
  }
}

void TVizuSessionList::CloseAll() {
  // The list's lock is not held while a session goes: its stop takes FCSect,
  // and a thread holding FCSect may be looking a session up.
  for (;;) {
    TVizuSession* last = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(FMutex);
      if (FSessions.empty()) return;
      last = FSessions.back();
    }
    delete last;
    std::lock_guard<std::recursive_mutex> lock(FMutex);
    // A session whose destruction failed to leave must not be freed twice.
    if (!FSessions.empty() && FSessions.back() == last) {
      FSessions.pop_back();
      NamesChanged();
    }
  }
}

int TVizuSessionList::GetCount() const {
  std::lock_guard<std::recursive_mutex> lock(FMutex);
  return static_cast<int>(FSessions.size());
}

TVizuSession* TVizuSessionList::GetSession(int index) const {
  std::lock_guard<std::recursive_mutex> lock(FMutex);
  if (index < 0 || index >= static_cast<int>(FSessions.size()))
    throw platform::Exception("List index out of bounds (" + std::to_string(index) + ")");
  return FSessions[static_cast<size_t>(index)];
}

TVizuSession* TVizuSessionList::GetCurrentSession() const {
  std::lock_guard<std::recursive_mutex> lock(FMutex);
  TVizuSessionManager* current = CurrentSessionManager();
  if (!current) return nullptr;
  for (TVizuSession* session : FSessions)
    if (session->FHandle == current) return session;
  return nullptr;
}

TVizuSession* TVizuSessionList::FindSession(const platform::AnsiString& name) const {
  std::lock_guard<std::recursive_mutex> lock(FMutex);
  if (name.empty()) {
    for (TVizuSession* session : FSessions)
      if (session->FDefault) return session;
    return nullptr;
  }
  for (TVizuSession* session : FSessions)
    if (platform::SameText(session->SessionName(), name)) return session;
  return nullptr;
}

void TVizuSessionList::Rename(TVizuSession& session, const platform::AnsiString& name) {
  // Under the list's lock: FindSession reads every session's name, on
  // whatever thread looks one up.
  std::lock_guard<std::recursive_mutex> lock(FMutex);
  if (!name.empty()) {
    TVizuSession* holder = FindSession(name);
    if (holder && holder != &session) RaiseTblError(1075, {name}, session.Name());
  }
  session.FSessionName = name;
  NamesChanged();
}

TVizuSession* TVizuSessionList::GetSessionByName(const platform::AnsiString& name) const {
  TVizuSession* session = FindSession(name);
  if (!session) RaiseTblError(1072, {name});
  return session;
}

void TVizuSessionList::GetSessionNames(platform::TStringList& list) const {
  std::lock_guard<std::recursive_mutex> lock(FMutex);
  list.Clear();
  for (TVizuSession* session : FSessions) list.Add(session->SessionName());
}

TVizuSession* TVizuSessionList::OpenSession(const platform::AnsiString& name) {
  TVizuSession* session = FindSession(name);
  if (!session) {
    session = new TVizuSession(nullptr);
    try {
      session->SetSessionName(name);
    } catch (...) {
      delete session;
      throw;
    }
  }
  session->SetActive(true);
  return session;
}

void TVizuSessionList::SetCurrentSession(TVizuSession* session) {
  SetCurrentSessionManager(session ? session->FHandle : nullptr);
}

int TVizuSessionList::TakeAutoNumber() {
  std::lock_guard<std::recursive_mutex> lock(FMutex);
  size_t i = 0;
  while (i < FAutoNumbers.size() && FAutoNumbers[i]) ++i;
  if (i == FAutoNumbers.size()) FAutoNumbers.push_back(false);
  FAutoNumbers[i] = true;
  return static_cast<int>(i);
}

void TVizuSessionList::ReleaseAutoNumber(int number) {
  std::lock_guard<std::recursive_mutex> lock(FMutex);
  if (number >= 0 && number < static_cast<int>(FAutoNumbers.size()))
    FAutoNumbers[static_cast<size_t>(number)] = false;
}

}  // namespace dbengine
