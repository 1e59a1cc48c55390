#pragma once
// Code page 1252, the Western code page that RTF texts of Western fonts
// (\fcharset0) are written in: bytes 0x80-0x9F hold the euro sign, curly
// quotes, dashes and a few letters; the other bytes are the first 256 code
// points. The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) stand for the C1 control of the same value, as Windows reads
// them, so every byte reads as something and writes back as itself.
//
// Pure functions; any thread.

#include <string_view>

namespace richedit {

// The UTF-16 unit that `byte` stands for in code page 1252.
char16_t Cp1252ToUnicode(unsigned char byte);

// The byte that stands for `unit` in code page 1252, or -1 when the code page
// has none.
int UnicodeToCp1252(char16_t unit);

// Bytes of code page 1252 as UTF-16.
std::u16string DecodeCp1252(std::string_view bytes);

}  // namespace richedit
