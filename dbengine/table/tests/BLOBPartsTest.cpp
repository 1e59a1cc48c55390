#include <gtest/gtest.h>

#include <vector>

#include "dbengine/table/BLOBParts.h"
#include "dbengine/table/tests/BLOBTestSupport.h"

namespace dbengine {
namespace {

using blobtest::MessageOf;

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
  EXPECT_EQ(a.Count(), 1);
}

}  // namespace
}  // namespace dbengine
