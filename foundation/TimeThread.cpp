#include "foundation/TimeThread.h"

#include <chrono>

#include "platform/UiHooks.h"

namespace foundation {

namespace {

std::mutex hookMutex;
TSynchronizeHook synchronizeHook;
std::atomic<bool> applicationTerminating{false};
// Set while a task handed to the synchronise hook runs: a task that
// synchronises again must not queue behind itself.
thread_local bool inSynchronizedTask = false;

}  // namespace

void TCheckOnLineThread::DoTimer() {
  try {
    if (OnTimer && !Terminated()) OnTimer(this);
  } catch (...) {
  }
}

void TTimeThread::SetSynchronizeHook(TSynchronizeHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  synchronizeHook = std::move(hook);
}

void TTimeThread::SetApplicationTerminating(bool terminating) {
  applicationTerminating.store(terminating);
}

TTimeThread::TTimeThread(bool createSuspended) {
  if (createSuspended) {
    suspendCount_ = 1;
  } else {
    started_ = true;
    loop_ = std::thread([this] { Execute(); });
  }
}

TTimeThread::~TTimeThread() {
  Stop();
}

void TTimeThread::Resume() {
  std::lock_guard<std::mutex> lock(m_);
  if (suspendCount_ > 0) --suspendCount_;
  if (suspendCount_ == 0 && !started_ && !terminated_.load()) {
    started_ = true;
    loop_ = std::thread([this] { Execute(); });
  }
  cv_.notify_all();
}

void TTimeThread::Suspend() {
  std::lock_guard<std::mutex> lock(m_);
  ++suspendCount_;
  cv_.notify_all();
}

void TTimeThread::SetEnabled(bool value) {
  enabled_.store(value);
  if (value)
    Resume();
  else
    Suspend();
}

void TTimeThread::SetInterval(unsigned ms) {
  if (interval_.load() == ms) return;
  interval_.store(ms);
  if (enabled_.load()) ResetTimer();
}

void TTimeThread::SetReEntry(bool value) {
  if (reEntry_.load() == value) return;
  reEntry_.store(value);
  if (enabled_.load()) ResetTimer();
}

void TTimeThread::SetClock(TClock clock) {
  std::lock_guard<std::mutex> lock(m_);
  clock_ = std::move(clock);
}

void TTimeThread::ClockAdvanced() {
  std::lock_guard<std::mutex> lock(m_);
  cv_.notify_all();
}

void TTimeThread::ResetTimer() {
  std::lock_guard<std::mutex> lock(m_);
  ++generation_;
  cv_.notify_all();
}

void TTimeThread::Execute() {
  std::unique_lock<std::mutex> lock(m_);
  while (!terminated_.load() && !applicationTerminating.load()) {
    if (suspendCount_ > 0) {
      cv_.wait(lock, [this] { return suspendCount_ == 0 || terminated_.load(); });
      continue;
    }
    const std::uint64_t gen = generation_;
    const auto interval = std::chrono::milliseconds(interval_.load());
    auto stopWaiting = [&] {
      return terminated_.load() || generation_ != gen || suspendCount_ > 0;
    };
    bool interrupted;
    waitsBegun_.fetch_add(1);
    if (clock_) {
      const auto deadline = clock_() + interval;
      cv_.wait(lock, [&] { return stopWaiting() || clock_() >= deadline; });
      interrupted = stopWaiting();
    } else {
      interrupted = cv_.wait_for(lock, interval, stopWaiting);
    }
    // Only a wait that ran its full time ends in a tick.
    if (interrupted) continue;
    if (applicationTerminating.load()) break;
    lock.unlock();
    try {
      Tick();
    } catch (...) {
    }
    lock.lock();
  }
  loopDone_.store(true);
  cv_.notify_all();
}

void TTimeThread::Tick() {
  if (reEntry_.load()) {
    ReapWorkers(false);
    std::lock_guard<std::mutex> lock(workersMutex_);
    if (static_cast<int>(workers_.size()) >= maxWorkers_.load()) {
      ticksSkipped_.fetch_add(1);
      return;
    }
    Worker w;
    w.object = std::make_unique<TCheckOnLineThread>(OnTimer);
    w.done = std::make_shared<std::atomic<bool>>(false);
    TCheckOnLineThread* obj = w.object.get();
    auto done = w.done;
    w.thread = std::thread([obj, done] {
      obj->DoTimer();
      done->store(true);
    });
    workers_.push_back(std::move(w));
    ticksStarted_.fetch_add(1);
    return;
  }
  ticksStarted_.fetch_add(1);
  Invoke([this] { DoTimer(); });
}

void TTimeThread::DoTimer() {
  if (!OnTimer || terminated_.load()) return;
  try {
    OnTimer(this);
  } catch (...) {
    try {
      Invoke([this] { DoError(); });
    } catch (...) {
    }
  }
}

void TTimeThread::DoError() {
  if (OnError) OnError(this);
}

void TTimeThread::Synchronize(const std::function<void()>& task) {
  TSynchronizeHook hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = synchronizeHook;
  }
  // Already on the GUI thread (inside a synchronised task, or the GUI thread
  // itself): a hook that queues the task and waits would wait for itself.
  if (!hook || inSynchronizedTask || platform::IsMainThread()) {
    task();
    return;
  }
  hook([&task] {
    const bool outer = inSynchronizedTask;
    inSynchronizedTask = true;
    struct Restore {
      bool value;
      ~Restore() { inSynchronizedTask = value; }
    } restore{outer};
    task();
  });
}

void TTimeThread::Invoke(const std::function<void()>& task) {
  if (syncInvoke_.load())
    Synchronize(task);
  else
    task();
}

int TTimeThread::RunningWorkers() {
  ReapWorkers(false);
  std::lock_guard<std::mutex> lock(workersMutex_);
  return static_cast<int>(workers_.size());
}

void TTimeThread::WaitJoin(std::thread& t, const std::function<bool()>& finished) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    // Stop from inside a tick: this thread cannot wait for itself; whoever
    // destroys the timer joins it.
    return;
  }
  // On the GUI thread keep its events flowing while waiting: a tick may be
  // waiting for the GUI thread itself. Any other thread simply joins.
  if (platform::IsMainThread()) {
    while (!finished()) {
      platform::ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  t.join();
}

void TTimeThread::ReapWorkers(bool all) {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || it->done->load()) {
        if (all) it->object->Terminate();
        if (all && it->thread.get_id() == std::this_thread::get_id()) {
          ++it;  // the calling tick itself: left for the destructor
          continue;
        }
        finished.splice(finished.end(), workers_, it++);
      } else {
        ++it;
      }
    }
  }
  for (Worker& w : finished) {
    auto done = w.done;
    WaitJoin(w.thread, [done] { return done->load(); });
  }
}

void TTimeThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_);
    terminated_.store(true);
    ++generation_;
    cv_.notify_all();
  }
  {
    // Stop may come from the owner and from a tick at the same time.
    std::lock_guard<std::mutex> lock(joinMutex_);
    WaitJoin(loop_, [this] { return loopDone_.load(); });
  }
  ReapWorkers(true);
}

}  // namespace foundation
