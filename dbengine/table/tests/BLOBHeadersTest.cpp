// The runs of one value as the headers hold them: one run inline, more on the
// heap, with the list operations the storage uses, against a std::vector.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dbengine/table/BLOBHeaders.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

std::vector<TvzBLOBPart> Parts(size_t n, int32_t seed) {
  std::vector<TvzBLOBPart> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = {seed + int32_t(i) * 10, int32_t(i) + 1};
  return v;
}

// Sizes in the order a list goes through them: from empty to inline, to the
// heap, shrinking on the heap, growing again.
TEST(BLOBRunsTest, ResizeKeepsTheRunsAndZeroesNewOnes) {
  TvzBLOBRuns runs;
  std::vector<TvzBLOBPart> model;
  EXPECT_TRUE(runs.empty());
  int32_t seed = 1;
  for (const size_t n : {size_t{0}, size_t{1}, size_t{1}, size_t{3}, size_t{2}, size_t{1},
                         size_t{0}, size_t{5}, size_t{9}, size_t{1}}) {
    SCOPED_TRACE(n);
    runs.resize(n);
    model.resize(n);
    ASSERT_EQ(runs, model);
    // Every run set, so that a later growth shows whether new runs are zero.
    for (size_t i = 0; i < n; ++i) runs[i] = model[i] = {seed++, seed++};
    ASSERT_EQ(runs, model);
    EXPECT_EQ(runs.size(), n);
    EXPECT_EQ(runs.empty(), n == 0);
    EXPECT_EQ(runs.end() - runs.begin(), ptrdiff_t(n));
  }
  runs.clear();
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(runs, std::vector<TvzBLOBPart>{});
}

TEST(BLOBRunsTest, CopiesMovesAndSwapsBetweenInlineAndHeap) {
  for (const size_t a : {size_t{0}, size_t{1}, size_t{4}})
    for (const size_t b : {size_t{0}, size_t{1}, size_t{3}}) {
      SCOPED_TRACE(std::to_string(a) + " / " + std::to_string(b));
      const std::vector<TvzBLOBPart> va = Parts(a, 100), vb = Parts(b, 500);
      TvzBLOBRuns x = va;
      TvzBLOBRuns y(vb);
      TvzBLOBRuns copy = x;
      EXPECT_EQ(copy, x);
      copy = y;  // the old heap block, if any, goes
      EXPECT_EQ(copy, vb);
      EXPECT_EQ(x, va);
      x.swap(y);
      EXPECT_EQ(x, vb);
      EXPECT_EQ(y, va);
      TvzBLOBRuns moved = std::move(x);
      EXPECT_EQ(moved, vb);
      EXPECT_TRUE(x.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
      x = std::move(y);
      EXPECT_EQ(x, va);
      const std::vector<TvzBLOBPart> back = x;
      EXPECT_EQ(back, va);
      x.assign(vb.begin(), vb.end());
      EXPECT_EQ(x, vb);
      x.assign(va.data(), va.data() + va.size());
      EXPECT_EQ(x, va);
      if (a > 0) {
        EXPECT_EQ(x.front(), va.front());
        EXPECT_EQ(x.back(), va.back());
      }
    }
}

TEST(BLOBHeadersArrayTest, HeadersAndRunsStayTogetherAndShrinkingDropsRuns) {
  TvzBLOBHeadersArray headers;
  headers.SetSize(3);
  for (int32_t i = 0; i < 3; ++i) {
    headers[i].StoredSize = 100 + i;
    headers.Runs(i) = Parts(size_t(i) + 1, i * 1000);
  }
  headers.SetSize(5);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(headers[i].StoredSize, 100 + i);
    EXPECT_EQ(headers.Runs(i), Parts(size_t(i) + 1, i * 1000));
  }
  EXPECT_TRUE(headers.Runs(4).empty());
  headers.SetSize(1);
  headers.SetSize(3);
  EXPECT_EQ(headers.Runs(0), Parts(1, 0));
  EXPECT_EQ(headers[2].StoredSize, 0);
  EXPECT_TRUE(headers.Runs(1).empty());
  EXPECT_TRUE(headers.Runs(2).empty());
  headers.ClearParts(0);
  EXPECT_TRUE(headers.Runs(0).empty());
  EXPECT_EQ(headers[0].StoredSize, 0);
}

