/*
 * Checks the regex layer: TranslatePattern rewrites the older inline modifiers, RegexReplace
 * substitutes matches with $-references and backslash escapes, and RegexMarkList collects the
 * names found in the matches. Every function takes pattern text in the older modifier syntax, so a
 * bad pattern or unknown modifier yields no result.
 */
#include <gtest/gtest.h>

#include "utility/RegexRoutines.h"

using namespace utility;

TEST(Regex, TranslatesTheOlderModifiers) {
  // "-g" turns into "U" and "g" into "-U"; "r" is dropped, and a group left with no modifiers
  // disappears.
  EXPECT_EQ(TranslatePattern("(?i-g)a.*b"), "(?iU)a.*b");
  EXPECT_EQ(TranslatePattern("(?g)a"), "(?-U)a");
  EXPECT_EQ(TranslatePattern("(?ir)a"), "(?i)a");
  EXPECT_EQ(TranslatePattern("(?r)a"), "a");
  EXPECT_EQ(TranslatePattern("(?-g:a*)b"), "(?U:a*)b");
  EXPECT_EQ(TranslatePattern("[(?g)]\\(?g)"), "[(?g)]\\(?g)");  // class and escape untouched
  // Named groups, lookarounds and non-capturing groups pass through unchanged.
  EXPECT_EQ(TranslatePattern("(?<n>a)(?=b)(?:c)"), "(?<n>a)(?=b)(?:c)");
  EXPECT_EQ(TranslatePattern("(?q)a"), std::nullopt);
}

TEST(Regex, Replace) {
  struct Case {
    const char* in;
    const char* repl;
    const char* pattern;
    std::optional<std::string> out;
  } cases[] = {
      {"abc", "x", "(", std::nullopt},           // bad pattern
      {"abc", "x", "(?q)b", std::nullopt},       // unknown modifier
      {"abc", "x", "z", "abc"},                  // no match
      {"", "x", "z", ""},
      {"a-b-c", "=$0=", "-", "a=-=b=-=c"},       // growing
      {"a-b-c", "", "-", "abc"},                 // shrinking
      {"John Smith", "$2, $1", "(\\w+) (\\w+)", "Smith, John"},
      {"ab", "${1}${12}", "(a)", "ab"},          // unset group inserts nothing
      {"ab", "[$&]", "a", "[a]b"},
      {"a(b", "\\$1\\(\\\\", "\\(", "a$1(\\b"},  // escapes
      {"ab", "\\n\\t", "a", "\n\tb"},
      {"abc", "-", "x*", "-a-b-c-"},             // empty matches
      {"aaa", "b", "a*", "bb"},
      {"ABC abc", "x", "(?i)b", "AxC axc"},
      {"<a><b>", "", "(?-g)<.*>", ""},
      {"<a><b>", "", "(?i-g)<.*>", ""},
      {"<a>\n<b>", "", "(?i-g)<.*\\s*>", "\n"},
      {"<a\nb>", "", "(?i-g)<.*\\s*>", ""},     // the dot crosses lines
      {"x<a\n b>y", "", "<.*>", "xy"},
  };
  // The rows show $0 and $& as the whole match, ${n} for a group, an unset group inserting
  // nothing, and an empty match at each position including the end ("x*" on "abc" gives "-a-b-c-",
  // and "a*" on "aaa" gives "bb").
  for (const auto& c : cases) EXPECT_EQ(RegexReplace(c.in, c.repl, c.pattern), c.out) << c.in << " " << c.pattern;
}

TEST(Regex, ReplaceKeepsDoubleByteCharactersWhole) {
  // 中 is D6 D0; an empty match steps over both bytes.
  EXPECT_EQ(RegexReplace("\xD6\xD0", "-", "x*"), "-\xD6\xD0-");
}

// Each of 10000 "a" becomes ten bytes, so the result must reach 100000 bytes.
TEST(Regex, ReplaceGrowsFarBeyondTheInput) {
  const std::string in(10000, 'a');
  const auto out = RegexReplace(in, "0123456789", "a");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 100000u);
}

// Each match gives one name in double quotes followed by CRLF, and a bad pattern or no match gives
// an empty string. NAME= is found in any case; without it the name starts at the fifth byte of the
// match, and one pair of quotes around it is removed.
TEST(Regex, MarkList) {
  struct Case {
    const char* in;
    const char* pattern;
    const char* out;
  } cases[] = {
      {"<p>none</p>", "(?i-g)<TAVREL:TAVRELMARK>.*\\s*.></A>", ""},
      {"x", "(", ""},
      {"<TAVREL:TAVRELMARK><A NAME=m1></A>b <tavrel:tavrelmark><a name=m2></A>c",
       "(?i-g)<TAVREL:TAVRELMARK>.*\\s*.></A>", "\"m1\"\r\n\"m2\"\r\n"},
      {"abcdefg", "abcdefg", "\"efg\"\r\n"},   // without NAME= from the fifth character
      {"abc", "abc", "\"\"\r\n"},
      {"xNaMe=v></A>", "x.*", "\"v\"\r\n"},
      {"<a name=\"m1\" ></a>", "<a.*", "\"m1\"\r\n"},   // quoted by the page: quotes off
      {"<a name='m1'></A>", "<a.*", "\"m1\"\r\n"},
      {"<a name=\"m1></A>", "<a.*", "\"\"m1\"\r\n"},    // one quote only: kept
  };
  for (const auto& c : cases) EXPECT_EQ(RegexMarkList(c.in, c.pattern), c.out) << c.in;
}
