/*
 * Turns a straight-alpha blue, green, red, alpha skin picture into premultiplied pixels in a
 * second buffer, row by row. Alpha becomes 0 inside control holes, and key pixels can be swapped
 * for an opaque key colour that is also written back into the source.
 */
#include "widgets/LayeredPixels.h"

namespace widgets {

namespace {

inline std::uint8_t Premultiply(std::uint8_t c, std::uint8_t a) {
  // Rounds to nearest: c 200 with a 128 gives (25600 + 127) / 255 = 100.
  return static_cast<std::uint8_t>((c * a + 127) / 255);
}

}  // namespace

void ComposeLayeredPixels(std::uint8_t* source, int width, int height, int stride,
                          const std::vector<TPixelRect>& holes, const TLayeredPixelOptions& options,
                          std::uint8_t* target, int targetStride) {
  // KeyColor is 0x00BBGGRR, so red sits in the low byte.
  const std::uint8_t keyR = options.KeyColor & 0xFF;
  const std::uint8_t keyG = (options.KeyColor >> 8) & 0xFF;
  const std::uint8_t keyB = (options.KeyColor >> 16) & 0xFF;
  // The holes met by one row, found once per row instead of once per pixel.
  std::vector<const TPixelRect*> rowHoles;
  rowHoles.reserve(holes.size());
  for (int y = 0; y < height; ++y) {
    rowHoles.clear();
    for (const auto& h : holes)
      if (y >= h.Top && y < h.Bottom && h.Left < h.Right) rowHoles.push_back(&h);
    std::uint8_t* s = source + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint8_t* t = target + static_cast<std::ptrdiff_t>(y) * targetStride;
    for (int x = 0; x < width; ++x, s += 4, t += 4) {
      bool inHole = false;
      for (const TPixelRect* h : rowHoles)
        if (x >= h->Left && x < h->Right) {
          inHole = true;
          break;
        }
      std::uint8_t a;
      if (inHole) {
        a = 0;
      } else if (options.ReplaceKeyPixels && s[2] == 255 && s[1] == 0 && s[0] == 255) {
        s[0] = keyB;
        s[1] = keyG;
        s[2] = keyR;
        a = 255;
      } else {
        a = s[3];
      }
      // a of 255 leaves each channel as it is; 0 makes the whole pixel zero.
      t[0] = Premultiply(s[0], a);
      t[1] = Premultiply(s[1], a);
      t[2] = Premultiply(s[2], a);
      t[3] = a;
    }
  }
}

}  // namespace widgets
