#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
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

// Owners on threads of their own taking one lock in rounds; each round is
// the test's (it enters, calls Inside, holds, calls Outside and leaves).
// Inside and Outside count two owners inside at once and change a plain
// counter that only the lock guards: no entry lost means it comes out exact.
class TOwnersAtOnce {
 public:
  TOwnersAtOnce(int owners, int rounds) : owners_(static_cast<std::size_t>(owners)), rounds_(rounds) {}

  // round(me, owner, round) for every round of every owner, each owner on a
  // thread of its own.
  void Start(const std::function<void(const void* me, int owner, int round)>& round) {
    for (std::size_t o = 0; o < owners_.size(); ++o)
      threads_.emplace_back([this, round, o] {
        for (int r = 0; r < rounds_; ++r) round(&owners_[o], static_cast<int>(o), r);
        done_.fetch_add(1);
      });
  }
  void Inside() {
    if (inside_.fetch_add(1) != 0) overlaps_.fetch_add(1);
    ++counter_;
  }
  void Outside() { inside_.fetch_sub(1); }
  // Something the round saw that only an overlap explains.
  void Overlap() { overlaps_.fetch_add(1); }
  bool AllDone() const { return done_.load() == static_cast<int>(owners_.size()); }
  void Join() {
    for (Thread& t : threads_) t.Join();
  }
  void ExpectNoOverlapAndNoEntryLost() const {
    EXPECT_EQ(overlaps_.load(), 0);
    EXPECT_EQ(counter_, static_cast<long long>(owners_.size()) * rounds_);
  }
  const std::vector<int>& Owners() const { return owners_; }

 private:
  std::vector<int> owners_;
  const int rounds_;
  std::atomic<int> inside_{0};
  std::atomic<int> overlaps_{0};
  std::atomic<int> done_{0};
  long long counter_ = 0;  // changed only inside the lock
  std::vector<Thread> threads_;
};

// Many owners on many threads, each entering once or nested, by Enter or
// TryEnter: never two owners inside at once, no entry lost, and every waiter
// gets through. Run under ThreadSanitizer too (scripts/tsan.sh), which would
// see the counter changed without the lock's ordering.
TEST(CountedLock, OwnersOnManyThreadsNeverOverlapAndNoneIsLost) {
  TCountedLock lock;
  TOwnersAtOnce owners(12, 3000);
  owners.Start([&](const void* me, int, int round) {
    if (round % 3 == 0) {
      while (!lock.TryEnter(me)) std::this_thread::yield();
    } else {
      lock.Enter(me);
    }
    owners.Inside();
    const int depth = round % 3;
    for (int d = 0; d < depth; ++d) lock.Enter(me);
    if (lock.Count(me) != depth + 1) owners.Overlap();
    for (int d = 0; d < depth; ++d) lock.Leave(me);
    owners.Outside();
    lock.Leave(me);
  });
  owners.Join();
  owners.ExpectNoOverlapAndNoEntryLost();
  for (const int& owner : owners.Owners()) EXPECT_EQ(lock.Count(&owner), 0);
  EXPECT_TRUE(lock.TryEnter(&owners.Owners()[0]));
  lock.Leave(&owners.Owners()[0]);
}

