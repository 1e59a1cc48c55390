// The page cache on its own: admission on the second miss, least recently
// used eviction, dropping the pages a byte range touches, and being off.
#include "dbengine/storage/container/PageCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <random>
#include <thread>
#include <vector>

namespace dbengine {
namespace {

constexpr int32_t kPage = 64;

std::vector<uint8_t> PageOf(int64_t pageNo) {
  return std::vector<uint8_t>(kPage, static_cast<uint8_t>(pageNo * 7 + 1));
}

// Keeps a page the way a read does: noted as missed, kept when admitted.
bool Read(TPageCache& cache, int64_t pageNo) {
  if (cache.Find(pageNo)) return true;
  if (cache.Admit(pageNo)) cache.Put(pageNo, PageOf(pageNo).data());
  return false;
}

TEST(PageCacheTest, APageIsKeptFromItsSecondMissOn) {
  TPageCache cache;
  cache.Configure(kPage, 4);
  EXPECT_FALSE(Read(cache, 5));
  EXPECT_FALSE(cache.Contains(5));
  EXPECT_FALSE(Read(cache, 5));
  ASSERT_TRUE(cache.Contains(5));
  EXPECT_TRUE(Read(cache, 5));
  EXPECT_EQ(cache.Hits(), 1);
  const uint8_t* kept = cache.Find(5);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(kept, kept + kPage), PageOf(5));
}

TEST(PageCacheTest, MissesAreForgottenAsOthersComeIn) {
  TPageCache cache;
  cache.Configure(kPage, 2);
  Read(cache, 1);
  // Far more misses than the cache has room for: page 1's is long gone.
  for (int64_t p = 100; p < 200; ++p) Read(cache, p);
  Read(cache, 1);
  EXPECT_FALSE(cache.Contains(1));
  Read(cache, 1);
  EXPECT_TRUE(cache.Contains(1));
}

// The misses are remembered by page number within 32 bits: pages that agree
// in their low 32 bits are not taken for one another, and a page beyond
// them is simply never kept.
TEST(PageCacheTest, MissesOfFarPagesAreNotTakenForNearOnes) {
  TPageCache cache;
  cache.Configure(kPage, 4);
  const int64_t far = (int64_t{1} << 32) + 5;
  EXPECT_FALSE(Read(cache, 5));
  EXPECT_FALSE(Read(cache, far));
  EXPECT_FALSE(cache.Contains(far));
  EXPECT_FALSE(Read(cache, far));
  EXPECT_FALSE(cache.Contains(far));
  EXPECT_FALSE(Read(cache, 5));
  EXPECT_TRUE(cache.Contains(5));
  EXPECT_FALSE(Read(cache, UINT32_MAX));
  EXPECT_FALSE(Read(cache, UINT32_MAX));
  EXPECT_FALSE(cache.Contains(UINT32_MAX));
  EXPECT_FALSE(cache.Admit(-1));
}

TEST(PageCacheTest, TheLeastRecentlyUsedPageMakesRoom) {
  TPageCache cache;
  cache.Configure(kPage, 3);
  for (int64_t p : {1, 2, 3}) cache.Put(p, PageOf(p).data());
  ASSERT_NE(cache.Find(1), nullptr);  // 2 is now the least recent
  cache.Put(4, PageOf(4).data());
  EXPECT_EQ(cache.Count(), 3);
  EXPECT_FALSE(cache.Contains(2));
  for (int64_t p : {1, 3, 4}) {
    const uint8_t* kept = cache.Find(p);
    ASSERT_NE(kept, nullptr) << p;
    EXPECT_EQ(std::vector<uint8_t>(kept, kept + kPage), PageOf(p)) << p;
  }
  // Putting a kept page again replaces its bytes and takes no second slot.
  const std::vector<uint8_t> other(kPage, 0xAB);
  cache.Put(3, other.data());
  EXPECT_EQ(cache.Count(), 3);
  EXPECT_EQ(cache.Find(3)[0], 0xAB);
}

TEST(PageCacheTest, DropForgetsEveryPageTheRangeTouches) {
  struct Case {
    const char* name;
    int64_t offset, length;
    std::vector<int64_t> left;
  };
  const std::vector<Case> cases = {
      {"one byte", 2 * kPage + 5, 1, {0, 1, 3, 4, 5, 6, 7}},
      {"across a boundary", 2 * kPage - 1, 2, {0, 3, 4, 5, 6, 7}},
      {"whole pages", 4 * kPage, 2 * kPage, {0, 1, 2, 3, 6, 7}},
      {"longer than the cache", kPage, 100 * kPage, {0}},
      {"to the end", 6 * kPage + 1, -1, {0, 1, 2, 3, 4, 5}},
      {"nothing", 3 * kPage, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPageCache cache;
    cache.Configure(kPage, 8);
    for (int64_t p = 0; p < 8; ++p) cache.Put(p, PageOf(p).data());
    cache.Drop(c.offset, c.length);
    std::vector<int64_t> left;
    for (int64_t p = 0; p < 8; ++p)
      if (cache.Contains(p)) left.push_back(p);
    EXPECT_EQ(left, c.left);
    // Freed slots are used again before the cache grows.
    for (int64_t p = 10; p < 18; ++p) cache.Put(p, PageOf(p).data());
    EXPECT_EQ(cache.Count(), 8);
  }
}

TEST(PageCacheTest, ReadsPassTheCacheByWhileItSeldomServesOneWhole) {
  struct Case {
    const char* what;
    int wholeEvery;  // every n-th read of a window is served whole; 0: none
    bool full;
    bool paused;
    int64_t filePages = 16;  // four times the cache: not far larger
  };
  // The first file size with more than kFarLargerFile times the cache's 4 pages.
  constexpr int64_t kFar = 5 * TPageCache::kFarLargerFile;
  for (const Case& c : {Case{"none whole", 0, true, true}, Case{"one in ten", 10, true, true},
                        Case{"one in eight", 8, true, false},
                        Case{"every other", 2, true, false},
                        Case{"none whole, room left", 0, false, false},
                        Case{"none whole, room left, file far larger", 0, false, true, kFar},
                        Case{"every other, room left, file far larger", 2, false, false, kFar},
                        Case{"none whole, room left, file just not far larger", 0, false, false,
                             kFar - 1},
                        // A full cache could serve fewer than one in eight of
                        // reads spread over ten times its pages.
                        Case{"none whole, room left, file ten times the cache", 0, false, true,
                             40}}) {
    SCOPED_TRACE(c.what);
    TPageCache cache;
    cache.Configure(kPage, 4);
    for (int64_t p = 0; p < (c.full ? 4 : 3); ++p) cache.Put(p, PageOf(p).data());
    for (int i = 0; i < TPageCache::kProbeReads; ++i) {
      ASSERT_TRUE(cache.UseForRead());
      cache.NoteRead(c.wholeEvery > 0 && i % c.wholeEvery == 0, c.filePages);
    }
    if (!c.paused) {
      EXPECT_TRUE(cache.UseForRead());
      continue;
    }
    int passed = 0;
    while (!cache.UseForRead()) ++passed;
    EXPECT_EQ(passed, TPageCache::kPauseReads);
  }
}

// Random puts, finds and drops against a plain model of what must be kept
// (least recent at the back). Page numbers come from a narrow range and from
// widely spread ones; with many removals among few places, runs of taken
// places of the cache's page table form and are broken up again.
TEST(PageCacheTest, KeepsWhatAModelOfItKeeps) {
  for (const int32_t capacity : {1, 3, 16, 100}) {
    for (const int64_t spread : {int64_t{1}, int64_t{1} << 20, int64_t{0x7FFFFFFF}}) {
      SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", spread " << spread);
      TPageCache cache;
      cache.Configure(kPage, capacity);
      std::list<int64_t> model;  // most recent first
      std::mt19937 rng(static_cast<uint32_t>(capacity * 31 + spread % 1000));
      const int64_t pages = 3 * int64_t{capacity} + 2;
      auto pick = [&] { return static_cast<int64_t>(rng() % pages) * spread % 0xFFFFFFFF; };
      for (int step = 0; step < 4000; ++step) {
        const int64_t p = pick();
        const auto at = std::find(model.begin(), model.end(), p);
        switch (rng() % 4) {
          case 0:
          case 1: {
            const uint8_t* kept = cache.Find(p);
            ASSERT_EQ(kept != nullptr, at != model.end()) << "find " << p << " at " << step;
            if (kept) {
              ASSERT_EQ(std::vector<uint8_t>(kept, kept + kPage), PageOf(p)) << p;
              model.splice(model.begin(), model, at);
            }
            break;
          }
          case 2:
            cache.Put(p, PageOf(p).data());
            if (at != model.end()) model.erase(at);
            model.push_front(p);
            if (static_cast<int32_t>(model.size()) > capacity) model.pop_back();
            break;
          default: {
            // One page, or now and then three neighbouring ones.
            const int64_t span = rng() % 8 == 0 ? 3 : 1;
            cache.Drop(p * kPage, span == 1 ? 1 : span * kPage);
            model.remove_if([&](int64_t q) { return q >= p && q < p + span; });
            break;
          }
        }
        ASSERT_EQ(cache.Count(), static_cast<int32_t>(model.size())) << "at " << step;
      }
      for (int64_t i = 0; i < pages; ++i) {
        const int64_t p = i * spread % 0xFFFFFFFF;
        EXPECT_EQ(cache.Contains(p), std::find(model.begin(), model.end(), p) != model.end())
            << p;
      }
    }
  }
}

TEST(PageCacheTest, OffKeepsNothing) {
  TPageCache cache;
  EXPECT_FALSE(cache.Enabled());
  cache.Put(1, PageOf(1).data());
  EXPECT_FALSE(cache.Admit(1));
  EXPECT_FALSE(cache.Admit(1));
  EXPECT_EQ(cache.Insert(1), nullptr);
  EXPECT_EQ(cache.Count(), 0);
  cache.Configure(kPage, 2);
  cache.Put(1, PageOf(1).data());
  cache.Configure(kPage, 0);
  EXPECT_FALSE(cache.Enabled());
  EXPECT_FALSE(cache.Contains(1));
  cache.Configure(kPage, 2);
  cache.Put(1, PageOf(1).data());
  cache.Clear();
  EXPECT_TRUE(cache.Enabled());
  EXPECT_EQ(cache.Count(), 0);
}


// Sets the process's page budget for a test and restores it afterwards.
class TBudgetScope {
 public:
  explicit TBudgetScope(int64_t bytes) : saved_(PageCacheBudgetBytes()) {
    SetPageCacheBudgetBytes(PageCacheBytesInUse() + bytes);
  }
  ~TBudgetScope() { SetPageCacheBudgetBytes(saved_); }

