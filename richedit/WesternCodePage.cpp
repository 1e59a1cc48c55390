/*
 * Maps between code page 1252 bytes and UTF-16 units: only bytes 0x80–0x9F go through the 32-entry
 * table, and every other byte is the code point of equal value.
 */
#include "richedit/WesternCodePage.h"

#include <string>

namespace richedit {
namespace {

// 0x80-0x9F; the undefined bytes keep their own value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char16_t Cp1252ToUnicode(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : static_cast<char16_t>(byte);
}

// The reverse is a linear search of the table; a unit in 0x80–0x9F gets a byte only where the
// table holds it, and a unit above 0xFF not in the table gives -1.
int UnicodeToCp1252(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == unit) return 0x80 + i;
  return -1;
}

std::u16string DecodeCp1252(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  // The cast to unsigned char keeps bytes from 0x80 up from turning negative; each byte gives one
  // unit, so the result is as long as the input.
  for (char c : bytes) out.push_back(Cp1252ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace richedit
