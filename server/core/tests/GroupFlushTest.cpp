// Saves answered only once a flush that began after their post has ended;
// one flush serving every save posted before it began.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/TableStore.h"
#include "dbengine/table/tests/SimStore.h"
#include "dbengine/table/tests/TableTestSupport.h"
#include "platform/Streams.h"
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

// A save is answered by the first flush that covers it: when that one
// failed, a later flush that succeeds does not make it saved, however late
// the save looks (the failure may have lost what it was writing). Also with
// more failures than the ranges kept, which are then joined.
TEST(GroupFlush, ASaveWhoseFlushFailedStaysFailedAfterALaterFlushSucceeds) {
  const auto fail = [](TGroupFlush::TCover&) { throw std::runtime_error("write error"); };
  const auto succeed = [](TGroupFlush::TCover&) {};
  struct TCase {
    const char* Name;
    int FailuresAfter;  // failed and good flushes taking turns after the first pair
    bool InARow;        // those flushes all failed instead (a full disk)
  };
  for (const TCase c : {TCase{"one failure", 0, false}, TCase{"many failures", 200, false},
                        TCase{"many failures in a row", 200, true}}) {
    SCOPED_TRACE(c.Name);
    TGroupFlush f(std::chrono::milliseconds(0));
    // Posted, but looks only after everything below.
    const std::uint64_t late = f.Posted();
    const std::uint64_t leader = f.Posted();
    EXPECT_FALSE(f.WaitFlushed(leader, fail));
    const std::uint64_t after = f.Posted();
    EXPECT_TRUE(f.WaitFlushed(after, succeed));
    std::vector<std::uint64_t> lost, saved;
    for (int i = 0; i < c.FailuresAfter; ++i) {
      const std::uint64_t t = f.Posted();
      const bool ok = !c.InARow && i % 2 == 1;
      EXPECT_EQ(f.WaitFlushed(t, ok ? std::function<void(TGroupFlush::TCover&)>(succeed) : fail), ok);
      (ok ? saved : lost).push_back(t);
    }
    int flushes = 0;
    const auto counted = [&](TGroupFlush::TCover&) { ++flushes; };
    EXPECT_FALSE(f.WaitFlushed(late, counted)) << "its flush failed";
    EXPECT_FALSE(f.WaitFlushed(leader, counted));
    // Behind many failures apart ranges are joined: an old save may then
    // hear failed for a write that was kept, never saved for one that was
    // lost. Failures in a row make one range and join nothing.
    if (c.FailuresAfter == 0 || c.InARow) {
      EXPECT_TRUE(f.WaitFlushed(after, counted));
    }
    for (const std::uint64_t t : lost) EXPECT_FALSE(f.WaitFlushed(t, counted)) << t;
    // The newest good flushes are told apart from the failures beside them.
    for (std::size_t i = saved.size() > 20 ? saved.size() - 20 : 0; i < saved.size(); ++i)
      EXPECT_TRUE(f.WaitFlushed(saved[i], counted)) << saved[i];
    EXPECT_EQ(flushes, 0) << "every ticket was answered already";
  }
}

// Savers at once against a medium that loses what a failing flush was
// writing: each saver posts a save, saves another one and only then looks
// whether the first was saved. No save answered as saved is missing.
TEST(GroupFlush, SaversAtOnceNeverHearSavedForAWriteAFailedFlushLost) {
  TGroupFlush f(std::chrono::milliseconds(1));
  constexpr int kThreads = 12, kSaves = 120;
  std::mutex turn;  // the engine's turn: posts and flushes' writes
  std::uint64_t written = 0;
  std::uint64_t flushedUpTo = 0;
  std::vector<char> onMedium(kThreads * kSaves + 1, 0);
  int runs = 0;
  std::atomic<int> missing{0}, failedSaves{0}, savedSaves{0};
  const auto post = [&] {
    TSaveOnItsWay onItsWay(f);
    std::lock_guard<std::mutex> lock(turn);
    const std::uint64_t mine = ++written;
    return std::pair<std::uint64_t, std::uint64_t>(mine, f.Posted());
  };
  const auto flush = [&](TGroupFlush::TCover& cover) {
    bool fails = false;
    {
      std::lock_guard<std::mutex> lock(turn);
      cover.Take();
      fails = runs++ % 3 == 1;
      // What the flush writes is gone for good when it fails.
      for (std::uint64_t i = flushedUpTo + 1; i <= written; ++i) onMedium[i] = fails ? 0 : 1;
      flushedUpTo = written;
    }
    if (fails) throw std::runtime_error("write error");
  };
  const auto answer = [&](std::uint64_t mine, bool saved) {
    std::lock_guard<std::mutex> lock(turn);
    if (saved && !onMedium[mine]) ++missing;
    ++(saved ? savedSaves : failedSaves);
  };
  std::vector<std::thread> savers;
  for (int i = 0; i < kThreads; ++i)
    savers.emplace_back([&] {
      for (int s = 0; s < kSaves; s += 2) {
        const auto [first, firstTicket] = post();
        const auto [second, secondTicket] = post();
        answer(second, f.WaitFlushed(secondTicket, flush));
        answer(first, f.WaitFlushed(firstTicket, flush));
      }
    });
  for (auto& t : savers) t.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_GT(failedSaves.load(), 0);
  EXPECT_GT(savedSaves.load(), 0);
}

