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
// All classes here are safe to use from any thread.

#include <atomic>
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
// Waiting threads sleep on a futex word (wakes_), and a release wakes one of
// them only when waiters_ says one sleeps or is about to: woken together,
// dozens of threads would fight for the lock and all but one go back to
// sleep. Any thread may take the lock once it is free, so waking one loses
// nobody: a thread that barges in first takes it instead, and its own
// release wakes the next. count_ is changed only by the owner holding the
// lock (an owner passes between its threads with their own ordering).
class TCountedLock {
 public:
  // Blocks while another owner holds the lock.
  void Enter(const void* owner);
  bool TryEnter(const void* owner);
  // Raises std::logic_error when owner does not hold the lock.
  void Leave(const void* owner);
  // How often owner has entered without leaving (0 when it does not hold it).
  int Count(const void* owner) const;

 private:
  std::atomic<const void*> owner_{nullptr};
  std::atomic<int> count_{0};
  std::atomic<std::uint32_t> waiters_{0};  // threads in Enter's wait loop
  std::atomic<std::uint32_t> wakes_{0};    // bumped by each release that wakes one
};

void Sleep(std::uint32_t ms);
std::uint64_t GetCurrentThreadId();

}  // namespace platform
