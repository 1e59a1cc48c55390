// Saves answered only once a flush that began after their post has ended;
// one flush serving every save posted before it began.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "server/core/GroupFlush.h"

namespace server {
namespace {

// Raises `to` to value unless it holds as much already.
void RaiseTo(std::atomic<std::uint64_t>& to, std::uint64_t value) {
  std::uint64_t was = to.load();
  while (was < value && !to.compare_exchange_weak(was, value)) {
  }
}

// A save posted as the server posts one (on its way while it writes, its
// ticket taken after the write): answers the save's number and its ticket.
std::pair<std::uint64_t, std::uint64_t> PostASave(TGroupFlush& f, std::atomic<std::uint64_t>& written) {
  TSaveOnItsWay onItsWay(f);
  const std::uint64_t mine = ++written;
  const std::uint64_t ticket = f.Posted();
  onItsWay.End();
  return {mine, ticket};
}

TEST(GroupFlush, ATicketWaitsForAFlushThatBeganAfterIt) {
  TGroupFlush f;
  int flushes = 0;
  const auto flush = [&](TGroupFlush::TCover&) { ++flushes; };
  const std::uint64_t first = f.Posted();
  EXPECT_TRUE(f.WaitFlushed(first, flush));
  EXPECT_EQ(flushes, 1);
  // Already durable: no flush of its own.
  EXPECT_TRUE(f.WaitFlushed(first, flush));
  EXPECT_EQ(flushes, 1);
  const std::uint64_t second = f.Posted();
  const std::uint64_t third = f.Posted();
  EXPECT_TRUE(f.WaitFlushed(third, flush));
  EXPECT_TRUE(f.WaitFlushed(second, flush));
  EXPECT_EQ(flushes, 2) << "one flush for both posts";
}

TEST(GroupFlush, AFailedFlushFailsItsTicketsAndTheNextFlushServesLaterOnes) {
  TGroupFlush f;
  const std::uint64_t lost = f.Posted();
  EXPECT_FALSE(
      f.WaitFlushed(lost, [](TGroupFlush::TCover&) { throw std::runtime_error("disk full"); }));
  // The failure is said once; a later post gets a flush of its own.
  const std::uint64_t next = f.Posted();
  int flushes = 0;
  EXPECT_TRUE(f.WaitFlushed(next, [&](TGroupFlush::TCover&) { ++flushes; }));
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(f.Flushes(), 2u);
}

// A flush about to begin waits for a save on its way to its post, which
// then rides along; a save on its way that never posts holds it back only
// for the window.
TEST(GroupFlush, AFlushAboutToBeginTakesTheSavesOnTheirWayAlong) {
  TGroupFlush f(std::chrono::hours(1));
  int flushes = 0;
  const auto flush = [&](TGroupFlush::TCover&) { ++flushes; };
  auto onItsWay = std::make_unique<TSaveOnItsWay>(f);
  const std::uint64_t first = f.Posted();
  std::thread leader([&] { EXPECT_TRUE(f.WaitFlushed(first, flush)); });
  // The leader waits: this save posts and ends its way only now.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint64_t second = f.Posted();
  onItsWay->End();
  leader.join();
  EXPECT_TRUE(f.WaitFlushed(second, flush));
  EXPECT_EQ(flushes, 1) << "the second save rode along";
  onItsWay.reset();  // ended once only

  TGroupFlush bounded(std::chrono::milliseconds(1));
  TSaveOnItsWay stuck(bounded);
  EXPECT_TRUE(bounded.WaitFlushed(bounded.Posted(), flush));
  EXPECT_EQ(flushes, 2);
}

// Many savers at once: every save is answered only after a flush whose
// write saw its post, and the flushes are fewer than the saves. Also with
// posts and flushes taking turns at one lock, as they take the engine's,
// and every flush taking its cover in its turn.
TEST(GroupFlush, SaversAtOnceShareFlushesAndEachIsAnsweredByOneThatSawItsPost) {
  for (const bool inTurns : {false, true}) {
    SCOPED_TRACE(inTurns ? "covers taken in turns" : "no turns, no covers");
    TGroupFlush f;
    std::mutex turn;                         // the engine's turn
    std::atomic<std::uint64_t> written{0};   // posts made so far
    std::atomic<std::uint64_t> onMedium{0};  // what the last flush wrote
    std::atomic<int> early{0};
    const auto step = [&](const auto& work) {
      if (!inTurns) return work();
      std::lock_guard<std::mutex> lock(turn);
      work();
    };
    constexpr int kThreads = 16, kSaves = 200;
    std::vector<std::thread> savers;
    for (int i = 0; i < kThreads; ++i)
      savers.emplace_back([&] {
        for (int s = 0; s < kSaves; ++s) {
          std::uint64_t mine = 0, ticket = 0;
          step([&] { std::tie(mine, ticket) = PostASave(f, written); });
          ASSERT_TRUE(f.WaitFlushed(ticket, [&](TGroupFlush::TCover& cover) {
            std::uint64_t seen = 0;
            step([&] {
              if (inTurns) cover.Take();
              seen = written.load();
              std::this_thread::sleep_for(std::chrono::microseconds(200));  // the sync
            });
            RaiseTo(onMedium, seen);
          }));
          if (onMedium.load() < mine) ++early;
        }
      });
    for (auto& t : savers) t.join();
    EXPECT_EQ(early.load(), 0);
    EXPECT_LT(f.Flushes(), static_cast<std::uint64_t>(kThreads * kSaves));
    EXPECT_GE(f.Flushes(), 1u);
  }
}

// Savers at once while every third flush fails: a save answered as done
// saw a flush that began after its post succeed, one answered as failed saw
// one that began after its post fail, and none is answered before either.
TEST(GroupFlush, SaversAtOnceWithFailingFlushesAreEachAnsweredByAFlushAfterTheirPost) {
  TGroupFlush f(std::chrono::milliseconds(1));
  std::atomic<std::uint64_t> written{0};     // posts made so far
  std::atomic<std::uint64_t> onMedium{0};    // what the last good flush saw
  std::atomic<std::uint64_t> failedUpTo{0};  // what the last failed flush saw
  std::atomic<int> runs{0};
  std::atomic<int> wrong{0};
  std::atomic<int> failedSaves{0};
  constexpr int kThreads = 24, kSaves = 150;
  std::vector<std::thread> savers;
  for (int i = 0; i < kThreads; ++i)
    savers.emplace_back([&] {
      for (int s = 0; s < kSaves; ++s) {
        const auto [mine, ticket] = PostASave(f, written);
        const bool ok = f.WaitFlushed(ticket, [&](TGroupFlush::TCover&) {
          const std::uint64_t seen = written.load();
          std::this_thread::sleep_for(std::chrono::microseconds(100));  // the sync
          if (runs.fetch_add(1) % 3 == 2) {
            RaiseTo(failedUpTo, seen);
            throw std::runtime_error("disk full");
          }
          RaiseTo(onMedium, seen);
        });
        if (ok ? onMedium.load() < mine : failedUpTo.load() < mine) ++wrong;
        if (!ok) ++failedSaves;
      }
    });
  for (auto& t : savers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(failedSaves.load(), 0);
  EXPECT_LT(failedSaves.load(), kThreads * kSaves);
}

// A save that posts while the flush waits for its turn (here: before the
// flush takes its cover) is answered by that flush when the cover is taken,
// and by the next one when it is not.
TEST(GroupFlush, AFlushThatTakesItsCoverAnswersForThePostsBeforeItsWrite) {
  for (const bool take : {true, false}) {
    SCOPED_TRACE(take ? "cover taken" : "cover not taken");
    TGroupFlush f;
    int flushes = 0;
    std::uint64_t during = 0;
    const std::uint64_t first = f.Posted();
    EXPECT_TRUE(f.WaitFlushed(first, [&](TGroupFlush::TCover& cover) {
      if (++flushes == 1) during = f.Posted();  // ahead of this flush in the engine
      if (take) cover.Take();
    }));
    EXPECT_TRUE(f.WaitFlushed(during, [&](TGroupFlush::TCover&) { ++flushes; }));
    EXPECT_EQ(flushes, take ? 1 : 2);
  }
}

}  // namespace
}  // namespace server
