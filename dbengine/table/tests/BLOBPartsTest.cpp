/*
 * Tests for the runs array and for block ranges: appending, deleting, resizing and capacity, the
 * messages raised for bad positions and counts, touching ranges merged, overlap queries, the parts
 * of a run outside the ranges, and blocks claimed more than once.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dbengine/table/BLOBParts.h"
#include "dbengine/table/tests/BLOBTestSupport.h"

namespace dbengine {
namespace {

using blobtest::MessageOf;

// Copies the Count runs starting at Data into a vector, so whole contents compare with EXPECT_EQ.
std::vector<TvzBLOBPart> Items(const TvzBLOBPartsArray& a) {
  return std::vector<TvzBLOBPart>(a.Data(), a.Data() + a.Count());
}

TEST(BLOBPartsTest, AppendDeleteAndTotals) {
  TvzBLOBPartsArray a;
  const std::vector<TvzBLOBPart> runs{{10, 3}, {40, 5}, {7, 1}};
  a.AppendFrom(runs.data(), 2);  // only the first two
  EXPECT_EQ(Items(a), (std::vector<TvzBLOBPart>{{10, 3}, {40, 5}}));
  EXPECT_EQ(a.Capacity(), 2);  // grows one entry at a time
  a.Append({7, 1});
  EXPECT_EQ(a.TotalBlocks(), 9);
  a.Delete(0);
  EXPECT_EQ(Items(a), (std::vector<TvzBLOBPart>{{40, 5}, {7, 1}}));
  // Appending the array to itself gives its two runs twice.
  a.AppendFrom(a);  // its own runs
  EXPECT_EQ(Items(a), (std::vector<TvzBLOBPart>{{40, 5}, {7, 1}, {40, 5}, {7, 1}}));
  a.SetSize(0);
  EXPECT_EQ(a.Capacity(), 0);
  a.SetSize(2);
  EXPECT_EQ(Items(a), (std::vector<TvzBLOBPart>{{0, 0}, {0, 0}}));  // new runs are zero
}

TEST(BLOBPartsTest, BadPositionsRaise) {
  TvzBLOBPartsArray a(1);
  EXPECT_EQ(MessageOf([&] { a.Delete(1); }), "TvzBLOBPartsArray.Delete - invalid position 1");
  EXPECT_EQ(MessageOf([&] { a.Delete(-1); }), "TvzBLOBPartsArray.Delete - invalid position -1");
  EXPECT_EQ(MessageOf([&] { a.SetSize(-2); }), "TvzBLOBPartsArray.SetSize - invalid count -2");
  // The refused calls leave the single run in place.
  EXPECT_EQ(a.Count(), 1);
}

TEST(BLOBPartsTest, BlockRanges) {
  TvzBlockRanges ranges;
  ranges.Add({10, 5});  // 10-14
  ranges.Add({15, 2});  // touches: 10-16
  ranges.Add({30, 1});
  ranges.Merge();
  EXPECT_TRUE(ranges.Overlaps({16, 1}));
  EXPECT_TRUE(ranges.Overlaps({0, 11}));
  EXPECT_FALSE(ranges.Overlaps({17, 13}));
  EXPECT_FALSE(ranges.Overlaps({0, 10}));
  TvzBLOBPartsArray out;
  ranges.AppendOutside({5, 30}, out);  // 5-34 without 10-16 and 30
  // Runs are first block and count: 5-9 gives {5,5}, 17-29 gives {17,13}, 31-34 gives {31,4}.
  EXPECT_EQ(Items(out), (std::vector<TvzBLOBPart>{{5, 5}, {17, 13}, {31, 4}}));
  out.SetSize(0);
  // 11-13 lies wholly inside 10-16, so nothing is outside.
  ranges.AppendOutside({11, 3}, out);
  EXPECT_TRUE(out.Empty());

  // Blocks claimed twice: 3-4 by the first two, 8 by a run listed twice.
  const TvzBlockRanges shared =
      TvzBlockRanges::SharedBlocks({{0, 5}, {3, 7}, {8, 9}, {8, 9}, {20, 21}});
  // The input pairs are start and end, so {0,5} and {3,7} share 3-4, and the repeated {8,9} gives
  // block 8.
  EXPECT_TRUE(shared.Overlaps({3, 1}));
  EXPECT_TRUE(shared.Overlaps({8, 1}));
  EXPECT_FALSE(shared.Overlaps({0, 3}));
  EXPECT_FALSE(shared.Overlaps({9, 20}));
}

}  // namespace
}  // namespace dbengine
