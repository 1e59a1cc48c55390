#include "picture_object/PictureProbe.h"

#include <cstdlib>

#include "picture_object/ByteOrder.h"

namespace picture_object {

namespace {

std::uint8_t Byte(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]);
}
std::uint16_t Be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((Byte(b, at) << 8) | Byte(b, at + 1));
}

bool StartsWith(std::string_view b, std::string_view head) {
  return b.substr(0, head.size()) == head;
}

// Skips a chain of data sub-blocks starting at pos (each a length byte and
// that many bytes, ended by a zero length). Answers the position after the
// terminator, or npos when the chain runs past the end.
std::size_t SkipSubBlocks(std::string_view b, std::size_t pos) {
  while (pos < b.size()) {
    std::size_t len = Byte(b, pos);
    ++pos;
    if (len == 0) return pos;
    if (len > b.size() - pos) return std::string_view::npos;
    pos += len;
  }
  return std::string_view::npos;
}

std::optional<PictureInfo> ProbeBmp(std::string_view b) {
  // File header (14 bytes), then the information header, whose own size tells
  // the old 12-byte core header apart from the later ones.
  if (b.size() < 26) return std::nullopt;
  PictureInfo info;
  info.kind = PictureKind::Bmp;
  std::int32_t headerSize = static_cast<std::int32_t>(GetLe32(b, 14));
  if (headerSize == 12) {
    info.width = GetLe16(b, 18);
    info.height = GetLe16(b, 20);
  } else {
    if (headerSize < 16 || b.size() < 26) return std::nullopt;
    std::int32_t w = static_cast<std::int32_t>(GetLe32(b, 18));
    std::int32_t h = static_cast<std::int32_t>(GetLe32(b, 22));
    // A negative height marks rows stored top first.
    if (w <= 0 || h == 0 || h == INT32_MIN) return std::nullopt;
    info.width = w;
    info.height = std::abs(h);
  }
  if (info.width <= 0 || info.height <= 0) return std::nullopt;
  info.delays.assign(1, 0);
  return info;
}

std::optional<PictureInfo> ProbeJpeg(std::string_view b) {
  std::size_t pos = 2;
  while (pos + 1 < b.size()) {
    if (Byte(b, pos) != 0xFF) return std::nullopt;
    while (pos < b.size() && Byte(b, pos) == 0xFF) ++pos;  // fill bytes
    if (pos >= b.size()) return std::nullopt;
    std::uint8_t marker = Byte(b, pos++);
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;           // no frame header first
    if (pos + 2 > b.size()) return std::nullopt;
    std::size_t len = Be16(b, pos);
    if (len < 2 || len > b.size() - pos) return std::nullopt;
    bool frameHeader =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frameHeader) {
      if (len < 7) return std::nullopt;
      PictureInfo info;
      info.kind = PictureKind::Jpeg;
      info.height = Be16(b, pos + 3);
      info.width = Be16(b, pos + 5);
      if (info.width <= 0 || info.height <= 0) return std::nullopt;
      info.delays.assign(1, 0);
      return info;
    }
    pos += len;
  }
  return std::nullopt;
}

}  // namespace

bool IsAcceptedPictureFile(std::string_view b) {
  if (b.size() <= 4) return false;
  if (StartsWith(b, "BM") || StartsWith(b, "GIF")) return true;
  return StartsWith(b, "\xFF\xD8") && b.substr(b.size() - 2) == "\xFF\xD9";
}

std::optional<PictureInfo> ProbeGif(std::string_view b) {
  if (b.size() < 13 || !(StartsWith(b, "GIF87a") || StartsWith(b, "GIF89a"))) return std::nullopt;
  PictureInfo info;
  info.kind = PictureKind::Gif;
  info.width = GetLe16(b, 6);
  info.height = GetLe16(b, 8);
  std::uint8_t packed = Byte(b, 10);
  std::size_t pos = 13;
  if (packed & 0x80) pos += 3u << ((packed & 7) + 1);  // global colour table
  std::uint16_t pendingDelay = 0;
  while (pos < b.size()) {
    std::uint8_t introducer = Byte(b, pos++);
    if (introducer == 0x3B) break;  // trailer
    if (introducer == 0x21) {
      if (pos >= b.size()) break;
      std::uint8_t label = Byte(b, pos++);
      // The graphic control extension's first sub-block is its 4 data bytes:
      // flags, delay (little endian) and the transparent index.
      if (label == 0xF9 && pos + 5 <= b.size() && Byte(b, pos) >= 4)
        pendingDelay = GetLe16(b, pos + 2);
      std::size_t next = SkipSubBlocks(b, pos);
      if (next == std::string_view::npos) break;
      pos = next;
    } else if (introducer == 0x2C) {
      if (pos + 9 > b.size()) break;
      std::uint8_t imagePacked = Byte(b, pos + 8);
      pos += 9;
      if (imagePacked & 0x80) {
        std::size_t table = 3u << ((imagePacked & 7) + 1);
        if (table > b.size() - pos) break;
        pos += table;
      }
      if (pos >= b.size()) break;
      ++pos;  // the LZW minimum code size
      std::size_t next = SkipSubBlocks(b, pos);
      if (next == std::string_view::npos) break;
      pos = next;
      info.delays.push_back(pendingDelay);
      pendingDelay = 0;
    } else {
      break;  // not a block of a GIF: what came before stands
    }
  }
  if (info.width <= 0 || info.height <= 0 || info.delays.empty()) return std::nullopt;
  return info;
}

std::optional<PictureInfo> ProbePicture(std::string_view b) {
  if (StartsWith(b, "GIF")) return ProbeGif(b);
  if (StartsWith(b, "BM")) return ProbeBmp(b);
  if (StartsWith(b, "\xFF\xD8")) return ProbeJpeg(b);
  return std::nullopt;
}

}  // namespace picture_object
