#include "platform/Threads.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <stdexcept>

namespace platform {

Thread::Thread(std::function<void(std::stop_token)> body) : thread_(std::move(body)) {}

Thread::Thread(std::function<void()> body)
    : thread_([body = std::move(body)](std::stop_token) { body(); }) {}

Thread::~Thread() {
  Join();
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void Thread::Join() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // A thread that ends its own Thread object must not wait for itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
}

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
  }
  if (manualReset_)
    cond_.notify_all();
  else
    cond_.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return signaled_; };
  if (timeoutMs == INFINITE) {
    cond_.wait(lock, ready);
  } else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return wrTimeout;
  }
  if (!manualReset_) signaled_ = false;
  return wrSignaled;
}

namespace {
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// Sleeps while *word still holds seen (returns at once when it does not).
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
            nullptr, 0);
}

void FutexWakeOne(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

bool TCountedLock::TakeFree(const void* owner) {
  const void* expected = nullptr;
  return owner_.compare_exchange_strong(expected, owner);
}

void TCountedLock::WakeOne() {
  wakes_.fetch_add(1);
  FutexWakeOne(wakes_);
}

bool TCountedLock::Spin(const void* owner) {
  // Spins only: a waiter that yielded its processor on a busy machine was
  // off it when the lock came free, and the release, counting on it, woke
  // nobody.
  const auto until = std::chrono::steady_clock::now() + kSpinLimit;
  for (int i = 1;; ++i) {
    if (owner_.load(std::memory_order_relaxed) == nullptr && TakeFree(owner)) return true;
    CpuRelax();
    if ((i & 15) == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

void TCountedLock::Enter(const void* owner) {
  if (TryEnter(owner)) return;
  for (;;) {
    // Spins pay while they take the lock; on a machine so busy that the
    // holders lose their processors they mostly give up, and then only
    // every kSpinProbe-th wait spins, to find when they pay again.
    const int credit = spinCredit_.load(std::memory_order_relaxed);
    const bool worth = credit > 0 || probes_.fetch_add(1, std::memory_order_relaxed) % kSpinProbe == 0;
    const bool maySpin = spinners_.fetch_add(1) < kSpinners && worth;
    const bool took = maySpin && Spin(owner);
    spinners_.fetch_sub(1);
    if (maySpin)
      spinCredit_.store(took ? std::min(credit + 1, kSpinCreditMax) : std::max(credit - 4, 0),
                        std::memory_order_relaxed);
    if (took) break;
    // Counted before the lock is tried again, so a release after that try
    // sees the sleeper and wakes one; and the try comes after this thread
    // stopped spinning, so a release that counted on the spin finds the
    // lock taken here, or taken by one whose release wakes a sleeper.
    sleepers_.fetch_add(1);
    const std::uint32_t seen = wakes_.load();
    const bool got = TakeFree(owner);
    if (!got) FutexWait(wakes_, seen);
    sleepers_.fetch_sub(1);
    if (got) break;
  }
  count_.store(1, std::memory_order_relaxed);
}

bool TCountedLock::TryEnter(const void* owner) {
  const void* expected = nullptr;
  if (owner_.compare_exchange_strong(expected, owner)) {
    count_.store(1, std::memory_order_relaxed);
    return true;
  }
  if (expected != owner) return false;
  count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return true;
}

void TCountedLock::Leave(const void* owner) {
  LeaveAs(owner, false);
}

void TCountedLock::LeaveServing(const void* owner) {
  LeaveAs(owner, true);
}

void TCountedLock::LeaveAs(const void* owner, bool serve) {
  const int count = count_.load(std::memory_order_relaxed);
  if (owner_.load() != owner || count <= 0)
    throw std::logic_error("TCountedLock left by an owner that does not hold it");
  count_.store(count - 1, std::memory_order_relaxed);
  if (count > 1) return;
  // Given back before queued_ is read, as Delegate counts its work before
  // it reads owner_: one of the two sees the other.
  owner_.store(nullptr);
  if (queued_.load() > 0) ServeQueued(owner, serve);
  // A spinning waiter takes it without a wake.
  if (sleepers_.load() > 0 && spinners_.load() == 0) WakeOne();
}

TCountedLock::TDelegated* TCountedLock::PopQueued() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  TDelegated* work = queueHead_;
  if (!work) return nullptr;
  queueHead_ = work->next_;
  if (!queueHead_) queueTail_ = nullptr;
  work->next_ = nullptr;
  queued_.fetch_sub(1);
  return work;
}

void TCountedLock::Finish(TDelegated& work, std::uint32_t state) {
  // The waiter may return and drop the work as soon as it sees the state:
  // the wake names the word's address only.
  auto* word = &work.state_;
  word->store(state, std::memory_order_release);
  FutexWakeOne(*word);
}

void TCountedLock::ServeQueued(const void* owner, bool serve) {
  // Counted over the whole leave, not per take: the queue may run dry and
  // fill again between two takes, and neither the leaver's own caller nor
  // the threads asleep for the lock may wait for as long as others keep
  // handing work.
  int served = 0;
  while (queued_.load() > 0) {
    // Held by another owner now: its last leave sees the queue.
    if (!TakeFree(owner)) return;
    count_.store(1, std::memory_order_relaxed);
    bool yield = false;
    for (;;) {
      if (serve && served >= kServeLimit) {
        // Threads asleep for the lock come first; the work still queued
        // waits for the next holder's last leave (the wake after this
        // one's goes to a thread that takes the lock, or finds it taken by
        // one that leaves it after).
        if (sleepers_.load() > 0) {
          yield = true;
          break;
        }
        // With nobody asleep for it no other holder may come: the rest
        // goes back to its threads rather than wait on a free lock.
        serve = false;
      }
      TDelegated* work = PopQueued();
      if (!work) break;
      const bool done = serve && work->Run();
      ++served;
      Finish(*work, done ? TDelegated::kDone : TDelegated::kReturned);
    }
    if (count_.load(std::memory_order_relaxed) != 1)
      throw std::logic_error("TCountedLock: handed work left the lock held");
    count_.store(0, std::memory_order_relaxed);
    owner_.store(nullptr);
    if (yield) return;
  }
}

bool TCountedLock::Delegate(TDelegated& work) {
  if (owner_.load() == nullptr) return false;
  work.state_.store(TDelegated::kQueued, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    work.next_ = nullptr;
    if (queueTail_)
      queueTail_->next_ = &work;
    else
      queueHead_ = &work;
    queueTail_ = &work;
    queued_.fetch_add(1);
  }
  if (owner_.load() == nullptr) {
    // Given back meanwhile, perhaps before the leave saw the work: withdrawn
    // if still queued, else a leave has it and finishes it.
    std::lock_guard<std::mutex> lock(queueMutex_);
    TDelegated* before = nullptr;
    for (TDelegated* w = queueHead_; w; before = w, w = w->next_) {
      if (w != &work) continue;
      (before ? before->next_ : queueHead_) = w->next_;
      if (queueTail_ == w) queueTail_ = before;
      w->next_ = nullptr;
      queued_.fetch_sub(1);
      return false;
    }
  }
  std::uint32_t state;
  while ((state = work.state_.load(std::memory_order_acquire)) == TDelegated::kQueued)
    FutexWait(work.state_, TDelegated::kQueued);
  return state == TDelegated::kDone;
}

void TWakeCounter::WaitWhile(std::uint32_t seen) {
  if (value_.load() == seen) FutexWait(value_, seen);
}

void TWakeCounter::Advance() {
  value_.fetch_add(1);
  FutexWakeAll(value_);
}

int TCountedLock::Count(const void* owner) const {
  return owner_.load() == owner ? count_.load(std::memory_order_relaxed) : 0;
}

void Sleep(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint64_t GetCurrentThreadId() {
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

}  // namespace platform
