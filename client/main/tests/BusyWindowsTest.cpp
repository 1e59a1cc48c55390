// The progress, wait and hint windows.
#include <gtest/gtest.h>

#include <QApplication>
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
  QMetaObject::invokeMethod(
      &owner, [&] { ownerEnabledDuringPump = owner.isEnabled(); }, Qt::QueuedConnection);
  form.ShowProgress(0, "outer", true);
  EXPECT_FALSE(ownerEnabledDuringPump);
  EXPECT_FALSE(owner.isEnabled());
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.findChild<QLabel*>("Label1")->text(), "outer");
  EXPECT_TRUE(form.ProgressBar1()->isVisibleTo(&form));
  EXPECT_EQ(form.AnimationKind(), 0);
  {
    form.ShowProgress(7, "inner", false);
    EXPECT_EQ(form.Depth(), 2);
    EXPECT_EQ(form.AnimationKind(), -1) << "kind 7 has no animation";
    EXPECT_EQ(form.findChild<QLabel*>("Label1")->text(), "inner");
    EXPECT_FALSE(form.ProgressBar1()->isVisibleTo(&form));
    form.HideProgress();
  }
  EXPECT_FALSE(owner.isEnabled()) << "the outer show still runs";
  EXPECT_TRUE(form.isVisible());
  form.HideProgress();
  EXPECT_TRUE(owner.isEnabled());
  EXPECT_FALSE(form.isVisible());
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
  EXPECT_EQ(form.pos(), QPoint(centre.x() - 160, centre.y() - 45));
  form.Bar()->SetMin(0);
  form.Bar()->SetMax(std::int64_t{10} << 32);
  form.Bar()->SetPosition(std::int64_t{5} << 32);
  EXPECT_EQ(form.ProgressBar1()->value(), 500) << "large counts are scaled, not cut";
}

TEST(WaitWindowTest, ClosingEnablesTheMainWindowAndSetsTag) {
  QWidget main;
  main.show();
  main.setEnabled(false);
  TWaitEditFrm wait(&main, &main);
  wait.show();
  EXPECT_EQ(wait.windowTitle(), "监视......");
  EXPECT_FALSE(wait.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(wait.Tag(), 0);
  wait.findChild<QPushButton*>("CancelBtn")->click();
  EXPECT_EQ(wait.Tag(), 1);
  EXPECT_TRUE(main.isEnabled());
}

class HintWindowTest : public ::testing::Test {
 protected:
  QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  QWidget owner_;
};

TEST_F(HintWindowTest, ANearCornerHintEndsAtTheScreenEdges) {
  TZHintWindow hint(&owner_, "");
  const QRect s = Screen();
  hint.ShowHintAt("a hint near the corner", s.right() - 5, s.bottom() - 5);
  EXPECT_TRUE(hint.isVisible());
  EXPECT_EQ(hint.geometry().right(), s.right());
  EXPECT_EQ(hint.geometry().bottom(), s.bottom());
  hint.ShowHintAt("above and left of the screen", s.left() - 50, s.top() - 40);
  EXPECT_EQ(hint.geometry().topLeft(), s.topLeft());
}

TEST_F(HintWindowTest, SameTextKeepsItsPlaceAndTimer) {
  TZHintWindow hint(&owner_, "");
  hint.SetHidePause(60000);
  hint.ShowHintAtCursor("word");
  const QRect first = hint.geometry();
  EXPECT_TRUE(hint.isVisible());
  EXPECT_EQ(hint.ShownText(), "word");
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
  hint.SetHidePause(20);
  hint.ShowHintAt("goes", 10, 10);
  QTRY_VERIFY_WITH_TIMEOUT(!hint.isVisible(), 2000);
  EXPECT_EQ(hint.ShownText(), "");
  hint.ShowHintAtCursor("goes");
  EXPECT_TRUE(hint.isVisible()) << "after a timer hide the same text shows again";
  hint.SetKeepShowing(true);
  QTest::qWait(100);
  EXPECT_TRUE(hint.isVisible());
}

TEST_F(HintWindowTest, TextRectAndAnimation) {
  TZHintWindow hint(&owner_, "");
  EXPECT_EQ(hint.CalcHintRect(400, "line\n").height(), hint.CalcHintRect(400, "line").height())
      << "a trailing line feed adds no line";
  EXPECT_GT(hint.CalcHintRect(400, "a\nb").height(), hint.CalcHintRect(400, "a").height());
  hint.ShowHintAt("one", 10, 10);
  EXPECT_TRUE(hint.Animated());
  hint.ShowHintAt("two", 20, 20);
  EXPECT_FALSE(hint.Animated()) << "two shows within 250 ms";
  EXPECT_TRUE(hint.testAttribute(Qt::WA_ShowWithoutActivating));
}

}  // namespace
}  // namespace client
