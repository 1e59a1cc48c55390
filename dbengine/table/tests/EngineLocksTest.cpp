#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dbengine/table/EngineLocks.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

TEST(EngineLocksTest, SectionsFollowTheOrder) {
  TETblCriticalSection dbList(TLockLevel::DatabaseManagerList);
  TETblCriticalSection dmList(TLockLevel::DataManagerList);
  TETblCriticalSection table(TLockLevel::Table);
  TETblCriticalSection other(TLockLevel::Table);
  TETblCriticalSection otherList(TLockLevel::DataManagerList);
  {
    TEngineGuard a(dbList);
    TEngineGuard b(dmList);
    TEngineGuard c(table);
    TEngineGuard again(table);  // re-entering the same section is fine
    EXPECT_TRUE(table.HeldByCurrentThread());
    EXPECT_THROW(TEngineGuard{otherList}, std::logic_error);  // back up the order
    TEngineGuard held(dmList);   // one the thread already holds may be entered again
    TEngineGuard second(other);  // two tables at once, under FCSect
  }
  EXPECT_FALSE(table.HeldByCurrentThread());
  {
    TEngineGuard list(dmList);
    EXPECT_THROW(TEngineGuard{otherList}, std::logic_error);  // two registries of one level
  }
  // Skipping levels downward is allowed.
  TEngineGuard c(table);
}

TEST(EngineLocksTest, EngineLockNotTakenInsideASection) {
  TEngineLock lock;
  TETblCriticalSection table(TLockLevel::Table);
  int session = 0;
  {
    TEngineGuard outer(lock, &session);
    TEngineGuard inner(table);
    // The owner already holds it: counting again does not wait, so it is allowed.
    TEngineGuard recount(lock, &session);
    EXPECT_EQ(lock.Count(&session), 2);
  }
  EXPECT_EQ(lock.Count(&session), 0);
  TEngineGuard inner(table);
  EXPECT_THROW(lock.Enter(&session), std::logic_error);
}

TEST(EngineLocksTest, EngineLockReleasedOnAnotherThread) {
  TEngineLock& lock = FCSect();
  int session = 0, other = 0;
  lock.Enter(&session);
  EXPECT_FALSE(lock.TryEnter(&other));
  std::thread([&] { lock.Leave(&session); }).join();
  EXPECT_TRUE(lock.TryEnter(&other));
  lock.Leave(&other);
  EXPECT_THROW(lock.Leave(&other), std::logic_error);
}

TEST(EngineLocksTest, SectionExcludesOtherThreads) {
  TETblCriticalSection table(TLockLevel::Table);
  std::atomic<int> inside{0}, worst{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        TEngineGuard g(table);
        int now = ++inside;
        worst = std::max(worst.load(), now);
        --inside;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(worst.load(), 1);
}

// Many owners queue for FCSect at once, each release waking one of them:
// nobody is left asleep while the lock is free (the run ends), nobody gets in
// beside the holder, and an owner that enters again only counts. Some holds
// are given back on another thread, as a session's last unlock may be.
TEST(EngineLocksTest, EngineLockHandsOverToEveryWaiter) {
  TEngineLock lock;
  constexpr int kThreads = 16, kRounds = 2000;
  long counter = 0;  // guarded by the lock: a lost update shows a second holder
  std::atomic<int> inside{0}, worst{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const int owner = t;  // an owner token of its own
      for (int i = 0; i < kRounds; ++i) {
        lock.Enter(&owner);
        lock.Enter(&owner);  // again: counts
        if (lock.Count(&owner) != 2) ++wrong;
        const int now = ++inside;
        worst = std::max(worst.load(), now);
        ++counter;
        --inside;
        lock.Leave(&owner);
        if (i % 50 == 49) {
          std::thread([&] { lock.Leave(&owner); }).join();
        } else {
          lock.Leave(&owner);
        }
        if (lock.Count(&owner) != 0) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(worst.load(), 1);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  int other = 0;
  EXPECT_TRUE(lock.TryEnter(&other));
  lock.Leave(&other);
}

TEST(EngineLocksTest, TemporaryNames) {
  const std::regex shape(R"(\$_IDX_[0-9]{1,5})");
  for (int i = 0; i < 2000; ++i) {
    const std::string name = GetTemporaryName("$_IDX_");
    ASSERT_TRUE(std::regex_match(name, shape)) << name;
    if (name.size() > 7) {
      EXPECT_NE(name[6], '0') << name;  // no leading zeros
    }
  }
}

TEST(EngineLocksTest, TemporaryNameAvoidsTakenNames) {
  // All but one name taken: the draw keeps going until it finds the free one.
  const std::string free = "id4242";
  EXPECT_EQ(GetTemporaryName("id", [&](const std::string& n) { return n != free; }), free);
  EXPECT_THROW(GetTemporaryName("id", [](const std::string&) { return true; }),
               platform::Exception);
}

}  // namespace
}  // namespace dbengine
