/*
 * Reads and writes device-independent bitmaps held as byte strings. Little-endian helpers read and
 * write header fields at fixed offsets. DibInfoBlockSize and DibRowsSize use those fields to work
 * out the size of the header-plus-table block and of the pixel rows. DibFromImage builds a
 * bottom-up DIB from a QImage, and the last two functions wrap a DIB as RTF picture text or as a
 * BMP file. DibRowsSize and DibToBmpFile both call DibInfoBlockSize first, and nothing here keeps
 * state between calls.
 */
#include "richedit/DibPicture.h"

#include <cstdint>
#include <cstring>

#include "richedit/RtfWriter.h"

namespace richedit {
namespace {

// Little-endian 32-bit read of the bytes at..at+3, which the caller must keep inside `s`; for
// example, the bytes 28 00 00 00 give 40.
std::uint32_t U32(std::string_view s, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

std::uint16_t U16(std::string_view s, size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                    static_cast<unsigned char>(s[at + 1]) << 8);
}

void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

constexpr std::uint32_t kBiRgb = 0, kBiBitfields = 3;

// Row length padded up to a whole number of 32-bit words: width 10 at 24 bits is 240 bits, (240 +
// 31) / 32 = 8 words, so 32 bytes.
size_t RowBytes(int width, int bits) {
  return ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
}

}  // namespace

size_t DibInfoBlockSize(std::string_view dib) {
  // At least 40 bytes are required, so the fields read below at offsets 14 (bits per pixel), 16
  // (compression) and 32 (colours used) lie inside the buffer.
  if (dib.size() < 40) return 0;
  std::uint32_t headerSize = U32(dib, 0);
  if (headerSize < 40 || headerSize > dib.size()) return 0;
  std::uint16_t bits = U16(dib, 14);
  std::uint32_t compression = U32(dib, 16);
  std::uint32_t used = U32(dib, 32);
  size_t size = headerSize;
  if (bits <= 8) {
    // With a colours-used count of 0 the table has 2^bits entries: 8 bits gives 256 entries, 1024
    // bytes, so a block of 1064 bytes; any count above 256 is rejected.
    size_t colors = used ? used : (size_t{1} << bits);
    if (colors > 256) return 0;
    size += colors * 4;
  } else if (compression == kBiBitfields && headerSize == 40) {
    size += 12;
  }
  return size;
}

size_t DibRowsSize(std::string_view dib) {
  if (DibInfoBlockSize(dib) == 0) return 0;
  std::int32_t width = static_cast<std::int32_t>(U32(dib, 4));
  std::int32_t height = static_cast<std::int32_t>(U32(dib, 8));
  std::uint16_t bits = U16(dib, 14);
  std::uint32_t compression = U32(dib, 16);
  if (width <= 0 || height == 0 || bits == 0) return 0;
  // For compressed pixels the row size cannot be computed, so the header's image-size field at
  // offset 20 is returned as it stands.
  if (compression != kBiRgb && compression != kBiBitfields) return U32(dib, 20);
  // A negative height marks rows stored top first; its magnitude is the row count, negated in 64
  // bits so that INT32_MIN cannot overflow.
  size_t rows = static_cast<size_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
  return RowBytes(width, bits) * rows;
}

std::string DibPictureRtf(std::string_view dib) {
  static constexpr std::string_view kHead = "{\\rtf1 {\\pict\\dibitmap ";
  static constexpr std::string_view kTail = " }}";
  std::string out;
  // Each byte becomes two hexadecimal digits.
  out.reserve(kHead.size() + dib.size() * 2 + kTail.size());
  out += kHead;
  RtfWriter::AppendHex(out, dib);
  out += kTail;
  return out;
}

std::string DibFromImage(const QImage& source) {
  if (source.isNull()) return {};
  QImage image;
  int bits;
  std::uint32_t compression = kBiRgb;
  if (source.format() == QImage::Format_Mono || source.format() == QImage::Format_MonoLSB) {
    image = source.convertToFormat(QImage::Format_Mono);
    bits = 1;
  } else if (source.format() == QImage::Format_Indexed8) {
    image = source;
    bits = 8;
  } else if (source.hasAlphaChannel()) {
    image = source.convertToFormat(QImage::Format_ARGB32);
    bits = 32;
    compression = kBiBitfields;
  } else {
    image = source.convertToFormat(QImage::Format_RGB888);
    bits = 24;
  }
  const int w = image.width(), h = image.height();
  const size_t stride = RowBytes(w, bits);
  QList<QRgb> table = bits <= 8 ? image.colorTable() : QList<QRgb>();
  // A monochrome image without a two-entry table gets black then white, so pixel bit 0 is black.
  if (bits == 1 && table.size() < 2) table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
  std::string dib;
  dib.reserve(40 + table.size() * 4 + 12 + stride * h);
  Put32(dib, 40);
  Put32(dib, static_cast<std::uint32_t>(w));
  // The height is written positive, which declares bottom-first rows; the copy loop below fills
  // them in that order.
  Put32(dib, static_cast<std::uint32_t>(h));
  Put16(dib, 1);
  Put16(dib, static_cast<std::uint16_t>(bits));
  Put32(dib, compression);
  Put32(dib, static_cast<std::uint32_t>(stride * h));
  Put32(dib, 3780);  // 96 pixels per inch
  Put32(dib, 3780);
  // The colours-used field is the table's length for 1- and 8-bit pictures and 0 otherwise.
  Put32(dib, bits <= 8 ? static_cast<std::uint32_t>(table.size()) : 0);
  Put32(dib, 0);
  // Table entries are stored as blue, green, red and a zero byte.
  for (QRgb c : table) {
    dib.push_back(static_cast<char>(qBlue(c)));
    dib.push_back(static_cast<char>(qGreen(c)));
    dib.push_back(static_cast<char>(qRed(c)));
    dib.push_back(0);
  }
  if (compression == kBiBitfields) {
    Put32(dib, 0x00FF0000);
    Put32(dib, 0x0000FF00);
    Put32(dib, 0x000000FF);
  }
  size_t at = dib.size();
  // The rows are zero-filled first, so the padding bytes at the end of each row stay 0.
  dib.resize(at + stride * h, '\0');
  for (int y = 0; y < h; ++y) {
    // DIB row y comes from image row h - 1 - y: the image's last row is written first.
    const uchar* src = image.constScanLine(h - 1 - y);
    char* dst = dib.data() + at + stride * y;
    if (bits == 24) {
      for (int x = 0; x < w; ++x) {  // RGB888 to the DIB's blue-green-red order
        dst[3 * x] = static_cast<char>(src[3 * x + 2]);
        dst[3 * x + 1] = static_cast<char>(src[3 * x + 1]);
        dst[3 * x + 2] = static_cast<char>(src[3 * x]);
      }
    } else {
      // Only the bytes the pixels occupy are copied: width 10 at 1 bit copies 2 bytes of a 4-byte
      // stride.
      std::memcpy(dst, src, (static_cast<size_t>(w) * bits + 7) / 8);
    }
  }
  return dib;
}

std::string DibToBmpFile(std::string_view dib) {
  size_t info = DibInfoBlockSize(dib);
  std::string file;
  file.reserve(14 + dib.size());
  file += "BM";
  // The BMP file header is "BM", then the file's total size, a 32-bit zero for the two reserved
  // 16-bit fields, then the offset of the pixels: 14 plus the information block.
  Put32(file, static_cast<std::uint32_t>(14 + dib.size()));
  Put32(file, 0);
  Put32(file, static_cast<std::uint32_t>(14 + info));
  file += dib;
  return file;
}

}  // namespace richedit
