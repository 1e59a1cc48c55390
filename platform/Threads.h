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
//
// Work may also be handed to the holder (Delegate): the holder's last
// LeaveServing does it under the lock before giving the lock back, so that
// on a machine where a woken thread waits long for a processor the lock
// passes from one piece of work to the next on a thread that is running,
// instead of lying free until the next owner is scheduled. The handed work
// waits in a queue (guarded by queueMutex_; queued_ counts it); the lock is
// never given back by a last leave while work is queued, unless the leaver
// takes it again and serves or returns that work. Work a leave returns
// (Leave, a foreign owner's leave, a leaver that served kServeLimit while
// nobody sleeps for the lock) is done by its own thread after all.
class TCountedLock {
 public:
  // Work handed to the lock's holder. Run happens on the holder's thread
  // while the lock is held for that thread's owner; it must not raise and
  // must not wait for anything another thread holds. It returns false to
  // leave the work to its own thread after all (nothing done).
  class TDelegated {
   public:
    virtual ~TDelegated() = default;
    virtual bool Run() noexcept = 0;

   private:
    friend class TCountedLock;
    enum : std::uint32_t { kQueued = 0, kDone = 1, kReturned = 2 };
    std::atomic<std::uint32_t> state_{kQueued};
    TDelegated* next_ = nullptr;  // in the queue, under queueMutex_
  };

  // Blocks while another owner holds the lock.
  void Enter(const void* owner);
  bool TryEnter(const void* owner);
  // Raises std::logic_error when owner does not hold the lock. A last
  // leave returns any work handed to the lock to its threads.
  void Leave(const void* owner);
  // Leave, where the last leave first does the work handed to the lock:
  // for an owner that work takes the lock as (the calling thread's own).
  void LeaveServing(const void* owner);
  // Hands work to the holder and waits for it: true when it was done;
  // false when the lock was free, or the work came back, and the caller
  // does it itself.
  bool Delegate(TDelegated& work);
  // Pieces of handed work waiting for the holder.
  std::uint32_t Queued() const { return queued_.load(); }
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
  // Pieces of handed work one last leave does at most, so that its caller
  // goes on while others keep handing work. Past it the rest waits for the
  // next holder when threads sleep for the lock, else goes back to its
  // threads.
  static constexpr int kServeLimit = 16;

 private:
  void LeaveAs(const void* owner, bool serve);
  // Takes the lock again for queued work, serves or returns it, gives the
  // lock back; until no work is queued or another owner holds the lock.
  void ServeQueued(const void* owner, bool serve);
  TDelegated* PopQueued();
  static void Finish(TDelegated& work, std::uint32_t state);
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
  std::mutex queueMutex_;
  TDelegated* queueHead_ = nullptr;  // handed work, oldest first (queueMutex_)
  TDelegated* queueTail_ = nullptr;  // (queueMutex_)
  std::atomic<std::uint32_t> queued_{0};  // pieces in the queue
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
