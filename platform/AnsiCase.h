#pragma once
// Case rules for ANSI texts, byte by byte as the framework's LowerCase/UpperCase/
// CompareText apply them: only the bytes of the ASCII letters A-Z and a-z fold;
// every byte above 0x7F compares as it is. The trail byte of a two-byte
// (code page 936) character may be such a letter and then folds too: callers
// that compare names with two-byte characters by case need their own rule.
// Pure functions, safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Exception.h"

namespace platform {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

AnsiString LowerCase(std::string_view s);
AnsiString UpperCase(std::string_view s);

// <0, 0 or >0 as a sorts before, equal to or after b with ASCII letters folded.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

// The first position at or after pos where needle stands in hay, ASCII letters
// folded; npos when there is none. An empty needle is found at pos (when pos
// lies within hay).
std::size_t FindText(std::string_view hay, std::string_view needle, std::size_t pos = 0);

}  // namespace platform
