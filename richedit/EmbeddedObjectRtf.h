#pragma once
// The RTF form of an embedded animated picture: an \object group whose
// \objclass names the picture object's class, whose \objdata holds the
// object's data (see picture_object/EmbeddedObjectData.h) in hexadecimal,
// and whose \result holds a still picture of the first frame for readers
// that cannot run the object.
//
// Pure functions over RTF bytes.

#include <optional>
#include <string>
#include <string_view>

namespace richedit {

// The bytes of the \objdata destination of an \object group; nullopt when
// the group has none or its data is not whole hexadecimal.
std::optional<std::string> ObjectDataOfGroup(std::string_view group);

struct GifObjectGroupParts {
  std::string objectData;  // the \objdata bytes
  int widthTwips = 0;      // the object's size in the text
  int heightTwips = 0;
  std::string resultPng;  // the first frame as PNG; no \result when empty
  int resultWidth = 0;    // the PNG's size in pixels
  int resultHeight = 0;
};

// "{\object\objemb\objwW\objhH{\*\objclass Zintrax.GifAnimator.1}{\*\objdata
// HEX}{\result{\pict\pngblip...HEX}}}", hexadecimal in lines of 128 digits.
std::string GifObjectGroup(const GifObjectGroupParts& parts);

// HIMETRIC (0.01 mm) to twips (1/1440 inch).
int HimetricToTwips(int himetric);

}  // namespace richedit
