/*
 * Builds a small skinned dialog and checks the composed skin. Holes go under visible controls only
 * and none under picture buttons. The magenta caption ends up as solid black text, at least one
 * font line tall. Also covered: the login variant, dragging, skins kept per dialog, the opaque
 * fallback without a compositor and an empty picture. The fixture forces the compositor answer to
 * true and clears it afterwards, so results do not depend on the display. The last two tests cover
 * the artwork and the picture button.
 */
#include "widgets/SkinnedDialog.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "widgets/SkinArtwork.h"
#include "widgets/SkinImage.h"

namespace widgets {
namespace {

// A small skinned box: a picture of 120 x 80, one edit box, one hidden
// button, and a hidden caption label drawn in magenta.
class Box : public TSkinnedDialog {
 public:
  // PasswordBox draws the caption, replaces key pixels and drags by the caption; a null picture is
  // replaced by the uniform one, so a test may pass its own.
  explicit Box(TSkinVariant variant = TSkinVariant::PasswordBox,
               QImage picture = QImage())
      : TSkinnedDialog(nullptr, variant) {
    setObjectName("Box");
    edit = new QLineEdit(this);
    edit->setGeometry(10, 40, 50, 20);
    hidden = new QLineEdit(this);
    hidden->setGeometry(70, 40, 30, 20);
    hidden->hide();
    caption = new QLabel(QStringLiteral("需要密码"), this);
    caption->setGeometry(8, 4, 80, 16);
    QPalette pal = caption->palette();
    // Magenta is the key colour, so with key black the caption turns into opaque black text.
    pal.setColor(QPalette::WindowText, QColor(255, 0, 255));
    caption->setPalette(pal);
    caption->hide();
    if (picture.isNull()) {
      picture = QImage(120, 80, QImage::Format_ARGB32);
      // Uniform alpha 200 lets a test tell an untouched pixel (200) from a hole (0).
      picture.fill(QColor(10, 20, 30, 200));
    }
    SetSkinBackground(picture);
    SetSkinCaptionFromLabel(caption);
  }
  QLineEdit* edit;
  QLineEdit* hidden;
  QLabel* caption;
};

class SkinnedDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetCompositorOverride(true); }
  void TearDown() override { SetCompositorOverride(std::nullopt); }
};

TEST_F(SkinnedDialogTest, ControlsCutHolesAndHiddenControlsDoNot) {
  Box box;
  box.CreateLayeredWindow();
  ASSERT_TRUE(box.SkinBuilt());
  EXPECT_EQ(box.size(), QSize(120, 80));
  const QImage& shown = box.ComposedPicture();
  // (20, 50) lies in the edit box's rectangle 10..60 x 40..60; (80, 50) lies under the hidden one
  // at 70..100, which cuts nothing.
  EXPECT_EQ(qAlpha(shown.pixel(20, 50)), 0) << "under the edit box";
  EXPECT_EQ(qAlpha(shown.pixel(80, 50)), 200) << "under the hidden edit box";
  EXPECT_TRUE(box.ControlRegion().contains(QPoint(20, 50)));
  EXPECT_FALSE(box.ControlRegion().contains(QPoint(80, 50)));
}

TEST_F(SkinnedDialogTest, PictureButtonsDrawOverTheSkinWithoutAHole) {
  Box box;
  // The picture button draws over the skin, so its rectangle keeps alpha 200 and stays out of the
  // control region.
  auto* button = new TSkinImage(&box);
  button->setGeometry(70, 60, 20, 10);
  box.CreateLayeredWindow();
  EXPECT_EQ(qAlpha(box.ComposedPicture().pixel(75, 65)), 200);
  EXPECT_FALSE(box.ControlRegion().contains(QPoint(75, 65)));
}

