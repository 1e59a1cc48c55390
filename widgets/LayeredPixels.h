#pragma once
// The pixel rule of the skinned dialogs, free of any window system.
//
// A skin picture is 32 bits per pixel, bytes in the order blue, green, red,
// alpha (the alpha byte: 0 transparent, 255 opaque), not premultiplied. The
// dialog shows it with per-pixel alpha, except over its controls, where the
// picture is fully transparent so the controls show through. Pixels of the
// exact colour red 255, green 0, blue 255 are key pixels: they are painted
// opaque in the key colour instead (every skinned dialog of the system uses
// black).
//
// Pure functions on caller-owned buffers; thread-safe.

#include <cstdint>
#include <vector>

namespace widgets {

// A rectangle of picture pixels; Right and Bottom are exclusive.
struct TPixelRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
};

// A colour value 0x00BBGGRR, as config.cfg and the skin caption store colours.
using TColorRef = std::uint32_t;

struct TLayeredPixelOptions {
  // Key pixels are written over in the source with the key colour and shown
  // opaque; when false every pixel keeps its own alpha (the login variant).
  bool ReplaceKeyPixels = true;
  TColorRef KeyColor = 0;
};

// Composes one picture: for each pixel (x, y) of the width x height source
// (stride bytes per row), the alpha a is 0 inside any hole, 255 for a key
// pixel (which is overwritten in the source with the key colour), else the
// pixel's own alpha; the target pixel (targetStride bytes per row) gets
// R*a/255, G*a/255, B*a/255 rounded to nearest, and a. Source and target may
// not overlap.
void ComposeLayeredPixels(std::uint8_t* source, int width, int height, int stride,
                          const std::vector<TPixelRect>& holes, const TLayeredPixelOptions& options,
                          std::uint8_t* target, int targetStride);

// The alpha at which the opaque fallback (no compositor) still shows a pixel:
// the dialog's outline then follows the picture's half-transparent edge.
inline constexpr std::uint8_t kOpaqueShapeThreshold = 128;

}  // namespace widgets
