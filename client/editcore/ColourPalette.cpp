/*
 * Keeps the picker's 40 swatches in one table built at compile time, and answers from it which
 * swatch has a colour or lies under a window point, where its selection frame goes, and what a
 * pick or a close returns.
 */
#include "client/editcore/ColourPalette.h"

namespace editcore {
namespace {

constexpr int kXs[kPaletteColumns] = {7, 25, 43, 61, 79, 97, 115, 133};
constexpr int kYs[kPaletteRows] = {7, 25, 43, 61, 79};
constexpr TColor kColours[kPaletteRows][kPaletteColumns] = {
    {0x000000, 0x003399, 0x003333, 0x003300, 0x663300, 0x800000, 0x993333, 0x333333},
    {0x000080, 0x0066FF, 0x008080, 0x008000, 0x808000, 0xFF0000, 0x996666, 0x808080},
    {0x0000FF, 0x0099FF, 0x00CC99, 0x669933, 0xCCCC33, 0xFF6633, 0x800080, 0x999999},
    {0xFF00FF, 0x00CCFF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFFCC00, 0x663399, 0xC0C0C0},
    {0xCC99FF, 0x99CCFF, 0x99FFFF, 0xCCFFCC, 0xFFFFCC, 0xFFCC99, 0xFF99CC, 0xFFFFFF},
};
// Where the picture lies in the window.
constexpr int kPictureLeft = 5, kPictureTop = 40;

// Filled at compile time, row by row, so swatch r * 8 + c is row r, column c.
struct Table {
  TSwatch swatches[kPaletteRows * kPaletteColumns];
  constexpr Table() : swatches() {
    for (int r = 0; r < kPaletteRows; ++r)
      for (int c = 0; c < kPaletteColumns; ++c)
        swatches[r * kPaletteColumns + c] = {kXs[c], kYs[r], kColours[r][c]};
  }
};
constexpr Table kTable;

}  // namespace

const TSwatch* PaletteSwatches() {
  return kTable.swatches;
}

// Linear scan in row order, so the first swatch with an equal colour is the one returned.
std::optional<TSwatch> SwatchOfColour(TColor colour) {
  for (const TSwatch& s : kTable.swatches)
    if (s.colour == colour) return s;
  return std::nullopt;
}

std::optional<TSwatch> SwatchAtWindowPoint(int x, int y) {
  const int px = x - kPictureLeft, py = y - kPictureTop;
  // Example: window point (13, 48) is picture (8, 8), inside the first swatch at (7, 7). Point
  // (12, 47) is picture (7, 7), which is on that swatch's frame, so it returns no swatch.
  for (const TSwatch& s : kTable.swatches)
    // The 10 x 10 colour inside the frame.
    if (px >= s.x + 1 && px < s.x + 11 && py >= s.y + 1 && py < s.y + 11) return s;
  return std::nullopt;
}

// Centres the 18 x 18 frame on the swatch's 12 x 12 frame, 3 pixels out on each side. Swatch (7,
// 7) lies at window (12, 47), so its selection frame is at (9, 44).
TRect SwatchFrame(const TSwatch& swatch) {
  return {swatch.x + 2, swatch.y + 37, 18, 18};
}

TPickResult PickedSwatch(const TSwatch& swatch) {
  return {TPickResult::Colour, swatch.colour};
}

TPickResult PickedDefault() {
  return {TPickResult::Automatic, 0};
}

TPickResult ClosedResult(bool swatchHovered, TColor current) {
  if (swatchHovered) return {TPickResult::Colour, current};
  return {TPickResult::NoChoice, 0};
}

// Automatic and black both map to 0, so older callers cannot tell them apart.
TColor LegacyPickValue(const TPickResult& result) {
  switch (result.kind) {
    case TPickResult::Colour: return result.colour;
    case TPickResult::Automatic: return 0;
    case TPickResult::NoChoice: break;
  }
  return 3;
}

}  // namespace editcore