// A table's headers grow by the growth rule's steps as values are added, for
// as long as the table is open: the memory held stays near the room the rule
// gives, never twice the headers.
TEST(BLOBHeadersArrayTest, GrowingHoldsTheRulesRoomNotTwiceTheHeaders) {
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded);
    TvzBLOBHeadersArray headers;
    if (loaded) {
      headers.StartLoad(100000);
      headers.EndLoad();
    } else {
      headers.SetSize(100000);
    }
    for (int32_t count = 100001; count <= 130000; ++count) {
      headers.SetSize(count);
      ASSERT_LE(headers.HeldEntries(), size_t(headers.Capacity()) + size_t(headers.Capacity()) / 10)
          << count;
    }
    headers.Runs(129999) = Parts(2, 5);
    EXPECT_EQ(headers.Runs(129999), Parts(2, 5));
  }
}

// A load builds the headers one by one and ends where SetSize would have:
// the same count and room, headers it did not reach zeroed.
TEST(BLOBHeadersArrayTest, LoadEndsAsSetSizeWouldHaveLeftTheArray) {
  for (const int32_t appended : {0, 3, 5}) {
    SCOPED_TRACE(appended);
    TvzBLOBHeadersArray sized, loaded;
    sized.SetSize(5);
    loaded.StartLoad(5);
    for (int32_t i = 0; i < appended; ++i) {
      TvzBLOBHeader& header = loaded.AppendLoaded();
      EXPECT_EQ(header.StoredSize, 0);
      EXPECT_EQ(header.PartCount, 0);
      header.StoredSize = 10 + i;
      EXPECT_EQ(loaded.Count(), i + 1);
      if (i == 1) loaded.Runs(i) = Parts(3, 7);
    }
    loaded.EndLoad();
    EXPECT_EQ(loaded.Count(), sized.Count());
    EXPECT_EQ(loaded.Capacity(), sized.Capacity());
    for (int32_t i = 0; i < 5; ++i) {
      EXPECT_EQ(loaded[i].StoredSize, i < appended ? 10 + i : 0);
      EXPECT_EQ(loaded.Runs(i), i == 1 && appended > 1 ? Parts(3, 7) : Parts(0, 0));
    }
    // It grows and shrinks afterwards as any array does.
    loaded.SetSize(7);
    EXPECT_EQ(loaded[6].StoredSize, 0);
    loaded.SetSize(0);
    EXPECT_EQ(loaded.Capacity(), 0);
  }
  TvzBLOBHeadersArray used;
  used.SetSize(1);
  EXPECT_THROW(used.StartLoad(2), platform::Exception);
  TvzBLOBHeadersArray empty;
  EXPECT_THROW(empty.StartLoad(-1), platform::Exception);
}

// ---- the memory kept from the array closed last ----------------------------

// Loads count headers as the image parser does: header i gets stored size
// seed + i, and every seventh a run; the rest of the room stays unused.
void LoadNumbered(TvzBLOBHeadersArray& headers, int32_t count, int32_t seed) {
  headers.StartLoad(count);
  for (int32_t i = 0; i < count; ++i) {
    TvzBLOBHeader& header = headers.AppendLoaded();
    header.StoredSize = seed + i;
    header.SetCrcText("c" + std::to_string(seed));
    if (i % 7 == 0) {
      headers.Runs(i) = Parts(1, seed + i);
      header.PartCount = 1;
    }
  }
  headers.EndLoad();
}

