/*
 * Converts UTF-8 text to code page 936 and cuts such text to a byte limit.
 */
#include "foundation/AnsiText.h"

#include "platform/CodePage.h"

namespace foundation {

platform::AnsiString Ansi(std::string_view utf8) {
  std::string text(utf8);
  return platform::IsAsciiText(text) ? text : platform::Utf8ToAnsi(text);
}

platform::AnsiString CutAnsiBytes(std::string_view text, std::size_t max) {
  std::size_t n = 0;
  while (n < text.size()) {
    const std::size_t step = platform::IsLeadByte(static_cast<unsigned char>(text[n])) ? 2 : 1;
    // With two double-byte characters and max 3, n stops at 2, keeping one character.
    if (n + step > max) break;
    n += step;
  }
  return std::string(text.substr(0, n));
}

}  // namespace foundation
