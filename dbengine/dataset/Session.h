#pragma once
// Sessions: the unit of locking of the engine and the owner of the database
// components that datasets open implicitly.
//
// Locking: every dataset operation that touches engine state runs between
// LockSession and UnlockSession of its session (TVizuSessionLock). The
// first lock of a session enters FCSect for the calling thread; further
// locks only count. The count belongs to the session, so its last unlock
// may run on another thread and still gives FCSect back. A second thread
// that locks a session held by another thread waits until that session is
// free, so one session is never run by two threads at once. An unlock
// without a matching lock is refused (it does nothing): the count never
// goes below 0, and a later lock always enters FCSect again.
//
// Every dataset operation runs this round, so it takes no mutex: the count
// and its thread live in one atomic word. A first lock is two atomic steps
// (FCSect, then the session's word), a nested one a single step on the
// word, and an unlock on the holding thread one step and FCSect's release.
// Only a thread that must wait for the session sleeps on a mutex.
//
// Ownership: a session owns the temporary databases it makes (they are its
// components) and frees them when it stops; named databases it does not own
// are only closed. A session without owner is freed by its creator.
//
// Thread-safety: the session list is safe from any thread. A session's
// lock operations are safe from any thread; everything else runs under the
// session's lock or, for starting and stopping, under FCSect taken here.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "dbengine/dataset/Component.h"
#include "dbengine/table/EngineLocks.h"
#include "platform/Exception.h"
#include "platform/StringList.h"

namespace dbengine {

class TVizuDatabase;
class TVizuDatabaseManager;

enum class TETblDatabaseEvent { dbOpen, dbClose, dbAdd, dbRemove };

// What a session tells about the databases it holds.
using TETblDatabaseNotify = std::function<void(TETblDatabaseEvent event, TVizuDatabase* database)>;
// Asked by GetPassword; sets cont to go on.
using TETblPasswordEvent = std::function<void(TComponent* sender, bool& cont)>;
using TNotifyEvent = std::function<void(TComponent* sender)>;

// A component that belongs to a session by name (databases and datasets).
// A session with AutoSessionName hands its name to those its owner holds.
class TVizuSessionBound {
 public:
  virtual ~TVizuSessionBound() = default;
  virtual const platform::AnsiString& SessionName() const = 0;
  // Through the component's own setter (with its checks).
  virtual void SetSessionName(const platform::AnsiString& name) = 0;
  // Stores the name only; used when the component is inserted under an
  // owner whose session names itself.
  virtual void AssignSessionName(const platform::AnsiString& name) = 0;
};

// A session's password list. Not thread-safe; used under the session lock.
class TVizuSessionManager {
 public:
  void AddPassword(const platform::AnsiString& password) { FPasswords.Add(password); }
  // Removes the first entry equal to the text (case-sensitive); none: nothing.
  void DeletePassword(const platform::AnsiString& password);
  void DeleteAllPasswords() { FPasswords.Clear(); }
  const platform::TStringList& Passwords() const { return FPasswords; }

 private:
  platform::TStringList FPasswords;
};

class TVizuSession : public TComponent {
 public:
  // Enters the session list; the first session of an empty list is the
  // default one, so programs start the engine (vzEngineStartup) before
  // making sessions of their own.
  explicit TVizuSession(TComponent* owner = nullptr);
  ~TVizuSession() override;

  // ---- state ----
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool value);
  // Starts an inactive session; makes an active one's list current.
  TVizuSessionManager* GetHandle();
  bool IsDefault() const { return FDefault; }

  // ---- locking ----
  void LockSession();
  // LockSession when the session and FCSect are both free to take for this
  // thread at once (or FCSect is this thread's already); else false, with
  // nothing taken and nothing waited for.
  bool TryLockSession();
  // Hands work to FCSect's holder (TEngineLock::Delegate); false at once
  // when this thread holds FCSect itself.
  bool DelegateTurn(TEngineLock::TDelegated& work);
  void UnlockSession();
  // Nesting depth of LockSession (0 when unlocked).
  int LockCount() const;
  void MakeCurrent();

  // ---- databases ----
  void AddDatabase(TVizuDatabase* database);
  void RemoveDatabase(TVizuDatabase* database);
  void DBNotification(TETblDatabaseEvent event, TVizuDatabase* database);
  TVizuDatabase* GetDatabase(int index) const;
  int GetDatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  // By DatabaseName without regard to case; a temporary database with an
  // empty name matches an empty name.
  TVizuDatabase* FindDatabase(const platform::AnsiString& name) const;
  TVizuDatabase* DoFindDatabase(const platform::AnsiString& name, TComponent* owner) const;
  TVizuDatabaseManager* FindDatabaseHandle(const platform::AnsiString& name) const;
  // Finds or makes (temporary) the database, opens it and counts the use.
  // A failure frees only a database made by this call.
  TVizuDatabase* DoOpenDatabase(const platform::AnsiString& databaseName,
                                const platform::AnsiString& databaseFileName, TComponent* owner);
  TVizuDatabase* OpenDatabase(const platform::AnsiString& databaseName,
                              const platform::AnsiString& databaseFileName) {
    return DoOpenDatabase(databaseName, databaseFileName, nullptr);
  }
  // Releases one use; see KeepConnection of the database.
  void CloseDatabase(TVizuDatabase* database);
  // Frees, last first, every temporary database nothing uses. Takes FCSect.
  void DropConnections();
  // The sorted names of the databases whose name is an alias.
  void GetDatabaseNames(platform::TStringList& list) const;
  // The names of the tables of a database that are not temporary.
  void GetTableNames(const platform::AnsiString& databaseName,
                     const platform::AnsiString& databaseFileName, platform::TStringList& list);

