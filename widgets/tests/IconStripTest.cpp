// The icon strip: how bitmaps are cut into 16 x 16 icons, their transparent
// colour, and the strip saved and read back.
#include "widgets/IconStrip.h"

#include <gtest/gtest.h>

#include <QImage>

#include "platform/tests/TestSupport.h"

namespace widgets {
namespace {

using platform::testing::TempDir;

QImage Filled(int w, int h, QColor background) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(background);
  return img;
}

TEST(IconStrip, CuttingTable) {
  const struct {
    int w, h;
    std::size_t icons;
  } cases[] = {{160, 16, 10}, {48, 40, 6}, {15, 16, 0}, {40, 16, 2}, {0, 16, 0}, {32, 15, 0}, {16, 32, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(IconCells(c.w, c.h).size(), c.icons) << c.w << "x" << c.h;
    if (c.w > 0) {
      EXPECT_EQ(SliceIconBitmap(Filled(c.w, c.h, Qt::red)).size(), c.icons);
    }
  }
  EXPECT_EQ(IconStripSize(7), QSize(96, 32));
  EXPECT_EQ(IconStripSize(6), QSize(96, 16));
  EXPECT_EQ(IconStripSize(0), QSize(0, 0));
}

TEST(IconStrip, TransparentColourSaveAndReadBack) {
  // One row of three icons on magenta, each with a coloured dot.
  QImage bmp = Filled(48, 16, QColor(255, 0, 255));
  const QColor dots[] = {Qt::red, Qt::green, Qt::blue};
  for (int i = 0; i < 3; ++i) bmp.setPixelColor(i * 16 + 5, 5, dots[i]);
  auto icons = SliceIconBitmap(bmp);
  ASSERT_EQ(icons.size(), 3u);
  EXPECT_EQ(qAlpha(icons[0].pixel(0, 0)), 0) << "the bottom-left colour is transparent";
  EXPECT_EQ(icons[1].pixelColor(5, 5), QColor(Qt::green));
  // Seven icons: the strip is 96 x 32 and its second row holds one.
  for (int i = 0; i < 4; ++i) icons.push_back(icons[static_cast<std::size_t>(i % 3)]);
  const QImage strip = ComposeIconStrip(icons);
  EXPECT_EQ(strip.size(), QSize(96, 32));
  EXPECT_EQ(strip.pixelColor(16 * 0 + 5, 16 + 5), QColor(Qt::red));
  EXPECT_EQ(strip.pixelColor(16 * 1 + 5, 16 + 5), QColor(Qt::white)) << "empty cell";
  TempDir dir;
  ASSERT_TRUE(strip.save(QString::fromStdString(dir / "icons.bmp"), "BMP"));
  QImage loaded;
  ASSERT_TRUE(loaded.load(QString::fromStdString(dir / "icons.bmp"), "BMP"));
  const auto back = ReadIconStrip(loaded);
  ASSERT_EQ(back.size(), 7u) << "the empty cells after the last icon are left out";
  EXPECT_EQ(back[6].pixelColor(5, 5), QColor(Qt::red));
  EXPECT_EQ(qAlpha(back[6].pixel(0, 0)), 0);
}

}  // namespace
}  // namespace widgets
