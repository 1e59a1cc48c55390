#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "dbengine/table/IndexOrder.h"
#include "dbengine/table/IntArrays.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

// Every value of the order through operator[], CopyTo and Data(): the three
// must agree with each other and with the flat array kept beside it (the
// array the order held in one piece before).
void ExpectSame(TvzIndexOrder& order, const TvzIntArray& flat, const char* when) {
  ASSERT_EQ(order.Count(), flat.Count()) << when;
  const TvzIndexOrder& readOnly = order;
  for (int32_t i = 0; i < flat.Count(); ++i) ASSERT_EQ(readOnly[i], flat[i]) << when << " at " << i;
  // Backwards too: the remembered run must not answer for another.
  for (int32_t i = flat.Count() - 1; i >= 0; i -= 7) ASSERT_EQ(readOnly[i], flat[i]) << when;
  if (flat.Count() > 0) {
    std::vector<int32_t> copied(static_cast<size_t>(flat.Count()));
    order.CopyTo(copied.data(), 0, flat.Count());
    ASSERT_TRUE(std::equal(copied.begin(), copied.end(), flat.Data())) << when;
    // A window that starts inside a run and spans several.
    const int32_t start = flat.Count() / 3, n = flat.Count() - start - flat.Count() / 5;
    std::vector<int32_t> part(static_cast<size_t>(std::max(n, 0)));
    order.CopyTo(part.data(), start, n);
    ASSERT_TRUE(std::equal(part.begin(), part.end(), flat.Data() + start)) << when;
  }
}

// Random inserts, deletes, moves and writes through operator[] on orders of
// every size around the limits, beside TvzIntArray doing the same.
TEST(IndexOrder, RandomOperationsMatchTheFlatArray) {
  struct Case {
    int32_t Start;  // values loaded flat first (SetSize + Data)
    int32_t Steps;
    int InsertWeight, DeleteWeight;
  };
  const Case cases[] = {
      {0, 3000, 3, 1},                               // grows flat only
      {TvzIndexOrder::kFlatLimit - 10, 6000, 3, 1},  // crosses into runs
      {20000, 20000, 1, 1},                          // runs split and shrink
      {9000, 12000, 1, 3},                           // shrinks to nothing and grows again
  };
  std::mt19937 rng(12345);
  for (const Case& c : cases) {
    TvzIndexOrder order;
    TvzIntArray flat(0, kvzRecordArrayStep, kvzRecordArrayMaxStep);
    order.SetSize(c.Start);
    flat.SetSize(c.Start);
    for (int32_t i = 0; i < c.Start; ++i) order.Data()[i] = flat[i] = i;
    int32_t next = c.Start;
    for (int32_t step = 0; step < c.Steps; ++step) {
      const int32_t n = flat.Count();
      const int kind = static_cast<int>(rng() % (c.InsertWeight + c.DeleteWeight + 2));
      if (kind < c.InsertWeight || n == 0) {
        // Positions at the end and beyond it append.
        const int32_t p = static_cast<int32_t>(rng() % (n + 2));
        order.Insert(p, next);
        flat.Insert(p, next);
        ++next;
      } else if (kind < c.InsertWeight + c.DeleteWeight) {
        const int32_t p = static_cast<int32_t>(rng() % n);
        order.Delete(p);
        flat.Delete(p);
      } else if (kind == c.InsertWeight + c.DeleteWeight) {
        const int32_t from = static_cast<int32_t>(rng() % n);
        // Near moves (swaps) as often as far ones, and moves to the end.
        const int32_t to = rng() % 2 ? std::clamp(from + static_cast<int32_t>(rng() % 5) - 2, 0, n)
                                     : static_cast<int32_t>(rng() % (n + 1));
        order.MoveTo(from, to);
        flat.MoveTo(from, to);
      } else {
        const int32_t p = static_cast<int32_t>(rng() % n);
        order[p] = flat[p] = -step;
      }
      if (step % 997 == 0) ExpectSame(order, flat, "during the operations");
    }
    ExpectSame(order, flat, "after the operations");
    // Data() turns it flat; the values stay and later changes still agree.
    const int32_t* data = order.Data();
    ASSERT_TRUE(order.IsFlat());
    ASSERT_TRUE(std::equal(data, data + order.Count(), flat.Data()));
    order.Insert(0, 7);
    flat.Insert(0, 7);
    ExpectSame(order, flat, "after Data()");
  }
}