// More threads than processors, holds shorter and longer than a waiter
// spins (so spinners both take the lock and give up and sleep), and
// releases that wake nobody because a spinner counts: every thread still
// gets through (a lost wake-up would leave one asleep for ever: the test
// then fails on its deadline instead of hanging), never two inside at once.
TEST(CountedLock, SpinnersAndSleepersUnderShortAndLongHoldsAllGetThrough) {
  TCountedLock lock;
  TOwnersAtOnce owners(48, 300);
  owners.Start([&](const void* me, int owner, int round) {
    lock.Enter(me);
    owners.Inside();
    // Mostly short, now and then far longer than the spin.
    const auto hold = (round + owner) % 16 == 0 ? TCountedLock::kSpinLimit * 3
                                                : std::chrono::microseconds(1);
    const auto until = std::chrono::steady_clock::now() + hold;
    while (std::chrono::steady_clock::now() < until) {
    }
    owners.Outside();
    lock.Leave(me);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!owners.AllDone() && std::chrono::steady_clock::now() < deadline) Sleep(5);
  EXPECT_TRUE(owners.AllDone()) << "a waiter was never woken";
  // Releases of its own wake any sleeper left, so that a failure ends.
  int kick = 0;
  while (!owners.AllDone()) {
    lock.Enter(&kick);
    lock.Leave(&kick);
    Sleep(1);
  }
  owners.Join();
  owners.ExpectNoOverlapAndNoEntryLost();
}

// Work handed to the lock for a test: records where it ran and whether the
// lock was held for the holder then.
class TRecordedWork final : public TCountedLock::TDelegated {
 public:
  TRecordedWork(TCountedLock& lock, const void* holder, bool accept)
      : lock_(lock), holder_(holder), accept_(accept) {}
  bool Run() noexcept override {
    ranOn = std::this_thread::get_id();
    heldForHolder = lock_.Count(holder_) == 1;
    ++runs;
    return accept_;
  }
  std::thread::id ranOn;
  bool heldForHolder = false;
  int runs = 0;

 private:
  TCountedLock& lock_;
  const void* holder_;
  bool accept_;
};

// Work handed to a held lock waits in the queue until the holder's last
// leave. A leave that serves runs it on the holder's thread, under the
// lock, before the lock is free; a plain leave, or work that says no, gives
// it back undone, and its own thread goes on. A lock that is free takes no
// work at all.
TEST(CountedLock, HandedWorkIsDoneByTheHoldersLastServingLeaveOrComesBack) {
  struct {
    const char* what;
    bool serving;
    bool accept;
    bool done;
    int runs;
  } const cases[] = {
      {"serving leave, work done", true, true, true, 1},
      {"serving leave, work says no", true, false, false, 1},
      {"plain leave", false, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TCountedLock lock;
    int holder = 0;
    lock.Enter(&holder);
    lock.Enter(&holder);
    TRecordedWork work(lock, &holder, c.accept);
    std::atomic<int> result{-1};
    Thread hander([&] { result = lock.Delegate(work) ? 1 : 0; });
    while (lock.Queued() == 0) Sleep(1);
    // A leave that is not the last one does nothing of it.
    if (c.serving)
      lock.LeaveServing(&holder);
    else
      lock.Leave(&holder);
    Sleep(20);
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(work.runs, 0);
    if (c.serving)
      lock.LeaveServing(&holder);
    else
      lock.Leave(&holder);
    hander.Join();
    EXPECT_EQ(result.load(), c.done ? 1 : 0);
    EXPECT_EQ(work.runs, c.runs);
    if (c.runs > 0) {
      EXPECT_EQ(work.ranOn, std::this_thread::get_id());
      EXPECT_TRUE(work.heldForHolder);
    }
    EXPECT_EQ(lock.Queued(), 0u);
    EXPECT_TRUE(lock.TryEnter(&holder));
    lock.Leave(&holder);
  }
  TCountedLock free;
  int holder = 0;
  TRecordedWork work(free, &holder, true);
  EXPECT_FALSE(free.Delegate(work));
  EXPECT_EQ(work.runs, 0);
}

// Owners entering and leaving (serving or not, nested or not) beside
// threads that hand their rounds to the holder, more threads than
// processors: every round is done once, by the holder or by its own thread
// after the work came back, never two inside at once, and no handed work is
// left waiting (the test fails on its deadline rather than hang). Run under
// ThreadSanitizer too (scripts/tsan.sh).
TEST(CountedLock, HandedAndOwnRoundsNeverOverlapAndNoneIsLeftWaiting) {
  TCountedLock lock;
  TOwnersAtOnce owners(24, 400);
  class TInside final : public TCountedLock::TDelegated {
   public:
    explicit TInside(TOwnersAtOnce& owners) : owners_(owners) {}
    bool Run() noexcept override {
      owners_.Inside();
      owners_.Outside();
      return true;
    }

   private:
    TOwnersAtOnce& owners_;
  };
  std::atomic<int> handed{0};
  owners.Start([&](const void* me, int owner, int round) {
    if (owner % 2 == 0) {
      TInside work(owners);
      if (lock.Delegate(work)) {
        handed.fetch_add(1);
        return;
      }
    }
    lock.Enter(me);
    if (round % 4 == 0) lock.Enter(me);
    owners.Inside();
    owners.Outside();
    if (round % 4 == 0) lock.Leave(me);
    if (round % 3 == 0)
      lock.Leave(me);
    else
      lock.LeaveServing(me);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!owners.AllDone() && std::chrono::steady_clock::now() < deadline) Sleep(5);
  EXPECT_TRUE(owners.AllDone()) << "handed work or a waiter was left waiting";
  int kick = 0;
  while (!owners.AllDone()) {
    lock.Enter(&kick);
    lock.LeaveServing(&kick);
    Sleep(1);
  }
  owners.Join();
  owners.ExpectNoOverlapAndNoEntryLost();
  EXPECT_EQ(lock.Queued(), 0u);
  // How many found the lock held depends on the machine: none is no fault.
  std::printf("rounds handed to the holder: %d\n", handed.load());
}

// A last serving leave while other threads keep handing work, each piece as
// soon as its last one is done, so that the queue never runs dry while the
// leaver serves (every piece waits until the next one is queued): the leave
// does its share and returns to its caller instead of serving for as long as
// others hand work. A hander whose work came back does its round itself, as
// the lock's callers do. The test fails on its deadline rather than hang.
TEST(CountedLock, AServingLeaveReturnsWhileOthersKeepHandingWork) {
  TCountedLock lock;
  std::atomic<bool> stop{false};
  class TUntilTheNextIsQueued final : public TCountedLock::TDelegated {
   public:
    TUntilTheNextIsQueued(TCountedLock& lock, std::atomic<bool>& stop)
        : lock_(lock), stop_(stop) {}
    bool Run() noexcept override {
      while (lock_.Queued() == 0 && !stop_) std::this_thread::yield();
      return true;
    }

   private:
    TCountedLock& lock_;
    std::atomic<bool>& stop_;
  };
  int holder = 0;
  lock.Enter(&holder);
  constexpr int kHanders = 4;
  std::vector<int> handerOwners(kHanders);
  std::vector<Thread> handers;
  for (int h = 0; h < kHanders; ++h)
    handers.emplace_back([&, me = &handerOwners[static_cast<std::size_t>(h)]] {
      while (!stop) {
        TUntilTheNextIsQueued work(lock, stop);
        if (lock.Delegate(work)) continue;
        lock.Enter(me);
        lock.LeaveServing(me);
      }
    });
  while (lock.Queued() < kHanders) Sleep(1);
  std::atomic<bool> left{false}, timedOut{false};
  Thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!left && std::chrono::steady_clock::now() < deadline) Sleep(5);
    if (left) return;
    timedOut = true;
    stop = true;
  });
  lock.LeaveServing(&holder);
  left = true;
  stop = true;
  watchdog.Join();
  for (auto& h : handers) h.Join();
  EXPECT_FALSE(timedOut) << "the leave kept serving the others' work";
  EXPECT_EQ(lock.Queued(), 0u);
  EXPECT_TRUE(lock.TryEnter(&holder));
  lock.Leave(&holder);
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
