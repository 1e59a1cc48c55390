#pragma once
// Regular-expression replace and extract over PCRE2, as the utility
// library's exports offer them.
//
// Dialect: PCRE2's, working on bytes (code page 936 texts). The dot matches
// line breaks too. Inline modifier groups may also use the letters of the
// library's older dialect: g (greedy, on by default; "-g" makes repetitions
// lazy) and r (ignored), so "(?i-g)" reads as PCRE2's "(?iU)".
//
// Replacement texts: $0 or $& is the whole match, $1..$9 and ${n} its groups
// (an unset group inserts nothing); a backslash takes the next character
// literally, except \n, \r and \t, which stand for LF, CR and TAB.
//
// Every pattern is compiled once and kept in a small shared cache. All
// functions are thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace utility {

// The pattern in PCRE2's dialect; nullopt when a modifier group holds a
// letter neither dialect knows.
std::optional<std::string> TranslatePattern(std::string_view pattern);

// Every match of pattern in input replaced by the expanded replacement;
// nullopt when the pattern does not compile or the engine fails.
std::optional<std::string> RegexReplace(std::string_view input, std::string_view replacement,
                                        std::string_view pattern);

// For every match in order: the match's text after the first "NAME=" (any
// case; without one, from its fifth character on), every "></A>" (any case)
// removed, blanks and one pair of quotes around it taken off, in double
// quotes, followed by CR LF. "" when nothing matched or the
// pattern does not compile; an engine failure keeps the lines found so far.
std::string RegexMarkList(std::string_view input, std::string_view pattern);

}  // namespace utility
