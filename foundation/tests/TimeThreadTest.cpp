/*
 * Checks TTimeThread's waiting, ticking, stopping and error reporting, mostly under a fake clock
 * that the test moves by hand. WaitsBegun counts the waits the timer loop has entered, so a test
 * waits for the loop to be waiting before it moves the clock. Ticks run through OnTimer, and
 * errors through OnError, either directly or through the synchronize hook. The counters
 * RunningWorkers, TicksStarted and TicksSkipped let the tests check overlap and limits without
 * timing guesses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "foundation/TimeThread.h"

using namespace foundation;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Waits until pred holds or the time is up; answers pred.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  // The loop polls every 2 ms, then asks pred once more, so a condition met just at the limit
  // still counts.
  const auto end = Clock::now() + limit;
  while (!pred() && Clock::now() < end) std::this_thread::sleep_for(2ms);
  return pred();
}

}  // namespace

// A clock the test moves by hand: the waits end exactly when it says so.
struct FakeClock {
  // Fake time in milliseconds. It is atomic because the timer thread reads it through the clock
  // function while the test thread advances it.
  std::atomic<std::int64_t> ms{0};
  TTimeThread* timer = nullptr;
  void Attach(TTimeThread& t) {
    timer = &t;
    // Every test here attaches before Resume or SetEnabled, so the loop measures its first wait on
    // the fake clock.
    t.SetClock([this] { return Clock::time_point(std::chrono::milliseconds(ms.load())); });
  }
  void Advance(std::int64_t by) {
    ms += by;
    // The time is raised first, then the timer is woken to read the clock again. In the other
    // order it could wake and still see the old time.
    timer->ClockAdvanced();
  }
};

TEST(TimeThread, TicksAfterTheIntervalAndStopsWithoutAnotherTick) {
  std::atomic<int> ticks{0};
  TTimeThread t(true);
  FakeClock clock;
  clock.Attach(t);
  t.SetInterval(100);
  // Ticks run on the timer's own threads, without the synchronize hook.
  t.SetSyncInvoke(false);
  t.OnTimer = [&](TTimerSender*) { ++ticks; };
  t.Resume();
  // The clock only moves after the first wait has begun; moved earlier, the wait could start from
  // the moved time.
  ASSERT_TRUE(WaitFor([&] { return t.WaitsBegun() >= 1; }));
  clock.Advance(99);
  EXPECT_EQ(ticks.load(), 0);  // the clock has not reached the interval
  clock.Advance(1);
  ASSERT_TRUE(WaitFor([&] { return ticks.load() == 1; }));
  // Stop is called only once the loop waits again, so it ends a wait, not a tick in progress.
  ASSERT_TRUE(WaitFor([&] { return t.WaitsBegun() >= 2; }));
  t.Stop();
  // Time well past the interval gives no second tick once Stop has returned.
  clock.Advance(1000);
  EXPECT_EQ(ticks.load(), 1);  // the loop has ended: nothing can tick now
}

TEST(TimeThread, StopDuringAWaitEndsIt) {
  std::atomic<int> ticks{0};
  TTimeThread t(true);
  FakeClock clock;
  clock.Attach(t);
  t.SetSyncInvoke(false);
  t.OnTimer = [&](TTimerSender*) { ++ticks; };
  t.SetInterval(1000);
  t.Resume();
  ASSERT_TRUE(WaitFor([&] { return t.WaitsBegun() >= 1; }));
  t.Stop();  // the clock never moves: only Stop can end the wait
  EXPECT_EQ(ticks.load(), 0);
}

// Trace for 900: 300 ms pass, then the wait restarts. 500 ms more is 800 from the start but only
// 500 from the restart, so no tick. 400 more makes 900 and it ticks. For 500 the value is
// unchanged: 300 + 200 reaches the first wait's 500.
TEST(TimeThread, NewIntervalWhileEnabledRestartsTheWait) {
  struct Case {
    unsigned second;
    bool restarts;
  } cases[] = {{900, true}, {500, false}};
  for (const auto& c : cases) {
    std::atomic<int> ticks{0};
    TTimeThread t(true);
    FakeClock clock;
    clock.Attach(t);
    t.SetSyncInvoke(false);
    t.SetInterval(500);
    t.OnTimer = [&](TTimerSender*) { ++ticks; };
    // SetEnabled(true) starts the timer here in place of Resume.
    t.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return t.WaitsBegun() >= 1; }));
    clock.Advance(300);
    t.SetInterval(c.second);  // an equal value changes nothing
    if (c.restarts) {
      ASSERT_TRUE(WaitFor([&] { return t.WaitsBegun() >= 2; }));
      clock.Advance(500);  // 800 after the start, 500 after the restart
      EXPECT_EQ(ticks.load(), 0) << c.second;
      clock.Advance(400);  // 900 after the restart
    } else {
      clock.Advance(200);
    }
    EXPECT_TRUE(WaitFor([&] { return ticks.load() == 1; })) << c.second;
    t.Stop();
    // In both rows only one tick has started, so the restart did not add a tick of its own.
    EXPECT_EQ(t.TicksStarted(), 1u) << c.second;
  }
}

TEST(TimeThread, ResetTimerPostponesTheTick) {
  std::atomic<int> ticks{0};
  TTimeThread t(true);
  FakeClock clock;
  clock.Attach(t);
  t.SetSyncInvoke(false);
  t.SetInterval(800);
  t.OnTimer = [&](TTimerSender*) { ++ticks; };
  t.Resume();
  // Each pass waits for wait i to begin, moves 500 ms and resets. Each reset therefore cuts a
  // fresh wait short of 800, and the eighth reset begins the ninth wait.
  for (std::uint64_t i = 1; i <= 8; ++i) {
    ASSERT_TRUE(WaitFor([&] { return t.WaitsBegun() >= i; }));
    clock.Advance(500);
    t.ResetTimer();
  }
  ASSERT_TRUE(WaitFor([&] { return t.WaitsBegun() >= 9; }));
  EXPECT_EQ(ticks.load(), 0);  // 4000 gone by, never 800 in one wait
  clock.Advance(800);
  EXPECT_TRUE(WaitFor([&] { return ticks.load() == 1; }));
  t.Stop();
}

TEST(TimeThread, ReEntrantTicksOverlapAndStopWaitsForThem) {
  std::atomic<int> running{0}, finished{0}, started{0};
  std::atomic<bool> release{false};
  TTimeThread t(true);
  FakeClock clock;
  clock.Attach(t);
  t.SetInterval(50);
  // Re-entry lets a tick start while an earlier one still runs. Each tick blocks until release.
  t.SetReEntry(true);
  t.OnTimer = [&](TTimerSender*) {
    ++started;
    ++running;
    while (!release.load()) std::this_thread::sleep_for(1ms);
    --running;
    ++finished;
  };
  t.Resume();
  for (int tick = 1; tick <= 2; ++tick) {
    // The clock moves only once the loop waits again, and the test waits until that many ticks are
    // running at once.
    ASSERT_TRUE(WaitFor([&] { return t.WaitsBegun() >= static_cast<std::uint64_t>(tick); }));
    clock.Advance(50);
    ASSERT_TRUE(WaitFor([&] { return running.load() == tick; }));
  }
  // The second tick started while the first still ran.
  EXPECT_EQ(t.RunningWorkers(), 2);
  release = true;
  // Release comes before Stop, since Stop waits for the running ticks and they only end once
  // released.
  t.Stop();
  // Every tick that had started has ended by the time Stop returns.
  EXPECT_EQ(running.load(), 0);
  EXPECT_EQ(finished.load(), started.load());
  EXPECT_EQ(t.RunningWorkers(), 0);
}

// No fake clock here: the real clock ticks every 10 ms while every tick stalls.
TEST(TimeThread, StalledTicksAreBounded) {
  std::atomic<bool> release{false};
  std::atomic<int> running{0};
  TTimeThread t(true);
  t.SetInterval(10);
  t.SetReEntry(true);
  // With three workers busy, later ticks are skipped and counted, not started.
  t.SetMaxWorkers(3);
  t.OnTimer = [&](TTimerSender* sender) {
    ++running;
    while (!release.load() && !sender->Terminated()) std::this_thread::sleep_for(1ms);
    --running;
  };
  t.Resume();
  // At least five skips prove the limit was met while ticks kept falling due.
  ASSERT_TRUE(WaitFor([&] { return t.TicksSkipped() >= 5; }));
  EXPECT_LE(running.load(), 3);
  EXPECT_LE(t.RunningWorkers(), 3);
  release = true;
  t.Stop();
  EXPECT_EQ(running.load(), 0);
}

// Runs once without and once with synchronised ticks. The hook runs each task at once on the
// calling thread and counts the calls.
TEST(TimeThread, FailingTickReachesOnErrorAndTheTimerGoesOn) {
  for (bool sync : {false, true}) {
    std::atomic<int> errors{0}, synced{0};
    TTimeThread::SetSynchronizeHook([&](const std::function<void()>& task) {
      ++synced;
      task();
    });
    TTimeThread t(true);
    t.SetInterval(30);
    t.SetSyncInvoke(sync);
    // Every tick throws. OnError must get the timer itself as sender, and the timer must keep
    // ticking until at least three errors are in.
    t.OnTimer = [&](TTimerSender*) { throw std::runtime_error("tick failed"); };
    t.OnError = [&](TTimerSender* s) {
      EXPECT_EQ(s, &t);
      ++errors;
    };
    t.Resume();
    EXPECT_TRUE(WaitFor([&] { return errors.load() >= 3; }));
    t.Stop();
    TTimeThread::SetSynchronizeHook(nullptr);
    // Synchronised: each tick goes through the hook once; its error report
    // runs inside that same synchronised call.
    EXPECT_EQ(synced.load(), sync ? static_cast<int>(t.TicksStarted()) : 0);
  }
}

// The GUI program's hook queues the task for its GUI thread and waits; a
// second call of it from that thread would wait for itself for ever.
TEST(TimeThread, ErrorOfASynchronisedTickIsReportedOnTheGuiThread) {
  std::mutex m;
  std::condition_variable cv;
  std::function<void()> queued;
  bool quit = false;
  std::atomic<int> nestedCalls{0};
  std::thread::id guiId;
  // Stands in for a GUI thread: it runs one queued task at a time and ends when quit is set with
  // nothing queued.
  std::thread gui([&] {
    std::unique_lock<std::mutex> lock(m);
    guiId = std::this_thread::get_id();
    cv.notify_all();
    for (;;) {
      cv.wait(lock, [&] { return quit || queued; });
      if (!queued) return;
      auto task = std::move(queued);
      queued = nullptr;
      // The lock is dropped while the task runs, so other threads can wait for their turn and the
      // task can take m itself.
      lock.unlock();
      task();
      lock.lock();
      cv.notify_all();
    }
  });
  {
    std::unique_lock<std::mutex> lock(m);
    // The hook compares against guiId, so it must be set before the hook goes in.
    cv.wait(lock, [&] { return guiId != std::thread::id(); });
  }
  TTimeThread::SetSynchronizeHook([&](const std::function<void()>& task) {
    // A call from the GUI thread itself is a nested synchronise. It is counted, and the test
    // expects none.
    if (std::this_thread::get_id() == guiId) {
      ++nestedCalls;  // would block for ever with a real queue; run it to go on
      task();
      return;
    }
    // From any other thread, the call waits for the slot to be free, queues the task with a
    // wrapper that sets done, and blocks until the GUI thread has run it.
    bool done = false;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return !queued; });
    queued = [&] {
      task();
      std::lock_guard<std::mutex> l(m);
      done = true;
    };
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
  });
  std::atomic<int> errors{0};
  std::atomic<bool> errorOnGui{true};
  {
    // The timer is destroyed inside this block, so no tick can call the hook after it is removed
    // or after the GUI thread ends.
    TTimeThread t(true);
    t.SetInterval(10);
    t.SetSyncInvoke(true);
    t.OnTimer = [&](TTimerSender*) { throw std::runtime_error("tick failed"); };
    t.OnError = [&](TTimerSender*) {
      // Any error report that runs off the GUI thread clears the flag.
      if (std::this_thread::get_id() != guiId) errorOnGui = false;
      ++errors;
    };
    t.Resume();
    EXPECT_TRUE(WaitFor([&] { return errors.load() >= 2; }));
    t.Stop();
  }
  TTimeThread::SetSynchronizeHook(nullptr);
  {
    std::lock_guard<std::mutex> lock(m);
    quit = true;
    cv.notify_all();
  }
  gui.join();
  // No nested call means the error report ran inside the tick's own synchronised call, not through
  // a second hook call.
  EXPECT_EQ(nestedCalls.load(), 0);
  EXPECT_TRUE(errorOnGui.load());
}

TEST(TimeThread, StopFromInsideATick) {
  std::atomic<int> ticks{0};
  TTimeThread t(true);
  t.SetInterval(20);
  // With re-entry on, the tick runs on a worker, so Stop is called from a thread other than the
  // timer loop.
  t.SetReEntry(true);
  t.OnTimer = [&](TTimerSender*) {
    ++ticks;
    t.Stop();
  };
  t.Resume();
  ASSERT_TRUE(WaitFor([&] { return t.Terminated(); }));
  // A second Stop from the test thread, after the one inside the tick, is expected to return
  // normally.
  t.Stop();
  EXPECT_GE(ticks.load(), 1);
}

// A worker's DoTimer catches what its handler throws, even a non-standard value such as an int.
TEST(TimeThread, WorkerSwallowsExceptions) {
  TCheckOnLineThread w([](TTimerSender*) { throw 42; });
  EXPECT_NO_THROW(w.DoTimer());
  int calls = 0;
  TCheckOnLineThread stopped([&](TTimerSender*) { ++calls; });
  // Once terminated, DoTimer does not call the handler at all.
  stopped.Terminate();
  stopped.DoTimer();
  EXPECT_EQ(calls, 0);
}
