#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/Threads.h"

namespace platform {
namespace {

TEST(Thread, DestructorStopsAndJoins) {
  std::atomic<bool> ended{false};
  {
    Thread t([&](std::stop_token st) {
      while (!st.stop_requested()) Sleep(1);
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
  Thread idle;  // a thread that never ran joins as a no-op
  idle.Join();
}

TEST(Event, ManualAndAutoReset) {
  TEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(10), wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrTimeout);

  TEvent autoReset(false, true);
  EXPECT_EQ(autoReset.WaitFor(0), wrSignaled);
  EXPECT_EQ(autoReset.WaitFor(0), wrTimeout);

  TEvent wake(false, false);
  Thread t([&] {
    Sleep(20);
    wake.SetEvent();
  });
  EXPECT_EQ(wake.WaitFor(5000), wrSignaled);
}

TEST(CountedLock, OwnerNotThreadHoldsIt) {
  TCountedLock lock;
  int sessionA = 0, sessionB = 0;
  lock.Enter(&sessionA);
  lock.Enter(&sessionA);
  EXPECT_EQ(lock.Count(&sessionA), 2);
  EXPECT_FALSE(lock.TryEnter(&sessionB));

  // Another thread may enter for the same owner and leave for it.
  Thread t([&] {
    lock.Enter(&sessionA);
    lock.Leave(&sessionA);
    lock.Leave(&sessionA);
  });
  t.Join();
  EXPECT_EQ(lock.Count(&sessionA), 1);

  std::atomic<bool> gotB{false};
  Thread waiter([&] {
    lock.Enter(&sessionB);
    gotB = true;
    lock.Leave(&sessionB);
  });
  Sleep(30);
  EXPECT_FALSE(gotB);
  lock.Leave(&sessionA);
  waiter.Join();
  EXPECT_TRUE(gotB);
  EXPECT_THROW(lock.Leave(&sessionA), std::logic_error);
}

// A leave wakes the owners that wait (only those): every one of several
// waiting owners gets the lock in turn, and a lock nobody waits for is left
// and entered again without a wait.
TEST(CountedLock, EveryWaitingOwnerGetsItInTurn) {
  TCountedLock lock;
  int holder = 0;
  int owners[3] = {};
  std::atomic<int> got{0};
  lock.Enter(&holder);
  std::vector<Thread> waiters;
  for (int& owner : owners)
    waiters.emplace_back([&lock, &got, &owner] {
      lock.Enter(&owner);
      got.fetch_add(1);
      lock.Leave(&owner);
    });
  Sleep(30);
  EXPECT_EQ(got.load(), 0);
  lock.Leave(&holder);
  for (Thread& t : waiters) t.Join();
  EXPECT_EQ(got.load(), 3);
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(lock.TryEnter(&holder));
    lock.Leave(&holder);
  }
  EXPECT_EQ(lock.Count(&holder), 0);
}

// Many owners on many threads, each entering once or nested, by Enter or
// TryEnter: never two owners inside at once, no entry lost (a plain counter
// changed inside comes out exact), and every waiter gets through. Run under
// ThreadSanitizer too (scripts/tsan.sh), which would see a counter changed
// without the lock's ordering.
TEST(CountedLock, OwnersOnManyThreadsNeverOverlapAndNoneIsLost) {
  TCountedLock lock;
  constexpr int kOwners = 12;
  constexpr int kRounds = 3000;
  int owners[kOwners] = {};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  long long counter = 0;  // changed only inside the lock
  std::vector<Thread> threads;
  for (int o = 0; o < kOwners; ++o)
    threads.emplace_back([&, o] {
      const void* me = &owners[o];
      for (int round = 0; round < kRounds; ++round) {
        if (round % 3 == 0) {
          while (!lock.TryEnter(me)) std::this_thread::yield();
        } else {
          lock.Enter(me);
        }
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        const int depth = round % 3;
        for (int d = 0; d < depth; ++d) lock.Enter(me);
        if (lock.Count(me) != depth + 1) overlaps.fetch_add(1);
        ++counter;
        for (int d = 0; d < depth; ++d) lock.Leave(me);
        inside.fetch_sub(1);
        lock.Leave(me);
      }
    });
  for (Thread& t : threads) t.Join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, static_cast<long long>(kOwners) * kRounds);
  for (int& owner : owners) EXPECT_EQ(lock.Count(&owner), 0);
  EXPECT_TRUE(lock.TryEnter(&owners[0]));
  lock.Leave(&owners[0]);
}

// More threads than processors, holds shorter and longer than a waiter
// spins (so spinners both take the lock and give up and sleep), and
// releases that wake nobody because a spinner counts: every thread still
// gets through (a lost wake-up would leave one asleep for ever: the test
// then fails on its deadline instead of hanging), never two inside at once.
TEST(CountedLock, SpinnersAndSleepersUnderShortAndLongHoldsAllGetThrough) {
  TCountedLock lock;
  constexpr int kOwners = 48;
  constexpr int kRounds = 300;
  int owners[kOwners] = {};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  long long counter = 0;  // changed only inside the lock
  std::vector<Thread> threads;
  for (int o = 0; o < kOwners; ++o)
    threads.emplace_back([&, o] {
      const void* me = &owners[o];
      for (int round = 0; round < kRounds; ++round) {
        lock.Enter(me);
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        ++counter;
        // Mostly short, now and then far longer than the spin.
        const auto hold = (round + o) % 16 == 0 ? TCountedLock::kSpinLimit * 3
                                                : std::chrono::microseconds(1);
        const auto until = std::chrono::steady_clock::now() + hold;
        while (std::chrono::steady_clock::now() < until) {
        }
        inside.fetch_sub(1);
        lock.Leave(me);
      }
      done.fetch_add(1);
    });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done.load() < kOwners && std::chrono::steady_clock::now() < deadline) Sleep(5);
  EXPECT_EQ(done.load(), kOwners) << "a waiter was never woken";
  // Releases of its own wake any sleeper left, so that a failure ends.
  int kick = 0;
  while (done.load() < kOwners) {
    lock.Enter(&kick);
    lock.Leave(&kick);
    Sleep(1);
  }
  for (Thread& t : threads) t.Join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, static_cast<long long>(kOwners) * kRounds);
}

