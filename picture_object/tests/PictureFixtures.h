#pragma once
// Small pictures built byte by byte, so every test shows the bytes it feeds.
//
// GIFs use a 4-colour global table (0 red, 1 green, 2 blue, 3 white) and fill
// each frame with one colour index. The image data is LZW with a minimum
// code size of 2, written the simplest valid way: a clear code before every
// two pixels keeps the table from growing, so every code stays 3 bits wide.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace picture_object::testing {

struct GifFrame {
  std::uint16_t delay = 0;  // 1/100 s
  std::uint8_t colour = 0;  // the index that fills the frame
  bool withControl = true;  // false: no graphic control extension in front
};

inline void PutLe16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

inline std::string LzwSolid(int pixels, std::uint8_t colour) {
  const unsigned kClear = 4, kEnd = 5;
  std::vector<unsigned> codes;
  for (int i = 0; i < pixels; ++i) {
    if (i % 2 == 0) codes.push_back(kClear);
    codes.push_back(colour);
  }
  codes.push_back(kEnd);
  std::string packed;
  unsigned acc = 0, bits = 0;
  for (unsigned c : codes) {
    acc |= c << bits;
    bits += 3;
    while (bits >= 8) {
      packed += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits) packed += static_cast<char>(acc & 0xFF);
  std::string blocks;
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    std::string chunk = packed.substr(at, 255);
    blocks += static_cast<char>(chunk.size());
    blocks += chunk;
  }
  return blocks + '\0';
}

// loop: the NETSCAPE2.0 application extension's repeat count (0 = forever),
// left out when nullopt.
inline std::string MakeGif(int width, int height, const std::vector<GifFrame>& frames,
                           std::optional<std::uint16_t> loop = 0) {
  std::string g = "GIF89a";
  PutLe16(g, width);
  PutLe16(g, height);
  g += '\x81';  // global colour table of 2^(1+1) entries
  g += '\0';    // background colour index
  g += '\0';    // pixel aspect ratio
  g += std::string(
      "\xFF\x00\x00"
      "\x00\xFF\x00"
      "\x00\x00\xFF"
      "\xFF\xFF\xFF",
      12);
  if (loop) {
    g += "\x21\xFF\x0B"
         "NETSCAPE2.0"
         "\x03\x01";
    PutLe16(g, *loop);
    g += '\0';
  }
  for (const GifFrame& f : frames) {
    if (f.withControl) {
      g += std::string("\x21\xF9\x04\x00", 4);
      PutLe16(g, f.delay);
      g += std::string("\x00\x00", 2);
    }
    g += '\x2C';
    PutLe16(g, 0);
    PutLe16(g, 0);
    PutLe16(g, width);
    PutLe16(g, height);
    g += '\0';  // no local colour table, not interlaced
    g += '\x02';
    g += LzwSolid(width * height, f.colour);
  }
  return g + '\x3B';
}

// A 24-bit bottom-up BMP of one colour (b, g, r).
inline std::string MakeBmp(int width, int height, std::uint8_t b = 0, std::uint8_t g = 0,
                           std::uint8_t r = 0xFF) {
  const int rowBytes = (width * 3 + 3) / 4 * 4;
  std::string pixels;
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x)
      row += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
    row.resize(static_cast<std::size_t>(rowBytes), '\0');
    pixels += row;
  }
  auto le32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string bmp = "BM";
  le32(bmp, static_cast<std::uint32_t>(14 + 40 + pixels.size()));
  le32(bmp, 0);
  le32(bmp, 14 + 40);
  le32(bmp, 40);
  le32(bmp, static_cast<std::uint32_t>(width));
  le32(bmp, static_cast<std::uint32_t>(height));
  PutLe16(bmp, 1);   // planes
  PutLe16(bmp, 24);  // bits per pixel
  le32(bmp, 0);      // no compression
  le32(bmp, static_cast<std::uint32_t>(pixels.size()));
  le32(bmp, 2835);
  le32(bmp, 2835);
  le32(bmp, 0);
  le32(bmp, 0);
  return bmp + pixels;
}

// The markers of a baseline JPEG up to its frame header, then the end marker:
// enough for the header probe, not for a decoder.
inline std::string MakeJpegHeaders(int width, int height, bool withEnd = true) {
  std::string j("\xFF\xD8", 2);
  j += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  j += std::string("\xFF\xC0\x00\x0B\x08", 5);
  j += static_cast<char>(height >> 8);
  j += static_cast<char>(height & 0xFF);
  j += static_cast<char>(width >> 8);
  j += static_cast<char>(width & 0xFF);
  j += std::string("\x01\x01\x11\x00", 4);
  if (withEnd) j += std::string("\xFF\xD9", 2);
  return j;
}

}  // namespace picture_object::testing
