#include "richedit/DibPicture.h"

#include <gtest/gtest.h>

#include <QImage>

namespace richedit {
namespace {

struct DibCase {
  const char* name;
  QImage image;
  size_t infoBytes;
  size_t rowBytes;
};

QImage Indexed(int w, int h, int colors) {
  QImage image(w, h, QImage::Format_Indexed8);
  QList<QRgb> table;
  for (int i = 0; i < colors; ++i) table.append(qRgb(i, 255 - i, 7));
  image.setColorTable(table);
  image.fill(1);
  return image;
}

QImage Filled(int w, int h, QImage::Format format) {
  QImage image(w, h, format);
  image.fill(qRgba(10, 20, 30, 255));
  return image;
}

// Sizes of the information block (header, colour table, masks) and of the
// padded rows, by pixel format.
TEST(DibPictureTest, PictureTextSizes) {
  const DibCase cases[] = {
      {"1x1 24-bit", Filled(1, 1, QImage::Format_RGB32), 40, 4},
      {"3x2 24-bit", Filled(3, 2, QImage::Format_RGB888), 40, 2 * 12},
      {"2x2 8-bit, 4 colours", Indexed(2, 2, 4), 40 + 4 * 4, 2 * 4},
      {"5x1 8-bit, 256 colours", Indexed(5, 1, 256), 40 + 256 * 4, 8},
      {"2x3 32-bit with alpha", Filled(2, 3, QImage::Format_ARGB32), 40 + 12, 3 * 8},
      {"9x2 1-bit", Filled(9, 2, QImage::Format_Mono), 40 + 2 * 4, 2 * 4},
  };
  for (const DibCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dib = DibFromImage(c.image);
    EXPECT_EQ(DibInfoBlockSize(dib), c.infoBytes);
    EXPECT_EQ(DibRowsSize(dib), c.rowBytes);
    EXPECT_EQ(dib.size(), c.infoBytes + c.rowBytes);
    std::string text = DibPictureRtf(dib);
    EXPECT_EQ(text.size(), 23 + 2 * (c.infoBytes + c.rowBytes) + 3);
    EXPECT_EQ(text.substr(0, 23), "{\\rtf1 {\\pict\\dibitmap ");
    EXPECT_EQ(text.substr(text.size() - 3), " }}");
    // Upper-case hexadecimal digits only between head and tail.
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 23), text.size() - 3);
    // And Qt reads the picture back as it was.
    std::string bmp = DibToBmpFile(dib);
    QImage back;
    ASSERT_TRUE(back.loadFromData(reinterpret_cast<const uchar*>(bmp.data()),
                                  static_cast<int>(bmp.size()), "BMP"));
    EXPECT_EQ(back.size(), c.image.size());
    EXPECT_EQ(back.pixel(0, 0) & 0xFFFFFF, c.image.pixel(0, 0) & 0xFFFFFF);
  }
}

TEST(DibPictureTest, OnePixelIs114Characters) {
  QImage image(1, 1, QImage::Format_RGB888);
  image.setPixel(0, 0, qRgb(0x12, 0x34, 0x56));
  std::string text = DibPictureRtf(DibFromImage(image));
  ASSERT_EQ(text.size(), 114u);
  // The row: blue, green, red and one padding byte.
  EXPECT_EQ(text.substr(23 + 80, 8), "56341200");
  // The header starts with its size, 40, as a little-endian word.
  EXPECT_EQ(text.substr(23, 8), "28000000");
}

TEST(DibPictureTest, BottomRowFirst) {
  QImage image(1, 2, QImage::Format_RGB888);
  image.setPixel(0, 0, qRgb(255, 0, 0));  // top
  image.setPixel(0, 1, qRgb(0, 0, 255));  // bottom
  std::string dib = DibFromImage(image);
  EXPECT_EQ(static_cast<unsigned char>(dib[40]), 255);  // the bottom row's blue comes first
  EXPECT_EQ(static_cast<unsigned char>(dib[44 + 2]), 255);  // then the top row's red
}

TEST(DibPictureTest, UnusableHeaders) {
  EXPECT_EQ(DibInfoBlockSize(""), 0u);
  EXPECT_EQ(DibInfoBlockSize(std::string(39, '\0')), 0u);
  std::string bad(40, '\0');
  bad[0] = 12;  // a header smaller than 40 bytes
  EXPECT_EQ(DibInfoBlockSize(bad), 0u);
}

}  // namespace
}  // namespace richedit
