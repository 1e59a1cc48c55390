#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  const auto end = Clock::now() + limit;
  while (!pred() && Clock::now() < end) std::this_thread::sleep_for(2ms);
  return pred();
}

}  // namespace

TEST(TimeThread, TicksAfterTheIntervalAndStopsWithoutAnotherTick) {
  std::atomic<int> ticks{0};
  TTimeThread t(true);
  t.SetInterval(100);
  t.SetSyncInvoke(false);
  t.OnTimer = [&](TTimerSender*) { ++ticks; };
  const auto start = Clock::now();
  t.Resume();
  ASSERT_TRUE(WaitFor([&] { return ticks.load() >= 1; }));
  EXPECT_GE(Clock::now() - start, 95ms);
  t.SetInterval(60000);  // Enabled is false: takes effect from the next wait
  t.Stop();
  const int after = ticks.load();
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(ticks.load(), after);
}

TEST(TimeThread, StopDuringAWaitEndsAtOnce) {
  std::atomic<int> ticks{0};
  TTimeThread t(false);
  t.SetSyncInvoke(false);
  t.OnTimer = [&](TTimerSender*) { ++ticks; };
  t.SetInterval(1000);
  std::this_thread::sleep_for(50ms);
  const auto before = Clock::now();
  t.Stop();
  EXPECT_LT(Clock::now() - before, 900ms);
  EXPECT_EQ(ticks.load(), 0);
}

TEST(TimeThread, NewIntervalWhileEnabledRestartsTheWait) {
  struct Case {
    unsigned second;
    bool restarts;
  } cases[] = {{900, true}, {500, false}};
  for (const auto& c : cases) {
    std::atomic<int> ticks{0};
    TTimeThread t(true);
    t.SetSyncInvoke(false);
    t.SetInterval(500);
    t.OnTimer = [&](TTimerSender*) { ++ticks; };
    t.SetEnabled(true);
    std::this_thread::sleep_for(300ms);
    t.SetInterval(c.second);             // an equal value changes nothing
    std::this_thread::sleep_for(500ms);  // 800 ms after the start
    EXPECT_EQ(ticks.load() == 0, c.restarts) << c.second;
    if (c.restarts) {
      EXPECT_TRUE(WaitFor([&] { return ticks.load() >= 1; }));
    }
    t.Stop();
  }
}

TEST(TimeThread, ResetTimerPostponesTheTick) {
  std::atomic<int> ticks{0};
  TTimeThread t(false);
  t.SetSyncInvoke(false);
  t.SetInterval(800);
  t.OnTimer = [&](TTimerSender*) { ++ticks; };
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(150ms);
    t.ResetTimer();
  }
  EXPECT_EQ(ticks.load(), 0);
  EXPECT_TRUE(WaitFor([&] { return ticks.load() >= 1; }));
}

TEST(TimeThread, ReEntrantTicksOverlapAndStopWaitsForThem) {
  std::atomic<int> running{0}, maxRunning{0}, finished{0}, started{0};
  TTimeThread t(true);
  t.SetInterval(50);
  t.SetReEntry(true);
  t.OnTimer = [&](TTimerSender*) {
    ++started;
    int now = ++running;
    int seen = maxRunning.load();
    while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(300ms);
    --running;
    ++finished;
  };
  t.Resume();
  ASSERT_TRUE(WaitFor([&] { return maxRunning.load() >= 2; }));
  t.Stop();
  // Every tick that had started has ended by the time Stop returns.
  EXPECT_EQ(running.load(), 0);
  EXPECT_EQ(finished.load(), started.load());
}

TEST(TimeThread, StalledTicksAreBounded) {
  std::atomic<bool> release{false};
  std::atomic<int> running{0};
  TTimeThread t(true);
  t.SetInterval(10);
  t.SetReEntry(true);
  t.SetMaxWorkers(3);
  t.OnTimer = [&](TTimerSender* sender) {
    ++running;
    while (!release.load() && !sender->Terminated()) std::this_thread::sleep_for(1ms);
    --running;
  };
  t.Resume();
  ASSERT_TRUE(WaitFor([&] { return t.TicksSkipped() >= 5; }));
  EXPECT_LE(running.load(), 3);
  EXPECT_LE(t.RunningWorkers(), 3);
  release = true;
  t.Stop();
  EXPECT_EQ(running.load(), 0);
}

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
    t.OnTimer = [&](TTimerSender*) { throw std::runtime_error("tick failed"); };
    t.OnError = [&](TTimerSender* s) {
      EXPECT_EQ(s, &t);
      ++errors;
    };
    t.Resume();
    EXPECT_TRUE(WaitFor([&] { return errors.load() >= 3; }));
    t.Stop();
    TTimeThread::SetSynchronizeHook(nullptr);
    // Synchronised: the tick and each error report go through the hook.
    if (sync) {
      EXPECT_GE(synced.load(), 2 * errors.load() - 2);
    } else {
      EXPECT_EQ(synced.load(), 0);
    }
  }
}

TEST(TimeThread, StopFromInsideATick) {
  std::atomic<int> ticks{0};
  TTimeThread t(true);
  t.SetInterval(20);
  t.SetReEntry(true);
  t.OnTimer = [&](TTimerSender*) {
    ++ticks;
    t.Stop();
  };
  t.Resume();
  ASSERT_TRUE(WaitFor([&] { return t.Terminated(); }));
  t.Stop();
  EXPECT_GE(ticks.load(), 1);
}

TEST(TimeThread, WorkerSwallowsExceptions) {
  TCheckOnLineThread w([](TTimerSender*) { throw 42; });
  EXPECT_NO_THROW(w.DoTimer());
  int calls = 0;
  TCheckOnLineThread stopped([&](TTimerSender*) { ++calls; });
  stopped.Terminate();
  stopped.DoTimer();
  EXPECT_EQ(calls, 0);
}
