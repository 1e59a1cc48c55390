#pragma once
// Threads and locks of the framework and the system, on the standard library.
//
// - Thread: runs a function on its own thread and is always joined: the
//   destructor asks the function to stop (through its stop token) and waits.
// - TEvent: the system's event, manual- or auto-reset.
// - TCriticalSection: a lock that the holding thread may enter again.
// - TMultiReadExclusiveWriteSynchronizer: many readers or one writer; not
//   re-entrant (a thread holding it must not take it again).
// - TCountedLock: a lock held by an owner token rather than a thread; the
//   owner enters it any number of times and it is free again after as many
//   leaves, from whichever thread they come.
// - TWakeCounter: a counter threads wait on to change, all woken at once.
// All classes here are safe to use from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>

namespace platform {

class Thread {
 public:
  Thread() = default;
  explicit Thread(std::function<void(std::stop_token)> body);
  explicit Thread(std::function<void()> body);
  ~Thread();
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&& other) noexcept;

  void RequestStop() { thread_.request_stop(); }
  bool StopRequested() const { return thread_.get_stop_token().stop_requested(); }
  // Waits for the function to end; a no-op when it never ran or already joined.
  void Join();
  bool Joinable() const { return thread_.joinable(); }

 private:
  std::jthread thread_;
};

enum TWaitResult { wrSignaled = 0, wrTimeout = 1 };
constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

class TEvent {
 public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : manualReset_(manualReset), signaled_(initialState) {}
  void SetEvent();
  void ResetEvent();
  // An auto-reset event lets one waiter through and resets itself.
  TWaitResult WaitFor(std::uint32_t timeoutMs = INFINITE);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  const bool manualReset_;
  bool signaled_;
};

class TCriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // For std::lock_guard and friends.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

class TMultiReadExclusiveWriteSynchronizer {
 public:
  void BeginRead() { mutex_.lock_shared(); }
  void EndRead() { mutex_.unlock_shared(); }
  void BeginWrite() { mutex_.lock(); }
  void EndWrite() { mutex_.unlock(); }

 private:
  std::shared_mutex mutex_;
};

// Taking a free lock, entering it again and giving it back are each one
// atomic step on owner_, with no mutex: under load every session of a busy
// server queues for the engine's lock, and a release that had to win a mutex
// from the threads just arriving left the engine idle while it waited.
//
// Holds are short (tens of microseconds) and come one after the other. A
// waiter that finds the lock held first spins on it for a moment
// (kSpinLimit), one waiter at a time (kSpinners), and takes it as soon as it
// is free: most short holds end within the spin, and the waiter pays neither
// the sleep nor the wake, nor the lock the time a woken thread takes to be
// scheduled on a busy machine. Waiting threads sleep on a futex word (wakes_)
// and are counted in sleepers_; a release wakes one of them only when
// nobody spins (the spinner takes the lock instead, and its own release
// wakes the next). A spinner that gives up tries once more after it stopped
// counting as one, so a release that counted on it loses nobody. Woken
// together, dozens of threads would fight for the lock and all but one go
// back to sleep. Any thread may take the lock once it is free, so waking
// one loses nobody: a thread that barges in first takes it instead, and its
// own release wakes the next. count_ is changed only by the owner holding
// the lock (an owner passes between its threads with their own ordering).
// Spinning stops by itself where it does not pay (kSpinCreditMax).
class TCountedLock {
 public:
  // Blocks while another owner holds the lock.
  void Enter(const void* owner);
  bool TryEnter(const void* owner);
  // Raises std::logic_error when owner does not hold the lock.
  void Leave(const void* owner);
  // How often owner has entered without leaving (0 when it does not hold it).
  int Count(const void* owner) const;

  // Waiters that spin at once, and how long one spins at most before it
  // sleeps (a few holds' worth: 64 threads share 8 cores).
  static constexpr std::uint32_t kSpinners = 1;
  static constexpr std::chrono::microseconds kSpinLimit{20};
  // Spinning adapts: a spin that takes the lock earns a credit, one that
  // gives up costs four; without credit one wait in kSpinProbe spins.
  static constexpr int kSpinCreditMax = 16;
  static constexpr std::uint32_t kSpinProbe = 32;

 private:
  // One owner_ step; true when taken.
  bool TakeFree(const void* owner);
  // Spins on the lock for up to kSpinLimit; true when taken.
  bool Spin(const void* owner);
  void WakeOne();

  std::atomic<const void*> owner_{nullptr};
  std::atomic<int> count_{0};
  std::atomic<std::uint32_t> spinners_{0};  // threads spinning on the lock
  std::atomic<int> spinCredit_{kSpinCreditMax};  // whether spins pay of late
  std::atomic<std::uint32_t> probes_{0};         // waits without credit
  std::atomic<std::uint32_t> sleepers_{0};  // threads asleep in Enter or about to be
  std::atomic<std::uint32_t> wakes_{0};     // bumped by each wake
};

// A counter that threads wait on to change: Advance bumps it and wakes every
// waiter with one system call, and a waiter sleeps only while the counter
// still holds the value it read, so no wake-up falls between its look and
// its sleep. Waiters take no mutex, so the woken do not queue for one either.
class TWakeCounter {
 public:
  std::uint32_t Value() const { return value_.load(); }
  // Returns once the counter is not `seen` (at once when it is not by now);
  // may return early (a signal), so the caller looks again.
  void WaitWhile(std::uint32_t seen);
  void Advance();

 private:
  std::atomic<std::uint32_t> value_{0};
};

void Sleep(std::uint32_t ms);
std::uint64_t GetCurrentThreadId();

}  // namespace platform
