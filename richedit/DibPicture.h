#pragma once
// Device-independent bitmaps (DIB: the 40-byte information header, its
// colour table or masks, then the pixel rows bottom row first, each padded
// to 4 bytes) as pictures in RTF texts.
//
// Thread-safety: plain functions; QImage is used only as a value.

#include <QImage>
#include <string>
#include <string_view>

namespace richedit {

// Bytes of the information block (header, colour table or the three masks
// of BI_BITFIELDS) of a DIB; 0 when `dib` does not start with a usable header.
size_t DibInfoBlockSize(std::string_view dib);

// Bytes of the pixel rows the header calls for; 0 when unusable.
size_t DibRowsSize(std::string_view dib);

// The picture text that inserts a DIB: "{\rtf1 {\pict\dibitmap ", every byte
// of the information block and rows as two upper-case hexadecimal digits,
// then " }}"; so 23 + 2 * dib.size() + 3 characters, no size keywords.
std::string DibPictureRtf(std::string_view dib);

// The DIB of a picture in its own pixel format: 1 and 8 bits per pixel with
// their colour table for monochrome and indexed pictures, 32 bits with
// BI_BITFIELDS masks for pictures with an alpha channel, 24 bits otherwise.
std::string DibFromImage(const QImage& image);

// A DIB as a BMP file (the 14-byte file header in front), which QImage reads.
std::string DibToBmpFile(std::string_view dib);

}  // namespace richedit
