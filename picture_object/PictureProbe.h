#pragma once
// What the object needs to know about a picture file before drawing it: the
// kind, the size and, for GIF, the frames with their delays. Read from the
// headers alone (no pixel is decoded), so it is cheap and never allocates by
// what a file claims.
//
// Thread-safety: pure functions.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace picture_object {

enum class PictureKind { Bmp, Gif, Jpeg };

struct PictureInfo {
  PictureKind kind = PictureKind::Bmp;
  int width = 0;
  int height = 0;
  // One delay per frame in 1/100 s, as the file gives it (0 when a frame has
  // no graphic control extension). A still picture has one frame of delay 0.
  std::vector<std::uint16_t> delays;
  int FrameCount() const { return static_cast<int>(delays.size()); }
};

// The files LoadFromFile takes: more than 4 bytes starting with "BM", or
// with "GIF", or starting with FF D8 and ending with FF D9.
bool IsAcceptedPictureFile(std::string_view bytes);

// The picture's kind, size and frames; nullopt when the headers do not make a
// picture of a known kind with a positive size and at least one frame.
std::optional<PictureInfo> ProbePicture(std::string_view bytes);

// A GIF's block structure: the logical screen size and one delay per image
// descriptor (the delay of the graphic control extension in front of it). A
// stream cut short keeps the frames that were whole; nullopt without a valid
// header or without a whole frame.
std::optional<PictureInfo> ProbeGif(std::string_view bytes);

}  // namespace picture_object