 private:
  int64_t saved_;
};

// Caches of several containers share one budget: a cache at the budget
// replaces its own pages, one that holds none keeps nothing, and memory
// dropped by one cache (cleared, reconfigured or freed) serves the others.
TEST(PageCacheTest, CachesShareOneBudget) {
  const int64_t before = PageCacheBytesInUse();
  {
    TBudgetScope budget(3 * kPage);
    TPageCache a, b;
    a.Configure(kPage, 8);
    b.Configure(kPage, 8);
    for (int64_t p = 1; p <= 5; ++p) a.Put(p, PageOf(p).data());
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(PageCacheBytesInUse() - before, 3 * kPage);
    // The newest three stay: a replaced its least recently used pages.
    for (int64_t p = 3; p <= 5; ++p) EXPECT_TRUE(a.Contains(p)) << p;
    b.Put(1, PageOf(1).data());
    EXPECT_EQ(b.Count(), 0);
    EXPECT_EQ(b.Insert(1), nullptr);

    struct TCase {
      const char* what;
      void (*drop)(TPageCache&);
    };
    for (const TCase& c : {TCase{"cleared", [](TPageCache& x) { x.Clear(); }},
                           TCase{"reconfigured", [](TPageCache& x) { x.Configure(kPage, 8); }},
                           TCase{"turned off", [](TPageCache& x) { x.Configure(kPage, 0); }}}) {
      SCOPED_TRACE(c.what);
      a.Configure(kPage, 8);
      b.Configure(kPage, 8);
      for (int64_t p = 1; p <= 3; ++p) a.Put(p, PageOf(p).data());
      b.Put(9, PageOf(9).data());
      EXPECT_EQ(b.Count(), 0);
      c.drop(a);
      EXPECT_EQ(PageCacheBytesInUse() - before, 0);
      b.Put(9, PageOf(9).data());
      ASSERT_TRUE(b.Contains(9));
      EXPECT_EQ(std::vector<uint8_t>(b.Find(9), b.Find(9) + kPage), PageOf(9));
    }
    {
      TPageCache c;
      c.Configure(kPage, 8);
      b.Configure(kPage, 8);
      for (int64_t p = 1; p <= 3; ++p) c.Put(p, PageOf(p).data());
    }
    EXPECT_EQ(PageCacheBytesInUse() - before, 0);
  }
  EXPECT_EQ(PageCacheBytesInUse(), before);
}

// Many caches on many threads take and give back slots at once: the sum
// never passes the budget, and all of it comes back when they are gone.
TEST(PageCacheTest, BudgetHoldsUnderThreads) {
  const int64_t before = PageCacheBytesInUse();
  constexpr int kThreads = 8;
  constexpr int64_t kBudgetPages = 40;
  {
    TBudgetScope budget(kBudgetPages * kPage);
    std::atomic<bool> over{false}, done{false};
    std::thread watcher([&] {
      while (!done.load())
        if (PageCacheBytesInUse() - before > kBudgetPages * kPage) over = true;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        std::mt19937 rng(static_cast<unsigned>(t));
        for (int round = 0; round < 20; ++round) {
          TPageCache cache;
          cache.Configure(kPage, 16);
          for (int i = 0; i < 2000; ++i) {
            const int64_t p = static_cast<int64_t>(rng() % 24);
            Read(cache, p);
            if (const uint8_t* kept = cache.Find(p)) {
              ASSERT_EQ(std::vector<uint8_t>(kept, kept + kPage), PageOf(p));
            }
            if (i % 500 == 499) cache.Drop(p * kPage, 3 * kPage);
          }
          if (round % 3 == 0) cache.Clear();
        }
      });
    for (auto& t : threads) t.join();
    done = true;
    watcher.join();
    EXPECT_FALSE(over.load());
  }
  EXPECT_EQ(PageCacheBytesInUse(), before);
}

}  // namespace
}  // namespace dbengine
