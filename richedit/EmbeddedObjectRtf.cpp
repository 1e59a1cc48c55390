/*
 * Reads and writes the hexadecimal \objdata of RTF \object groups. ObjectDataOfGroup finds the
 * control word and decodes hex-digit pairs up to the closing brace. GifObjectGroup assembles a
 * whole \object group using AppendHex. HimetricToTwips converts the object's extent into the twips
 * written for \objw and \objh.
 */
#include "richedit/EmbeddedObjectRtf.h"

#include <cstdint>

#include "picture_object/ZintraApi.h"

namespace richedit {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void AppendHex(std::string& out, std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A line break comes before every 64 bytes, which is 128 digits per line, including before the
    // first byte, so the digits start on their own line.
    if (i % 64 == 0) out += "\r\n";
    auto b = static_cast<std::uint8_t>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

}  // namespace

std::optional<std::string> ObjectDataOfGroup(std::string_view group) {
  constexpr std::string_view kWord = "\\objdata";
  std::size_t at = 0;
  for (;;) {
    at = group.find(kWord, at);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t end = at + kWord.size();
    // "\objdata" and not a longer control word that starts the same.
    if (end >= group.size() || !IsLetter(group[end])) {
      at = end;
      break;
    }
    at = end;
  }
  // Only the one space that ends the control word is skipped here; later whitespace is skipped in
  // the loop.
  if (at < group.size() && group[at] == ' ') ++at;  // the control word's delimiter
  std::string out;
  int high = -1;
  for (; at < group.size(); ++at) {
    char c = group[at];
    if (c == '}') break;
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    int v = HexDigit(c);
    if (v < 0) return std::nullopt;  // \bin or nested groups are not ours
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  // Text that ends before a closing brace, or an odd number of digits, gives nullopt.
  if (at >= group.size() || high >= 0) return std::nullopt;
  return out;
}

std::string GifObjectGroup(const GifObjectGroupParts& p) {
  std::string g = "{\\object\\objemb\\objw" + std::to_string(p.widthTwips) + "\\objh" +
                  std::to_string(p.heightTwips) + "{\\*\\objclass " + ZINTRA_PROGID +
                  "}{\\*\\objdata";
  AppendHex(g, p.objectData);
  g += "\r\n}";
  if (!p.resultPng.empty()) {
    g += "{\\result{\\pict\\pngblip\\picw" + std::to_string(p.resultWidth) + "\\pich" +
         std::to_string(p.resultHeight) + "\\picwgoal" + std::to_string(p.widthTwips) +
         "\\pichgoal" + std::to_string(p.heightTwips);
    AppendHex(g, p.resultPng);
    g += "\r\n}}";
  }
  g += "}";
  return g;
}

int HimetricToTwips(int himetric) {
  // The product is taken in 64 bits and truncated: 2540 gives 1440, and 100 gives 144000 / 2540 =
  // 56.
  return static_cast<int>(static_cast<std::int64_t>(himetric) * 1440 / 2540);
}

}  // namespace richedit