TEST_F(SkinnedDialogTest, MagentaCaptionBecomesOpaqueKeyColourText) {
  Box box;
  box.CreateLayeredWindow();
  const QImage& shown = box.ComposedPicture();
  int captionPixels = 0;
  // The caption starts at the label's top 4 + 5 = 9 and left 8; a pure opaque black pixel can only
  // be caption text, since the background is 10, 20, 30 at alpha 200.
  for (int y = 9; y < 30; ++y)
    for (int x = 8; x < 100; ++x) {
      const QRgb p = shown.pixel(x, y);
      if (qAlpha(p) == 255 && qRed(p) == 0 && qGreen(p) == 0 && qBlue(p) == 0) ++captionPixels;
    }
  // Besides the drawn text, no pixel of SkinPicture may still be magenta: every key pixel was
  // replaced.
  EXPECT_GT(captionPixels, 20) << "the caption is drawn as solid black text";
  // The picture itself keeps the replaced key pixels.
  for (int y = 0; y < box.SkinPicture().height(); ++y)
    for (int x = 0; x < box.SkinPicture().width(); ++x)
      ASSERT_NE(box.SkinPicture().pixel(x, y) & 0xFFFFFF, 0xFF00FFu);
}

// A message box lays its caption label out 12 px high, less than a line of
// its 12 px font: the caption must still be drawn whole, descenders too.
TEST_F(SkinnedDialogTest, MessageBoxCaptionIsAtLeastOneFontLineTall) {
  Box box(TSkinVariant::MessageBox);
  QFont font = box.caption->font();
  font.setPixelSize(12);
  box.caption->setFont(font);
  box.caption->setText(QStringLiteral("yyyy gggg"));
  // A 12 px tall label at y 20 is shorter than one 12 px font line.
  box.caption->setGeometry(8, 20, 100, 12);
  box.SetSkinCaptionFromLabel(box.caption);
  box.CreateLayeredWindow();
  QFont drawn = font;
  drawn.setStyleStrategy(QFont::NoAntialias);
  // The line height is measured without antialiasing, as the caption is drawn.
  const int line = QFontMetrics(drawn).height();
  ASSERT_GT(line, 12) << "the fixture needs a label shorter than the line";
  const QRect r = box.CaptionRect();
  EXPECT_GE(r.height(), line);
  EXPECT_EQ(box.DragRect(), QRect(8, 20, 100, 12)) << "the layout does not move";
  // The taller caption rectangle stays centred on the unchanged drag rectangle, within a pixel.
  EXPECT_LE(std::abs(r.center().y() - box.DragRect().center().y()), 1);
  // The descenders reach below the label: they are in the picture.
  int below = 0;
  const QImage& pic = box.SkinPicture();
  // Rows from the label's bottom + 1 (20 + 12 = 32) down; the background has alpha 200, so opaque
  // pixels there are descenders.
  for (int y = box.DragRect().bottom() + 1; y < pic.height(); ++y)
    for (int x = 8; x < 110; ++x)
      if (qAlpha(pic.pixel(x, y)) == 255) ++below;
  EXPECT_GT(below, 0) << "descenders clipped at the label's bottom";
}

TEST_F(SkinnedDialogTest, LoginVariantDrawsNoCaptionAndDoesNotDrag) {
  Box box(TSkinVariant::Login);
  // Showing builds the skin, as in normal use.
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  const QImage& shown = box.ComposedPicture();
  for (int y = 9; y < 30; ++y)
    for (int x = 8; x < 100; ++x) ASSERT_EQ(qAlpha(shown.pixel(x, y)), 200);
  const QPoint before = box.pos();
  // (20, 10) is inside the caption label's rectangle, yet the login variant does not drag.
  QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mouseMove(&box, QPoint(60, 40));
  QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(60, 40));
  EXPECT_EQ(box.pos(), before);
}

TEST_F(SkinnedDialogTest, DraggingTheCaptionMovesTheDialogAndElsewhereDoesNot) {
  Box box;
  box.move(100, 100);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  const QPoint start = box.pos();
  // Outside the caption rectangle: nothing.
  QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(100, 70));
  QTest::mouseMove(&box, QPoint(110, 75));
  QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(110, 75));
  EXPECT_EQ(box.pos(), start);
  // Inside: the dialog follows the mouse.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 10), box.mapToGlobal(QPointF(20, 10)),
                    Qt::LeftButton, Qt::LeftButton, {});
  // Events are sent with explicit global positions mapped from the box, so press and move agree in
  // screen terms.
  QApplication::sendEvent(&box, &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(50, 30), box.mapToGlobal(QPointF(50, 30)),
                   Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(&box, &move);
  // The move is (50 - 20, 30 - 10) = (30, 20) from the press, and the dialog moves by the same
  // amount.
  EXPECT_EQ(box.pos(), start + QPoint(30, 20));
}

