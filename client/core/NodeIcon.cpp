/*
 * Packs and unpacks a node's icon: a bitmap file inside a compressed envelope, carried as base64
 * text. DecodeNodeIcon base64-decodes the text, unpacks the envelope with
 * foundation::DecompressStream and hands the bytes to IsUsableBitmap. Only bitmaps that pass that
 * check are returned as Valid. EncodeNodeIcon runs the same path backwards. U32 and U16 read the
 * bitmap's little-endian header fields.
 */
#include "client/core/NodeIcon.h"

#include <cstring>

#include "foundation/MessageEnvelope.h"
#include "platform/Base64.h"
#include "platform/Streams.h"

namespace client {

namespace {

// Assembles four bytes starting at at, least significant first; bytes 36 00 00 00 give 54. The
// caller must already know that at+3 lies inside b.
std::uint32_t U32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t U16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

bool IsUsableBitmap(const std::string& b, std::int32_t* width, std::int32_t* height,
                    int* bitsPerPixel) {
  constexpr std::size_t kFileHeader = 14;
  // 26 bytes are the 14-byte file header plus the 12-byte core info header. That is enough for
  // every read in the core branch below.
  if (b.size() < kFileHeader + 12 || b[0] != 'B' || b[1] != 'M') return false;
  const std::uint32_t dataOffset = U32(b, 10);
  const std::uint32_t infoSize = U32(b, 14);
  std::int64_t w = 0, h = 0;
  int bpp = 0;
  std::uint32_t compression = 0, colours = 0;
  if (infoSize == 12) {
    w = U16(b, 18);
    // The core header keeps the height as a signed 16-bit value, and a negative height marks
    // top-down rows.
    h = static_cast<std::int16_t>(U16(b, 20));
    bpp = U16(b, 24);
  } else if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 108 ||
             infoSize == 124) {
    // The longer headers are only read once the whole of infoSize is known to be present, so the
    // reads at 18 to 49 stay inside b.
    if (b.size() < kFileHeader + infoSize) return false;
    w = static_cast<std::int32_t>(U32(b, 18));
    h = static_cast<std::int32_t>(U32(b, 22));
    if (U16(b, 26) != 1) return false;
    bpp = U16(b, 28);
    compression = U32(b, 30);
    colours = U32(b, 46);
  } else {
    return false;
  }
  if (w <= 0 || h == 0 || w > 32768 || h > 32768 || h < -32768) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // Uncompressed, or bit fields (16 and 32 bits).
  if (compression != 0 && !(compression == 3 && (bpp == 16 || bpp == 32))) return false;
  // For 1 to 8 bits the palette has the colours-used count, or 2^bpp entries when that count is
  // zero: 8 bits with colours 0 gives 256. Core headers leave colours at 0.
  const std::uint64_t paletteEntries =
      bpp <= 8 ? (colours ? colours : (1u << bpp)) : 0;
  if (paletteEntries > 256) return false;
  // The 12 extra bytes are the three colour masks that follow a 40-byte header with bit fields.
  // Palette entries take 3 bytes after a core header and 4 after the others.
  const std::uint64_t headersEnd = kFileHeader + infoSize + (compression == 3 && infoSize == 40 ? 12 : 0) +
                                   paletteEntries * (infoSize == 12 ? 3 : 4);
  if (dataOffset < kFileHeader + infoSize || dataOffset > b.size() || headersEnd > b.size())
    return false;
  // Rows are padded to whole 4-byte words. For w=10 and bpp=24: (240+31)/32 = 8 words, so 32 bytes
  // per row. Working in 64 bits holds the product for the largest allowed width.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(w) * bpp + 31) / 32) * 4;
  const std::uint64_t rows = static_cast<std::uint64_t>(h < 0 ? -h : h);
  if (dataOffset + stride * rows > b.size()) return false;
  if (width) *width = static_cast<std::int32_t>(w);
  // The row count is reported, so a top-down bitmap also gets a positive height.
  if (height) *height = static_cast<std::int32_t>(h < 0 ? -h : h);
  if (bitsPerPixel) *bitsPerPixel = bpp;
  return true;
}

// Present is set as soon as the text is non-empty. Any later failure therefore returns Present
// true and Valid false, with an empty Bitmap and zero sizes.
TNodeIconBitmap DecodeNodeIcon(const AnsiString& nodeIcon) {
  TNodeIconBitmap icon;
  if (nodeIcon.empty()) return icon;
  icon.Present = true;
  const std::string packed = platform::Base64Decode(nodeIcon);
  if (packed.empty()) return icon;
  platform::TMemoryStream s;
  s.Write(packed.data(), static_cast<std::int64_t>(packed.size()));
  foundation::DecompressStream(&s);
  if (s.Size() == 0) return icon;
  std::string bitmap(s.Memory(), static_cast<std::size_t>(s.Size()));
  if (!IsUsableBitmap(bitmap, &icon.Width, &icon.Height, &icon.BitsPerPixel)) return icon;
  icon.Bitmap = std::move(bitmap);
  icon.Valid = true;
  return icon;
}

// Returns "" for an empty file instead of an envelope of nothing. The result is the text that
// DecodeNodeIcon accepts back.
AnsiString EncodeNodeIcon(const std::string& bitmapFile) {
  if (bitmapFile.empty()) return AnsiString();
  platform::TMemoryStream s;
  s.Write(bitmapFile.data(), static_cast<std::int64_t>(bitmapFile.size()));
  foundation::CompressStream(&s);
  if (s.Size() == 0) return AnsiString();
  return platform::Base64Encode(s.Memory(), static_cast<std::size_t>(s.Size()));
}

}  // namespace client