// Whether the array holds what LoadNumbered(count, seed) loaded, and nothing
// left of another table's headers (zeroed above the count, up to the room).
::testing::AssertionResult HoldsNumbered(TvzBLOBHeadersArray& headers, int32_t count, int32_t seed) {
  if (headers.Count() != count) return ::testing::AssertionFailure() << "count " << headers.Count();
  for (int32_t i = 0; i < count; ++i) {
    const bool hasRun = i % 7 == 0;
    if (headers[i].StoredSize != seed + i || headers[i].CrcText() != "c" + std::to_string(seed) ||
        headers[i].PartCount != (hasRun ? 1 : 0) ||
        !(headers.Runs(i) == (hasRun ? Parts(1, seed + i) : Parts(0, 0))))
      return ::testing::AssertionFailure() << "header " << i;
  }
  headers.SetSize(headers.Capacity());
  for (int32_t i = count; i < headers.Capacity(); ++i)
    if (headers[i].StoredSize != 0 || headers[i].CrcText() != "" || !headers.Runs(i).empty())
      return ::testing::AssertionFailure() << "unused header " << i << " not zeroed";
  headers.SetSize(count);
  return ::testing::AssertionSuccess();
}

// A large array's memory is kept when it ends and taken by the next load
// that needs at least a quarter of it and no more than it; small arrays keep
// nothing. A load into kept memory holds only its own headers.
TEST(BLOBHeadersArraySpareTest, TheNextLoadThatFitsTakesTheMemoryOfTheLastArray) {
  constexpr int32_t kLarge = 30000;  // about 1.4 MiB of headers
  const struct {
    const char* Name;
    int32_t First, Next;
    bool Kept, Taken;
  } cases[] = {
      {"the same table again", kLarge, kLarge, true, true},
      {"a few records fewer", kLarge, kLarge - 900, true, true},
      {"a third of it", kLarge, kLarge / 3, true, true},
      {"a tenth of it", kLarge, kLarge / 10, true, false},
      {"more than it holds", kLarge, kLarge * 2, true, false},
      {"a small table first", 2000, 2000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    vzDropSpareBLOBBlock();
    const void* firstMemory = nullptr;
    {
      TvzBLOBHeadersArray first;
      LoadNumbered(first, c.First, 100);
      firstMemory = &first[0];
    }
    EXPECT_EQ(vzSpareBLOBBlockBytes() > 0, c.Kept);
    const uint64_t takes = vzSpareBLOBBlockTakes();
    TvzBLOBHeadersArray next;
    LoadNumbered(next, c.Next, 5000);
    EXPECT_EQ(vzSpareBLOBBlockTakes() - takes, c.Taken ? 1u : 0u);
    if (c.Taken) {
      EXPECT_EQ(&next[0], firstMemory);
      EXPECT_EQ(vzSpareBLOBBlockBytes(), 0u);
    }
    EXPECT_TRUE(HoldsNumbered(next, c.Next, 5000));
    // Grown past its room and shrunk to nothing afterwards, as any array.
    next.SetSize(next.Capacity() + 1);
    EXPECT_EQ(next[next.Count() - 1].StoredSize, 0);
    next.SetSize(0);
    EXPECT_EQ(next.Capacity(), 0);
  }
  vzDropSpareBLOBBlock();
  EXPECT_EQ(vzSpareBLOBBlockBytes(), 0u);
}

// Tables opened and closed on many threads at once hand the kept memory from
// one to another; each sees only its own headers.
TEST(BLOBHeadersArraySpareTest, ArraysOnManyThreadsShareTheKeptMemory) {
  vzDropSpareBLOBBlock();
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 12; ++round) {
        TvzBLOBHeadersArray headers;
        const int32_t count = 12000 + 1000 * t;
        const int32_t seed = t * 100000 + round;
        LoadNumbered(headers, count, seed);
        if (!HoldsNumbered(headers, count, seed)) ++failures[size_t(t)];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[size_t(t)], 0) << t;
  vzDropSpareBLOBBlock();
}

}  // namespace
}  // namespace dbengine
