#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/table/StrCompare.h"
#include "platform/CodePage.h"

namespace dbengine {
namespace {

int Sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

std::string Ansi(const char* utf8) {
  return platform::Utf8ToAnsi(utf8);
}

TEST(RawCompare, BytesAndAbsentTexts) {
  const struct {
    const char *a, *b;
    int expected;
  } cases[] = {
      {nullptr, nullptr, 0}, {nullptr, "", 0},          {"", nullptr, 0},   {nullptr, "x", -1},
      {"x", nullptr, 1},     {"abc", "abc", 0},         {"abc", "abd", -1}, {"ab", "abc", -'c'},
      {"b", "a", 1},         {"\xC0", "a", 0xC0 - 'a'},  // bytes compare unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Vz_PCompStr(c.a, c.b), c.expected)
        << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
  }
}

TEST(RawCompare, CountedFormsIncludeTheShorterTerminator) {
  EXPECT_EQ(Vz_CompStrL("ab", "abc", 2), 0);
  EXPECT_LT(Vz_CompStrL("ab", "abc", 3), 0);
  EXPECT_EQ(Vz_CompStrL("ab", "xy", 0), 0);
  EXPECT_EQ(Vz_CompStrL(nullptr, "x", 1), -1);
  EXPECT_EQ(Vz_CompTextL("ABx", "aby", 2), 0);
  EXPECT_NE(Vz_CompTextL("ABx", "aby", 3), 0);
}

TEST(RawCompare, TextFormsFoldAsciiLettersButNeverATrailByte) {
  EXPECT_EQ(Vz_PCompText("Hello", "hELLO"), 0);
  EXPECT_LT(Vz_PCompText("abc", "ABD"), 0);
  EXPECT_NE(Vz_PCompText("[", "{"), 0);  // 0x5B and 0x7B are no letters
  // Two different characters whose second bytes are 'A' and 'a'.
  EXPECT_NE(Vz_PCompText("\x81\x41", "\x81\x61"), 0);
  // After a complete two-byte character, letters fold again.
  EXPECT_EQ(Vz_PCompText("\x81\x41x", "\x81\x41X"), 0);
}

TEST(LocaleCompare, CaseRulesAndNullTexts) {
  EXPECT_EQ(Vz_AnsiPCompText("abc", "ABC"), 0);
  EXPECT_NE(Vz_AnsiPCompStr("abc", "ABC"), 0);
  EXPECT_EQ(Vz_AnsiPCompStr(nullptr, ""), 0);
  EXPECT_LT(Vz_AnsiPCompStr(nullptr, "a"), 0);
  // Locale order, not byte order: 'a' before 'B'.
  EXPECT_LT(Vz_AnsiPCompStr("apple", "Banana"), 0);
  EXPECT_GT(Vz_PCompStr("apple", "Banana"), 0);
}

TEST(LocaleCompare, CountedFormsCutAtWholeCharacters) {
  const std::string zhongA = Ansi("中a"), zhong = Ansi("中"), zhongWen = Ansi("中文");
  const struct {
    std::string a, b;
    std::size_t n;
    bool ignoreCase;
    int sign;
  } cases[] = {
      {"abcdef", "abc", 3, false, 0},
      {"abcdef", "abd", 3, false, -1},
      {zhongA, zhong, 2, false, 0},
      // Three bytes of 中文 would split 文: the cut keeps 中 alone.
      {zhongWen, zhong, 3, false, 0},
      {zhongWen, zhong, 4, false, 1},
      {"ABCx", "abcy", 3, true, 0},
      {"ABCx", "abcy", 3, false, 1},
      {"x", "y", 0, false, 0},
  };
  for (const auto& c : cases) {
    const int got = c.ignoreCase ? Vz_AnsiCompTextL(c.a.c_str(), c.b.c_str(), c.n)
                                 : Vz_AnsiCompStrL(c.a.c_str(), c.b.c_str(), c.n);
    EXPECT_EQ(Sign(got), c.sign) << platform::AnsiToUtf8(c.a) << " / " << platform::AnsiToUtf8(c.b)
                                 << " n=" << c.n;
  }
}

TEST(LocaleCompare, WideTexts) {
  EXPECT_EQ(Vz_WideCompStr(u"Quill", u"qUILL", true), 0);
  EXPECT_LT(Vz_WideCompStr(u"阿", u"中", false), 0);
  EXPECT_LT(Vz_WideCompStr(u"", u"a", false), 0);
}

struct PatternCase {
  const char* text;
  const char* pattern;
  bool ignoreCase;
  bool matches;
};

TEST(PatternMatch, TableOfPatterns) {
  const PatternCase cases[] = {
      {"abc", "a%c", false, true},   {"abc", "%", false, true},       {"abc", "a_c", false, true},
      {"abc", "a%", false, true},    {"abc", "abd", false, false},    {"abc", "ab", false, false},
      {"abc", "a%%x", false, false}, {"ab", "ab%%", false, false},    {"ab", "ab%", false, true},
      {"", "", false, true},         {"", "%", false, true},          {"", "_", false, false},
      {"", "%%", false, false},      {"abc", "%%", false, true},      {"abc", "%b%", false, true},
      {"abc", "%c", false, true},    {"abc", "%a", false, false},     {"abc", "___", false, true},
      {"abc", "____", false, false}, {"abc", "", false, false},       {"ABC", "a%c", true, true},
      {"ABC", "a%c", false, false},  {"abc", "%_", false, true},      {"abc", "_%_", false, true},
      {"a%c", "a%c", false, true},   {"abcabd", "%ab_", false, true},
      // Runs of "%" match as one inside the pattern, as two at its end.
      {"ab", "ab%%%%", false, false}, {"abc", "ab%%%%", false, true}, {"ab", "a%%%b", false, true},
      {"abc", "%%%", false, true},    {"", "%%%", false, false},      {"b", "%%%b%%%", false, false},
      {"bc", "%%%b%%%", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAnsiStrMatchPattern(c.text, c.pattern, c.ignoreCase), c.matches)
        << "'" << c.text << "' like '" << c.pattern << "'";
    const std::u16string text = platform::Utf8ToWide(c.text);
    const std::u16string pattern = platform::Utf8ToWide(c.pattern);
    EXPECT_EQ(IsWideStrMatchPattern(text, pattern, c.ignoreCase), c.matches)
        << "wide '" << c.text << "' like '" << c.pattern << "'";
  }
}

TEST(PatternMatch, ChineseTextsStepByWholeCharacters) {
  const PatternCase cases[] = {
      {"中文字", "中_字", false, true}, {"中文字", "%字", false, true},
      {"中", "__", false, false},       {"中", "_", false, true},
      {"书A", "书a", true, true},       {"书A", "书a", false, false},
      {"中文", "%文%", false, true},    {"中文", "文%", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAnsiStrMatchPattern(Ansi(c.text), Ansi(c.pattern), c.ignoreCase), c.matches)
        << c.text << " like " << c.pattern;
    EXPECT_EQ(IsWideStrMatchPattern(platform::Utf8ToWide(c.text), platform::Utf8ToWide(c.pattern),
                                    c.ignoreCase),
              c.matches)
        << "wide " << c.text << " like " << c.pattern;
  }
}

// Second bytes of two-byte characters may be '_' (0x5F) or letters; they are
// part of their character, never a wildcard or a case twin.
TEST(PatternMatch, TrailBytesAreNoWildcardsOrLetters) {
  const std::string withUnderscore = "\x81\x5F";  // one character, second byte '_'
  const std::string other = "\x81\x41";
  const std::string otherLower = "\x81\x61";
  EXPECT_TRUE(IsAnsiStrMatchPattern(withUnderscore, withUnderscore, false));
  EXPECT_FALSE(IsAnsiStrMatchPattern(other, withUnderscore, false));
  EXPECT_FALSE(IsAnsiStrMatchPattern(other, otherLower, true));
  EXPECT_TRUE(IsAnsiStrMatchPattern(other + "x", other + "%", true));
}

TEST(PatternMatch, SurrogatePairIsOneCharacter) {
  const std::u16string face = u"\U0001F600";
  EXPECT_TRUE(IsWideStrMatchPattern(face, u"_", false));
  EXPECT_FALSE(IsWideStrMatchPattern(face, u"__", false));
  EXPECT_TRUE(IsWideStrMatchPattern(u"a" + face + u"b", u"a_b", false));
}

// Many "%" against a long text that almost matches: exponential backtracking
// would not finish within the test's time limit.
TEST(PatternMatch, ManyWildcardsStayLinearPerPatternCharacter) {
  const std::string text(3000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "%a";
  EXPECT_FALSE(IsAnsiStrMatchPattern(text, pattern + "%b", false));
  EXPECT_TRUE(IsAnsiStrMatchPattern(text, pattern + "%", false));
}

// Each pattern character matches exactly the text characters the collation
// finds equal to it, with and without regard to case: width and case variants,
// accents, Chinese.
TEST(PatternMatch, CharactersMatchAsTheCollationComparesThem) {
  const std::u16string chars[] = {u"a", u"A", u"\uFF21", u"\uFF41", u"e", u"\u00E9", u"\u00C9",
                                  u"\u4E2D", u"\u6587", u"1", u"\uFF11", u"\U0001F600"};
  for (const bool ignoreCase : {false, true})
    for (const auto& a : chars)
      for (const auto& b : chars) {
        const bool equal = Vz_WideCompStr(a, b, ignoreCase) == 0;
        EXPECT_EQ(IsWideStrMatchPattern(u"x" + a + u"y", u"%" + b + u"y", ignoreCase), equal)
            << platform::WideToUtf8(a) << " / " << platform::WideToUtf8(b) << " " << ignoreCase;
        // The same with forty of each: a match of many steps per character.
        std::u16string text, pattern = u"%";
        for (int i = 0; i < 40; ++i) text += a, pattern += b;
        EXPECT_EQ(IsWideStrMatchPattern(u"x" + text + u"y", pattern + u"y", ignoreCase), equal)
            << "forty: " << platform::WideToUtf8(a) << " / " << platform::WideToUtf8(b) << " "
            << ignoreCase;
      }
}

// A long pattern over a long text, with the case ignored: every step of the
// match meets a character the collator would have to be asked about. The
// answers are those of a plain search; the match asks the collator once per
// distinct character (per step it asked it millions of times).
TEST(PatternMatch, LongPatternOverALongText) {
  std::u16string text;
  for (int i = 0; i < 6000; ++i) text += static_cast<char16_t>(0x4E00 + (i * 7919) % 700);
  const std::u16string inside = text.substr(2000, 3000);
  EXPECT_TRUE(IsWideStrMatchPattern(text, u"%" + inside + u"%", true));
  std::u16string missing = inside;
  missing[1500] = u'\u9FA0';  // a character the text does not hold
  EXPECT_FALSE(IsWideStrMatchPattern(text, u"%" + missing + u"%", true));
  std::u16string spaced;
  for (std::size_t i = 0; i < inside.size(); i += 3) spaced += inside.substr(i, 1) + u"%";
  EXPECT_TRUE(IsWideStrMatchPattern(text, u"%" + spaced, true));
}

// A pattern far longer than the text (from a filter a peer sent) is
// answered from its wildcard runs and the characters it needs, not worked
// through character by character against every record.
TEST(PatternMatch, LongPatternsAgainstShortTexts) {
  const std::string manyPercents(1 << 20, '%');
  EXPECT_TRUE(IsAnsiStrMatchPattern("abc", manyPercents + "c", false));
  EXPECT_TRUE(IsAnsiStrMatchPattern("abc", "a" + manyPercents, false));
  EXPECT_FALSE(IsAnsiStrMatchPattern("a", "a" + manyPercents, false));
  EXPECT_FALSE(IsAnsiStrMatchPattern("abc", std::string(100000, '_'), false));
  std::string needsMore;
  for (int i = 0; i < 13000; ++i) needsMore += "a%";
  EXPECT_FALSE(IsAnsiStrMatchPattern(std::string(300, 'a'), needsMore, true));
  EXPECT_TRUE(IsWideStrMatchPattern(u"xyz", std::u16string(1 << 20, u'%'), false));
}

TEST(OrderCheck, FindsTheFirstBreak) {
  const std::vector<int> values{1, 2, 2, 5, 4, 6, 3};
  EXPECT_EQ(vzFindOrderBreak(static_cast<int32_t>(values.size()),
                             [&](int32_t i) { return values[i] - values[i + 1]; }),
            3);
  EXPECT_EQ(vzFindOrderBreak(3, [&](int32_t i) { return values[i] - values[i + 1]; }), -1);
  EXPECT_EQ(vzFindOrderBreak(0, [](int32_t) { return 1; }), -1);
}

TEST(OrderCheck, KeysInAnotherProgramsOrderAreFound) {
  // Byte order puts capitals first; the engine's order does not.
  const std::vector<std::string> byteOrder{"Banana", "apple"};
  const std::vector<std::string> collated{"apple", "Banana"};
  EXPECT_FALSE(IsInCollationOrder(byteOrder, false));
  EXPECT_TRUE(IsInCollationOrder(collated, false));
  EXPECT_TRUE(IsInCollationOrder(std::vector<std::string>{"ABC", "abc"}, true));
  const std::vector<std::string> chinese{Ansi("阿"), Ansi("中"), Ansi("书")};
  EXPECT_FALSE(IsInCollationOrder(chinese, false));
  const std::vector<std::u16string> wide{u"阿", u"书", u"中"};
  EXPECT_TRUE(IsInCollationOrder(wide, true));
}

}  // namespace
}  // namespace dbengine
