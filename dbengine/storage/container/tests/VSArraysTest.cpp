/*
 * Checks the growable and sorted arrays. For TIntegerArray it covers how capacity grows and
 * shrinks, zero-filling of regrown entries, and insert, delete, move and range copy. For
 * TSortedPtrArray it covers ordered insertion, lookup, insert positions, the messages raised by
 * Delete and a key counter that never repeats. For TVSFSHeadersArray it covers FindPosition.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dbengine/storage/container/VSArrays.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

std::vector<int32_t> Contents(const TIntegerArray& a) {
  // Copies the ItemCount live entries from Data().
  return std::vector<int32_t>(a.Data(), a.Data() + a.ItemCount());
}

TIntegerArray Make(std::initializer_list<int32_t> values) {
  TIntegerArray a(0, 10, 100);
  for (int32_t v : values) a.Append(v);
  return a;
}

TEST(TIntegerArrayTest, StepsDoubleBeforeUseUpToTheMaximum) {
  TIntegerArray a(0, 10, 100);
  std::vector<int32_t> capacities;
  for (int i = 0; i < 260; ++i) {
    const int32_t before = a.Capacity();
    a.Append(i);
    if (a.Capacity() != before) capacities.push_back(a.Capacity());
  }
  // The step doubles before each growth and is capped at 100: 0+20=20, +40=60, +80=140, then +100
  // twice.
  EXPECT_EQ(capacities, (std::vector<int32_t>{20, 60, 140, 240, 340}));
  EXPECT_EQ(a[259], 259);
}

TEST(TIntegerArrayTest, ShrinksOnlyWhenTheSlackExceedsTheShrinkStep) {
  TIntegerArray a(100, 10, 100);
  const int32_t capacity = a.Capacity();
  a.SetSize(95);  // slack 5 < shrink step 10: storage kept
  EXPECT_EQ(a.Capacity(), capacity);
  a.SetSize(40);  // slack beyond the step: cut to the exact count
  EXPECT_EQ(a.Capacity(), 40);
  EXPECT_EQ(a.ItemCount(), 40);
  // A count of zero releases all storage.
  a.SetSize(0);
  EXPECT_EQ(a.Capacity(), 0);
}

TEST(TIntegerArrayTest, NewEntriesAreZeroAfterAShrinkAndRegrowth) {
  TIntegerArray a = Make({7, 8, 9});
  a.SetSize(1);
  a.SetSize(3);
  // The old values 8 and 9 do not come back; the regrown entries read as zero.
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{7, 0, 0}));
}

TEST(TIntegerArrayTest, InsertAndDelete) {
  TIntegerArray a = Make({1, 2, 3});
  a.Insert(0, 0);
  a.Insert(2, 9);
  a.Insert(99, 4);  // beyond the end: stored last
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{0, 1, 9, 2, 3, 4}));
  // Index 2 holds the inserted 9 and index 0 the inserted 0, so the original values remain plus
  // the trailing 4.
  a.Delete(2);
  a.Delete(0);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{1, 2, 3, 4}));
}

struct MoveCase {
  int32_t from, to;
  std::vector<int32_t> expected;
};

TEST(TIntegerArrayTest, MoveToPlacesTheEntryBeforeTheOldTarget) {
  const MoveCase cases[] = {
      {1, 2, {0, 2, 1, 3, 4}},                           // neighbours swap
      {2, 1, {0, 2, 1, 3, 4}}, {0, 3, {1, 2, 0, 3, 4}},  // lands at to - 1
      {4, 1, {0, 4, 1, 2, 3}},                           // lands at to
      {2, 2, {0, 1, 2, 3, 4}}, {1, 5, {0, 2, 3, 4, 1}},  // to the end
  };
  for (const auto& c : cases) {
    TIntegerArray a = Make({0, 1, 2, 3, 4});
    a.MoveTo(c.from, c.to);
    EXPECT_EQ(Contents(a), c.expected) << "from " << c.from << " to " << c.to;
  }
}

TEST(TIntegerArrayTest, CopyToCopiesARange) {
  TIntegerArray a = Make({5, 6, 7, 8});
  TIntegerArray b(0, 1, 10);
  // The two entries starting at index 1 are copied into b.
  a.CopyTo(b, 1, 2);
  EXPECT_EQ(Contents(b), (std::vector<int32_t>{6, 7}));
  TIntegerArray empty(0, 1, 10);
  // Copying 5 entries from an empty array adds nothing and leaves b's two entries.
  empty.CopyTo(b, 0, 5);
  EXPECT_EQ(b.ItemCount(), 2);
}

TEST(TSortedPtrArrayTest, KeepsKeysInOrderAndFindsThem) {
  TSortedPtrArray a(0, 10, 25);
  int values[6];
  // Keys arrive out of order; each key k is paired with &values[k / 10].
  for (int k : {40, 10, 30, 50, 20, 0}) a.Insert(k, &values[k / 10]);
  ASSERT_EQ(a.ItemCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.Key(i), i * 10);
  EXPECT_EQ(a.Find(30), &values[3]);
  EXPECT_EQ(a.Find(35), nullptr);
  EXPECT_EQ(a.FindPosition(35), -1);
  // The insert position is the index of the first larger key: 35 gives 4, below all gives 0, above
  // all gives ItemCount.
  EXPECT_EQ(a.FindPositionForInsert(35), 4);
  EXPECT_EQ(a.FindPositionForInsert(-5), 0);
  EXPECT_EQ(a.FindPositionForInsert(99), 6);
  a.Delete(30);
  EXPECT_EQ(a.Find(30), nullptr);
  EXPECT_EQ(a.Find(40), &values[4]);
}

TEST(TSortedPtrArrayTest, InsertIntoOneEntryWithASmallerKeyGoesFirst) {
  TSortedPtrArray a(0, 10, 25);
  int x, y;
  a.Insert(5, &x);
  a.Insert(3, &y);
  EXPECT_EQ(a.Key(0), 3);
  EXPECT_EQ(a.Item(0), &y);
}

TEST(TSortedPtrArrayTest, DeleteRaisesForEmptyArrayAndMissingKey) {
  TSortedPtrArray a(0, 10, 25);
  try {
    a.Delete(1);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "TSortedPtrArray.Delete - no elements in array!");
  }
  int x;
  a.Insert(1, &x);
  try {
    a.Delete(2);
    FAIL();
  } catch (const platform::Exception& e) {
    // The message names the missing key and the current count.
    EXPECT_STREQ(e.what(), "TSortedPtrArray.Delete - element not found, key = 2, itemCount = 1!");
  }
}

TEST(TSortedPtrArrayTest, KeysAreHandedOutOnceForTheLifeOfTheArray) {
  TSortedPtrArray a(0, 10, 1000);
  EXPECT_EQ(a.GetNextKeyValue(), 0);
  EXPECT_EQ(a.GetNextKeyValue(), 1);
  a.Insert(0, nullptr);
  a.Delete(0);
  // The counter is separate from the contents: deleting key 0 does not make it hand out 0 or 1
  // again.
  EXPECT_EQ(a.GetNextKeyValue(), 2);
}

TEST(TVSFSHeadersArrayTest, FindPositionGivesTheKeyOrTheLastSmallerOne) {
  TVSFSHeadersArray a;
  // An empty array answers 0. Otherwise the index of an equal key or the last smaller one is
  // returned, and a key below all gives 0.
  EXPECT_EQ(a.FindPosition(5), 0);
  for (int64_t k : {10, 20, 30}) a.AppendItem(TVSFSHeader{{int32_t(k), 0, 0, 0}}, k);
  EXPECT_EQ(a.FindPosition(20), 1);
  EXPECT_EQ(a.FindPosition(25), 1);
  EXPECT_EQ(a.FindPosition(5), 0);
  EXPECT_EQ(a.FindPosition(99), 2);
  EXPECT_EQ(a.Item(2).Words[0], 30);
}

}  // namespace
}  // namespace dbengine