TEST_F(SkinnedDialogTest, TwoDialogsKeepTheirOwnSkins) {
  QImage red(120, 80, QImage::Format_ARGB32);
  red.fill(QColor(255, 0, 0, 255));
  // b gets an opaque red picture; a keeps the default alpha 200 one.
  Box a, b(TSkinVariant::PasswordBox, red);
  a.CreateLayeredWindow();
  b.CreateLayeredWindow();
  EXPECT_EQ(qAlpha(a.ComposedPicture().pixel(110, 70)), 200);
  EXPECT_EQ(qRed(b.ComposedPicture().pixel(110, 70)), 255);
}

TEST_F(SkinnedDialogTest, WithoutCompositorTheShapeIsOpaqueAndCut) {
  // Set before the box is made; Translucent() already reads false before any build.
  SetCompositorOverride(false);
  QImage pic(120, 80, QImage::Format_ARGB32);
  // A transparent 10 px border around an opaque blue body.
  pic.fill(Qt::transparent);
  for (int y = 10; y < 70; ++y)
    for (int x = 10; x < 110; ++x) pic.setPixelColor(x, y, QColor(0, 0, 255, 255));
  Box box(TSkinVariant::PasswordBox, pic);
  EXPECT_FALSE(box.Translucent());
  box.CreateLayeredWindow();
  const QRegion mask = box.mask();
  EXPECT_TRUE(mask.contains(QPoint(50, 20)));
  EXPECT_TRUE(mask.contains(QPoint(20, 50))) << "the edit box stays reachable";
  // Alpha 0 lies below kOpaqueShapeThreshold, so the edge pixel is left out of the window's shape.
  EXPECT_FALSE(mask.contains(QPoint(2, 2))) << "the transparent edge is cut away";
}

TEST_F(SkinnedDialogTest, EmptyPictureLeavesAWorkingDialog) {
  // No picture is set: showing still counts as building, leaves ComposedPicture null and keeps the
  // edit box usable.
  TSkinnedDialog box;
  auto* edit = new QLineEdit(&box);
  edit->setGeometry(5, 5, 40, 20);
  box.resize(60, 40);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  EXPECT_TRUE(box.SkinBuilt());
  EXPECT_TRUE(box.ComposedPicture().isNull());
  QTest::keyClicks(edit, "abc");
  EXPECT_EQ(edit->text(), "abc");
}

TEST(SkinArtwork, BackgroundHasSoftEdgeAndOpaqueBody) {
  const QImage bg = SkinBackground(QSize(200, 120));
  ASSERT_EQ(bg.format(), QImage::Format_ARGB32);
  // Near the left edge the background is mostly transparent; in the middle it is opaque.
  EXPECT_LT(qAlpha(bg.pixel(0, 60)), 60);
  EXPECT_EQ(qAlpha(bg.pixel(100, 60)), 255);
  EXPECT_EQ(SkinButtonPicture(TSkinButton::Ok, false).size(), QSize(72, 24));
  EXPECT_EQ(SkinButtonPicture(TSkinButton::Close, true).size(), QSize(16, 16));
}

TEST(SkinImage, HotPictureWhileMouseIsOverAndClickOnRelease) {
  QWidget host;
  TSkinImage img(&host);
  QPixmap rest(10, 10), hot(10, 10);
  rest.fill(Qt::red);
  hot.fill(Qt::green);
  img.SetPictures(rest, hot);
  int clicks = 0;
  QObject::connect(&img, &TSkinImage::clicked, [&] { ++clicks; });
  // The enter event is sent directly, so no real pointer is needed to make the picture hot.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(&img, &enter);
  EXPECT_TRUE(img.Hot());
  EXPECT_EQ(img.pixmap().toImage().pixelColor(1, 1), QColor(Qt::green));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&img, &leave);
  EXPECT_EQ(img.pixmap().toImage().pixelColor(1, 1), QColor(Qt::red));
  QTest::mouseClick(&img, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  QTest::mousePress(&img, Qt::LeftButton, {}, QPoint(2, 2));
  // Press inside, release at (30, 30), beyond the 10 x 10 pictures: no click.
  QTest::mouseRelease(&img, Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_EQ(clicks, 1) << "released outside: no click";
}

}  // namespace
}  // namespace widgets
