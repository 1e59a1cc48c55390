/*
 * Converts picture sizes in pixels to HIMETRIC extents and back, capping at the drawable maximum
 * and replacing a dpi below 1.
 */
#include "picture_object/PictureExtent.h"

#include <algorithm>

namespace picture_object {

namespace {
int SaneDpi(int dpi) {
  return dpi >= 1 ? dpi : 96;
}
}  // namespace

bool IsTooLargeToDraw(int width, int height) {
  return width > kMaxDrawWidth || height > kMaxDrawHeight;
}

Extent PictureExtent(int width, int height, int dpiX, int dpiY) {
  std::int64_t w = std::clamp(width, 0, kMaxDrawWidth);
  std::int64_t h = std::clamp(height, 0, kMaxDrawHeight);
  // At 96 dpi a width of 100 gives 102 * 2540 / 96 = 2698 after truncation; HimetricToPixels(2698,
  // 96) then returns 101.
  return Extent{static_cast<std::int32_t>((w + 2) * kHimetricPerInch / SaneDpi(dpiX)),
                static_cast<std::int32_t>((h + 2) * kHimetricPerInch / SaneDpi(dpiY))};
}

int HimetricToPixels(std::int32_t himetric, int dpi) {
  return static_cast<int>(static_cast<std::int64_t>(himetric) * SaneDpi(dpi) / kHimetricPerInch);
}

}  // namespace picture_object