// One advance wakes every waiter; a waiter whose value is old by now does
// not sleep at all.
TEST(WakeCounter, OneAdvanceWakesEveryWaiter) {
  TWakeCounter counter;
  const std::uint32_t seen = counter.Value();
  constexpr int kWaiters = 8;
  std::atomic<int> woken{0};
  std::vector<Thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&] {
      while (counter.Value() == seen) counter.WaitWhile(seen);
      woken.fetch_add(1);
    });
  Sleep(30);
  EXPECT_EQ(woken.load(), 0);
  counter.Advance();
  for (Thread& t : waiters) t.Join();
  EXPECT_EQ(woken.load(), kWaiters);
  EXPECT_NE(counter.Value(), seen);
  counter.WaitWhile(seen);  // returns at once
}

TEST(Locks, CriticalSectionIsReentrantAndReadersShare) {
  TCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
  cs.Leave();

  TMultiReadExclusiveWriteSynchronizer sync;
  sync.BeginRead();
  std::atomic<bool> secondReader{false}, writer{false};
  Thread r([&] {
    sync.BeginRead();
    secondReader = true;
    sync.EndRead();
  });
  r.Join();
  EXPECT_TRUE(secondReader);
  Thread w([&] {
    sync.BeginWrite();
    writer = true;
    sync.EndWrite();
  });
  Sleep(30);
  EXPECT_FALSE(writer);
  sync.EndRead();
  w.Join();
  EXPECT_TRUE(writer);
}

}  // namespace
}  // namespace platform
