#pragma once
// Text compares and the "like" pattern match of the table engine.
//
// Raw compares (Vz_PCompStr ... Vz_CompTextL) compare bytes; the text forms fold
// ASCII letters only and never a trail byte of a two-byte character. Locale
// compares (Vz_Ansi*) and the wide compare order texts by the engine's one
// collation (Collation.h). ANSI texts are zero-terminated code page 936 bytes; a
// null pointer reads as the empty text. Only the sign of a result is meaningful.
// Nothing here modifies the texts it is given.
//
// Thread-safety: every function may be called from any thread (no state beyond
// the shared, immutable collation).

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace dbengine {

// Raw byte compares: the difference of the first unequal bytes (unsigned), or 0.
int Vz_PCompStr(const char* a, const char* b);
// Over at most n bytes; the terminator of the shorter text takes part.
int Vz_CompStrL(const char* a, const char* b, std::size_t n);
// As above, ASCII letters folded to upper case.
int Vz_PCompText(const char* a, const char* b);
int Vz_CompTextL(const char* a, const char* b, std::size_t n);

// Locale order, case-sensitive and case-insensitive. The L forms compare at
// most n bytes of each text, cut so that no two-byte character is split (the
// key searches pass the byte length of the key).
int Vz_AnsiPCompStr(const char* a, const char* b);
int Vz_AnsiCompStrL(const char* a, const char* b, std::size_t n);
int Vz_AnsiPCompText(const char* a, const char* b);
int Vz_AnsiCompTextL(const char* a, const char* b, std::size_t n);

// Locale order of UTF-16 texts (the wide-string fields).
int Vz_WideCompStr(std::u16string_view a, std::u16string_view b, bool ignoreCase);

// The "like" match: "%" stands for any run of characters, "_" for exactly one.
// Characters are whole characters (a two-byte character of code page 936, a
// surrogate pair of UTF-16), so "_" never matches half of one and a trail byte
// is never taken for a wildcard or a letter. Two characters match when the
// collation finds them equal (ignoring case when asked). At the end of the text
// only an exhausted pattern or a single remaining "%" matches ("ab" does not
// match "ab%%"). Runs in time proportional to text length times pattern length,
// however many "%" the pattern holds; where the steps far outnumber the
// characters, each step compares two numbers and the collator is asked once
// per distinct character, not once per step.
// (The container's directory search has a matcher of its own with "*" and "?".)
bool IsAnsiStrMatchPattern(std::string_view text, std::string_view pattern, bool ignoreCase);
bool IsWideStrMatchPattern(std::u16string_view text, std::u16string_view pattern, bool ignoreCase);

// The first position i where key i + 1 sorts before key i, or -1 when the keys
// are in order. compareAdjacent(i) compares key i with key i + 1 (<0, 0, >0).
// An index loaded from a file uses this to see whether the program that stored
// it ordered texts the same way; when not, the index is rebuilt.
template <class CompareAdjacent>
int32_t vzFindOrderBreak(int32_t count, CompareAdjacent&& compareAdjacent) {
  for (int32_t i = 0; i + 1 < count; ++i)
    if (compareAdjacent(i) > 0) return i;
  return -1;
}

// The same for plain text keys in the engine's collation.
template <class Keys>
bool IsInCollationOrder(const Keys& keys, bool ignoreCase) {
  const auto count = static_cast<int32_t>(std::size(keys));
  return vzFindOrderBreak(count, [&](int32_t i) {
           const auto& a = keys[static_cast<std::size_t>(i)];
           const auto& b = keys[static_cast<std::size_t>(i) + 1];
           if constexpr (std::is_convertible_v<decltype(a), std::u16string_view>) {
             return Vz_WideCompStr(a, b, ignoreCase);
           } else {
             return ignoreCase ? Vz_AnsiPCompText(a.c_str(), b.c_str())
                               : Vz_AnsiPCompStr(a.c_str(), b.c_str());
           }
         }) < 0;
}

}  // namespace dbengine
