/*
 * Tests the engine's integer containers. They cover the probe search (a halving walk over n
 * positions driven by a compare callback), the growth rule that decides array capacities,
 * TvzIntArray and TvzSortedIntArray. The probe search is checked against std::lower_bound and
 * std::upper_bound on sorted vectors, and on scrambled input it is only required to stay within
 * 0..n. Growth cases trace exact capacities and steps. Array cases check edits against expected
 * contents, and check that out-of-range positions raise platform::Exception.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dbengine/table/IntArrays.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

// Returns positive when the element sorts before the key, 0 when it equals the key, and negative
// when it sorts after; in that form the probe search answers with a position between 0 and the key
// count.
int32_t Probe(const std::vector<int32_t>& keys, int32_t key) {
  return vzProbeSearch(static_cast<int32_t>(keys.size()), [&](int32_t i) {
    return keys[static_cast<size_t>(i)] == key ? 0 : (keys[static_cast<size_t>(i)] < key ? 1 : -1);
  });
}

// Only the first Count values are copied; the capacity may be larger.
std::vector<int32_t> Values(const TvzIntArray& a) {
  return std::vector<int32_t>(a.Data(), a.Data() + a.Count());
}

// Starts empty with the engine's record-array steps and appends each value, so the capacity comes
// from the growth rule and not from the count.
TvzIntArray Make(std::initializer_list<int32_t> values) {
  TvzIntArray a(0, kvzRecordArrayStep, kvzRecordArrayMaxStep);
  for (int32_t v : values) a.Append(v);
  return a;
}

TEST(ProbeSearch, ExamplesOnThreeKeys) {
  const std::vector<int32_t> keys{10, 20, 30};
  const struct {
    int32_t key, expected;
  } cases[] = {{5, 0}, {10, 0}, {15, 1}, {20, 1}, {25, 2}, {30, 2}, {35, 3}};
  for (const auto& c : cases) EXPECT_EQ(Probe(keys, c.key), c.expected) << c.key;
}

TEST(ProbeSearch, EmptyGivesZero) {
  EXPECT_EQ(Probe({}, 7), 0);
}

TEST(ProbeSearch, OnlyTheSignOfTheCompareCounts) {
  const std::vector<int32_t> keys{1, 3, 5, 7, 9, 11, 13};
  for (int32_t key = 0; key <= 14; ++key) {
    // 1000 * (key - keys[i]) has the same sign as Probe's compare, so a result that changed with
    // the magnitude would show up here.
    const int32_t scaled = vzProbeSearch(7, [&](int32_t i) { return 1000 * (key - keys[i]); });
    EXPECT_EQ(scaled, Probe(keys, key)) << key;
  }
}

// Distinct keys: the probe is exactly the lower bound, for every size and every
// key between and around the elements.
TEST(ProbeSearch, DistinctKeysGiveTheLowerBound) {
  // The keys are the even numbers 0..2n-2, so the keys from -1 to 2n hit every element, every gap
  // between two of them, and both ends.
  for (int32_t n = 1; n <= 300; ++n) {
    std::vector<int32_t> keys(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) keys[static_cast<size_t>(i)] = 2 * i;
    for (int32_t key = -1; key <= 2 * n; ++key) {
      const auto lower = std::lower_bound(keys.begin(), keys.end(), key) - keys.begin();
      ASSERT_EQ(Probe(keys, key), lower) << "n=" << n << " key=" << key;
    }
  }
}

// Equal keys: some position between the first and one past the last of them.
TEST(ProbeSearch, EqualKeysGiveAPositionInsideTheirRun) {
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    const int32_t n = std::uniform_int_distribution<int32_t>(1, 200)(random);
    const int32_t spread = std::uniform_int_distribution<int32_t>(1, 40)(random);
    std::uniform_int_distribution<int32_t> value(0, spread);
    std::vector<int32_t> keys(static_cast<size_t>(n));
    for (auto& k : keys) k = value(random);
    std::sort(keys.begin(), keys.end());
    // The key range runs one past the values on each side, so the key can fall below every run,
    // above every run, on a run or between runs.
    const int32_t key = std::uniform_int_distribution<int32_t>(-1, spread + 1)(random);
    const auto lower = std::lower_bound(keys.begin(), keys.end(), key) - keys.begin();
    const auto upper = std::upper_bound(keys.begin(), keys.end(), key) - keys.begin();
    const int32_t got = Probe(keys, key);
    // Only the bounds of the run are required; which position inside it comes back depends on
    // where the halving first meets an equal key.
    ASSERT_GE(got, lower) << "round " << round;
    ASSERT_LE(got, upper) << "round " << round;
  }
}

// A damaged order must still end the walk inside 0..n.
TEST(ProbeSearch, ScrambledOrderStillEnds) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    const int32_t n = std::uniform_int_distribution<int32_t>(1, 100)(random);
    std::vector<int32_t> keys(static_cast<size_t>(n));
    // The keys are left unsorted, so the compares can contradict each other; only the 0..n bound
    // is checked.
    for (auto& k : keys) k = std::uniform_int_distribution<int32_t>(0, 50)(random);
    const int32_t got = Probe(keys, std::uniform_int_distribution<int32_t>(0, 50)(random));
    ASSERT_GE(got, 0);
    ASSERT_LE(got, n);
  }
}

TEST(GrowthRule, StepsDoubleBeforeUseAndStopAtTheMaximum) {
  TvzIntArray a(0, 1000, 10000);
  const struct {
    int32_t size, capacity;
  } steps[] = {{1, 2000}, {2001, 6000}, {6001, 14000}, {14001, 24000}, {24001, 34000}};
  for (const auto& s : steps) {
    a.SetSize(s.size);
    EXPECT_EQ(a.Capacity(), s.capacity) << s.size;
  }
}

TEST(GrowthRule, GrowthToALargerCountTakesTheCount) {
  TvzIntArray a(0, 10, 100);
  // 500 is more than one step past the empty capacity, so the capacity becomes exactly 500, and
  // the step still doubles once, from 10 to 20.
  a.SetSize(500);
  EXPECT_EQ(a.Capacity(), 500);
  EXPECT_EQ(a.GrowStep(), 20);
}

TEST(GrowthRule, ShrinksOnlyWhenTheGapPassesTheShrinkStep) {
  TvzIntArray a(0, 10, 100);
  a.SetSize(100);  // capacity 100
  a.SetSize(85);   // shrink step 10 < gap 15: cut to 85, shrink step 20
  EXPECT_EQ(a.Capacity(), 85);
  EXPECT_EQ(a.ShrinkStep(), 20);
  a.SetSize(70);  // gap 15 is not above the shrink step 20: stays
  EXPECT_EQ(a.Capacity(), 85);
  a.SetSize(60);  // gap 25 > 20: cut, shrink step 40
  EXPECT_EQ(a.Capacity(), 60);
  EXPECT_EQ(a.ShrinkStep(), 40);
}

TEST(GrowthRule, ValuesComingBackIntoUseReadAsZero) {
  TvzIntArray a = Make({1, 2, 3, 4});
  // Shrinking to 2 and growing back to 4 gives zeros in positions 2 and 3, not the old values 3
  // and 4.
  a.SetSize(2);
  a.SetSize(4);
  EXPECT_EQ(Values(a), (std::vector<int32_t>{1, 2, 0, 0}));
}

// SetSize(0) releases the storage; some classes also return their steps to
// fixed values.
TEST(GrowthRule, ResetTableOfTheEngineArrays) {
  const struct {
    const char* name;
    TvzGrowthSteps steps;
    int32_t growAfter, shrinkAfter;
  } cases[] = {
      {"int array", kvzIntArraySteps(1000, 10000), 4000, 1000},
      {"sorted int array", kvzSortedIntArraySteps, 4000, 1000},
      {"BLOB headers", kvzBLOBHeadersArraySteps, 1000, 1000},
      {"BLOB parts", kvzBLOBPartsArraySteps, 1, 1},
      {"buffers", kvzBuffersArraySteps, 10, 10},
      {"buffer log", kvzBufferLogArraySteps, 100, 100},
  };
  for (const auto& c : cases) {
    TvzGrowthRule rule(c.steps);
    // The first call grows from empty to size 1; the second asks for one past that capacity, which
    // forces a second growth before the reset to size 0.
    int32_t capacity = rule.NewCapacity(1, 0, 0);
    capacity = rule.NewCapacity(capacity + 1, capacity, capacity);
    EXPECT_EQ(rule.NewCapacity(0, capacity, capacity), 0) << c.name;
    // For the int array, the grow step doubled by the two growths (1000 to 4000) is still in place
    // after the reset; each row records the steps its class has after SetSize(0).
    EXPECT_EQ(rule.GrowStep(), c.growAfter) << c.name;
    EXPECT_EQ(rule.ShrinkStep(), c.shrinkAfter) << c.name;
  }
}

TEST(GrowthRule, PartsArrayGrowsByOne) {
  TvzGrowthRule rule(kvzBLOBPartsArraySteps);
  int32_t capacity = 0;
  for (int32_t n = 1; n <= 5; ++n) {
    // Every call grows by a single value, and the capacity follows the count exactly.
    capacity = rule.NewCapacity(n, n - 1, capacity);
    EXPECT_EQ(capacity, n);
  }
}

TEST(IntArray, CreateHoldsZeros) {
  // Size 3 at construction holds three zeros with a capacity of exactly 3, whatever the step.
  TvzIntArray a(3, 1, 100);
  EXPECT_EQ(Values(a), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(a.Capacity(), 3);
}

TEST(IntArray, InsertPlacesAndAppendsBeyondTheEnd) {
  const struct {
    int32_t position, value;
    std::vector<int32_t> expected;
  } cases[] = {
      {0, 9, {9, 1, 2, 3}},
      {1, 9, {1, 9, 2, 3}},
      {3, 9, {1, 2, 3, 9}},
      {5, 9, {1, 2, 3, 9}},
  };
  for (const auto& c : cases) {
    TvzIntArray a = Make({1, 2, 3});
    // Position 5 is past the count of 3 and appends instead of raising, while a negative position
    // raises.
    a.Insert(c.position, c.value);
    EXPECT_EQ(Values(a), c.expected) << c.position;
  }
}

TEST(IntArray, DeleteKeepsStorageUntilTheLastValueGoes) {
  TvzIntArray a = Make({1, 2, 3});
  a.Delete(1);
  EXPECT_EQ(Values(a), (std::vector<int32_t>{1, 3}));
  // Deleting values keeps the 2000 capacity from the first append; the storage goes only when the
  // count reaches 0.
  EXPECT_EQ(a.Capacity(), 2000);
  a.Delete(0);
  EXPECT_EQ(a.Capacity(), 2000);
  a.Delete(0);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 0);
}

// MoveTo against a model: remove the value, then insert it at `to` (or at
// to - 1 when it moved forward), with the two neighbour cases being swaps.
TEST(IntArray, MoveToMatchesTheRule) {
  // For 2 to 4: removing 2 gives 0,1,3,4,5, and inserting at 4 - 1 = 3 gives 0,1,3,2,4,5, the same
  // as 2 to 3; 5 to 6 removes 5 and puts it back at 5, so nothing changes.
  const struct {
    int32_t from, to;
    std::vector<int32_t> expected;
  } cases[] = {
      {2, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, {0, 1, 3, 2, 4, 5}}, {2, 1, {0, 2, 1, 3, 4, 5}},
      {2, 4, {0, 1, 3, 2, 4, 5}}, {2, 5, {0, 1, 3, 4, 2, 5}}, {2, 6, {0, 1, 3, 4, 5, 2}},
      {4, 2, {0, 1, 4, 2, 3, 5}}, {5, 0, {5, 0, 1, 2, 3, 4}}, {0, 6, {1, 2, 3, 4, 5, 0}},
      {5, 6, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    TvzIntArray a = Make({0, 1, 2, 3, 4, 5});
    a.MoveTo(c.from, c.to);
    EXPECT_EQ(Values(a), c.expected) << c.from << "->" << c.to;
  }
}

TEST(IntArray, PositionsOutsideTheArrayRaise) {
  TvzIntArray a = Make({1, 2, 3});
  // Delete takes 0..Count-1; MoveTo accepts a target equal to the count (as 5 to 6 above) but not
  // 4 here; CopyTo of 3 values from position 1 would run past the end.
  EXPECT_THROW(a.Delete(3), platform::Exception);
  EXPECT_THROW(a.Delete(-1), platform::Exception);
  EXPECT_THROW(a.MoveTo(-1, 2), platform::Exception);
  EXPECT_THROW(a.MoveTo(0, 4), platform::Exception);
  EXPECT_THROW(a.Insert(-1, 5), platform::Exception);
  int32_t buffer[4] = {};
  EXPECT_THROW(a.CopyTo(buffer, 1, 3), platform::Exception);
  // Every refused call leaves the contents as they were.
  EXPECT_EQ(Values(a), (std::vector<int32_t>{1, 2, 3}));
}

TEST(IntArray, CopyAssignAndSearch) {
  TvzIntArray a = Make({4, 5, 6, 7});
  int32_t buffer[2] = {};
  a.CopyTo(buffer, 1, 2);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(buffer[1], 6);
  TvzIntArray empty(0, 1, 1);
  // An empty array copies nothing and raises nothing, even with a null buffer and a count of 5.
  empty.CopyTo(nullptr, 0, 5);  // nothing to copy from an empty array

  TvzIntArray b(7, 1, 100);
  // Assign takes a's four values and count, replacing b's seven zeros.
  b.Assign(a);
  EXPECT_EQ(Values(b), Values(a));
  EXPECT_TRUE(b.IsValueExists(7));
  EXPECT_FALSE(b.IsValueExists(0));  // zeros past the count do not count
}

std::vector<std::pair<int32_t, int32_t>> Pairs(const TvzSortedIntArray& a) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int32_t i = 0; i < a.Count(); ++i) out.emplace_back(a.Key(i), a.Value(i));
  return out;
}

TEST(SortedIntArray, InsertKeepsKeysAscending) {
  TvzSortedIntArray a;
  std::mt19937 random(99);
  std::vector<int32_t> model;
  for (int i = 0; i < 3000; ++i) {
    const int32_t key = std::uniform_int_distribution<int32_t>(0, 100000)(random);
    a.Insert(key, key * 2);
    // The model puts a key after any equal keys (upper_bound); only the keys are compared, since
    // every value is its key * 2.
    model.insert(std::upper_bound(model.begin(), model.end(), key), key);
  }
  ASSERT_EQ(a.Count(), 3000);
  for (int32_t i = 0; i < a.Count(); ++i) {
    ASSERT_EQ(a.Key(i), model[static_cast<size_t>(i)]);
    ASSERT_EQ(a.Value(i), a.Key(i) * 2);
  }
  // Find returns the value stored with the key.
  EXPECT_EQ(a.Find(model[1234]), model[1234] * 2);
}

TEST(SortedIntArray, EqualKeyGoesAfterTheOnlyElement) {
  TvzSortedIntArray a;
  a.Insert(7, 1);
  a.Insert(7, 2);
  // A second 7 goes after the first, so the values keep their insert order.
  EXPECT_EQ(Pairs(a), (std::vector<std::pair<int32_t, int32_t>>{{7, 1}, {7, 2}}));
  a.Insert(3, 3);
  EXPECT_EQ(a.Key(0), 3);
}

TEST(SortedIntArray, FindAndFindPosition) {
  TvzSortedIntArray a;
  for (int32_t k : {10, 20, 30}) a.Insert(k, k + 1);
  // FindPositionForInsert(25) gives 2, between 20 and 30; FindPosition and Find both answer -1 for
  // a key that is absent, whether it is inside or outside the range.
  EXPECT_EQ(a.FindPositionForInsert(25), 2);
  EXPECT_EQ(a.FindPosition(20), 1);
  EXPECT_EQ(a.FindPosition(25), -1);
  EXPECT_EQ(a.FindPosition(35), -1);
  EXPECT_EQ(a.Find(30), 31);
  EXPECT_EQ(a.Find(5), -1);
  EXPECT_EQ(TvzSortedIntArray().FindPositionForInsert(4), 0);
}

TEST(SortedIntArray, InsertByPositionBeyondTheEndAppends) {
  TvzSortedIntArray a;
  a.InsertByPosition(0, 1, 10);
  // Position 9 is past the count of 1 and appends the pair.
  a.InsertByPosition(9, 2, 20);
  EXPECT_EQ(Pairs(a), (std::vector<std::pair<int32_t, int32_t>>{{1, 10}, {2, 20}}));
  a.DeleteByPosition(0);
  EXPECT_EQ(Pairs(a), (std::vector<std::pair<int32_t, int32_t>>{{2, 20}}));
}

TEST(SortedIntArray, DeleteErrors) {
  TvzSortedIntArray a;
  try {
    a.Delete(1);
    FAIL();
  } catch (const platform::Exception& e) {
    // An empty array raises with this exact message.
    EXPECT_STREQ(e.what(), "TvzSortedIntArray.Delete - no elements in array!");
  }
  a.Insert(10, 1);
  a.Insert(20, 2);
  try {
    a.Delete(15);
    FAIL();
  } catch (const platform::Exception& e) {
    // A missing key raises with the key and the element count in the message.
    EXPECT_STREQ(e.what(),
                 "TvzSortedIntArray.Delete - element not found, key = 15, itemCount = 2!");
  }
  a.Delete(10);
  EXPECT_EQ(Pairs(a), (std::vector<std::pair<int32_t, int32_t>>{{20, 2}}));
  a.Delete(20);
  EXPECT_EQ(a.Count(), 0);
  // Deleting the last pair also frees the storage, as TvzIntArray does.
  EXPECT_EQ(a.Capacity(), 0);
}

// The only element goes whatever the key; debug builds stop on the mismatch,
// which is a caller's fault.
TEST(SortedIntArray, DeleteOfTheOnlyElementIgnoresTheKey) {
#ifdef NDEBUG
  TvzSortedIntArray a;
  a.Insert(7, 70);
  a.Delete(99);
  EXPECT_EQ(a.Count(), 0);
#else
  // A child process must die from the mismatch with a message containing this text; the threadsafe
  // style reruns the test binary for that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TvzSortedIntArray a;
        a.Insert(7, 70);
        a.Delete(99);
      },
      "key of the only element differs");
#endif
}

}  // namespace
}  // namespace dbengine
