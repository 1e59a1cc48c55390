/*
 * Checks ComposeLayeredPixels against a one-pixel table, then the hole rectangles over a whole
 * picture. Each table case composes a 2 x 1 BGRA picture, with a hole over pixel 0 when asked. It
 * then compares the shown pixel, the source pixel afterwards and the neighbour. The source is part
 * of the result, because key-pixel replacement is written back into it.
 */
#include "widgets/LayeredPixels.h"

#include <gtest/gtest.h>

#include <array>

namespace widgets {
namespace {

// Bytes in memory order B, G, R, A, four per pixel as the call reads them; the defaulted == lets
// EXPECT_EQ compare whole pixels.
struct Bgra {
  std::uint8_t B, G, R, A;
  bool operator==(const Bgra&) const = default;
};

struct PixelCase {
  const char* name;
  Bgra source;
  bool inHole;
  TLayeredPixelOptions options;
  Bgra shown;
  Bgra sourceAfter;
};

class LayeredPixelRule : public ::testing::TestWithParam<PixelCase> {};

TEST_P(LayeredPixelRule, ComposesOnePixel) {
  const PixelCase& c = GetParam();
  // A 2 x 1 picture; the hole, when asked for, covers pixel 0 only.
  std::array<Bgra, 2> source{c.source, Bgra{1, 2, 3, 255}};
  std::array<Bgra, 2> target{};
  std::vector<TPixelRect> holes;
  if (c.inHole) holes.push_back({0, 0, 1, 1});
  // Both rows are 8 bytes: 2 pixels of 4 bytes, for source and target alike.
  ComposeLayeredPixels(reinterpret_cast<std::uint8_t*>(source.data()), 2, 1, 8, holes, c.options,
                       reinterpret_cast<std::uint8_t*>(target.data()), 8);
  EXPECT_EQ(target[0], c.shown) << c.name;
  EXPECT_EQ(source[0], c.sourceAfter) << c.name;
  EXPECT_EQ(target[1], (Bgra{1, 2, 3, 255})) << "the pixel beside is untouched";
}

// Key colour in 0x00BBGGRR form; replace = false is the login variant, where a key pixel keeps its
// own alpha instead of becoming opaque.
TLayeredPixelOptions Key(TColorRef key, bool replace = true) {
  TLayeredPixelOptions o;
  o.KeyColor = key;
  o.ReplaceKeyPixels = replace;
  return o;
}

// Premultiplying rounds to nearest: 100 * 128 / 255 = 50.2 gives 50, 200 * 128 / 255 = 100.4 gives
// 100, and 255 * 1 / 255 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Table, LayeredPixelRule,
    ::testing::Values(
        PixelCase{"key pixel outside controls is opaque black", {255, 0, 255, 0}, false, Key(0),
                  {0, 0, 0, 255}, {0, 0, 0, 0}},
        PixelCase{"key pixel inside a control is transparent", {255, 0, 255, 0}, true, Key(0),
                  {0, 0, 0, 0}, {255, 0, 255, 0}},
        PixelCase{"half alpha is premultiplied", {0, 100, 200, 128}, false, Key(0),
                  {0, 50, 100, 128}, {0, 100, 200, 128}},
        PixelCase{"rounding to nearest", {0, 0, 255, 1}, false, Key(0), {0, 0, 1, 1},
                  {0, 0, 255, 1}},
        PixelCase{"transparent pixel becomes black", {90, 80, 70, 0}, false, Key(0),
                  {0, 0, 0, 0}, {90, 80, 70, 0}},
        PixelCase{"key colour other than black (0x00BBGGRR)", {255, 0, 255, 17}, false,
                  Key(0x00102030), {0x10, 0x20, 0x30, 255}, {0x10, 0x20, 0x30, 17}},
        PixelCase{"login variant keeps the key pixel's own alpha", {255, 0, 255, 0}, false,
                  Key(0, false), {0, 0, 0, 0}, {255, 0, 255, 0}},
        PixelCase{"almost key colour is no key", {254, 0, 255, 255}, false, Key(0),
                  {254, 0, 255, 255}, {254, 0, 255, 255}}));

// Holes are (left, top, right, bottom) with right and bottom excluded: {1, 1, 3, 3} cuts x 1 to 2
// and y 1 to 2, while {4, 0, 4, 4} has no width and cuts nothing.
TEST(LayeredPixels, HolesFollowTheirRectanglesWithExclusiveEdges) {
  const int w = 6, h = 4;
  // Target starts at 7 so a pixel the call skipped would read alpha 7, neither 0 nor 255.
  std::vector<std::uint8_t> src(w * h * 4, 255), dst(w * h * 4, 7);
  ComposeLayeredPixels(src.data(), w, h, w * 4, {{1, 1, 3, 3}, {4, 0, 4, 4}},
                       TLayeredPixelOptions{}, dst.data(), w * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool hole = x >= 1 && x < 3 && y >= 1 && y < 3;  // the empty rectangle cuts nothing
      EXPECT_EQ(dst[(y * w + x) * 4 + 3], hole ? 0 : 255) << x << "," << y;
    }
}

}  // namespace
}  // namespace widgets