// Savers at once on an engine table whose flushes now and then meet a
// failing write (at a different step of the flush each time: the log, the
// journal, the files, the sync). Every save answered as saved is on the
// medium: the table opened from what its files' last syncs left holds it.
TEST(GroupFlush, SavesToATableWhoseWritesFailAreOnTheMediumWhenAnsweredSaved) {
  using namespace dbengine;
  using dbengine::testing::TSimStore;
  using dbengine::testing::TTestDataset;
  SetEngineLogSink([](const std::string&) {});
  TSimStore store;
  TPlainTableStore tables(store);
  vzWithTableManager(tables, "T", [](TVizuDataManager& m) {
    m.CreateTable({{"A", ftInteger, 0, false}, {"Body", ftBlob, 0, false}}, {}, true, 1000);
  });
  TTestDataset ds;
  TVizuDataManager* m = nullptr;
  ASSERT_EQ(vzConnectDataset(tables, "T", ds, m), 0);
  const auto valueOf = [](std::int32_t id) {
    return std::string(std::size_t(200 + id % 300), char('a' + id % 26));
  };

  TGroupFlush f(std::chrono::milliseconds(1));
  std::int32_t nextId = 0;  // under the table's section
  int runs = 0;             // under the table's section
  int failures = 0;
  const auto flush = [&](TGroupFlush::TCover& cover) {
    TEngineGuard turn(m->Section());
    cover.Take();
    const bool fails = runs++ % 3 == 1;
    if (fails) store.Clock.CrashAt = store.Clock.Events + runs % 9;
    try {
      m->FlushBuffers();
    } catch (...) {
      store.Clock.CrashAt = -1;
      ++failures;
      throw;
    }
    store.Clock.CrashAt = -1;
  };
  constexpr int kThreads = 6, kSaves = 30;
  std::mutex answers;
  std::vector<std::int32_t> saved;
  int failedSaves = 0;
  std::vector<std::thread> savers;
  for (int i = 0; i < kThreads; ++i)
    savers.emplace_back([&] {
      for (int s = 0; s < kSaves; ++s) {
        std::int32_t id = 0;
        std::uint64_t ticket = 0;
        {
          TSaveOnItsWay onItsWay(f);
          TEngineGuard turn(m->Section());
          id = ++nextId;
          dbengine::testing::AppendRecord(*m, dbengine::testing::MakeRecord(*m, id, std::uint8_t(id)));
          m->BLOBStorage()->vzAddBLOBRecord();
          platform::TMemoryStream value;
          const std::string v = valueOf(id);
          value.Write(v.data(), static_cast<std::int64_t>(v.size()));
          m->BLOBStorage()->vzWriteBLOBValue(&value, 1, m->Header().RecordCount - 1);
          m->CheckBuffersOverflow();
          ticket = f.Posted();
        }
        const bool ok = f.WaitFlushed(ticket, flush);
        std::lock_guard<std::mutex> lock(answers);
        if (ok)
          saved.push_back(id);
        else
          ++failedSaves;
      }
    });
  for (auto& t : savers) t.join();
  EXPECT_GT(failures, 0);
  EXPECT_GT(failedSaves, 0);
  EXPECT_GT(saved.size(), 0u);

  const auto onTheMedium = store.AfterCrash(~0u);
  vzDisconnectDataset(*m, ds);
  TPlainTableStore again(*onTheMedium);
  TTestDataset reader;
  TVizuDataManager* r = nullptr;
  ASSERT_EQ(vzConnectDataset(again, "T", reader, r), 0);
  std::map<std::int32_t, std::string> found;
  {
    TEngineGuard guard(r->Section());
    for (std::int32_t i = 0; i < r->Header().RecordCount; ++i) {
      const std::vector<std::uint8_t> data = dbengine::testing::RecordData(*r, i);
      std::int32_t id;
      std::memcpy(&id, data.data() + r->Geometry().IdOffset, 4);
      platform::TMemoryStream value;
      r->BLOBStorage()->vzReadBLOBValue(&value, 1, i);
      std::string v(static_cast<std::size_t>(value.Size()), '\0');
      value.Seek(0, platform::soBeginning);
      value.Read(v.data(), value.Size());
      found[id] = v;
    }
  }
  vzDisconnectDataset(*r, reader);
  SetEngineLogSink(nullptr);
  for (const std::int32_t id : saved) {
    const auto it = found.find(id);
    ASSERT_NE(it, found.end()) << "save " << id << " was answered saved";
    EXPECT_EQ(it->second, valueOf(id)) << id;
  }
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
