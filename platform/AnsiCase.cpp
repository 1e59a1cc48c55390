/*
 * Applies the ASCII-only folding of AnsiCase.h to whole texts: the case converters copy and fold
 * byte by byte, CompareText orders folded bytes as unsigned, and SameText and FindText build on
 * the same folding.
 */
#include "platform/AnsiCase.h"

#include <algorithm>

namespace platform {

AnsiString LowerCase(std::string_view s) {
  AnsiString out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

AnsiString UpperCase(std::string_view s) {
  AnsiString out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// Bytes above 0x7F sort after every ASCII byte; when one text is a prefix of the other the shorter
// sorts first, so "ab" < "ABC".
int CompareText(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::size_t FindText(std::string_view hay, std::string_view needle, std::size_t pos) {
  // Written as a subtraction so pos + needle.size() cannot overflow.
  if (pos > hay.size() || needle.size() > hay.size() - pos) return std::string_view::npos;
  for (std::size_t i = pos; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && AsciiLower(hay[i + k]) == AsciiLower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace platform
