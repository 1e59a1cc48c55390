#pragma once
// Conversion between the code pages the programs keep their texts in (936 for
// simplified Chinese, 950 for traditional) and Unicode (UTF-8 and UTF-16).
//
// Texts inside the programs stay in their code page; conversion happens only
// where a text leaves or enters the process as Unicode (XML documents, the
// user interface, file names). Bytes that do not convert become '?' (towards a
// code page) or U+FFFD (towards Unicode), as the framework's own conversion
// does, so a conversion never fails and never loses the rest of a text.
//
// Thread-safety: every function may be called from any thread.

#include <string>

#include "platform/Exception.h"

namespace platform {

enum class TCodePage { cp936, cp950, utf8 };

// Converts between two byte encodings (code page 936, 950 or UTF-8). Text
// that is all ASCII comes back as it is, unconverted. A character the target
// cannot hold becomes U+FFFD in UTF-8 and '?' in a code page; never raises
// for the text itself.
std::string ConvertCodePage(const std::string& text, TCodePage from, TCodePage to);

// The system's ANSI code page (936) and UTF-8.
std::string AnsiToUtf8(const AnsiString& text);
AnsiString Utf8ToAnsi(const std::string& text);

// The system's ANSI code page (936) and UTF-16.
std::u16string AnsiToWide(const AnsiString& text);
AnsiString WideToAnsi(const std::u16string& text);

// UTF-8 and UTF-16; malformed input becomes U+FFFD.
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);

// Code page 950 (traditional Chinese, BIG5) and UTF-8.
std::string Big5ToUtf8(const std::string& text);
std::string Utf8ToBig5(const std::string& text);

// True when every byte is below 0x80, so the text reads the same in every code page here.
bool IsAsciiText(const std::string& text);

// True when the byte starts a two-byte character of code page 936.
inline bool IsLeadByte(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

}  // namespace platform