  // ---- names ----
  const platform::AnsiString& SessionName() const { return FSessionName; }
  void SetSessionName(const platform::AnsiString& name);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value);
  bool SessionNameStored() const { return !FAutoSessionName; }
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }
  void CheckInactive() const;
  void SetName(const platform::AnsiString& name) override;
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

  // ---- passwords ----
  void AddPassword(const platform::AnsiString& password);
  void RemovePassword(const platform::AnsiString& password);
  void RemoveAllPasswords();
  // Asks OnPassword; without a handler there is nobody to ask (no dialogs in
  // the engine) and the answer is false.
  bool GetPassword();

  TETblPasswordEvent OnPassword;
  TNotifyEvent OnStartup;
  TETblDatabaseNotify OnDBNotification;

 private:
  friend class TVizuSessionList;
  void StartSession(bool value);
  // The work of starting and stopping; the caller holds FCSect.
  void DoStartSession(bool value);
  void UpdateAutoSessionName();
  void SetSessionNames();
  void ValidateAutoSession(TComponent* owner, bool enabling);
  void ForceUnlock();

  TVizuSessionManager* FHandle = nullptr;
  std::vector<TVizuDatabase*> FDatabases;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FNaming = false;
  platform::AnsiString FSessionName;
  int FAutoNumber = -1;

  // The lock, in one word so that a count and the thread it belongs to
  // change together (an unlock from another thread may meet the holder's
  // own next lock): the holder's thread token above kLockTokenShift, a
  // waiter flag (kLockWaiting) and the nesting count below it. 0: free. A
  // token with count 0: a thread is entering FCSect for the session, or an
  // unlock from another thread is giving FCSect back for it; others wait.
  static constexpr int kLockCountBits = 20;
  static constexpr uint64_t kLockCountMask = (uint64_t{1} << kLockCountBits) - 1;
  static constexpr uint64_t kLockWaiting = uint64_t{1} << kLockCountBits;
  static constexpr int kLockTokenShift = kLockCountBits + 1;
  std::atomic<uint64_t> FLockState{0};
  // Waiters sleep on FLockFree under FLockMutex after setting kLockWaiting;
  // whoever frees the session finds the flag in the word it replaced and
  // wakes them.
  std::mutex FLockMutex;
  std::condition_variable FLockFree;
  // LockSession's way when the session and FCSect are not both free to take
  // at once: one level deeper when this thread holds it, else waits for it,
  // claims it, then waits for FCSect.
  void LockSessionSlow(uint64_t mine);
  // Waits until the state is no longer seen; answers the state then.
  uint64_t WaitForLockChange(uint64_t seen);
  // Gives back FCSect for the state a count-0 mark replaced (an unlock from
  // another thread, or by force) and frees the session.
  void GiveBackHeldLock(uint64_t state);
  void FreeLockState();
};

// LockSession for the guard's lifetime (every dataset operation).
class TVizuSessionLock {
 public:
  explicit TVizuSessionLock(TVizuSession& session) : FSession(session) { session.LockSession(); }
  ~TVizuSessionLock() { FSession.UnlockSession(); }
  TVizuSessionLock(const TVizuSessionLock&) = delete;
  TVizuSessionLock& operator=(const TVizuSessionLock&) = delete;

 private:
  TVizuSession& FSession;
};

// Every session of the process. Thread-safe.
class TVizuSessionList {
 public:
  TVizuSessionList() = default;
  TVizuSessionList(const TVizuSessionList&) = delete;
  TVizuSessionList& operator=(const TVizuSessionList&) = delete;

  // The first session ever added while the list is empty becomes the default.
  void AddSession(TVizuSession* session);
  void RemoveSession(TVizuSession* session);
  // Frees every session, the last first.
  void CloseAll();
  int GetCount() const;
  TVizuSession* GetSession(int index) const;
  TVizuSession* GetCurrentSession() const;
  // Empty name: the default session; otherwise by SessionName without regard
  // to case; null when none.
  TVizuSession* FindSession(const platform::AnsiString& name) const;
  // Names the session; raises ETblException 1075 when another session has
  // the name (without regard to case). Names change under the list's lock.
  void Rename(TVizuSession& session, const platform::AnsiString& name);
  // Like FindSession; none raises ETblException 1072 with the name.
  TVizuSession* GetSessionByName(const platform::AnsiString& name) const;
  void GetSessionNames(platform::TStringList& list) const;
  // FindSession, else a new session (no owner) of that name; made active.
  TVizuSession* OpenSession(const platform::AnsiString& name);
  void SetCurrentSession(TVizuSession* session);

  // The lowest free automatic number, taken; and giving one back.
  int TakeAutoNumber();
  void ReleaseAutoNumber(int number);

  // A number that changes whenever what FindSession answers may change (a
  // session added, removed or renamed); never 0. Components remember the
  // session they found together with it instead of searching each time.
  uint64_t Generation() const { return FGeneration.load(std::memory_order_acquire); }
  // Called by a session whose name changed.
  void NamesChanged() { FGeneration.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::atomic<uint64_t> FGeneration{1};
  mutable std::recursive_mutex FMutex;
  std::vector<TVizuSession*> FSessions;
  std::vector<bool> FAutoNumbers;
};

// The session an owner gives the components it holds: the owner itself when
// it is a session, else a session with AutoSessionName among its components;
// null when neither. Components call it in their constructors (an owner's
// Notification sees a component only before its own class is constructed).
TVizuSession* AutoSessionOf(TComponent* owner);

// The session list of the process (exists before and after start-up; its
// sessions live from start-up to shut-down).
extern TVizuSessionList& Sessions;

}  // namespace dbengine
