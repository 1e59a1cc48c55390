// The hint window's placement and text rules.
#include <gtest/gtest.h>

#include "client/core/HintPlacement.h"

namespace client {
namespace {

// One row of the placement table: the asked origin and size, the screen the hint must fit on, and
// the rectangle PlaceHint has to return; the name goes into the failure message.
struct PlaceCase {
  const char* name;
  int x, y, w, h;
  THintRect screen;
  THintRect expected;
};

TEST(HintPlacementTest, HintsStayInsideTheScreenOnAllFourSides) {
  const THintRect screen{0, 0, 1000, 800};
  // This screen spans x 1000 to 1800 and y -200 to 400, so the clamping is checked against an
  // origin that is not zero and a top that is negative.
  const THintRect second{1000, -200, 800, 600};  // a screen right of and above the first
  // Worked case: at x 980 a 50-wide hint would end at 1030, past the right edge at 1000, so x
  // becomes 1000 - 50 = 950. A hint wider or taller than the screen is pushed to the screen's left
  // or top edge, so that edge wins over the far one.
  const PlaceCase cases[] = {
      {"inside stays", 100, 100, 50, 20, screen, {100, 100, 50, 20}},
      {"lower-right corner ends at right and bottom", 990, 790, 50, 20, screen, {950, 780, 50, 20}},
      {"beyond the right edge", 980, 100, 50, 20, screen, {950, 100, 50, 20}},
      {"beyond the bottom edge", 10, 795, 50, 20, screen, {10, 780, 50, 20}},
      {"left of the screen", -30, 100, 50, 20, screen, {0, 100, 50, 20}},
      {"above the screen", 100, -15, 50, 20, screen, {100, 0, 50, 20}},
      {"wider than the screen keeps its left edge", 10, 10, 1200, 20, screen, {0, 10, 1200, 20}},
      {"taller than the screen keeps its top edge", 10, 10, 50, 900, screen, {10, 0, 50, 900}},
      {"second screen, above its top", 1100, -250, 50, 20, second, {1100, -200, 50, 20}},
      {"second screen, beyond its right", 1790, 0, 50, 20, second, {1750, 0, 50, 20}},
      {"second screen, left of it", 990, 0, 50, 20, second, {1000, 0, 50, 20}},
      {"exact fit at the corner", 950, 780, 50, 20, screen, {950, 780, 50, 20}},
  };
  // Each row is checked on its own; the streamed name tells which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(PlaceHint(c.x, c.y, c.w, c.h, c.screen), c.expected) << c.name;
}

// Only the last line feed goes. "word\n\n" keeps one, a lone "\n" becomes empty, and line feeds
// inside the text stay.
TEST(HintPlacementTest, OneTrailingLineFeedIsDropped) {
  EXPECT_EQ(HintDisplayText("word\n"), "word");
  EXPECT_EQ(HintDisplayText("word\n\n"), "word\n");
  EXPECT_EQ(HintDisplayText("two\nlines"), "two\nlines");
  EXPECT_EQ(HintDisplayText(""), "");
  EXPECT_EQ(HintDisplayText("\n"), "");
}

TEST(HintPlacementTest, SlideDirectionFollowsTheCursor) {
  // With the cursor at y 150, a hint spanning 100 to 110 slides up. A hint whose top is at 165, or
  // exactly at the cursor's 150, does not.
  EXPECT_TRUE(HintSlidesUp({0, 100, 10, 10}, 150));
  EXPECT_FALSE(HintSlidesUp({0, 165, 10, 10}, 150));
  EXPECT_FALSE(HintSlidesUp({0, 150, 10, 10}, 150));
}

TEST(HintPlacementTest, AnimationFollowsTheDesktopThePauseAndTheCursor) {
  // Placed against the cursor's y of 150 that is passed below: "above" ends at 110 and "below"
  // starts at 165.
  const THintRect above{0, 100, 10, 10}, below{0, 165, 10, 10};
  const struct {
    const char* name;
    bool longSince, animates, fades;
    THintRect placed;
    THintAnimation expected;
  } cases[] = {
      {"fading desktop", true, true, true, below, THintAnimation::Fade},
      {"fading wins over the direction", true, true, true, above, THintAnimation::Fade},
      {"hint below the cursor", true, true, false, below, THintAnimation::SlideDown},
      {"hint above the cursor", true, true, false, above, THintAnimation::SlideUp},
      {"soon after the last show", false, true, false, below, THintAnimation::None},
      {"no animation on the desktop", true, false, true, below, THintAnimation::None},
  };
  // The rows fix the order. With no long pause or no desktop animation the answer is None.
  // Otherwise a fading desktop gives Fade whatever the direction, and only then does the side of
  // the cursor choose between SlideUp and SlideDown.
  for (const auto& c : cases)
    EXPECT_EQ(HintAnimationFor(c.longSince, c.animates, c.fades, c.placed, 150), c.expected)
        << c.name;
}

TEST(HintPlacementTest, SmallMovesKeepTheHint) {
  // A move of 3 on each axis keeps the hint. A move of 4 on either axis alone hides it.
  EXPECT_FALSE(HintMovedAway(100, 100, 103, 97));
  EXPECT_TRUE(HintMovedAway(100, 100, 104, 100));
  EXPECT_TRUE(HintMovedAway(100, 100, 100, 96));
}

TEST(HintPlacementTest, TextActions) {
  // The first argument is the hint's current text and the second the new one. The same text does
  // nothing, an empty new text hides, an empty text staying empty does nothing, and any other
  // change shows.
  EXPECT_EQ(HintActionForText("a", "a"), THintAction::None);
  EXPECT_EQ(HintActionForText("a", ""), THintAction::Hide);
  EXPECT_EQ(HintActionForText("", ""), THintAction::None);
  EXPECT_EQ(HintActionForText("a", "b"), THintAction::Show);
  EXPECT_EQ(HintActionForText("", "a"), THintAction::Show);
}

}  // namespace
}  // namespace client
