/*
 * Encodes through a 4096-entry table that gives the two characters of each 12 bits, so three input
 * bytes take two lookups, and decodes through a 256-entry table that marks each byte as a 6-bit
 * value, skip or pad. Encoding sizes its output once and writes into it; decoding writes into a
 * buffer of Base64DecodedBound bytes and answers the count. Runs of four alphabet characters take
 * a fast path; anything else goes a character at a time through a 24-bit group.
 */
#include "platform/Base64.h"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kSkip = 0xFF;
constexpr std::uint8_t kPad = 0xFE;

struct DecodeTable {
  std::uint8_t v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = kSkip;
    for (int i = 0; i < 64; ++i)
      v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    v[static_cast<unsigned char>('=')] = kPad;
  }
};
constexpr DecodeTable kDecode;

// The two characters of every 12 bits, first character in the low byte.
struct PairTable {
  char v[4096][2];
  constexpr PairTable() : v() {
    for (int i = 0; i < 4096; ++i) {
      v[i][0] = kAlphabet[i >> 6];
      v[i][1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

// Writes the whole bytes that a group of n characters (6 bits each) holds:
// n - 1 of them, none for fewer than two characters.
inline unsigned char* PutGroup(unsigned char* out, std::uint32_t group, int n) {
  // Shifts for n = 4 are 16, 8 and 0; for n = 3 (18 bits) 10 and 2, dropping the low two bits; for
  // n = 2 only 4.
  for (int k = 1; k < n; ++k) *out++ = static_cast<unsigned char>(group >> (n * 6 - 8 * k));
  return out;
}

}  // namespace

size_t Base64EncodedLength(size_t size, bool lineBreaks) {
  return Base64EncodedLinesLength(size, lineBreaks ? std::string_view("\r\n") : std::string_view());
}

size_t Base64EncodedLinesLength(size_t size, std::string_view lineBreak) {
  // 100 bytes give 102 / 3 * 4 = 136 characters and 136 / 76 = 1 break, 138 in all with CR LF.
  size_t chars = (size + 2) / 3 * 4;
  return chars + chars / 76 * lineBreak.size();
}

void Base64EncodeTo(const void* data, size_t size, std::string& out, bool lineBreaks) {
  Base64EncodeLinesTo(data, size, out, lineBreaks ? std::string_view("\r\n") : std::string_view());
}

void Base64EncodeLinesTo(const void* data, size_t size, std::string& out, std::string_view lineBreak) {
  const auto* in = static_cast<const unsigned char*>(data);
  const bool lineBreaks = !lineBreak.empty();
  size_t start = out.size();
  out.resize(start + Base64EncodedLinesLength(size, lineBreak));
  char* p = out.data() + start;
  size_t i = 0;
  // 57 input bytes make exactly one 76-character line.
  while (i + 3 <= size) {
    // A line ends at 57 input bytes or at the last whole triple, size - (size - i) % 3; for 58
    // bytes from 0 both are 57.
    size_t lineEnd = lineBreaks ? std::min(size - (size - i) % 3, i + 57) : size - (size - i) % 3;
    for (; i < lineEnd; i += 3) {
      std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
      const char* hi = kPairs.v[v >> 12];
      const char* lo = kPairs.v[v & 4095];
      p[0] = hi[0];
      p[1] = hi[1];
      p[2] = lo[0];
      p[3] = lo[1];
      p += 4;
    }
    // A break follows only a full 57-byte line, so 57 bytes give 76 characters and CR LF, while 10
    // bytes give no break.
    if (lineBreaks && i % 57 == 0) {
      std::memcpy(p, lineBreak.data(), lineBreak.size());
      p += lineBreak.size();
    }
  }
  // One or two bytes remain: '=' fills the characters they do not reach.
  if (i < size) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (i + 1 < size) v |= std::uint32_t{in[i + 1]} << 8;
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    p[3] = '=';
    p += 4;
    // The tail completes a line when it is the 19th group: 56 bytes are 18 triples and a tail at i
    // = 54, and 54 / 3 + 1 = 19, giving 76 characters and a break.
    if (lineBreaks && (i / 3 + 1) % 19 == 0) {
      std::memcpy(p, lineBreak.data(), lineBreak.size());
      p += lineBreak.size();
    }
  }
}

std::string Base64Encode(const void* data, size_t size, bool lineBreaks) {
  std::string out;
  Base64EncodeTo(data, size, out, lineBreaks);
  return out;
}

std::string Base64Encode(const std::string& data, bool lineBreaks) {
  return Base64Encode(data.data(), data.size(), lineBreaks);
}

size_t Base64DecodeInto(const char* text, size_t length, unsigned char* dest) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = in + length;
  unsigned char* out = dest;
  std::uint32_t group = 0;
  int n = 0;
  while (in < end) {
    // Fast path: four alphabet characters in a row.
    if (n == 0 && end - in >= 4) {
      std::uint8_t a = kDecode.v[in[0]], b = kDecode.v[in[1]], c = kDecode.v[in[2]],
                   d = kDecode.v[in[3]];
      // kSkip and kPad are both above 63, so this OR stays below 64 only when all four are
      // alphabet characters.
      if ((a | b | c | d) < 64) {
        out = PutGroup(out, (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (c << 6) | d, 4);
        in += 4;
        continue;
      }
    }
    std::uint8_t x = kDecode.v[*in++];
    if (x == kSkip) continue;
    if (x == kPad) {
      // Padding closes the group; what it holds so far is whole bytes.
      out = PutGroup(out, group, n);
      group = 0;
      n = 0;
      continue;
    }
    group = (group << 6) | x;
    if (++n == 4) {
      out = PutGroup(out, group, 4);
      group = 0;
      n = 0;
    }
  }
  // An unpadded final group of three characters gives two bytes, of two gives one, and a lone
  // character gives none.
  out = PutGroup(out, group, n);
  return static_cast<size_t>(out - dest);
}

void Base64DecodeTo(const char* text, size_t length, std::string& out) {
  size_t start = out.size();
  // Grown to the bound first and cut back to the bytes actually written.
  out.resize(start + Base64DecodedBound(length));
  size_t n = Base64DecodeInto(text, length, reinterpret_cast<unsigned char*>(out.data() + start));
  out.resize(start + n);
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  Base64DecodeTo(text.data(), text.size(), out);
  return out;
}

}  // namespace platform
