#pragma once
// The engine's locks and their one order.
//
// FCSect, the engine-wide lock, is outermost: every dataset operation locks
// its session and the session's first lock enters FCSect, counted per
// session rather than per thread, so a session may take it on one thread and
// give it back on another. Below it come the registries' sections (database
// managers, then data managers), then a physical table's own section; the
// storage registry's section (PFSManager) is always innermost. The container,
// the record cache, the write-behind log and the file systems hold no locks
// of their own and rely on these.
//
// Sections check the order on the thread that enters them: entering a
// section while the thread holds one of a deeper level, or another one of the
// same registry level, raises std::logic_error instead of risking a
// deadlock, and so does entering FCSect afresh while the thread holds any
// section. Entering a section again is fine, and so is holding the sections
// of two tables at once (a copy between tables): FCSect, held around both,
// keeps two such paths from crossing.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Threads.h"

namespace dbengine {

enum class TLockLevel : int {
  DatabaseManagerList = 1,
  DataManagerList = 2,
  Table = 3,
};

// A re-entrant section at one level of the order. Safe from any thread.
class TETblCriticalSection {
 public:
  explicit TETblCriticalSection(TLockLevel level) : FLevel(level) {}
  TETblCriticalSection(const TETblCriticalSection&) = delete;
  TETblCriticalSection& operator=(const TETblCriticalSection&) = delete;

  void Enter();
  bool TryEnter();
  void Leave();
  TLockLevel Level() const { return FLevel; }
  // True when the calling thread holds this section.
  bool HeldByCurrentThread() const;

 private:
  void CheckOrder() const;
  std::recursive_mutex FMutex;
  const TLockLevel FLevel;
};

// The engine-wide lock FCSect, held by an owner (a session) instead of a
// thread. Safe from any thread. Every session of a busy server queues here;
// one waiter spins for a moment, the others sleep, and a release wakes one
// of them only when nobody spins (platform::TCountedLock).
class TEngineLock {
 public:
  using TDelegated = platform::TCountedLock::TDelegated;
  void Enter(const void* owner);
  bool TryEnter(const void* owner);
  // Raises std::logic_error when owner does not hold the lock.
  void Leave(const void* owner);
  // Leave, where the last leave first does the work handed to the lock
  // (TCountedLock::LeaveServing): only for the calling thread's own owner,
  // and only while the thread holds no section (else as Leave).
  void LeaveServing(const void* owner);
  // Hands work to the holder (TCountedLock::Delegate).
  bool Delegate(TDelegated& work) { return FLock.Delegate(work); }
  std::uint32_t Queued() const { return FLock.Queued(); }
  int Count(const void* owner) const { return FLock.Count(owner); }

 private:
  platform::TCountedLock FLock;
};

// The one engine-wide lock of the process.
TEngineLock& FCSect();

// Holds a section, or FCSect for an owner, for its lifetime; Release gives
// it back early.
class TEngineGuard {
 public:
  explicit TEngineGuard(TETblCriticalSection& section);
  TEngineGuard(TEngineLock& lock, const void* owner);
  ~TEngineGuard() { Release(); }
  TEngineGuard(const TEngineGuard&) = delete;
  TEngineGuard& operator=(const TEngineGuard&) = delete;
  void Release();

 private:
  TETblCriticalSection* FSection = nullptr;
  TEngineLock* FLock = nullptr;
  const void* FOwner = nullptr;
};

// A new name for a temporary index or the hidden record-id field: prefix
// followed by 0 to 99999 in decimal, from a pseudo-random draw plus the
// tick count. The name is not checked against anything.
std::string GetTemporaryName(const std::string& prefix);
// The same, drawn again while isTaken says the name is in use, so a
// temporary name never equals an existing one. Raises platform::Exception
// when no free name turns up.
std::string GetTemporaryName(const std::string& prefix,
                             const std::function<bool(const std::string&)>& isTaken);

}  // namespace dbengine
