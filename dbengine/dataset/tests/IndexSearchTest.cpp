/*
 * Tests the index search functions: CompareRecordBuffersWithIndex orders two record images by an
 * index's first fieldCount fields, CompareInIndex compares a key with the record at a position,
 * and FindInIndex, IndexLowerBound and IndexUpperBound bisect an index's sorted array of record
 * numbers. The fixture builds a TFilterTable of four fields and five indexes and makes key images
 * as new records with only Num and Name set. The tests pin the sign convention, null placement,
 * descending fields, partial and case-insensitive options, the four find modes, rebuilding a stale
 * index, and agreement with the standard bounds on random and plain data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "dbengine/dataset/IndexSearch.h"
#include "dbengine/dataset/tests/DatasetFilterTestSupport.h"

namespace dbengine {
namespace {

using testing::IndexDef;
using testing::TFilterTable;

TFieldDefs SearchFields() {
  return {{"ID", ftAutoInc, 0, false},
          {"Num", ftInteger, 0, false},
          {"Name", ftString, 10, false},
          {"Wide", ftWideString, 20, false}};
}

// The fourth argument of ixNumDescName makes Num descending, as the descending compare cases show.
// ixWideCI differs from ixWide only by ixCaseInsensitive.
TIndexDefs SearchIndexes() {
  return {IndexDef("ixNum", "Num"), IndexDef("ixNumDescName", "Num;Name", 0, "Num"),
          IndexDef("ixName", "Name"), IndexDef("ixWide", "Wide"),
          IndexDef("ixWideCI", "Wide", ixCaseInsensitive)};
}

class IndexSearchTest : public ::testing::Test {
 protected:
  IndexSearchTest() : t(SearchFields(), SearchIndexes()) {}

  // A field left as nullopt stays null in the new record, so the key can carry null parts.
  std::vector<uint8_t> Key(std::optional<int32_t> num, std::optional<std::string> name = {}) {
    auto key = t.NewRecord();
    if (num) t.Set<int32_t>(key, "Num", *num);
    if (name) t.SetText(key, "Name", *name);
    return key;
  }
  int32_t Index(const char* name) { return t.IndexNo(name); }
  // The record number at position p of an index's array.
  int32_t At(const char* index, int32_t p) { return t.Table().IndexArray(Index(index))[p]; }

  TFilterTable t;
};

struct CompareCase {
  const char* what;
  const char* index;
  int32_t fieldCount;
  std::optional<int32_t> num1;
  std::optional<std::string> name1;
  std::optional<int32_t> num2;
  std::optional<std::string> name2;
  // Initialized as {case-insensitive, partial}, going by the cases that use it; empty braces turn
  // both off.
  TKeySearchOptions options;
  int expected;
};

TEST_F(IndexSearchTest, CompareRecordBuffersWithIndexAnswersMinusOneWhenTheFirstComesFirst) {
  // Ascending, a null sorts before any value, even -100; descending, it sorts last. In partial
  // mode only the first image's length is compared, so "ab" against "abc" gives 0 but "abc"
  // against "ab" gives 1.
  const CompareCase cases[] = {
      {"smaller first", "ixNum", 1, 5, {}, 7, {}, {}, -1},
      {"greater first", "ixNum", 1, 7, {}, 5, {}, {}, 1},
      {"equal", "ixNum", 1, 5, {}, 5, {}, {}, 0},
      {"null before a value", "ixNum", 1, {}, {}, -100, {}, {}, -1},
      {"value after a null", "ixNum", 1, -100, {}, {}, {}, {}, 1},
      {"two nulls", "ixNum", 1, {}, {}, {}, {}, {}, 0},
      {"descending field", "ixNumDescName", 1, 5, {}, 7, {}, {}, 1},
      {"null last when descending", "ixNumDescName", 1, {}, {}, 7, {}, {}, 1},
      {"second field decides", "ixNumDescName", 2, 5, "a", 5, "b", {}, -1},
      {"key of one field ignores the second", "ixNumDescName", 1, 5, "a", 5, "b", {}, 0},
      {"case counts", "ixName", 1, {}, "AB", {}, "ab", {}, 1},
      {"case-insensitive request", "ixName", 1, {}, "AB", {}, "ab", {true, false}, 0},
      {"whole values", "ixName", 1, {}, "ab", {}, "abc", {}, -1},
      {"partial: record begins with the key", "ixName", 1, {}, "ab", {}, "abc", {false, true}, 0},
      {"partial takes the first image's length",
       "ixName",
       1,
       {},
       "abc",
       {},
       "ab",
       {false, true},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = Key(c.num1, c.name1);
    auto b = Key(c.num2, c.name2);
    EXPECT_EQ(CompareRecordBuffersWithIndex(t.Table(), a.data(), b.data(), Index(c.index),
                                            c.fieldCount, c.options),
              c.expected);
  }
}

TEST_F(IndexSearchTest, RecordIdsCompareUnsignedAndAscending) {
  auto a = t.NewRecord();
  auto b = t.NewRecord();
  t.SetId(a, 1);
  t.SetId(b, static_cast<int32_t>(0x80000000u));
  // Index number 0 is used with values set by SetId. 0x80000000 is negative as an int32 yet sorts
  // after 1, so ids compare unsigned.
  EXPECT_EQ(CompareRecordBuffersWithIndex(t.Table(), a.data(), b.data(), 0, 1), -1);
  EXPECT_EQ(CompareRecordBuffersWithIndex(t.Table(), b.data(), a.data(), 0, 1), 1);
}

TEST_F(IndexSearchTest, WideStringsThatDifferInCaseAreEqualOnlyUnderACaseInsensitiveField) {
  auto a = t.NewRecord();
  auto b = t.NewRecord();
  t.SetWide(a, "Wide", "Quill");
  t.SetWide(b, "Wide", "QUILL");
  EXPECT_NE(CompareRecordBuffersWithIndex(t.Table(), a.data(), b.data(), Index("ixWide"), 1), 0);
  EXPECT_EQ(CompareRecordBuffersWithIndex(t.Table(), a.data(), b.data(), Index("ixWideCI"), 1), 0);
}

TEST_F(IndexSearchTest, ArgumentsOutsideTheIndexRaise) {
  auto key = Key(1);
  const int32_t ixNum = Index("ixNum");
  // Index 99 does not exist, a fieldCount of 2 is more than ixNum's single field, and 0 is below
  // the minimum of one.
  EXPECT_THROW(CompareRecordBuffersWithIndex(t.Table(), key.data(), key.data(), 99, 1),
               platform::Exception);
  EXPECT_THROW(CompareRecordBuffersWithIndex(t.Table(), key.data(), key.data(), ixNum, 2),
               platform::Exception);
  EXPECT_THROW(CompareRecordBuffersWithIndex(t.Table(), key.data(), key.data(), ixNum, 0),
               platform::Exception);
  // CompareInIndex raises for a position outside the index array: position 0 fails while the table
  // is empty and works once one record is added, and position 1 then lies past the end.
  EXPECT_THROW(CompareInIndex(t.Table(), key.data(), ixNum, 0, 1), platform::Exception);
  t.AddIntegers("Num", {1});
  EXPECT_EQ(CompareInIndex(t.Table(), key.data(), ixNum, 0, 1), 0);
  EXPECT_THROW(CompareInIndex(t.Table(), key.data(), ixNum, 1, 1), platform::Exception);
}

TEST_F(IndexSearchTest, AnEmptyIndexAnswersMinusOneInEveryMode) {
  auto key = Key(1);
  for (bool findLast : {false, true})
    for (bool exact : {false, true})
      EXPECT_EQ(FindInIndex(t.Table(), key.data(), Index("ixNum"), 1, findLast, exact), -1);
  // The lower bound of an empty index is its count, 0, while FindInIndex answers -1.
  EXPECT_EQ(IndexLowerBound(t.Table(), key.data(), Index("ixNum"), 1), 0);
}

TEST_F(IndexSearchTest, KeysOutsideTheRecordsAnswerTheEndsInNearestModeOnly) {
  t.AddIntegers("Num", {10, 20, 30, 40});
  const int32_t ix = Index("ixNum");
  auto last = Key(40), above = Key(99), below = Key(1);
  EXPECT_EQ(FindInIndex(t.Table(), last.data(), ix, 1, true, true), 3);
  // In nearest mode a key above every record answers the last position, not the count, so the
  // answer is always a real record.
  EXPECT_EQ(FindInIndex(t.Table(), above.data(), ix, 1, false, false), 3);  // N - 1, not N
  EXPECT_EQ(FindInIndex(t.Table(), above.data(), ix, 1, true, false), 3);
  EXPECT_EQ(FindInIndex(t.Table(), above.data(), ix, 1, false, true), -1);
  EXPECT_EQ(FindInIndex(t.Table(), below.data(), ix, 1, false, false), 0);
  EXPECT_EQ(FindInIndex(t.Table(), below.data(), ix, 1, true, true), -1);
  // The plain bounds do answer N above every record.
  EXPECT_EQ(IndexLowerBound(t.Table(), above.data(), ix, 1), 4);
  EXPECT_EQ(IndexUpperBound(t.Table(), above.data(), ix, 1), 4);
  auto missing = Key(25);
  // 25 lies between 20 and 30, so nearest mode answers 2, the first record after the key, whether
  // or not findLast is set.
  EXPECT_EQ(FindInIndex(t.Table(), missing.data(), ix, 1, false, false), 2);
  EXPECT_EQ(FindInIndex(t.Table(), missing.data(), ix, 1, true, false), 2);
}

TEST(IndexSearchThreeEqualKeys, FindLastAndFirstAnswerTheEndsOfTheRunWhateverTheSize) {
  // Three records of key 5 at positions 4, 5 and 6, in tables of 7 to 24
  // records, so the halving starts at every side of the run.
  for (int32_t n = 7; n <= 24; ++n) {
    SCOPED_TRACE(n);
    TFilterTable t(SearchFields(), SearchIndexes());
    std::vector<std::optional<int32_t>> values;
    // For n = 7 the values are 0 1 2 3 5 5 5; larger tables add 17, 18 and so on after the run.
    for (int32_t p = 0; p < n; ++p) values.push_back(p < 4 ? p : p <= 6 ? 5 : p + 10);
    // Added in reverse so that the index, not the physical order, sorts them.
    std::reverse(values.begin(), values.end());
    t.AddIntegers("Num", values);
    auto key = t.NewRecord();
    t.Set<int32_t>(key, "Num", 5);
    const int32_t ix = t.IndexNo("ixNum");
    for (bool exact : {false, true}) {
      EXPECT_EQ(FindInIndex(t.Table(), key.data(), ix, 1, true, exact), 6);
      EXPECT_EQ(FindInIndex(t.Table(), key.data(), ix, 1, false, exact), 4);
    }
  }
}

TEST_F(IndexSearchTest, NullKeysMatchTheNullRecordsFirstAscendingAndLastDescending) {
  // Ascending, the two nulls take positions 0 and 1; under descending Num the order is 9 7 3 null
  // null, so they take 3 and 4.
  t.AddIntegers("Num", {7, std::nullopt, 3, std::nullopt, 9});
  auto null = Key(std::nullopt);
  const int32_t asc = Index("ixNum"), desc = Index("ixNumDescName");
  EXPECT_EQ(FindInIndex(t.Table(), null.data(), asc, 1, false, true), 0);
  EXPECT_EQ(FindInIndex(t.Table(), null.data(), asc, 1, true, true), 1);
  EXPECT_EQ(FindInIndex(t.Table(), null.data(), desc, 1, false, true), 3);
  EXPECT_EQ(FindInIndex(t.Table(), null.data(), desc, 1, true, true), 4);
  // The low bit of the byte at BitmapOffset is read from the records at the first two ascending
  // positions.
  for (int32_t p : {0, 1})
    EXPECT_EQ(t.Record(At("ixNum", p))[t.Geometry().BitmapOffset] & 1, 1);  // Num is null
}

TEST_F(IndexSearchTest, NearestOnADescendingFieldIsTheFirstRecordAfterTheKeyInThatOrder) {
  t.AddIntegers("Num", {10, 40, 20, 30});
  const int32_t desc = Index("ixNumDescName");
  auto key = Key(25);  // order 40 30 20 10: the first after 25 is 20, at 2
  EXPECT_EQ(FindInIndex(t.Table(), key.data(), desc, 1, false, false), 2);
  EXPECT_EQ(FindInIndex(t.Table(), key.data(), desc, 1, true, false), 2);
  // Nearest mode answers 2 for a missing key, while exact mode answers -1.
  EXPECT_EQ(FindInIndex(t.Table(), key.data(), desc, 1, false, true), -1);
}

TEST_F(IndexSearchTest, AKeyOfFewerFieldsMatchesEveryRecordThatBeginsWithIt) {
  for (const char* name : {"b", "a", "c"}) {
    auto r = t.NewRecord();
    t.Set<int32_t>(r, "Num", 5);
    t.SetText(r, "Name", name);
    t.Add(r);
  }
  t.AddIntegers("Num", {9, 1});
  const int32_t desc = Index("ixNumDescName");  // 9, 5a, 5b, 5c, 1
  auto key = Key(5, "b");
  // With one key field only Num counts, so all three records with Num 5 match at positions 1 to 3.
  // With two fields only 5b matches, at 2.
  EXPECT_EQ(FindInIndex(t.Table(), key.data(), desc, 1, false, true), 1);
  EXPECT_EQ(FindInIndex(t.Table(), key.data(), desc, 1, true, true), 3);
  EXPECT_EQ(FindInIndex(t.Table(), key.data(), desc, 2, false, true), 2);
  EXPECT_EQ(FindInIndex(t.Table(), key.data(), desc, 2, true, true), 2);
}

TEST_F(IndexSearchTest, AStaleIndexIsBuiltBeforeItIsSearched) {
  t.AddIntegers("Num", {30, 10});
  const int32_t ix = Index("ixNum");
  // A record that reaches the table without the index's upkeep, as after a
  // burst of changes that left the other indexes stale.
  auto r = t.NewRecord();
  t.Set<int32_t>(r, "Num", 20);
  // AppendRecord adds the record as record number 2 without the index upkeep, and the flag then
  // marks ixNum stale.
  testing::AppendRecord(t.Table(), r);
  t.Table().SetIndexUpToDate(ix, false);
  auto key = Key(20);
  // The search itself rebuilds the array first: the count becomes 3 and record 2 (value 20) lands
  // at position 1, between 10 and 30.
  EXPECT_EQ(FindInIndex(t.Table(), key.data(), ix, 1, false, true), 1);
  EXPECT_EQ(t.Table().IndexArray(ix).Count(), 3);
  EXPECT_EQ(At("ixNum", 1), 2);
  EXPECT_EQ(CompareInIndex(t.Table(), key.data(), ix, 1, 1), 0);
}

// FindInIndex and the bounds against std::partition_point over the same
// compare, on random tables full of duplicates and nulls.
TEST(IndexSearchProperty, SearchesAgreeWithTheStandardBoundsOverTheSameCompare) {
  // A fixed seed makes every round repeat the same tables. About one field in six is left null.
  std::mt19937 random(20261212);
  for (int round = 0; round < 30; ++round) {
    TFilterTable t(SearchFields(), SearchIndexes());
    const int32_t n = static_cast<int32_t>(random() % 40);
    for (int32_t i = 0; i < n; ++i) {
      auto r = t.NewRecord();
      if (random() % 6) t.Set<int32_t>(r, "Num", static_cast<int32_t>(random() % 8));
      if (random() % 6) t.SetText(r, "Name", std::string(1, static_cast<char>('a' + random() % 3)));
      t.Add(r);
    }
    for (const char* index : {"ixNum", "ixNumDescName"}) {
      const int32_t ix = t.IndexNo(index);
      const int32_t fields = t.Table().IndexHeader(ix).FieldCount();
      for (int32_t keyFields = 1; keyFields <= fields; ++keyFields) {
        // k = -1 gives a null Num. The Name letter cycles through a to d, and d is beyond any
        // record's letter.
        for (int k = -1; k <= 8; ++k) {
          auto key = t.NewRecord();
          if (k >= 0) t.Set<int32_t>(key, "Num", k);
          t.SetText(key, "Name", std::string(1, static_cast<char>('a' + (k + 3) % 4)));
          SCOPED_TRACE(::testing::Message()
                       << index << " n=" << n << " fields=" << keyFields << " key=" << k);
          std::vector<int32_t> positions(static_cast<size_t>(n));
          for (int32_t p = 0; p < n; ++p) positions[static_cast<size_t>(p)] = p;
          // cmp(p) is positive when the key sorts after the record at position p.
          const auto cmp = [&](int32_t p) {
            auto record = t.Record(t.Table().IndexArray(ix)[p]);
            return CompareRecordBuffersWithIndex(t.Table(), key.data(), record.data(), ix,
                                                 keyFields);
          };
          // The compare must fall from +1 through 0 to -1 along a sorted array.
          ASSERT_TRUE(std::is_sorted(positions.begin(), positions.end(),
                                     [&](int32_t a, int32_t b) { return cmp(a) > cmp(b); }));
          // lower is the first position where the key is not after the record, and upper is the
          // first where it is before it.
          const auto lower =
              static_cast<int32_t>(std::partition_point(positions.begin(), positions.end(),
                                                        [&](int32_t p) { return cmp(p) > 0; }) -
                                   positions.begin());
          const auto upper =
              static_cast<int32_t>(std::partition_point(positions.begin(), positions.end(),
                                                        [&](int32_t p) { return cmp(p) >= 0; }) -
                                   positions.begin());
          EXPECT_EQ(IndexLowerBound(t.Table(), key.data(), ix, keyFields), lower);
          EXPECT_EQ(IndexUpperBound(t.Table(), key.data(), ix, keyFields), upper);
          const bool found = lower < upper;
          // Nearest mode answers lower, clamped to the last position when the key is above every
          // record.
          const int32_t nearest = n == 0 ? -1 : std::min(lower, n - 1);
          EXPECT_EQ(FindInIndex(t.Table(), key.data(), ix, keyFields, false, true),
                    found ? lower : -1);
          EXPECT_EQ(FindInIndex(t.Table(), key.data(), ix, keyFields, true, true),
                    found ? upper - 1 : -1);
          EXPECT_EQ(FindInIndex(t.Table(), key.data(), ix, keyFields, false, false),
                    found ? lower : nearest);
          EXPECT_EQ(FindInIndex(t.Table(), key.data(), ix, keyFields, true, false),
                    found ? upper - 1 : nearest);
        }
      }
    }
  }
}

TEST(IndexSearchGeneric, BoundsOverPlainSequencesMatchTheStandardOnes) {
  for (int n = 0; n <= 9; ++n) {
    std::vector<int> values;
    // Each value appears twice, so keys from -1 to n + 1 hit runs of two, odd keys that are
    // missing, and keys below and above every value.
    for (int i = 0; i < n; ++i) values.push_back(i / 2 * 2);  // 0 0 2 2 4 4 ...
    for (int key = -1; key <= n + 1; ++key) {
      // key minus value keeps the same sign convention as the record compare: positive when the
      // key sorts after.
      const auto cmp = [&](int32_t p) { return key - values[static_cast<size_t>(p)]; };
      const auto lower = std::lower_bound(values.begin(), values.end(), key) - values.begin();
      const auto upper = std::upper_bound(values.begin(), values.end(), key) - values.begin();
      EXPECT_EQ(vzKeyLowerBound(n, cmp), lower);
      EXPECT_EQ(vzKeyUpperBound(n, cmp), upper);
      if (n > 0 && lower == n) {
        EXPECT_EQ(vzFindKeyPosition(n, cmp, false, false), n - 1);
      }
      // The four modes of the key search, with the compare at the answer
      // taken from the bisection instead of a compare of its own.
      const bool found = lower < upper;
      const auto nearest = n == 0 ? -1 : std::min<int32_t>(int32_t(lower), n - 1);
      EXPECT_EQ(vzFindKeyPosition(n, cmp, false, true), found ? lower : -1);
      EXPECT_EQ(vzFindKeyPosition(n, cmp, true, true), found ? upper - 1 : -1);
      EXPECT_EQ(vzFindKeyPosition(n, cmp, false, false), found ? lower : nearest);
      EXPECT_EQ(vzFindKeyPosition(n, cmp, true, false), found ? upper - 1 : nearest);
    }
  }
}

}  // namespace
}  // namespace dbengine