// The prefix kept beside each value travels with it through inserts,
// deletes, swaps and far moves, in the flat form and in runs, and across
// the changes of form; SetSize gives new entries prefix 0.
TEST(IndexOrder, PrefixesTravelWithTheirValues) {
  const auto prefixOf = [](int32_t v) {
    return 0x9E3779B97F4A7C15ULL * static_cast<uint64_t>(v + 1);
  };
  std::mt19937 rng(4242);
  for (const int32_t start : {0, TvzIndexOrder::kFlatLimit - 5, 3 * TvzIndexOrder::kFlatLimit}) {
    TvzIndexOrder order;
    order.SetSize(start);
    for (int32_t i = 0; i < start; ++i) {
      order.Data()[i] = i;
      order.SetPrefix(i, prefixOf(i));
    }
    int32_t next = start;
    const auto expectTravelled = [&](const char* when) {
      for (int32_t i = 0; i < order.Count(); ++i)
        ASSERT_EQ(order.Prefix(i), prefixOf(order[i])) << when << " at " << i;
      if (order.FlatPrefixes() != nullptr)
        for (int32_t i = 0; i < order.Count(); ++i)
          ASSERT_EQ(order.FlatPrefixes()[i], prefixOf(order[i])) << when;
    };
    for (int step = 0; step < 6000; ++step) {
      const int32_t n = order.Count();
      const uint32_t kind = rng() % 4;
      if (kind == 0 || n == 0) {
        order.Insert(static_cast<int32_t>(rng() % static_cast<uint32_t>(n + 2)), next,
                     prefixOf(next));
        ++next;
      } else if (kind == 1) {
        order.Delete(static_cast<int32_t>(rng() % static_cast<uint32_t>(n)));
      } else {
        const int32_t from = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
        const int32_t to = rng() % 2 ? std::clamp(from + static_cast<int32_t>(rng() % 5) - 2, 0, n)
                                     : static_cast<int32_t>(rng() % static_cast<uint32_t>(n + 1));
        order.MoveTo(from, to);
      }
      if (step % 1499 == 0) expectTravelled("during the operations");
    }
    expectTravelled("after the operations");
    const uint64_t* flat = order.PrefixData();
    ASSERT_TRUE(order.IsFlat());
    for (int32_t i = 0; i < order.Count(); ++i) ASSERT_EQ(flat[i], prefixOf(order[i]));
    const int32_t n = order.Count();
    order.SetSize(n + 3);
    EXPECT_EQ(order.Prefix(n + 2), 0u);
  }
}

