/*
 * Tests the mapping between line spacing rules and line heights, the value box text for each rule,
 * and the colour palette. For the palette it checks swatch positions and frames, hit testing of
 * window points, and how "automatic" is told apart from black.
 */
#include <gtest/gtest.h>

#include "client/editcore/ColourPalette.h"
#include "client/editcore/LineSpacing.h"

using namespace editcore;

TEST(LineSpacing, RuleMapping) {
  struct Case {
    int rule, value;
    // Single, 1.5 and double become proportional 100, 150 and 200. "At least" and "exactly" keep
    // the value, and "multiple" scales it by 100. The value is forced into 1..100, and an unknown
    // rule acts as single.
    TLineHeight height;
  } cases[] = {
      {lsSingle, 7, {TLineHeight::Proportional, 100}},
      {lsOneAndHalf, 7, {TLineHeight::Proportional, 150}},
      {lsDouble, 7, {TLineHeight::Proportional, 200}},
      {lsAtLeast, 12, {TLineHeight::Minimum, 12}},
      {lsExactly, 30, {TLineHeight::Fixed, 30}},
      {lsMultiple, 3, {TLineHeight::Proportional, 300}},
      {lsExactly, 0, {TLineHeight::Fixed, 1}},      // brought into 1..100
      {lsExactly, 500, {TLineHeight::Fixed, 100}},
      {9, 5, {TLineHeight::Proportional, 100}},      // unknown rule: single
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rule << " " << c.value);
    EXPECT_EQ(c.height, LineHeightOf(c.rule, c.value));
    // The round trip is checked only for known rules with in-range values. The value is compared
    // only from lsAtLeast on, since the first three rules ignore it.
    if (c.rule > lsMultiple || c.value < 1 || c.value > 100) continue;
    int rule = -1, value = -1;
    RuleOfLineHeight(c.height, rule, value);
    EXPECT_EQ(c.rule, rule);
    if (c.rule >= lsAtLeast) {
      EXPECT_EQ(c.value, value);
    }
  }
}

TEST(LineSpacing, ValueBoxFollowsTheRule) {
  // Rules 0 to 2 leave the value box empty, and rules 3 to 5 put "1" in it.
  for (int rule : {0, 1, 2}) EXPECT_EQ(u"", LineSpacingValueForRule(rule));
  for (int rule : {3, 4, 5}) EXPECT_EQ(u"1", LineSpacingValueForRule(rule));
  EXPECT_EQ(std::u16string(u"固定值"), LineSpacingRuleName(lsExactly));
}

TEST(ColourPalette, SwatchesAndFrames) {
  auto teal = SwatchOfColour(0x808000);
  ASSERT_TRUE(teal);
  EXPECT_EQ(79, teal->x);
  EXPECT_EQ(25, teal->y);
  // The frame is 18 pixels square and starts 3 pixels up and left of the swatch's window point (5
  // + 79, 40 + 25).
  EXPECT_EQ((TRect{81, 62, 18, 18}), SwatchFrame(*teal));
  EXPECT_FALSE(SwatchOfColour(0x123456));
  EXPECT_EQ(0xFFFFFFu, PaletteSwatches()[39].colour);
  struct Case {
    int x, y;
    bool hit;
    TColor colour;
  } cases[] = {
      {5 + 8, 40 + 8, true, 0x000000},    // inside the first swatch
      {5 + 7, 40 + 7, false, 0},          // its frame
      {5 + 18, 40 + 8, false, 0},         // the ground between two swatches
      {5 + 79 + 5, 40 + 25 + 5, true, 0x808000},
      {5 + 133 + 10, 40 + 79 + 10, true, 0xFFFFFF},
      {5 + 133 + 11, 40 + 79 + 10, false, 0},
      {2, 2, false, 0},
  };
  for (const auto& c : cases) {
    auto s = SwatchAtWindowPoint(c.x, c.y);
    EXPECT_EQ(c.hit, s.has_value()) << c.x << "," << c.y;
    if (s) {
      EXPECT_EQ(c.colour, s->colour);
    }
  }
}

TEST(ColourPalette, AutomaticAndBlackAreDistinct) {
  const TPickResult black = PickedSwatch(*SwatchOfColour(0));
  const TPickResult automatic = PickedDefault();
  EXPECT_NE(black, automatic);
  EXPECT_EQ(TPickResult::Colour, black.kind);
  EXPECT_EQ(TPickResult::Automatic, automatic.kind);
  // Black and automatic share legacy value 0 but differ in kind. Closing without a choice gives
  // NoChoice, which has legacy value 3.
  EXPECT_EQ(0u, LegacyPickValue(black));
  EXPECT_EQ(0u, LegacyPickValue(automatic));
  EXPECT_EQ((TPickResult{TPickResult::Colour, 0x808000}), ClosedResult(true, 0x808000));
  EXPECT_EQ(TPickResult::NoChoice, ClosedResult(false, 0x808000).kind);
  EXPECT_EQ(3u, LegacyPickValue(ClosedResult(false, 0x808000)));
}
