// The progress, wait and hint windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "client/main/Processfrm.h"
#include "client/main/ZHintWindow.h"

namespace client {
namespace {

TEST(ProgressWindowTest, ShowsNestDisableTheOwnerFirstAndHideOnce) {
  QWidget owner;
  owner.resize(600, 400);
  owner.show();
  TProcessForm form(&owner);
  // Events that ShowProgress lets run must find the owner disabled already.
  bool ownerEnabledDuringPump = true;
  // The queued call can only run if something pumps the event loop, so when ShowProgress processes
  // events it records whether the owner was already disabled at that moment.
  QMetaObject::invokeMethod(
      &owner, [&] { ownerEnabledDuringPump = owner.isEnabled(); }, Qt::QueuedConnection);
  form.ShowProgress(0, "outer", true);
  EXPECT_FALSE(ownerEnabledDuringPump);
  EXPECT_FALSE(owner.isEnabled());
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.findChild<QLabel*>("Label1")->text(), "outer");
  EXPECT_TRUE(form.ProgressBar1()->isVisibleTo(&form));
  // Kind 0 selects animation 0; the inner show with kind 7 gives -1.
  EXPECT_EQ(form.AnimationKind(), 0);
  {
    form.ShowProgress(7, "inner", false);
    EXPECT_EQ(form.Depth(), 2);
    EXPECT_EQ(form.AnimationKind(), -1) << "kind 7 has no animation";
    EXPECT_EQ(form.findChild<QLabel*>("Label1")->text(), "inner");
    // Passing false as the last argument leaves the bar hidden within the form.
    EXPECT_FALSE(form.ProgressBar1()->isVisibleTo(&form));
    form.HideProgress();
  }
  EXPECT_FALSE(owner.isEnabled()) << "the outer show still runs";
  EXPECT_TRUE(form.isVisible());
  form.HideProgress();
  EXPECT_TRUE(owner.isEnabled());
  EXPECT_FALSE(form.isVisible());
  // After the last hide no override cursor may remain on the application's cursor stack.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  form.HideProgress();
  EXPECT_EQ(form.Depth(), 0) << "an extra hide does not go below zero";
  EXPECT_TRUE(owner.isEnabled());
}

TEST(ProgressWindowTest, CentredOnItsOwnerAndTheBarFollowsTheTransfer) {
  QWidget owner;
  owner.setGeometry(100, 100, 737, 500);
  owner.show();
  TProcessForm form(&owner);
  form.ShowProgress(1, "x", true);
  const QPoint centre = owner.mapToGlobal(owner.rect().center());
  EXPECT_EQ(form.size(), QSize(320, 91));
  // The form is 320 by 91, so its top-left is the owner's global centre minus (160, 45): 320 / 2 =
  // 160 and 91 / 2 = 45 in integer division.
  EXPECT_EQ(form.pos(), QPoint(centre.x() - 160, centre.y() - 45));
  form.Bar()->SetMin(0);
  // 10 << 32 is 42,949,672,960, far beyond the int range of QProgressBar, and 5 << 32 is exactly
  // half of it; a plain narrowing would not give the expected 500.
  form.Bar()->SetMax(std::int64_t{10} << 32);
  form.Bar()->SetPosition(std::int64_t{5} << 32);
  EXPECT_EQ(form.ProgressBar1()->value(), 500) << "large counts are scaled, not cut";
}

TEST(WaitWindowTest, ClosingEnablesTheMainWindowAndSetsTag) {
  QWidget main;
  main.show();
  // The main widget is disabled first, so the test can see that Cancel enables it again.
  main.setEnabled(false);
  TWaitEditFrm wait(&main, &main);
  wait.show();
  EXPECT_EQ(wait.windowTitle(), "监视......");
  // The title bar has no close button, so the test closes the form through CancelBtn.
  EXPECT_FALSE(wait.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(wait.Tag(), 0);
  wait.findChild<QPushButton*>("CancelBtn")->click();
  // Tag starts at 0 and becomes 1 once Cancel is clicked.
  EXPECT_EQ(wait.Tag(), 1);
  EXPECT_TRUE(main.isEnabled());
}

class HintWindowTest : public ::testing::Test {
 protected:
  // QScreen::availableGeometry leaves out task bars and docks, so the clamping checks compare
  // against the area a window may occupy.
  QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  // The owner is never shown; it only parents the hints.
  QWidget owner_;
};

TEST_F(HintWindowTest, ANearCornerHintEndsAtTheScreenEdges) {
  TZHintWindow hint(&owner_, "");
  const QRect s = Screen();
  // Placed 5 pixels inside the bottom-right corner, the hint would overflow, so it must be pushed
  // back until its right and bottom edges equal the screen's.
  hint.ShowHintAt("a hint near the corner", s.right() - 5, s.bottom() - 5);
  EXPECT_TRUE(hint.isVisible());
  EXPECT_EQ(hint.geometry().right(), s.right());
  EXPECT_EQ(hint.geometry().bottom(), s.bottom());
  // Coordinates beyond the top-left edges clamp the hint to the screen's top-left corner.
  hint.ShowHintAt("above and left of the screen", s.left() - 50, s.top() - 40);
  EXPECT_EQ(hint.geometry().topLeft(), s.topLeft());
}

TEST_F(HintWindowTest, SameTextKeepsItsPlaceAndTimer) {
  TZHintWindow hint(&owner_, "");
  // A one-minute pause keeps the hide timer from firing while the test runs.
  hint.SetHidePause(60000);
  hint.ShowHintAtCursor("word");
  const QRect first = hint.geometry();
  EXPECT_TRUE(hint.isVisible());
  EXPECT_EQ(hint.ShownText(), "word");
  // The cursor moves by (40, 40), yet repeating the same text must leave the geometry unchanged.
  QCursor::setPos(QCursor::pos() + QPoint(40, 40));
  hint.ShowHintAtCursor("word");
  EXPECT_EQ(hint.geometry(), first) << "the same text does not move";
  hint.ShowHintAtCursor("");
  EXPECT_FALSE(hint.isVisible());
  EXPECT_EQ(hint.ShownText(), "word") << "an empty text hides and keeps the text";
  hint.ShowHintAtCursor("word");
  EXPECT_FALSE(hint.isVisible()) << "the same text stays ignored until another one";
  hint.ShowHintAtCursor("other");
  EXPECT_TRUE(hint.isVisible());
}

TEST_F(HintWindowTest, TheTimerHidesUnlessKeptShowing) {
  TZHintWindow hint(&owner_, "");
  // With a 20 ms pause the timer hides the hint; QTRY polls for up to 2 s.
  hint.SetHidePause(20);
  hint.ShowHintAt("goes", 10, 10);
  QTRY_VERIFY_WITH_TIMEOUT(!hint.isVisible(), 2000);
  // Unlike the empty-text hide, a timer hide clears ShownText, which is why the same text counts
  // as new on the next call.
  EXPECT_EQ(hint.ShownText(), "");
  hint.ShowHintAtCursor("goes");
  EXPECT_TRUE(hint.isVisible()) << "after a timer hide the same text shows again";
  hint.SetKeepShowing(true);
  // 100 ms is five times the pause, long enough for the timer to have fired had keep-showing not
  // held the hint.
  QTest::qWait(100);
  EXPECT_TRUE(hint.isVisible());
}

TEST_F(HintWindowTest, TextRectAndAnimation) {
  TZHintWindow hint(&owner_, "");
  // A trailing line feed must not add a line, while a line feed between two lines must.
  EXPECT_EQ(hint.CalcHintRect(400, "line\n").height(), hint.CalcHintRect(400, "line").height())
      << "a trailing line feed adds no line";
  EXPECT_GT(hint.CalcHintRect(400, "a\nb").height(), hint.CalcHintRect(400, "a").height());
  hint.ShowHintAt("one", 10, 10);
  EXPECT_TRUE(hint.Animated());
  // This show follows the first at once, too soon for another animation.
  hint.ShowHintAt("two", 20, 20);
  EXPECT_FALSE(hint.Animated()) << "two shows within 250 ms";
  // WA_ShowWithoutActivating lets the hint appear without taking focus from the window beneath it.
  EXPECT_TRUE(hint.testAttribute(Qt::WA_ShowWithoutActivating));
}

// Where the desktop does not fade tool tips the hint slides open, upwards
// when it lies above the cursor: its mask grows from one edge to the
// rounded shape.
TEST_F(HintWindowTest, TheHintSlidesOpenTowardsTheCursorWhereNothingFades) {
  // The cases are placed relative to this cursor: y 320 is below it, y 100 above.
  QCursor::setPos(300, 300);
  const struct {
    const char* name;
    bool animate, fade;
    QPoint at;
    THintAnimation expected;
  } cases[] = {
      {"below the cursor", true, false, {320, 320}, THintAnimation::SlideDown},
      {"above the cursor", true, false, {320, 100}, THintAnimation::SlideUp},
      {"fading desktop", true, true, {320, 320}, THintAnimation::Fade},
      {"no animation", false, false, {320, 320}, THintAnimation::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TZHintWindow hint(&owner_, "");
    // The first flag turns animation on and the second says the desktop fades tool tips; fading
    // takes precedence over sliding, and without animation the mask is whole at once.
    hint.SetEffects(c.animate, c.fade);
    hint.ShowHintAt("a hint\nof two lines", c.at.x(), c.at.y());
    EXPECT_EQ(hint.Animation(), c.expected);
    const QRegion whole = QRegion(hint.rect());
    if (c.expected == THintAnimation::SlideDown || c.expected == THintAnimation::SlideUp) {
      const QRect opening = hint.mask().boundingRect();
      // Right after ShowHintAt the mask covers less than half the window's height.
      EXPECT_LT(opening.height(), hint.height() / 2) << "starts nearly closed";
      // A downward slide starts at the top edge and an upward one at the bottom; QRect::bottom is
      // inclusive, hence height() - 1.
      if (c.expected == THintAnimation::SlideDown)
        EXPECT_EQ(opening.top(), 0);
      else
        EXPECT_EQ(opening.bottom(), hint.height() - 1);
      // The mask then grows until its bounding box spans the full height.
      QTRY_COMPARE_WITH_TIMEOUT(hint.mask().boundingRect().height(), hint.height(), 2000);
    } else {
      // Without a slide the mask already covers the whole window.
      EXPECT_EQ(hint.mask().boundingRect(), whole.boundingRect());
    }
    EXPECT_TRUE(hint.isVisible());
  }
}

}  // namespace
}  // namespace client
