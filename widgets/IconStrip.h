#pragma once
// The node icon strip icons/icons.bmp: 16 x 16 icons in reading order, six
// per row of 16 pixels (96 pixels wide). Images only, no widgets.
//
// Adding a bitmap: exactly 16 high, it is cut into 16-pixel cells from the
// left; otherwise it is cut into rows of 16 pixels from the top, each row
// into cells (remainders narrower or lower than 16 are dropped). Each row's
// bottom-left pixel gives its transparent colour: those pixels become fully
// transparent in the icons.
//
// Saving: n icons make 6 columns and ceil(n / 6) rows; icon i at
// (16 * (i mod 6), 16 * (i div 6)); transparent pixels and cells after the
// last icon are white, the colour the strip's readers take as transparent
// (the bottom-left pixel of each row). Reading the strip back cuts it the
// same way and leaves out the empty cells after the last icon, so the
// console starts from the icons clients already see.
//
// Pure functions; thread-safe.

#include <QImage>
#include <vector>

namespace widgets {

inline constexpr int kIconSize = 16;
inline constexpr int kIconStripColumns = 6;

struct TIconCell {
  int Left = 0;
  int Top = 0;
  bool operator==(const TIconCell&) const = default;
};
// The cells a bitmap of that size is cut into, in order.
std::vector<TIconCell> IconCells(int width, int height);
// The strip's size for n icons (0 x 0 for none).
QSize IconStripSize(int count);

// The icons of one bitmap (ARGB32, transparent colour made transparent).
std::vector<QImage> SliceIconBitmap(const QImage& bitmap);
// The strip of these icons (RGB32, white background).
QImage ComposeIconStrip(const std::vector<QImage>& icons);
// The icons of a saved strip, without the empty cells after the last one.
std::vector<QImage> ReadIconStrip(const QImage& strip);

}  // namespace widgets
