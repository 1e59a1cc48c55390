/*
 * Enforces the engine's lock order at run time. Each thread lists in tHeld the sections it has
 * entered. A TETblCriticalSection checks that list before it locks its recursive mutex.
 * TEngineLock refuses an owner's first entry of FCSect while the list is non-empty. TEngineGuard
 * pairs one Enter with one Leave over a scope. GetTemporaryName builds name suffixes from a
 * per-thread generator plus the tick count.
 */
#include "dbengine/table/EngineLocks.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/Exception.h"
#include "platform/SystemSeam.h"

namespace dbengine {
namespace {

// The sections the calling thread holds, in the order entered (a re-entered
// section appears once per entry).
thread_local std::vector<const TETblCriticalSection*> tHeld;

std::uint32_t TickCount() {
  return platform::SystemSeam().TickCount();
}

}  // namespace

bool TETblCriticalSection::HeldByCurrentThread() const {
  return std::find(tHeld.begin(), tHeld.end(), this) != tHeld.end();
}

void TETblCriticalSection::CheckOrder() const {
  // Re-entering a held section skips the check, because the recursive mutex cannot block its own
  // holder. Example: holding a DataManagerList section (2) and entering a DatabaseManagerList one
  // (1) throws, while holding one Table section and entering another Table section is allowed.
  if (tHeld.empty() || HeldByCurrentThread()) return;
  for (const auto* held : tHeld)
    if (static_cast<int>(held->Level()) > static_cast<int>(FLevel) ||
        (held->Level() == FLevel && FLevel != TLockLevel::Table))
      throw std::logic_error("Engine lock order violated: a section of level " +
                             std::to_string(static_cast<int>(FLevel)) +
                             " entered while holding level " +
                             std::to_string(static_cast<int>(held->Level())));
}

void TETblCriticalSection::Enter() {
  // The check runs before locking, so a wrong order throws instead of waiting.
  CheckOrder();
  FMutex.lock();
  tHeld.push_back(this);
}

bool TETblCriticalSection::TryEnter() {
  CheckOrder();
  if (!FMutex.try_lock()) return false;
  tHeld.push_back(this);
  return true;
}

void TETblCriticalSection::Leave() {
  // Sections are left in the reverse order of entering, as guards leave them.
  if (!tHeld.empty() && tHeld.back() == this) {
    tHeld.pop_back();
    FMutex.unlock();
    return;
  }
  // A section left out of order loses its last entry in the list; std::next(it).base() is the
  // forward iterator to that same element. The throw comes before the unlock, so the mutex is
  // unlocked only by a thread listed as holding it.
  auto it = std::find(tHeld.rbegin(), tHeld.rend(), this);
  if (it == tHeld.rend()) throw std::logic_error("Engine section left by a thread not holding it");
  tHeld.erase(std::next(it).base());
  FMutex.unlock();
}

void TEngineLock::Enter(const void* owner) {
  // Only this owner's first entry is refused; an owner already counted may enter again while the
  // thread holds sections.
  if (!tHeld.empty() && FLock.Count(owner) == 0)
    throw std::logic_error("Engine lock order violated: FCSect entered while holding a section");
  FLock.Enter(owner);
}

bool TEngineLock::TryEnter(const void* owner) {
  if (!tHeld.empty() && FLock.Count(owner) == 0)
    throw std::logic_error("Engine lock order violated: FCSect entered while holding a section");
  return FLock.TryEnter(owner);
}

void TEngineLock::Leave(const void* owner) {
  FLock.Leave(owner);
}

void TEngineLock::LeaveServing(const void* owner) {
  // While a section is held, the handed work is not run here and a plain Leave is made instead.
  if (tHeld.empty())
    FLock.LeaveServing(owner);
  else
    FLock.Leave(owner);
}

TEngineLock& FCSect() {
  static TEngineLock lock;
  return lock;
}

TEngineGuard::TEngineGuard(TETblCriticalSection& section) {
  section.Enter();
  FSection = &section;
}

TEngineGuard::TEngineGuard(TEngineLock& lock, const void* owner) {
  lock.Enter(owner);
  FLock = &lock;
  FOwner = owner;
}

void TEngineGuard::Release() {
  // exchange nulls each pointer before leaving, so a second Release or the destructor afterwards
  // does nothing.
  if (FSection) std::exchange(FSection, nullptr)->Leave();
  if (FLock) std::exchange(FLock, nullptr)->Leave(FOwner);
}

std::string GetTemporaryName(const std::string& prefix) {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> draw(0, 2147483646u);
  // Example: a draw of 2147483646 plus a tick of 3000000000 wraps to 852516350, which gives the
  // suffix 16350.
  const std::uint32_t sum = draw(generator) + TickCount();  // wraps modulo 2^32
  return prefix + std::to_string(sum % 100000u);
}

std::string GetTemporaryName(const std::string& prefix,
                             const std::function<bool(const std::string&)>& isTaken) {
  // 100000 names exist; far more draws than that without a free one means
  // nearly all are taken.
  for (int attempt = 0; attempt < 1000000; ++attempt) {
    std::string name = GetTemporaryName(prefix);
    if (!isTaken(name)) return name;
  }
  throw platform::Exception("Error in GetTemporaryName - no free name for '" + prefix + "'.");
}

}  // namespace dbengine