// The window a key prefix's entries lie in, from the order's sample alone,
// through random inserts, deletes, moves and prefix changes of an order
// kept in key order (equal keys, prefixes shared by neighbouring keys,
// entries without a prefix), flat and in runs: every entry up to `below`
// has a smaller prefix, every one from `above` on a greater one, and no more
// than a few sample steps of other prefixes lie between.
TEST(IndexOrder, PrefixWindowBoundsTheEntriesOfAPrefix) {
  constexpr int32_t kKeys = 40000;
  // Four neighbouring keys share a prefix; no prefix is 0.
  const auto prefixOf = [](int32_t key) { return static_cast<uint64_t>(key / 4) + 1; };
  struct Case {
    int32_t Start;  // entries loaded flat first
    int32_t Steps;
    uint32_t NoPrefixIn;  // one entry in this many has no prefix (0: none)
  };
  const Case cases[] = {{30000, 6000, 0},
                        {30000, 6000, 10},
                        {TvzIndexOrder::kFlatLimit - 20, 3000, 7},
                        {0, 12000, 0},
                        {12000, 0, 3}};
  std::mt19937 rng(2026);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Start) + " " + std::to_string(c.NoPrefixIn));
    std::vector<int32_t> keys;   // by value: the key of each entry, in key order below
    std::vector<int32_t> model;  // values in key order
    TvzIndexOrder order;
    const auto prefixFor = [&](int32_t key) {
      return c.NoPrefixIn != 0 && rng() % c.NoPrefixIn == 0 ? 0 : prefixOf(key);
    };
    const auto landing = [&](int32_t key) {  // after the equal keys, as an append lands
      return static_cast<int32_t>(
          std::upper_bound(model.begin(), model.end(), key,
                           [&](int32_t k, int32_t v) { return k < keys[size_t(v)]; }) -
          model.begin());
    };
    for (int32_t i = 0; i < c.Start; ++i) keys.push_back(static_cast<int32_t>(rng() % kKeys));
    model.resize(keys.size());
    for (int32_t i = 0; i < c.Start; ++i) model[size_t(i)] = i;
    std::stable_sort(model.begin(), model.end(),
                     [&](int32_t a, int32_t b) { return keys[size_t(a)] < keys[size_t(b)]; });
    order.SetSize(c.Start);
    for (int32_t i = 0; i < c.Start; ++i) order.Data()[i] = model[size_t(i)];
    for (int32_t i = 0; i < c.Start; ++i)
      order.PrefixData()[i] = prefixFor(keys[size_t(model[size_t(i)])]);
    const auto check = [&](const char* when) {
      const int32_t n = order.Count();
      ASSERT_EQ(n, static_cast<int32_t>(model.size()));
      for (int q = 0; q < 40; ++q) {
        const int32_t key = q == 0 ? -8 : q == 1 ? kKeys + 8 : static_cast<int32_t>(rng() % kKeys);
        const uint64_t k = prefixOf(key);
        int32_t below = 7, above = 7;
        order.PrefixWindow(k, below, above);
        ASSERT_GE(below, -1) << when;
        ASSERT_LE(above, n) << when;
        ASSERT_LT(below, above) << when;
        if (below >= 0) {
          ASSERT_NE(order.Prefix(below), 0u) << when;
          ASSERT_LT(prefixOf(keys[size_t(order[below])]), k) << when;
          ASSERT_EQ(order[below], model[size_t(below)]) << when;
        }
        if (above < n) {
          ASSERT_NE(order.Prefix(above), 0u) << when;
          ASSERT_GT(prefixOf(keys[size_t(order[above])]), k) << when;
        }
        if (n <= TvzIndexOrder::kFlatLimit) {
          ASSERT_EQ(below, -1);
          ASSERT_EQ(above, n);
          continue;
        }
        int32_t others = 0;
        for (int32_t i = below + 1; i < above; ++i)
          others += prefixOf(keys[size_t(model[size_t(i)])]) != k;
        ASSERT_LE(others, 4 * TvzIndexOrder::kSampleStep) << when << " key " << key;
      }
    };
    check("loaded");
    for (int32_t step = 0; step < c.Steps; ++step) {
      const int32_t n = order.Count();
      const uint32_t kind = rng() % 10;
      if (kind < 5 || n == 0) {
        const auto key = static_cast<int32_t>(rng() % kKeys);
        const int32_t value = static_cast<int32_t>(keys.size());
        keys.push_back(key);
        const int32_t at = landing(key);
        model.insert(model.begin() + at, value);
        order.Insert(at, value, prefixFor(key));
      } else if (kind < 7) {
        const auto at = static_cast<int32_t>(rng() % uint32_t(n));
        model.erase(model.begin() + at);
        order.Delete(at);
      } else if (kind < 9) {  // a key changes: its entry moves
        const auto from = static_cast<int32_t>(rng() % uint32_t(n));
        const int32_t value = model[size_t(from)];
        model.erase(model.begin() + from);
        keys[size_t(value)] = static_cast<int32_t>(rng() % kKeys);
        const int32_t at = landing(keys[size_t(value)]);
        model.insert(model.begin() + at, value);
        if (at != from) order.MoveTo(from, at > from ? at + 1 : at);
        ASSERT_EQ(order[at], value);
        order.SetPrefix(at, prefixFor(keys[size_t(value)]));
      } else {  // a prefix comes or goes
        const auto at = static_cast<int32_t>(rng() % uint32_t(n));
        order.SetPrefix(at, prefixFor(keys[size_t(model[size_t(at)])]));
      }
      if (step % 400 == 0) check("during the changes");
    }
    check("after the changes");
    order.Data();  // flat again
    check("flattened");
  }
  TvzIndexOrder empty;
  int32_t below = 7, above = 7;
  empty.PrefixWindow(5, below, above);
  EXPECT_EQ(below, -1);
  EXPECT_EQ(above, 0);
}

