// TVizuVisibleList against a plain vector doing the same: random inserts,
// deletes and writes in a list that grows past the flat limit into runs and
// splits them, walks and random reads, the ends and positions outside.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "dbengine/dataset/VisibleList.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

void ExpectSame(const TVizuVisibleList& list, const std::vector<int32_t>& model) {
  ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
  EXPECT_EQ(list.ToVector(), model);
  for (int32_t i = 0; i < list.Count(); i += 97) ASSERT_EQ(list[i], model[size_t(i)]) << i;
  for (int32_t i = list.Count() - 1; i >= 0; i -= 131) ASSERT_EQ(list.At(i), model[size_t(i)]) << i;
  // The first position holding a value (the model may hold it more than once), and none.
  for (int32_t i = 0; i < list.Count(); i += 409) {
    const int32_t v = model[size_t(i)];
    const auto first = std::find(model.begin(), model.end(), v) - model.begin();
    ASSERT_EQ(list.FindFirst([v](int32_t r) { return r == v; }), first) << v;
  }
  EXPECT_EQ(list.FindFirst([](int32_t) { return false; }), -1);
}

TEST(VisibleList, FollowsAVectorThroughRandomChanges) {
  TVizuVisibleList list;
  std::vector<int32_t> model;
  std::mt19937 rng(7);
  auto pick = [&](int32_t n) { return static_cast<int32_t>(rng() % uint32_t(n)); };
  int32_t next = 0;
  for (int step = 0; step < 40000; ++step) {
    const int op = pick(10);
    const int32_t n = static_cast<int32_t>(model.size());
    if (op < 6 || n == 0) {
      // Appends and inserts anywhere, some at the ends.
      const int32_t at = op == 0 ? n : op == 1 ? 0 : pick(n + 1);
      list.Insert(at, next);
      model.insert(model.begin() + at, next);
      ++next;
    } else if (op < 8) {
      const int32_t at = pick(n);
      list.Delete(at);
      model.erase(model.begin() + at);
    } else {
      const int32_t at = pick(n);
      list[at] = -next;
      model[size_t(at)] = -next;
    }
    if (step % 4000 == 3999) {
      ExpectSame(list, model);
      if (HasFatalFailure()) return;
    }
  }
  ExpectSame(list, model);
  // Emptied from the front, then filled again through Assign.
  while (list.Count() > 0) list.Delete(0);
  EXPECT_TRUE(list.Empty());
  model.assign(10000, 5);
  list.Assign(model);
  ExpectSame(list, model);
  list.Insert(1 << 30, 6);  // beyond the count: appends
  model.push_back(6);
  ExpectSame(list, model);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(VisibleList, PositionsOutsideTheListRaise) {
  TVizuVisibleList list;
  EXPECT_THROW(list.At(0), std::out_of_range);
  EXPECT_THROW(list.Delete(0), platform::Exception);
  EXPECT_THROW(list.Insert(-1, 3), platform::Exception);
  for (int32_t i = 0; i < 5000; ++i) list.Insert(i, i);
  list.Insert(2500, -1);  // into runs now
  EXPECT_THROW(list.At(5001), std::out_of_range);
  EXPECT_THROW(list.At(-1), std::out_of_range);
  EXPECT_THROW(list.Delete(5001), platform::Exception);
  EXPECT_EQ(list.At(5000), 4999);
  EXPECT_EQ(list.At(2500), -1);
}

}  // namespace
}  // namespace dbengine
