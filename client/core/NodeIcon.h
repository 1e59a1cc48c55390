#pragma once
// Node icons: NodeIcon holds the base64 text of an envelope
// (foundation/MessageEnvelope.h) around a Windows bitmap file with two
// images side by side, the normal and the selected one.
//
// DecodeNodeIcon checks every step (base64, envelope, bitmap header and the
// pixel data's extent) and reports a damaged icon instead of raising, so the
// tree keeps the node's default images and goes on loading.
//
// Pure functions; thread-safe.

#include <cstdint>
#include <string>

#include "platform/Exception.h"

namespace client {

using platform::AnsiString;

struct TNodeIconBitmap {
  bool Present = false;  // NodeIcon was not empty
  bool Valid = false;    // decoded to a usable bitmap
  std::string Bitmap;    // the bitmap file's bytes ("BM..."), when Valid
  std::int32_t Width = 0, Height = 0;
  int BitsPerPixel = 0;
};

TNodeIconBitmap DecodeNodeIcon(const AnsiString& nodeIcon);
// The NodeIcon text of a bitmap file: base64 of its envelope. "" for no bytes.
AnsiString EncodeNodeIcon(const std::string& bitmapFile);
// True when the bytes are a bitmap file whose headers and pixel data agree
// (uncompressed or bit-field bitmaps of 1, 4, 8, 16, 24 or 32 bits).
bool IsUsableBitmap(const std::string& bytes, std::int32_t* width = nullptr,
                    std::int32_t* height = nullptr, int* bitsPerPixel = nullptr);

}  // namespace client
