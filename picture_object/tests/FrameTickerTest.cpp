/*
 * Drives FrameTicker through tables of clock readings and checks, after each Advance, whether it
 * reported a change and which frame is selected. It also checks how many ticks a delay gives, that
 * Reset and Clear start over, and the himetric extent, too-large cap and pixel conversion from
 * PictureExtent. Each ticker case goes through Reset with frame delays in hundredths of a second
 * and a too-large flag before any Advance call.
 */
#include <gtest/gtest.h>

#include "picture_object/FrameTicker.h"
#include "picture_object/PictureExtent.h"

namespace picture_object {
namespace {

// One driver call: the clock, whether the frame changed, the frame selected after it.
struct Step {
  std::uint32_t now;
  bool changed;
  int selected;
};

// For delay 20, which is two ticks: the change at 1000 loads the ticks and 1200 counts one. 1250
// and 1299 fall under 100 ms after that and do not count. 1300 counts the last tick, and 1350
// moves to frame 1.
TEST(FrameTicker, TickRules) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> delays;
    // When set, the ticker stays on frame 0 and reports no change, even with zero delays.
    bool tooLarge;
    std::vector<Step> steps;
  } cases[] = {
      {"one frame never changes", {100}, false, {{0, false, 0}, {5000, false, 0}}},
      {"no picture never changes", {}, false, {{0, false, 0}, {5000, false, 0}}},
      {"a delay under 10 moves on at every call",
       {5, 5, 5},
       false,
       {{1000, true, 0}, {1050, true, 1}, {1100, true, 2}, {1150, true, 0}}},
      {"a delay of 100 holds ten steps of 100 ms",
       {100, 0},
       false,
       // The frame is chosen at 1000; the first step counts at once (the last
       // step is older than 100 ms), then one every 100 ms down to 0.
       {{1000, true, 0},
        {1050, false, 0},
        {1100, false, 0},
        {1150, false, 0},
        {1250, false, 0},
        {1350, false, 0},
        {1450, false, 0},
        {1550, false, 0},
        {1650, false, 0},
        {1750, false, 0},
        {1850, false, 0},
        {1900, false, 0},
        {1950, false, 0},
        {2000, true, 1}}},
      {"calls closer than 100 ms count once",
       {20, 0},
       false,
       {{1000, true, 0},
        {1200, false, 0},
        {1250, false, 0},
        {1299, false, 0},
        {1300, false, 0},
        {1350, true, 1}}},
      {"wraps to the first frame after the last",
       {0, 0, 0},
       false,
       {{0, true, 0}, {1, true, 1}, {2, true, 2}, {3, true, 0}, {4, true, 1}}},
      {"a clock that wraps at 2^32 keeps counting",
       {20, 0},
       false,
       {{0xFFFFFFC0u, true, 0},
        {0xFFFFFFF0u, false, 0},
        {0x00000030u, false, 0},
        {0x00000060u, false, 0},
        {0x00000090u, true, 1}}},
      {"too large to draw never changes",
       {0, 0, 0},
       true,
       {{0, false, 0}, {100, false, 0}, {200, false, 0}}},
  };
  for (const Case& c : cases) {
    FrameTicker t;
    t.Reset(c.delays, c.tooLarge);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(t.Advance(s.now), s.changed) << c.name << ", step " << i;
      EXPECT_EQ(t.SelectedFrame(), s.selected) << c.name << ", step " << i;
    }
  }
}

// A frame's ticks are its delay divided by 10, truncated: 15 gives 1 and 65535 gives 6553.
// Anything under 10 gives 0, so the frame moves on at every call.
TEST(FrameTicker, TicksPerDelay) {
  struct Case {
    std::uint16_t delay;
    int ticks;
  } cases[] = {{0, 0}, {5, 0}, {9, 0}, {10, 1}, {15, 1}, {100, 10}, {65535, 6553}};
  for (const Case& c : cases) {
    FrameTicker t;
    // Two frames, so that the first Advance reports a change; a single frame never does.
    t.Reset({c.delay, c.delay}, false);
    ASSERT_TRUE(t.Advance(0));
    EXPECT_EQ(t.TicksLeft(), c.ticks) << c.delay;
  }
}

TEST(FrameTicker, ResetStartsOver) {
  FrameTicker t;
  t.Reset({0, 0, 0}, false);
  t.Advance(0);
  t.Advance(1);
  EXPECT_EQ(t.SelectedFrame(), 1);
  t.Reset({0, 0}, false);
  EXPECT_EQ(t.SelectedFrame(), 0);
  // The first Advance after Reset reports a change even though it selects frame 0 again.
  EXPECT_TRUE(t.Advance(2));
  EXPECT_EQ(t.SelectedFrame(), 0);
  t.Clear();
  EXPECT_EQ(t.FrameCount(), 0);
  EXPECT_FALSE(t.Advance(3));
}

// The extent adds 2 to each pixel side and scales by 2540 per inch, truncating: 94 wide at 96 dpi
// gives 96 * 2540 / 96 = 2540. Sizes past 3200 by 2400 are flagged and get the extent of 3200 by
// 2400, for example 3202 * 2540 / 96 = 84719.
TEST(PictureExtent, CapsAndResolution) {
  struct Case {
    int width, height, dpiX, dpiY;
    Extent extent;
    bool tooLarge;
  } cases[] = {
      {1, 1, 96, 96, {79, 79}, false},  // (1 + 2) * 2540 / 96 = 79.375
      {94, 46, 96, 96, {2540, 1270}, false},
      {94, 46, 192, 120, {1270, 1016}, false},
      {3200, 2400, 96, 96, {84719, 63552}, false},
      {3201, 2400, 96, 96, {84719, 63552}, true},
      {3200, 2401, 96, 96, {84719, 63552}, true},
      {10000, 10000, 96, 96, {84719, 63552}, true},
      {94, 46, 0, -5, {2540, 1270}, false},  // no resolution known: 96
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PictureExtent(c.width, c.height, c.dpiX, c.dpiY), c.extent)
        << c.width << "x" << c.height << " at " << c.dpiX;
    EXPECT_EQ(IsTooLargeToDraw(c.width, c.height), c.tooLarge) << c.width << "x" << c.height;
  }
  EXPECT_EQ(HimetricToPixels(2540, 96), 96);
  EXPECT_EQ(HimetricToPixels(79, 96), 2);  // truncates
  // 84719 * 96 / 2540 = 3201.9, truncated to 3201.
  EXPECT_EQ(HimetricToPixels(84719, 96), 3201);
}

}  // namespace
}  // namespace picture_object
