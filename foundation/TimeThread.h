#pragma once
// TTimeThread raises OnTimer every Interval milliseconds on a thread of its
// own; the wait can be restarted (ResetTimer) or ended (Stop) at once from
// outside. With ReEntry each tick runs on a fresh TCheckOnLineThread, so a
// slow tick does not delay the next one.
//
// Every thread is joined: Stop and the destructor return only when the timer
// loop and every tick still running have ended (while waiting on the GUI
// thread they keep its events flowing, so a tick that synchronises with the
// GUI can finish). At most MaxWorkers ticks run at once: a deliberate bound,
// so a stalled handler cannot pile up threads; a tick due while that many are
// still running is skipped and counted (TicksSkipped).
//
// A synchronised OnTimer that fails reports to OnError from where it already
// runs (the GUI thread), never through the synchronise hook a second time.
//
// The setters, Resume, Stop and ResetTimer are called from the owner's
// thread (Stop may also be called from inside a tick). OnTimer runs on the
// timer thread, a worker, or (SyncInvoke without ReEntry) the GUI thread;
// the handler does its own locking.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace foundation {

// What a tick handler gets as its Sender.
class TTimerSender {
 public:
  virtual ~TTimerSender() = default;
  virtual bool Terminated() const = 0;
};

using TNotifyEvent = std::function<void(TTimerSender* sender)>;
// Runs a task on the GUI thread and waits for it (the framework's Synchronize).
using TSynchronizeHook = std::function<void(const std::function<void()>& task)>;

// The one-shot worker of a re-entrant tick: runs OnTimer once, swallowing
// every exception. Owned and joined by its TTimeThread.
class TCheckOnLineThread : public TTimerSender {
 public:
  explicit TCheckOnLineThread(TNotifyEvent onTimer) : OnTimer(std::move(onTimer)) {}
  TNotifyEvent OnTimer;
  bool Terminated() const override { return terminated_.load(); }
  void Terminate() { terminated_.store(true); }
  void DoTimer();

 private:
  std::atomic<bool> terminated_{false};
};

class TTimeThread : public TTimerSender {
 public:
  explicit TTimeThread(bool createSuspended);
  ~TTimeThread() override;
  TTimeThread(const TTimeThread&) = delete;
  TTimeThread& operator=(const TTimeThread&) = delete;

  // Installed once by the GUI program; without it synchronised calls run on
  // the calling thread.
  static void SetSynchronizeHook(TSynchronizeHook hook);
  // Set when the application ends: every loop then stops ticking.
  static void SetApplicationTerminating(bool terminating);

  unsigned Interval() const { return interval_.load(); }
  void SetInterval(unsigned ms);
  bool SyncInvoke() const { return syncInvoke_.load(); }
  void SetSyncInvoke(bool value) { syncInvoke_.store(value); }
  bool ReEntry() const { return reEntry_.load(); }
  void SetReEntry(bool value);
  bool Enabled() const { return enabled_.load(); }
  void SetEnabled(bool value);
  int MaxWorkers() const { return maxWorkers_.load(); }
  void SetMaxWorkers(int value) { maxWorkers_.store(value < 1 ? 1 : value); }

  TNotifyEvent OnTimer;
  TNotifyEvent OnError;

  // Resume counts down one suspension (Suspend counts one up); the thread
  // runs while none is left. The first Resume of a thread created suspended
  // starts it.
  void Resume();
  void Suspend();
  void Stop();
  void ResetTimer();
  bool Terminated() const override { return terminated_.load(); }

  void DoTimer();
  void DoError();

  // The clock the interval is measured on; the steady clock when none is set.
  // Set it before the thread starts. Whoever moves a clock of their own
  // calls ClockAdvanced afterwards, so a wait in progress looks at it again.
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  void SetClock(TClock clock);
  void ClockAdvanced();
  // Waits for an interval begun so far by the timer loop.
  std::uint64_t WaitsBegun() const { return waitsBegun_.load(); }

  // Ticks started so far and ticks skipped because MaxWorkers were busy.
  std::uint64_t TicksStarted() const { return ticksStarted_.load(); }
  std::uint64_t TicksSkipped() const { return ticksSkipped_.load(); }
  int RunningWorkers();

 private:
  struct Worker {
    std::unique_ptr<TCheckOnLineThread> object;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void Execute();
  void Tick();
  void ReapWorkers(bool all);
  void Synchronize(const std::function<void()>& task);
  // Through Synchronize when SyncInvoke is set, else on the calling thread.
  void Invoke(const std::function<void()>& task);
  void WaitJoin(std::thread& t, const std::function<bool()>& finished);

  std::atomic<unsigned> interval_{1000};
  std::atomic<bool> syncInvoke_{true};
  std::atomic<bool> reEntry_{false};
  std::atomic<bool> enabled_{false};
  std::atomic<int> maxWorkers_{8};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> loopDone_{false};
  std::atomic<std::uint64_t> ticksStarted_{0}, ticksSkipped_{0}, waitsBegun_{0};
  TClock clock_;  // guarded by m_

  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;  // changed by ResetTimer: restart the wait
  int suspendCount_ = 0;
  bool started_ = false;
  std::thread loop_;
  std::mutex joinMutex_;

  std::mutex workersMutex_;
  std::list<Worker> workers_;
};

}  // namespace foundation
