#pragma once
// The colour picker's palette and its results.
//
// The palette picture (153 x 100 pixels) holds 40 swatches of 10 x 10 on a
// light grey ground, each framed 12 x 12 from its position; the picker draws
// it at (5, 40) of its window and marks the chosen swatch with an 18 x 18
// frame at (x + 2, y + 37). Hits are found by geometry, not by pixel colour.
//
// Pure functions, safe from any thread.

#include <cstdint>
#include <optional>

namespace editcore {

using TColor = std::uint32_t;  // 0x00BBGGRR

struct TSwatch {
  int x, y;  // picture coordinates of the swatch's frame
  TColor colour;
};
inline constexpr int kPaletteColumns = 8;
inline constexpr int kPaletteRows = 5;
// The 40 swatches, row by row.
const TSwatch* PaletteSwatches();
// The swatch of a colour, none when it is no palette colour.
std::optional<TSwatch> SwatchOfColour(TColor colour);
// The swatch under a point of the picker window, none over the ground,
// the frames or outside the picture.
std::optional<TSwatch> SwatchAtWindowPoint(int x, int y);

struct TRect {
  int left, top, width, height;
  bool operator==(const TRect&) const = default;
};
// The selection frame of a swatch in window coordinates.
TRect SwatchFrame(const TSwatch& swatch);

// What the picker answers. Automatic (the default label, "自动") and black
// are different results.
struct TPickResult {
  enum Kind { Colour, Automatic, NoChoice } kind = NoChoice;
  TColor colour = 0;  // Colour: the colour
  bool operator==(const TPickResult&) const = default;
};
TPickResult PickedSwatch(const TSwatch& swatch);
TPickResult PickedDefault();
// Closing: with a swatch still hovered the colour the picker opened with
// stays chosen; otherwise nothing was chosen.
TPickResult ClosedResult(bool swatchHovered, TColor current);

// The value older callers expect: the colour, 0 for the default entry, 3
// for no choice.
TColor LegacyPickValue(const TPickResult& result);

}  // namespace editcore
