/*
 * Converts braced GUID text to and from its 16 stored bytes through one table of digit positions,
 * and compares texts without regard to letter case.
 */
#include "picture_object/GuidText.h"

namespace picture_object {

namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Upper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte i of the stored form comes from this pair of hexadecimal digits of the
// text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr int kDigitPos[16] = {7, 5, 3, 1, 12, 10, 17, 15, 20, 22, 25, 27, 29, 31, 33, 35};

}  // namespace

bool SameGuid(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

std::optional<GuidBytes> GuidToBytes(std::string_view t) {
  // Only the braces, the four hyphens and the 32 digit positions are checked; a non-hex character
  // at any digit position gives nullopt.
  if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' ||
      t[19] != '-' || t[24] != '-')
    return std::nullopt;
  GuidBytes out{};
  for (int i = 0; i < 16; ++i) {
    // For "{01234567-...}", byte 0 comes from positions 7 and 8 (0x67) and byte 3 from positions 1
    // and 2 (0x01), which reverses the first group.
    int hi = HexValue(t[static_cast<std::size_t>(kDigitPos[i])]);
    int lo = HexValue(t[static_cast<std::size_t>(kDigitPos[i] + 1)]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string GuidFromBytes(const GuidBytes& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  // The template already holds the braces and hyphens; each byte overwrites only its two digits.
  std::string t = "{00000000-0000-0000-0000-000000000000}";
  for (int i = 0; i < 16; ++i) {
    std::uint8_t b = bytes[static_cast<std::size_t>(i)];
    t[static_cast<std::size_t>(kDigitPos[i])] = kHex[b >> 4];
    t[static_cast<std::size_t>(kDigitPos[i] + 1)] = kHex[b & 15];
  }
  return t;
}

}  // namespace picture_object