// The flat form's sample maps prefixes to 32 bits: whatever their spread,
// the window of a prefix must hold every entry of that prefix and its bounds
// must sort before and after it; where the mapping keeps prefixes apart the
// window stays about two sample steps wide.
TEST(IndexOrder, FlatSampleWindowsHoldForEveryPrefixSpread) {
  constexpr int32_t kEntries = 20000;
  struct Case {
    const char* Name;
    std::function<uint64_t(std::mt19937_64&, int32_t)> Prefix;  // entry k of kEntries, unsorted
    uint32_t NoPrefixIn;  // one entry in this many has no prefix (0: none)
    bool Narrow;          // the window's width is bounded
  };
  const Case cases[] = {
      {"consecutive", [](std::mt19937_64&, int32_t k) { return uint64_t(k) + 1; }, 0, true},
      {"spread over 62 bits", [](std::mt19937_64& rng, int32_t) { return (rng() >> 2) | 1; }, 0,
       true},
      {"the whole range", [](std::mt19937_64& rng, int32_t) { return rng() | 1; }, 0, true},
      {"with gaps without a prefix", [](std::mt19937_64& rng, int32_t) { return (rng() >> 2) | 1; },
       5, true},
      // Most prefixes within a narrow range, a few far above: mapped to 32 bits
      // the narrow ones collide.
      {"colliding when mapped",
       [](std::mt19937_64& rng, int32_t k) {
         return k % 1000 == 0 ? (uint64_t{1} << 63) + rng() % 1000 : 1000 + rng() % 5000;
       },
       0, false},
      {"equal prefixes", [](std::mt19937_64&, int32_t k) { return uint64_t(k / 100) * 977 + 5; }, 0,
       false},
  };
  std::mt19937_64 rng(2027);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint64_t> prefixes(kEntries);
    for (int32_t k = 0; k < kEntries; ++k) prefixes[size_t(k)] = c.Prefix(rng, k);
    std::sort(prefixes.begin(), prefixes.end());
    if (c.NoPrefixIn != 0)
      for (uint64_t& p : prefixes)
        if (rng() % c.NoPrefixIn == 0) p = 0;
    prefixes[0] = c.NoPrefixIn != 0 ? 0 : prefixes[0];  // a sample step that starts without one
    TvzIndexOrder order;
    order.SetSize(kEntries);
    std::copy(prefixes.begin(), prefixes.end(), order.PrefixData());
    std::vector<uint64_t> asked;
    for (int32_t k = 0; k < kEntries; k += 7) {
      if (prefixes[size_t(k)] == 0) continue;
      asked.push_back(prefixes[size_t(k)]);
      asked.push_back(prefixes[size_t(k)] - 1);
      asked.push_back(prefixes[size_t(k)] + 1);
    }
    asked.push_back(1);
    asked.push_back(~uint64_t{0});
    for (const uint64_t k : asked) {
      if (k == 0) continue;
      int32_t below = 7, above = 7;
      order.PrefixWindow(k, below, above);
      ASSERT_GE(below, -1) << k;
      ASSERT_LT(below, above) << k;
      ASSERT_LE(above, kEntries) << k;
      if (below >= 0) {
        ASSERT_NE(order.Prefix(below), 0u) << k;
        ASSERT_LT(order.Prefix(below), k) << k;
      }
      if (above < kEntries) {
        ASSERT_NE(order.Prefix(above), 0u) << k;
        ASSERT_GT(order.Prefix(above), k) << k;
      }
      if (!c.Narrow) continue;
      int32_t others = 0;
      for (int32_t i = below + 1; i < above; ++i) others += order.Prefix(i) != k;
      ASSERT_LE(others, 3 * TvzIndexOrder::kFlatSampleStep) << k;
    }
  }
}

TEST(IndexOrder, LargeOrdersChangeInRunsAndShortOnesStayFlat) {
  TvzIndexOrder small, large;
  small.SetSize(TvzIndexOrder::kFlatLimit - 1);
  small.Insert(5, 1);
  EXPECT_TRUE(small.IsFlat());
  large.SetSize(TvzIndexOrder::kFlatLimit * 4);
  EXPECT_TRUE(large.IsFlat());
  large.Insert(5, 1);
  EXPECT_FALSE(large.IsFlat());
  EXPECT_EQ(large[5], 1);
  EXPECT_EQ(large.Count(), TvzIndexOrder::kFlatLimit * 4 + 1);
  large.SetSize(3);
  EXPECT_TRUE(large.IsFlat());
  EXPECT_EQ(large.Count(), 3);
}

TEST(IndexOrder, PositionsOutsideTheOrderRaise) {
  for (const int32_t size : {0, 10, TvzIndexOrder::kFlatLimit * 2}) {
    TvzIndexOrder order;
    order.SetSize(size);
    if (size > TvzIndexOrder::kFlatLimit) order.Insert(0, 1), order.Delete(0);  // runs
    std::vector<int32_t> out(4);
    EXPECT_THROW(order.Insert(-1, 0), platform::Exception) << size;
    EXPECT_THROW(order.Delete(size), platform::Exception) << size;
    EXPECT_THROW(order.Delete(-1), platform::Exception) << size;
    EXPECT_THROW(order.MoveTo(size, 0), platform::Exception) << size;
    EXPECT_THROW(order.MoveTo(0, size + 1), platform::Exception) << size;
    EXPECT_THROW(order.SetSize(-1), platform::Exception) << size;
    if (size > 0) EXPECT_THROW(order.CopyTo(out.data(), size - 2, 4), platform::Exception);
    EXPECT_EQ(order.Count(), size);
  }
}

}  // namespace
}  // namespace dbengine
