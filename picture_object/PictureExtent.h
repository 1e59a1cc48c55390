#pragma once
// The size rules of a picture object: pictures are drawn up to 3200 x 2400
// pixels; a larger one still loads, takes the capped size in the document and
// shows a sentence instead of its pixels. The object's extent is the capped
// picture plus a 1-pixel margin on each side, in HIMETRIC (0.01 mm) at the
// screen's resolution.
//
// Thread-safety: pure functions.

#include <cstdint>

namespace picture_object {

constexpr int kMaxDrawWidth = 3200;
constexpr int kMaxDrawHeight = 2400;
constexpr int kHimetricPerInch = 2540;

struct Extent {
  std::int32_t cx = 0;
  std::int32_t cy = 0;
  bool operator==(const Extent&) const = default;
};

// The extent of an object without a picture (two inches square).
constexpr Extent kEmptyExtent{2 * kHimetricPerInch, 2 * kHimetricPerInch};

bool IsTooLargeToDraw(int width, int height);

// Integer arithmetic as the stored documents were laid out with; dpi values
// below 1 count as 96.
Extent PictureExtent(int width, int height, int dpiX, int dpiY);

// HIMETRIC back to pixels at a resolution (truncating, as the layout does).
int HimetricToPixels(std::int32_t himetric, int dpi);

}  // namespace picture_object
