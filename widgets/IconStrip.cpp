/*
 * Cuts icon bitmaps into 16-pixel cells and lays icons back out as a six-column strip, with
 * IconCells and IconStripSize fixing the geometry both ways. SliceIconBitmap turns each row's key
 * colour transparent. ComposeIconStrip paints icons onto white, so ReadIconStrip's slicing turns
 * that white back to transparent and then drops the fully transparent cells at the end.
 */
#include "widgets/IconStrip.h"

#include <QPainter>

namespace widgets {

std::vector<TIconCell> IconCells(int width, int height) {
  std::vector<TIconCell> cells;
  if (width < 1) return cells;
  // A bitmap 40 high gives 2 rows and its last 8 pixels are dropped; one under 16 high gives 0
  // rows and so no cells.
  const int rows = height == kIconSize ? 1 : height / kIconSize;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < width / kIconSize; ++c) cells.push_back({c * kIconSize, r * kIconSize});
  return cells;
}

QSize IconStripSize(int count) {
  if (count <= 0) return {0, 0};
  // Ceiling division: 7 icons give 1 + 1 = 2 rows, so the strip is 96 x 32.
  const int rows = count / kIconStripColumns + (count % kIconStripColumns ? 1 : 0);
  return {kIconStripColumns * kIconSize, rows * kIconSize};
}

std::vector<QImage> SliceIconBitmap(const QImage& bitmap) {
  std::vector<QImage> icons;
  if (bitmap.isNull()) return icons;
  const QImage src = bitmap.convertToFormat(QImage::Format_ARGB32);
  for (const TIconCell& cell : IconCells(src.width(), src.height())) {
    // The row's own bottom-left pixel is its transparent colour.
    const QRgb key = src.pixel(0, cell.Top + kIconSize - 1) | 0xFF000000u;
    QImage icon = src.copy(cell.Left, cell.Top, kIconSize, kIconSize);
    for (int y = 0; y < kIconSize; ++y) {
      auto* line = reinterpret_cast<QRgb*>(icon.scanLine(y));
      for (int x = 0; x < kIconSize; ++x)
        if ((line[x] | 0xFF000000u) == key) line[x] = 0;
    }
    icons.push_back(icon);
  }
  return icons;
}

QImage ComposeIconStrip(const std::vector<QImage>& icons) {
  const QSize size = IconStripSize(static_cast<int>(icons.size()));
  // With no icons the size is 0 x 0 and an empty image comes back.
  if (size.isEmpty()) return {};
  QImage strip(size, QImage::Format_RGB32);
  strip.fill(Qt::white);
  QPainter p(&strip);
  for (std::size_t i = 0; i < icons.size(); ++i) {
    const int n = static_cast<int>(i);
    p.drawImage((n % kIconStripColumns) * kIconSize, (n / kIconStripColumns) * kIconSize,
                icons[i].convertToFormat(QImage::Format_ARGB32));
  }
  return strip;
}

std::vector<QImage> ReadIconStrip(const QImage& strip) {
  std::vector<QImage> icons = SliceIconBitmap(strip);
  // Cells after the last icon hold nothing but the transparent colour.
  while (!icons.empty()) {
    const QImage& last = icons.back();
    bool empty = true;
    for (int y = 0; y < kIconSize && empty; ++y)
      for (int x = 0; x < kIconSize && empty; ++x)
        if (qAlpha(last.pixel(x, y)) != 0) empty = false;
    if (!empty) break;
    icons.pop_back();
  }
  return icons;
}

}  // namespace widgets
