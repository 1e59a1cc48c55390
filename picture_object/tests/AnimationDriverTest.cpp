/*
 * Tests the animation driver against a fake host whose items are real GifAnimator objects, loaded
 * from written GIF files and run on the fixture's clock. RepaintRect is checked case by case
 * first. The later tests check which items step on a tick, which are repainted, and how the driver
 * behaves when a repaint re-enters it or an item throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "picture_object/AnimationDriver.h"
#include "picture_object/GifAnimator.h"
#include "picture_object/tests/PictureFixtures.h"
#include "platform/tests/TestSupport.h"

namespace picture_object {
namespace {

TEST(RepaintRect, FromCharacterPositionExtentAndLines) {
  // Where 2540 extent units make one inch, 2540 by 1270 at 96 dpi is 96 by 48 pixels. From (10,
  // 20) the right edge is 106, and a next line at 70 gives bottom 69. With a client bottom of 40
  // above the object, the bottom is its own edge, 20 + 48 = 68.
  struct Case {
    const char* name;
    ObjectPlacement placement;
    std::optional<Rect> rect;
  } cases[] = {
      {"next line bounds the bottom",
       {std::pair{10, 20}, 2540, 1270, 96, 96, 70, 500},
       Rect{10, 20, 106, 69}},
      {"last line reaches the client bottom",
       {std::pair{10, 20}, 2540, 1270, 96, 96, std::nullopt, 500},
       Rect{10, 20, 106, 500}},
      {"last line of a client area shorter than the object",
       {std::pair{10, 20}, 2540, 1270, 96, 96, std::nullopt, 40},
       Rect{10, 20, 106, 68}},
      {"other resolution",
       {std::pair{0, 0}, 2540, 2540, 120, 144, std::nullopt, 0},
       Rect{0, 0, 120, 144}},
      {"no position", {std::nullopt, 2540, 1270, 96, 96, std::nullopt, 500}, std::nullopt},
      {"position -1, -1", {std::pair{-1, -1}, 2540, 1270, 96, 96, 70, 500}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(RepaintRect(c.placement), c.rect) << c.name;
}

// An editor's objects as the driver sees them: each a real GifAnimator on
// the test's clock, placed on its own line.
class FakeHost : public AnimationHost {
 public:
  struct Item : AnimatedItem {
    GifAnimator object;
    bool inView = true;
    bool throws = false;
    int top = 0;
    int steps = 0;
    // Every item reads the clock passed in, which AddItem ties to the fixture's now.
    explicit Item(GifAnimator::TickSource clock) : object(std::move(clock)) {}
    bool InView() override { return inView; }
    bool TriggerFrameChange() override {
      ++steps;
      // steps counts the attempt before the throw, so a broken item still shows how often it was
      // called.
      if (throws) throw std::runtime_error("broken object");
      return object.TriggerFrameChange();
    }
    ObjectPlacement Placement() override {
      Extent e = object.GetExtent();
      return {std::pair{0, top}, e.cx, e.cy, 96, 96, top + 100, 1000};
    }
  };

  bool IsVisible() override { return visible; }
  void ForEachItem(const std::function<void(AnimatedItem&)>& visit) override {
    for (auto& item : items) visit(*item);
  }
  void Repaint(const Rect& rect) override {
    repaints.push_back(rect);
    if (onRepaint) onRepaint();
  }

  bool visible = true;
  std::vector<std::unique_ptr<Item>> items;
  std::vector<Rect> repaints;
  std::function<void()> onRepaint;
};

class AnimationDriverTest : public ::testing::Test {
 protected:
  FakeHost::Item& AddItem(const std::string& gif) {
    auto item = std::make_unique<FakeHost::Item>([this] { return now; });
    std::string path = dir / ("p" + std::to_string(host.items.size()) + ".gif");
    platform::testing::WriteFile(path, gif);
    EXPECT_EQ(item->object.LoadFromFile(path), ZINTRA_S_OK);
    // Tops go 0, 100, 200 in the order items are added, matching each next line at top + 100.
    item->top = static_cast<int>(host.items.size()) * 100;
    host.items.push_back(std::move(item));
    return *host.items.back();
  }
  void TickFor(std::uint32_t ms) {
    // Tick runs before now advances, so 1000 ms from 5000 ticks at 5000, 5050 and so on up to
    // 5950: 20 ticks.
    for (std::uint32_t end = now + ms; now < end; now += 50) driver.Tick();
  }

  platform::testing::TempDir dir;
  std::uint32_t now = 5000;
  FakeHost host;
  // Declared after host, so host exists when the driver is built from it.
  AnimationDriver driver{host};
};

TEST_F(AnimationDriverTest, RepaintsOnlyObjectsWhoseFrameChanged) {
  using testing::MakeGif;
  AddItem(MakeGif(94, 46, {{0}, {0}}));       // changes at every tick
  AddItem(MakeGif(94, 46, {{100}, {100}}));   // changes once a second
  AddItem(MakeGif(94, 46, {{0, 0, false}}));  // still
  TickFor(1000);                              // 20 ticks
  int first = 0, second = 0;
  for (const Rect& r : host.repaints) {
    EXPECT_EQ(r.right - r.left, 96);  // the extent of 94 + 2 pixels
    (r.top == 0 ? first : second)++;
    EXPECT_NE(r.top, 200) << "the still picture was repainted";
  }
  EXPECT_EQ(first, 20);
  EXPECT_EQ(second, 1);
  // Bottom 99 is one pixel above the next line at top + 100.
  EXPECT_EQ(host.repaints[0], (Rect{0, 0, 96, 99}));
}

TEST_F(AnimationDriverTest, HiddenEditorAndObjectsOutOfViewTakeNoSteps) {
  using testing::MakeGif;
  FakeHost::Item& shown = AddItem(MakeGif(2, 2, {{0}, {0}}));
  FakeHost::Item& scrolledAway = AddItem(MakeGif(2, 2, {{0}, {0}}));
  scrolledAway.inView = false;
  host.visible = false;
  TickFor(500);
  EXPECT_EQ(shown.steps, 0);
  EXPECT_TRUE(host.repaints.empty());
  host.visible = true;
  TickFor(500);
  // 500 ms is 10 ticks, each giving the shown item one step and one repaint.
  EXPECT_EQ(shown.steps, 10);
  EXPECT_EQ(scrolledAway.steps, 0);
  EXPECT_EQ(host.repaints.size(), 10u);
  // Back in view, it goes on from where it stood.
  scrolledAway.inView = true;
  TickFor(50);
  EXPECT_EQ(scrolledAway.steps, 1);
  EXPECT_EQ(scrolledAway.object.SelectedFrame(), 0);
}

TEST_F(AnimationDriverTest, ATickInsideARepaintDoesNothingAndBrokenObjectsAreSkipped) {
  using testing::MakeGif;
  FakeHost::Item& broken = AddItem(MakeGif(2, 2, {{0}, {0}}));
  broken.throws = true;
  FakeHost::Item& good = AddItem(MakeGif(2, 2, {{0}, {0}}));
  int nested = 0;
  host.onRepaint = [&] {
    ++nested;
    driver.Tick();  // a repaint that pumps events lets the timer fire again
  };
  TickFor(100);  // two ticks
  // Two steps each, not four: the Tick inside each repaint took no steps, and the broken item's
  // throw did not stop the good one.
  EXPECT_EQ(broken.steps, 2);
  EXPECT_EQ(good.steps, 2);
  EXPECT_EQ(nested, 2);
  // Only the good item repaints, once per outer tick.
  EXPECT_EQ(host.repaints.size(), 2u);
}

}  // namespace
}  // namespace picture_object
